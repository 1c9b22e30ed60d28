// The owning half of the X11 clipboard engine: taking the CLIPBOARD
// selection with our bytes and answering other clients' requests for them,
// in one piece or, when large, in INCR chunks.

#include <algorithm>
#include <cstring>

#include "clipboard/x11_engine.hpp"
#include "clipboard/x11_engine_parts.hpp"

namespace clipboard {
namespace {

// UTF-8 to Latin-1 for the old STRING target; what Latin-1 cannot hold
// becomes '?'.
base::Bytes toLatin1(const base::Bytes& utf8) {
  base::Bytes out;
  out.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::uint8_t c = utf8[i];
    if (c < 0x80) {
      out.push_back(c);
      ++i;
    } else if ((c & 0xe0) == 0xc0 && i + 1 < utf8.size()) {
      unsigned cp = (unsigned(c & 0x1f) << 6) | (utf8[i + 1] & 0x3f);
      out.push_back(cp < 0x100 ? std::uint8_t(cp) : '?');
      i += 2;
    } else {
      out.push_back('?');
      ++i;
      while (i < utf8.size() && (utf8[i] & 0xc0) == 0x80) ++i;
    }
  }
  return out;
}

Bool isStampEvent(Display*, XEvent* ev, XPointer arg) {
  auto* want = reinterpret_cast<std::pair<Window, Atom>*>(arg);
  return ev->type == PropertyNotify && ev->xproperty.window == want->first && ev->xproperty.atom == want->second;
}

}  // namespace

Time x11Engine::serverTime() {
  // A zero-length append changes nothing but makes the server report the
  // time, which a selection owner must use instead of CurrentTime.
  XChangeProperty(dpy_, win_, a_.stampProp, a_.integer, 8, PropModeAppend, nullptr, 0);
  std::pair<Window, Atom> want{win_, a_.stampProp};
  XEvent ev;
  XIfEvent(dpy_, &ev, isStampEvent, reinterpret_cast<XPointer>(&want));
  return ev.xproperty.time;
}

base::Result<std::uint64_t> x11Engine::takeOwnership(Kind kind, base::Bytes data) {
  // The server ignores a claim older than the current owner's, which
  // happens when another program took the selection between our reading
  // the time and claiming: claim again with a fresh time, so the latest
  // copy wins as a user expects.
  for (int attempt = 0; attempt < 3; ++attempt) {
    Time t = serverTime();
    XSetSelectionOwner(dpy_, a_.clipboard, win_, t);
    if (XGetSelectionOwner(dpy_, a_.clipboard) == win_) {
      owned_ = Owned{kind, std::make_shared<const base::Bytes>(std::move(data)), t};
      ownItem_ = ++itemsOwned_;
      return ownItem_.load();
    }
  }
  return base::fail(base::Code::Refused, "clipboard: could not take the X11 CLIPBOARD selection");
}

void x11Engine::onSelectionClear(const XSelectionClearEvent& ev) {
  // A clear that was queued before we claimed the selection again is
  // about the old claim. Transfers already running keep their own
  // reference to the data.
  if (ev.window != win_ || ev.selection != a_.clipboard || !owned_) return;
  if (ev.time != CurrentTime && ev.time < owned_->since) return;
  owned_.reset();
  ownItem_ = 0;
}

std::size_t x11Engine::chunkSize() const {
  long maxReq = XExtendedMaxRequestSize(dpy_);
  if (maxReq == 0) maxReq = XMaxRequestSize(dpy_);
  std::size_t byRequest = std::size_t(maxReq) * 4 > 4096 ? std::size_t(maxReq) * 4 - 1024 : 4096;
  return std::max<std::size_t>(1, std::min(opts_.incrChunk, byRequest));
}

void x11Engine::onSelectionRequest(const XSelectionRequestEvent& ev) {
  // Clients that predate ICCCM 2 give no property: the target names it.
  Atom property = ev.property == None ? ev.target : ev.property;
  bool ok = owned_ && ev.owner == win_ && ev.selection == a_.clipboard &&
            (ev.time == CurrentTime || ev.time >= owned_->since) && answer(ev, property);
  notify(ev, ok ? property : None);
}

