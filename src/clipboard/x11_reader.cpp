// The reading half of the X11 clipboard engine: converting the CLIPBOARD
// selection to a target and collecting the answer, in one piece or in
// INCR chunks, within the size limit.
#include <fmt/format.h>

#include <cstring>

#include "clipboard/x11_engine.hpp"
#include "clipboard/x11_engine_parts.hpp"

namespace clipboard {

void x11Engine::startNextRead() {
  if (stopping_ || dead_) {
    failAll(base::Error(base::Code::Closed, "clipboard: closed"));
    return;
  }
  if (readActive_ || reads_.empty()) return;
  ReadOp& op = *reads_.front();
  readActive_ = true;
  op.incr = false;
  op.deadline = Clock::now() + opts_.stepTimeout;
  // A leftover from an abandoned read must not pass for the answer.
  XDeleteProperty(dpy_, win_, a_.selProp);
  XConvertSelection(dpy_, a_.clipboard, op.target, a_.selProp, win_, CurrentTime);
  XFlush(dpy_);
}

void x11Engine::finishRead(base::Result<std::optional<Conversion>> r) {
  if (!readActive_ || reads_.empty()) return;
  auto op = reads_.front();
  reads_.pop_front();
  readActive_ = false;
  op->done.set_value(std::move(r));
  startNextRead();
}

base::Result<Conversion> x11Engine::takeProperty(Window w, Atom prop, std::size_t room) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  long units = long(room / 4 + 1);
  if (XGetWindowProperty(dpy_, w, prop, 0, units, False, AnyPropertyType, &type, &format, &items, &after, &data) !=
      Success)
    return base::fail("clipboard: cannot read the selection property");
  Conversion c;
  c.type = type;
  c.format = format;
  std::size_t unit = format == 32 ? sizeof(long) : format == 16 ? sizeof(short) : 1;
  std::size_t wire = format == 32 ? 4 : format == 16 ? 2 : 1;
  bool over = after > 0 || items * wire > room;
  if (!over && data && items > 0) c.data.assign(data, data + items * unit);
  if (data) XFree(data);
  XDeleteProperty(dpy_, w, prop);
  if (over)
    return base::fail(base::Code::TooLarge,
                      fmt::format("clipboard: transfer over the limit of {} bytes", opts_.limits.maxBytes));
  return c;
}

void x11Engine::onSelectionNotify(const XSelectionEvent& ev) {
  if (!readActive_ || reads_.empty() || ev.requestor != win_ || ev.selection != a_.clipboard) return;
  ReadOp& op = *reads_.front();
  if (op.incr || ev.target != op.target) return;
  if (ev.property == None) {
    finishRead(std::optional<Conversion>{});  // no owner, or the target was refused
    return;
  }
  auto c = takeProperty(win_, ev.property, opts_.limits.maxBytes);
  if (!c) {
    finishRead(std::unexpected(c.error()));
    return;
  }
  if (c->type == a_.incr) {
    // Deleting the INCR property (done above) tells the owner to start.
    op.incr = true;
    op.collected = Conversion{};
    op.deadline = Clock::now() + opts_.stepTimeout;
    return;
  }
  finishRead(std::optional<Conversion>(std::move(*c)));
}

void x11Engine::onReadProperty(const XPropertyEvent& ev) {
  if (!readActive_ || reads_.empty() || ev.window != win_ || ev.atom != a_.selProp) return;
  ReadOp& op = *reads_.front();
  if (!op.incr) return;
  std::size_t room = opts_.limits.maxBytes - std::min(opts_.limits.maxBytes, op.collected.data.size());
  auto c = takeProperty(win_, a_.selProp, room);
  if (!c) {
    finishRead(std::unexpected(c.error()));
    return;
  }
  if (c->data.empty()) {  // the zero-length chunk ends the transfer
    if (op.collected.type == None) op.collected.type = c->type;
    finishRead(std::optional<Conversion>(std::move(op.collected)));
    return;
  }
  if (op.collected.data.empty()) {
    op.collected.type = c->type;
    op.collected.format = c->format;
  }
  op.collected.data.insert(op.collected.data.end(), c->data.begin(), c->data.end());
  op.deadline = Clock::now() + opts_.stepTimeout;
}

}  // namespace clipboard
