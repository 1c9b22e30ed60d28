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
  // The last text sent (at first: what was there at the start), by its
  // digest: a large text is not kept a second time here.
  std::optional<textID> lastText;
  pictureID lastImg{};  // the last picture sent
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

  // The host's text, still on the clipboard as the sync put it there: it is
  // known without reading it back (which would cost a copy of it).
  if (const std::uint64_t own = board.OwnItem(); own != 0) {
    std::lock_guard lk(a.mu);
    if (own == a.clip.lastRecvItem) {
      mem.lastText = a.clip.lastRecvText;
      return;
    }
  }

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
    mem.lastText.reset();  // the same text is sent again when it comes back
    return;
  }

  std::string text = board.Text();
  if (text.empty()) return;
  const textID id = textDigest(text);
  if (id == mem.lastText) return;
  mem.lastText = id;
  if (keptFromHosts(id)) return;
  bool fromHost;
  {
    std::lock_guard lk(a.mu);
    fromHost = id == a.clip.lastRecvText;
  }
  if (fromHost) return;
  wire::Msg m;
  m.Kind = "clipboard";
  m.Text = std::move(text);
  (void)a.sendCtrlOK(m);
}

std::atomic<int> pollersRunning{0};

// The digests of texts kept from hosts, newest last.
constexpr std::size_t kKeptTexts = 8;
std::mutex keptMu;
std::deque<textID> kept;

void poller(std::weak_ptr<App> w, std::shared_ptr<clipboard::Clipboard> board, base::Clock* clock, base::Signal stop) {
  auto leave = base::defer([] { pollersRunning--; });
  pollMemory mem;
  if (std::string first = board->Text(); !first.empty()) mem.lastText = textDigest(first);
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

textID textDigest(std::string_view text) { return e2e::sha256(base::asBytes(text)); }

void keepFromHosts(std::string_view text) {
  const textID d = textDigest(text);
  std::lock_guard lk(keptMu);
  kept.push_back(d);
  while (kept.size() > kKeptTexts) kept.pop_front();
}

bool keptFromHosts(std::string_view text) { return keptFromHosts(textDigest(text)); }

bool keptFromHosts(const textID& id) {
  std::lock_guard lk(keptMu);
  return std::find(kept.begin(), kept.end(), id) != kept.end();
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
  clip.lastRecvText.reset();
  clip.lastRecvItem = 0;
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
  wire::MsgText message = std::exchange(item.message, {});
  auto m = readCtrl(message.view(), newer);
  // The message goes as soon as it was read: its text and the text taken
  // from it are the most held at once.
  message = {};
  if (!m) {
    if (!m.error().is(base::Code::Canceled)) dbg::Quiet("clipboard: the host's item could not be read: {}", m.error().message());
    return false;
  }
  std::string text = std::exchange(m->msg.Text, {});
  m->msg = wire::Msg{};
  item.text = hostClipText(text, item.picture);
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
      // Remembered by its digest before it is put up, so that the poller
      // that sees it there knows it as the host's; the clipboard keeps the
      // one copy of the text, and its number for it tells the poller so
      // without a read.
      const textID id = textDigest(item.text);
      {
        std::lock_guard lk(mu);
        clip.lastRecvText = id;
        clip.lastRecvItem = 0;
      }
      auto put = clipboardOf()->PutText(item.text);
      std::string().swap(item.text);
      if (!put) {
        logf("clipboard set: {}", put.error().message());
        continue;
      }
      std::lock_guard lk(mu);
      if (clip.lastRecvText == id) clip.lastRecvItem = *put;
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
