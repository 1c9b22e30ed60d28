// The clipboard sync of a session: a poller that sends local changes to
// the host while the session is live, and the memory of what the host sent
// so that it is not sent back.
//
// A session that may not type on the host (view only) sends nothing of the
// local clipboard either: the user was told "no clipboard", and the
// clipboard is as much input to that machine as the keyboard is.
#include <algorithm>
#include <atomic>
#include <deque>
#include <mutex>

#include "base/scope.hpp"
#include "base/stdlog.hpp"
#include "base/tasks.hpp"
#include "dbg/quiet.hpp"
#include "e2e/primitives.hpp"
#include "base/strings.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "viewerapp/senses/clipdigest.hpp"
#include "viewerapp/session/model.hpp"

namespace viewerapp {

namespace {

// What one poller remembers of what it sent.
struct pollMemory {
  std::uint64_t lastSeq = 0;
  std::string lastText;  // the last text sent (at first: what was there at the start)
  pictureID lastImg{};   // the last picture sent
};

bool maySend(App& a) {
  std::lock_guard lk(a.mu);
  return a.control && !a.hostNoFiles;
}

// One look at the local clipboard.
void pollOnce(App& a, clipboard::Clipboard& board, pollMemory& mem) {
  const std::uint64_t seq = board.Seq();
  if (seq != 0 && seq == mem.lastSeq) return;  // unchanged
  if (seq != 0) mem.lastSeq = seq;
  if (!maySend(a)) return;

  // A picture first; while the clipboard holds one, its text is not looked at.
  auto img = board.Image();
  if (img && *img && !(*img)->empty()) {
    auto id = pictureDigest(**img);
    if (!id) {
      base::stdlog("clipboard: local picture not sent: " + id.error().message());
      return;
    }
    bool send;
    {
      std::lock_guard lk(a.mu);
      send = *id != mem.lastImg && *id != a.clip.lastRecvImg;
    }
    if (!send) return;
    mem.lastImg = *id;
    wire::Msg m;
    m.Kind = "clipboard-image";
    m.Text = base::base64Encode(**img);
    (void)a.sendCtrlOK(m);
    mem.lastText.clear();  // the same text is sent again when it comes back
    return;
  }

  std::string text = board.Text();
  if (text.empty() || text == mem.lastText) return;
  if (keptFromHosts(text)) {
    mem.lastText = std::move(text);
    return;
  }
  bool fromHost;
  {
    std::lock_guard lk(a.mu);
    fromHost = text == a.clip.lastRecvClip;
  }
  if (!fromHost) {
    wire::Msg m;
    m.Kind = "clipboard";
    m.Text = text;
    (void)a.sendCtrlOK(m);
  }
  mem.lastText = std::move(text);
}

std::atomic<int> pollersRunning{0};

// The digests of texts kept from hosts, newest last.
constexpr std::size_t kKeptTexts = 8;
std::mutex keptMu;
std::deque<e2e::Digest> kept;

e2e::Digest textDigest(std::string_view text) { return e2e::sha256(base::asBytes(text)); }

void poller(std::weak_ptr<App> w, std::shared_ptr<clipboard::Clipboard> board, base::Clock* clock, base::Signal stop) {
  auto leave = base::defer([] { pollersRunning--; });
  pollMemory mem;
  mem.lastText = board->Text();
  for (;;) {
    if (!clock->sleep(kClipboardPollEvery, &stop)) return;
    auto a = w.lock();
    if (!a) return;
    if (board->Lost()) {
      // The clipboard's own connection broke (its X client was killed): the
      // sync of this session ends here, the session goes on.
      a->logf("clipboard: the connection to the system clipboard was lost — clipboard sync stopped");
      return;
    }
    pollOnce(*a, *board, mem);
  }
}

}  // namespace

int clipPollersRunning() { return pollersRunning.load(); }

void keepFromHosts(std::string_view text) {
  const e2e::Digest d = textDigest(text);
  std::lock_guard lk(keptMu);
  kept.push_back(d);
  while (kept.size() > kKeptTexts) kept.pop_front();
}

bool keptFromHosts(std::string_view text) {
  const e2e::Digest d = textDigest(text);
  std::lock_guard lk(keptMu);
  return std::find(kept.begin(), kept.end(), d) != kept.end();
}

void App::startClipboard() {
  base::Signal stop;
  base::Clock* clock;
  {
    std::lock_guard lk(mu);
    if (clip.clipStop) return;
    clip.clipStop = stop;
    clock = clip.clock ? clip.clock : &base::systemClock();
  }
  auto board = clipboardOf();
  pollersRunning++;
  try {
    base::spawn("clipboard poller", [w = weak_from_this(), board = std::move(board), clock, stop](std::stop_token end) {
      // The end of the program stops the poller as stopClipboard would.
      std::stop_callback onEnd(end, [stop] { stop.fire(); });
      poller(w, board, clock, stop);
    });
  } catch (const std::system_error& e) {
    pollersRunning--;
    dbg::Quiet("clipboard: no poller: {}", e.what());
  }
}

void App::stopClipboard() {
  std::optional<base::Signal> stop;
  {
    std::lock_guard lk(mu);
    stop = std::exchange(clip.clipStop, std::nullopt);
  }
  if (stop) stop->fire();
}

std::shared_ptr<clipboard::Clipboard> App::clipboardOf() {
  {
    std::lock_guard lk(mu);
    if (clip.board) return clip.board;
  }
  auto sys = clipboard::system();
  std::lock_guard lk(mu);
  if (!clip.board) clip.board = sys;
  return clip.board;
}

base::Result<clipboard::CheckedPNG> App::noteReceivedImage(base::Bytes png) {
  // By what the picture shows: what the local clipboard gives back is the
  // same picture, encoded anew. The one decoding also keeps a picture that
  // is broken or over the limits away from the clipboard, and the clipboard
  // takes the picture as decoded here.
  auto pic = checkPicture(std::move(png));
  if (!pic) {
    if (pic.error().is(base::Code::TooLarge))
      base::stdlog("clipboard: refused the host's picture: " + pic.error().message());
    return std::unexpected(pic.error());
  }
  std::lock_guard lk(mu);
  clip.lastRecvClip.clear();
  clip.lastRecvImg = pic->id;
  return std::move(pic->png);
}

std::string hostClipText(std::string_view text, bool picture) {
  // Text is pasted as the host's user wrote it: the marks that set the
  // direction of right-to-left text and the line separators stay, so it
  // reads here in the order it was written; only control characters other
  // than tab and line ends go, so a paste into a terminal carries no
  // escapes.
  return picture ? std::string(text) : base::withoutControls(text);
}

bool App::readHostClipboard(hostClipItem& item) {
  // Given up once a newer item waits, or the program ends: the newer item
  // is the one the clipboard is to hold.
  auto newer = [this] {
    if (base::taskStopToken().stop_requested()) return true;
    std::lock_guard lk(mu);
    return clip.inbox.has_value();
  };
  const wire::MsgText message = std::exchange(item.message, {});
  auto m = readCtrl(message.view(), newer);
  if (!m) {
    if (!m.error().is(base::Code::Canceled)) dbg::Quiet("clipboard: the host's item could not be read: {}", m.error().message());
    return false;
  }
  item.text = hostClipText(m->msg.Text, item.picture);
  return !item.text.empty();
}

void App::queueHostClipboard(hostClipItem item) {
  {
    std::lock_guard lk(mu);
    clip.inbox = std::move(item);
    if (clip.writing) return;
    clip.writing = true;
  }
  background([](App& a) { a.writeHostClipboard(); }, "clipboard write");
}

void App::writeHostClipboard() {
  for (;;) {
    hostClipItem item;
    {
      std::lock_guard lk(mu);
      if (!clip.inbox) {
        clip.writing = false;
        return;
      }
      item = std::move(*clip.inbox);
      clip.inbox.reset();
    }
    if (!item.message.empty() && !readHostClipboard(item)) continue;
    if (!item.picture) {
      {
        std::lock_guard lk(mu);
        clip.lastRecvClip = item.text;
      }
      if (auto st = clipboardOf()->SetText(item.text); !st) logf("clipboard set: {}", st.error().message());
      continue;
    }
    auto png = base::base64Decode(item.text);
    if (!png) {
      logf("clipboard image: {}", "illegal base64 data");
      continue;
    }
    auto checked = noteReceivedImage(std::move(*png));
    if (!checked) {
      logf("clipboard image: {}", checked.error().message());
      continue;
    }
    if (auto st = clipboardOf()->SetCheckedImage(*checked); !st) logf("clipboard image: {}", st.error().message());
  }
}

}  // namespace viewerapp