bool x11Engine::answer(const XSelectionRequestEvent& ev, Atom property) {
  const Owned& o = *owned_;
  if (ev.target == a_.targets) {
    std::vector<long> list = {long(a_.targets), long(a_.timestamp)};
    if (o.kind == Kind::text) {
      for (Atom t : {a_.utf8, a_.textPlainUtf8, a_.string, a_.text}) list.push_back(long(t));
    } else {
      list.push_back(long(a_.png));
    }
    XChangeProperty(dpy_, ev.requestor, property, a_.atom, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), int(list.size()));
    return true;
  }
  if (ev.target == a_.timestamp) {
    long t = long(o.since);
    XChangeProperty(dpy_, ev.requestor, property, a_.integer, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&t), 1);
    return true;
  }
  std::shared_ptr<const base::Bytes> data;
  Atom type = ev.target;
  if (o.kind == Kind::text && (ev.target == a_.utf8 || ev.target == a_.textPlainUtf8 || ev.target == a_.text)) {
    data = o.data;
    if (ev.target == a_.text) type = a_.utf8;
  } else if (o.kind == Kind::text && ev.target == a_.string) {
    data = std::make_shared<const base::Bytes>(toLatin1(*o.data));
  } else if (o.kind == Kind::image && ev.target == a_.png) {
    data = o.data;
  } else {
    return false;  // MULTIPLE and every other target are refused
  }
  if (data->size() <= chunkSize()) {
    XChangeProperty(dpy_, ev.requestor, property, type, 8, PropModeReplace, data->data(), int(data->size()));
    return true;
  }
  // Too large for one request: announce the size with INCR and send the
  // chunks each time the requestor deletes the property.
  if (ev.requestor != win_) XSelectInput(dpy_, ev.requestor, PropertyChangeMask);
  long size = long(data->size());
  XChangeProperty(dpy_, ev.requestor, property, a_.incr, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&size), 1);
  auto t = std::make_unique<Transfer>();
  t->requestor = ev.requestor;
  t->property = property;
  t->type = type;
  t->data = std::move(data);
  t->deadline = Clock::now() + opts_.stepTimeout;
  transfers_.push_back(std::move(t));
  return true;
}

void x11Engine::notify(const XSelectionRequestEvent& ev, Atom property) {
  XEvent reply{};
  reply.xselection.type = SelectionNotify;
  reply.xselection.display = dpy_;
  reply.xselection.requestor = ev.requestor;
  reply.xselection.selection = ev.selection;
  reply.xselection.target = ev.target;
  reply.xselection.property = property;
  reply.xselection.time = ev.time;
  XSendEvent(dpy_, ev.requestor, False, NoEventMask, &reply);
  XFlush(dpy_);
}

void x11Engine::onTransferProperty(const XPropertyEvent& ev) {
  if (ev.state != PropertyDelete) return;
  for (std::size_t i = 0; i < transfers_.size(); ++i) {
    Transfer& t = *transfers_[i];
    if (t.requestor != ev.window || t.property != ev.atom) continue;
    std::size_t n = std::min(chunkSize(), t.data->size() - t.offset);
    XChangeProperty(dpy_, t.requestor, t.property, t.type, 8, PropModeReplace, t.data->data() + t.offset, int(n));
    t.offset += n;
    t.deadline = Clock::now() + opts_.stepTimeout;
    if (n == 0) endTransfer(i);  // that was the closing zero-length chunk
    XFlush(dpy_);
    return;
  }
}

void x11Engine::endTransfer(std::size_t index) {
  Window w = transfers_[index]->requestor;
  transfers_.erase(transfers_.begin() + std::ptrdiff_t(index));
  bool more = std::any_of(transfers_.begin(), transfers_.end(), [&](const auto& t) { return t->requestor == w; });
  if (!more && w != win_) XSelectInput(dpy_, w, NoEventMask);
}

}  // namespace clipboard
