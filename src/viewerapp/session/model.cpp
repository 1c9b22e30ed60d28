/*
 * Keeps the core state of one tab's session and the paths through it: connection state, log,
 * redraw, view labels, per-host record and remembered keys and tokens. A frame from the link goes
 * through onFrame to the screen and the rate meters, and comes back as a redraw request through
 * pictureChanged. Changes that show are made under mu, and invalidate is called once the lock is
 * released, so the redraw callback may take mu itself. Senders copy the client pointer under mu
 * and send without it. Work handed to tasks holds the model by shared_from_this, so a model must
 * be owned by a shared pointer, as newApp makes it.
 */
#include "viewerapp/session/model.hpp"

#include <chrono>
#include <cmath>
#include <ctime>

#include "base/strings.hpp"
#include "base/xdg.hpp"
#include "dbg/quiet.hpp"
#include "dbg/redact.hpp"
#include "net/addr.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "viewerapp/session/registry.hpp"
#include "viewerapp/session/state_work.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

using uitext::T;

namespace {

// The least gap between redraws for unsettled picture changes: 15 ms allows about 66 a second.
constexpr auto kFrameInvalEvery = std::chrono::milliseconds(15);
constexpr std::string_view kWaitingForScreen = "Waiting for the remote screen…";

std::int64_t unixNanos(base::WallTime t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// "15:04" or "15:04:05" of a wall time in local time.
std::string localClock(base::WallTime t, bool seconds) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  // localtime_r fills the caller's own struct, where plain localtime shares one buffer between
  // threads; stamps can be made on several tasks at once.
  localtime_r(&tt, &tm);
  return seconds ? fmt::format("{:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec)
                 : fmt::format("{:02}:{:02}", tm.tm_hour, tm.tm_min);
}

// Fills the empty members of s from the defaults.
dialSeams completed(dialSeams s) {
  // Each seam is tested by itself, so a caller that sets only `direct` keeps it and takes the
  // other five from the defaults.
  dialSeams d = defaultDialSeams();
  if (!s.lookup) s.lookup = d.lookup;
  if (!s.direct) s.direct = d.direct;
  if (!s.address) s.address = d.address;
  if (!s.relayed) s.relayed = d.relayed;
  if (!s.sticky) s.sticky = d.sticky;
  if (!s.upgrade) s.upgrade = d.upgrade;
  return s;
}

}  // namespace

// Builds a new list and swaps the pointer, so a frame that took the old list goes on reading it
// unchanged. The pointer itself has no lock here: callers hold the session lock. A keep of 0
// leaves the log empty, without the new line.
void chatLog::append(chatLine l, std::size_t keep) {
  if (keep == 0) {
    clear();
    return;
  }
  // The index of the first line to carry over. With 300 lines and keep 300, 301 > 300 gives from =
  // 1: 299 old lines and the new one make 300. The comparison comes first because the unsigned
  // subtraction would wrap for a short log.
  const std::size_t from = lines_->size() + 1 > keep ? lines_->size() + 1 - keep : 0;
  auto next = std::make_shared<list>();
  next->reserve(lines_->size() - from + 1);
  next->insert(next->end(), lines_->begin() + std::ptrdiff_t(from), lines_->end());
  next->push_back(std::move(l));
  lines_ = std::move(next);
}

// Copies all remaining lines, so trimming this way costs a full copy each time; append with a keep
// adds and trims in a single copy.
void chatLog::pop_front() {
  if (lines_->empty()) return;
  lines_ = std::make_shared<const list>(lines_->begin() + 1, lines_->end());
}

std::string_view String(connState s) {
  switch (s) {
    case stConnecting:
      return "connecting…";
    case stWaiting:
      return "waiting for the user to accept…";
    case stConnected:
      return "connected";
    case stDeclined:
      return "declined by the user";
    case stError:
      return "connection error";
    case stEnded:
      return "the other side ended this session";
    default:
      return "not connected";
  }
}

// The clock is borrowed and must outlive the model. The picture callback holds a bare this,
// because shared_from_this does not work in a constructor; stopping the worker in the destructor
// is what ends its use.
App::App(appOptions opt)
    : scr(opt.makeDecoder ? std::move(opt.makeDecoder) : openh264::openH264Factory()),
      clock_(opt.clock ? opt.clock : &base::systemClock()) {
  // Absent seams become an empty set, which completed then fills entirely from the defaults.
  dial_ = completed(opt.dial ? std::move(*opt.dial) : dialSeams{});
  clip.board = std::move(opt.clipboard);
  snd.open = opt.openPlayer ? std::move(opt.openPlayer) : audioout::defaultOpener();
  // The screen's worker tells of a changed picture; it ends first thing in
  // the destructor, before what it calls goes.
  scr.setOnChange([this](bool settled) { pictureChanged(settled); });
}

App::~App() {
  scr.stopWorker();
  // Every task that uses the model holds it, so nothing else runs now; a
  // link still open would only keep its read task waiting.
  if (cli) cli->close();
  if (dialClient_) dialClient_->close();
}

// ---- Connection states.

void App::setStateLocked(connState s, std::string err) {
  // The caller holds mu. Any report of stConnected ends the reconnect bookkeeping, even when the
  // state already was connected.
  if (s == stConnected) {
    relink = {};  // the session is back
    relinkTries = 0;
    // Only the change into connected starts the session clock and sets the marks. A repeated
    // stConnected would otherwise restart the shown start time and mark the target live twice for
    // one later unmark.
    if (state != stConnected) {
      sessionStart = clock_->wallNow();
      // Runs as a task because mu is held here and the address book is a file.
      backgroundSole(hostRemembers, [](App& a) { a.rememberHost(); }, "address book write");
      markActive(host, true);
      // The marked address and key are stored as they were, since host and port may change before
      // the marks are taken back.
      activeAddr = host;
      liveKey = liveTargetKey(host, port);
      markLive(liveKey, true);
    }
  } else if (!activeAddr.empty()) {
    // A non-empty activeAddr tells that marks are set, so a dial that fails before connecting
    // takes none away.
    markActive(activeAddr, false);
    markLive(liveKey, false);
    activeAddr.clear();
    liveKey.clear();
  }
  // State and text are replaced together: an error text never outlives the state it was given for
  // unless the caller passes it again.
  state = s;
  errMsg = std::move(err);
}

void App::setState(connState s, std::string err) {
  {
    std::lock_guard lk(mu);
    setStateLocked(s, std::move(err));
  }
  invalidate();
}

void App::advanceTo(connState next, connState expected) {
  {
    std::lock_guard lk(mu);
    // Returns without a redraw. If a dial wants to go from stConnecting to stWaiting but the
    // host's acceptance already made it stConnected, that stands.
    if (state != expected) return;
    setStateLocked(next, {});
  }
  invalidate();
}

void App::setConnPhase(int phase) {
  {
    std::lock_guard lk(mu);
    connPhase = phase;
  }
  invalidate();
}

bool App::connectingNow() {
  std::lock_guard lk(mu);
  return dialing;
}

std::string App::liveKeyOf() {
  std::lock_guard lk(mu);
  return liveKey;
}

// Gives up the live key only; activeAddr stays, and the next change away from connected unmarks
// it.
void App::releaseLive() {
  std::lock_guard lk(mu);
  markLive(liveKey, false);
  liveKey.clear();
}

// ---- Session log.

void App::logLine(std::string line) {
  // Lines carry host texts: each is kept to one bounded line, through the
  // filter every host text shown or copied goes through (controls and the
  // marks that reorder a line go), so nothing a host wrote acts on a
  // terminal the log is pasted into or makes a line of its own there. A
  // text's own line breaks, tabs and line separators become spaces, keeping
  // its words apart.
  line = peerText(base::displaySafe(line, kPeerLineBytes));
  {
    // The line was filtered before the lock, so a long host text does not hold up other users of
    // mu.
    std::lock_guard lk(mu);
    logLines.push_back(std::move(line));
    while (logLines.size() > kMaxLogLines) logLines.pop_front();
  }
  invalidate();
}

std::vector<std::string> App::logSnapshot() {
  std::lock_guard lk(mu);
  return {logLines.begin(), logLines.end()};
}

// ---- Redraw.

void App::setInvalidate(std::function<void()> f) {
  // An empty function is stored as null, so invalidate needs to test only the pointer.
  inval_.store(f ? std::make_shared<const std::function<void()>>(std::move(f)) : nullptr);
}

void App::invalidate() {
  // The loaded pointer keeps the callback alive during the call, even when another thread replaces
  // it. A call under way may therefore still finish in the old callback after setInvalidate has
  // returned.
  if (auto f = inval_.load()) (*f)();
}

// ---- Readers for the views.

std::string App::transportLabel() {
  // The order matters: the relay is tested before p2p, and the address only when neither is set.
  // Within the relay, a running upgrade with a status goes before the note that P2P was given up.
  std::lock_guard lk(mu);
  if (viaRelay) {
    if (upgrading && !upgradeStatus.empty()) return fmt::format("{} · {}", T("relay"), T(upgradeStatus));
    if (p2pGaveUp) return fmt::format("{} · {}", T("relay"), T("P2P unavailable"));
    return std::string(T("relay"));
  }
  if (p2p) {
    if (p2pReverse) return "Reverse-P2P";
    if (!p2pKind.empty()) return "P2P · " + p2pKind;
    return "P2P";
  }
  // Only a target that parses as an IP address can read as LAN; anything else falls through to
  // "direct".
  if (auto ip = net::IP::parse(targetHost(host)))
    if (ip->isPrivate() || ip->isLoopback() || ip->isLinkLocalUnicast()) return "LAN";
  return std::string(T("direct"));
}

pathTone App::transportColor() {
  std::lock_guard lk(mu);
  // The same condition as the label's upgrade text, so the warning colour goes with that text;
  // change the two together.
  if (viaRelay) return upgrading && !upgradeStatus.empty() ? pathTone::warn : pathTone::muted;
  return pathTone::ok;
}

std::string App::screenWaitText() {
  // A picture the host sent but this machine cannot hold is no wait: the
  // screen says so at once.
  if (std::string why = scr.problem(); !why.empty()) return why;
  // Nor is one it refused: the screen says why it shows none.
  if (std::string why = scr.refusal(); !why.empty()) return why;
  const std::int64_t now = unixNanos(clock_->wallNow());
  std::int64_t at = screenWaitAt.load();
  // The wait begins with the first call that finds no picture, not with the connection. The
  // exchange lets only one of several simultaneous callers set the start, so a later one cannot
  // push it back.
  if (at == 0) {
    screenWaitAt.compare_exchange_strong(at, now);
    return std::string(kWaitingForScreen);
  }
  const std::int64_t waited = now - at;
  // With the 12 second limit, a wait begun at second 100 still reads as waiting at 111.9 and goes
  // on to the explanation at 112.
  if (waited < std::chrono::nanoseconds(kScreenWaitLong).count()) return std::string(kWaitingForScreen);
  // The text is asked for again and again, but the exchange lets one call per wait write to the
  // quiet log.
  if (!screenWaitSaid.exchange(true)) {
    const auto secs = static_cast<std::int64_t>(std::llround(static_cast<double>(waited) / 1e9));
    dbg::Quiet("screen: no picture {} after this session went live", shortDuration(secs));
  }
  std::lock_guard lk(mu);
  if (files.active || !files.xfers.empty() || files.dlFile)
    return "No picture yet — the file transfer has the link. The screen comes back when the transfer finishes, "
           "or pause it to get the picture now.";
  return "No picture from that machine. Files, chat and control still work, so the connection is fine — the "
         "screen there may be locked, or sharing the screen may not be allowed. Reconnect, or ring the desk.";
}

// The next screenWaitText starts a fresh wait, which may be logged once again.
void App::forgetScreenWait() {
  screenWaitAt.store(0);
  screenWaitSaid.store(false);
}

void App::setScreenVisible(bool visible) {
  // The exchange both stores the value and tells whether it changed. Without a client the new
  // value is kept but nothing is posted.
  if (screenVisible.exchange(visible) == visible) return;
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
  }
  if (!c) return;
  wire::Msg m;
  m.Kind = "viewing";
  m.Value = visible ? 1 : 0;
  // The item holds this client, not the model, so a value queued for one link is never sent over a
  // later one. Items share a kind, so a hide and show still waiting shrink to the last.
  sends.post("viewing", [c, m] { (void)c->sendCtrl(m); });
}

// Gives the time of day the session began, such as "from 15:04", not a running duration; empty
// unless connected.
std::string App::sessionElapsed() {
  std::lock_guard lk(mu);
  if (state != stConnected || !sessionStart) return {};
  return std::string(T("from ")) + localClock(*sessionStart, false);
}

void App::autoPicture(int quality, int colours) {
  std::lock_guard lk(mu);
  autoQual = quality;
  autoCols = colours;
}

std::string App::e2eFingerprint() {
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
  }
  return c ? c->e2eFingerprint() : std::string();
}

// ---- Frames.

void App::resetLinkMeters() {
  {
    std::lock_guard lk(frameMu_);
    link_.reset();
    live_.Reset();
  }
  // onFrame stores these only when a reading is ready, so without the zeros the old link's figures
  // would stay in view until then.
  liveKbps.store(0);
  liveFps.store(0);
}

void App::onFrame(base::ByteView payload) {
  // The view's bytes are copied because the screen keeps the buffer after this call; the overload
  // below hands its buffer over without a copy.
  onFrame(frameMsg{base::Bytes(payload.begin(), payload.end()), 0, payload.size()});
}

void App::onFrame(frameMsg&& frame) {
  // The view points into frame.buffer, so the kind and size are read before the move into
  // scr.post; payload must not be touched after it.
  const base::ByteView payload = frame.view();
  // Only a payload that starts with 0 or 3 ends the wait for a picture; others, and an empty one,
  // still count in the meters.
  const bool picture = !payload.empty() && (payload[0] == 0 || payload[0] == 3);
  const auto n = static_cast<std::int64_t>(payload.size());
  scr.post(std::move(frame.buffer), frame.at, frame.size);
  if (picture && screenWaitAt.load() != 0) forgetScreenWait();
  const auto now = clock_->now();
  std::pair<std::int64_t, std::int64_t> rate;
  livestats::Reading r;
  {
    std::lock_guard lk(frameMu_);
    rate = link_.note(n, now);
    r = live_.Note(n, now);
  }
  // A rate of 0 sends nothing. The meters' lock is already released, so queuing the report never
  // holds it.
  if (rate.first > 0) {
    wire::Msg m;
    m.Kind = "link";
    m.Kbps = rate.first;
    m.Fps = rate.second;
    // On the ordered lane, where a newer report replaces one still waiting:
    // a link whose writes are stuck holds one report, not one per second.
    sendOrdered("link", [m](App& a) { (void)a.sendCtrlOK(m); });
  }
  if (r.ready) {
    liveKbps.store(r.kbps);
    liveFps.store(r.fps);
  }
}

void App::pictureChanged(bool settled) {
  if (!screenVisible.load()) return;
  const auto now = clock_->now();
  {
    std::lock_guard lk(frameMu_);
    // A settled change always passes, so the last picture of a burst is drawn. Unsettled changes
    // at 0, 5 and 10 ms give one redraw; a settled one at 12 ms gives another, and the next
    // unsettled one passes from 27 ms on.
    if (!settled && lastFrameInval_ && now - *lastFrameInval_ < kFrameInvalEvery) return;
    lastFrameInval_ = now;
  }
  invalidate();
}

// ---- Per-host state.

void App::rebindSessionState() {
  std::shared_ptr<dlWriter> oldDownload;
  {
    std::lock_guard lk(mu);
    const std::string key = host + ":" + std::to_string(port);
    // The same host and port keep everything, so a reconnect finds its panes, chat and tokens as
    // they were. For another target, any per-host field not reset below would show the previous
    // host's value.
    if (key == stateHost) return;
    stateHost = key;
    remoteName.clear();
    remoteVersion.clear();
    remotePlatform.clear();
    remoteID.clear();
    connPhase = 0;
    hostNoAudio = hostNoRestart = hostNoFiles = hostNoDelete = false;
    gotRole = false;
    hostFolder.clear();
    hostCaps.clear();
    accessLine.clear();
    accessUntil.clear();
    accessSummary.clear();
    accessSince.reset();
    remoteCursor.clear();
    hostUpdateStatus.clear();
    oldDownload = std::move(files.dlFile);
    files.clearForNewHost();
    resumeTok.clear();
    resumeHost.clear();
    chat.clear();
    chatUnread = 0;
    clip.lastRecvText.reset();
    clip.lastRecvItem = 0;
    clip.lastRecvImg = {};
    autoQual = autoCols = -1;
    viaRelay = p2p = p2pReverse = false;
    p2pKind.clear();
    upgrading = false;
    upgradeStatus.clear();
    hostNATKind.clear();
    p2pGaveUp = false;
    samePublic = false;
    samePublicHost.clear();
    monitorCount = 0;
    monitorIndex = 0;
    connTest.clear();
    snd.audioOn = false;
    snd.audioRate = 0;
  }
  oldDownload.reset();  // closes the file, outside the lock
  // These parts have locks of their own and are reset after mu is released, one at a time, so no
  // two of those locks are nested here.
  resetLinkMeters();
  forgetScreenWait();
  hand.clear();
  stopDrive();
  {
    std::lock_guard lk(files.fsxMu);
    files.renewFsx();
  }
  {
    std::lock_guard lk(ptr.moveMu);
    // A move still waiting was meant for the previous host's screen.
    ptr.mvPending = false;
  }
  // Walks a copy of the list, so removing tunnels does not disturb the loop.
  for (const auto& t : tunnelSnapshot()) removeTunnel(t.localPort);
}

// ---- Preferences of this session.

void App::savePrefs() {
  viewerapp::prefs copy;
  {
    std::lock_guard lk(mu);
    copy = prefs;
  }
  (void)saveSessionPrefs(std::move(copy));
}

std::string App::grantToken() {
  std::lock_guard lk(mu);
  return grantTokenFor(prefs, host);
}

void App::rememberConnectKey(std::string_view target, std::string_view key) {
  auto saved = setE2EKeyForHost(target, key);
  if (!saved) return;
  if (!saved->written) {
    // Logged before mu is taken: logLine locks mu itself, and std::mutex cannot be locked twice by
    // one thread.
    logf("the end-to-end key was not saved ({}) — it is used until VYR closes", saved->written.error().message());
    dbg::Quiet("keys: save failed: {}", dbg::Redact(saved->written.error().message()));
  }
  std::lock_guard lk(mu);
  // Taken over even when the write failed, so this session can use the key while the program runs.
  prefs.E2EKeys = std::move(saved->keys);
  prefs.E2EPin = std::move(saved->pin);
}

void App::rememberGrantToken(std::string_view token) {
  if (token.empty()) return;
  // Kept in the preferences file: a token past the bound would swell it
  // past what a load reads.
  if (token.size() > kPeerTokenBytes) {
    dbg::Quiet("grant: a token of {} bytes from the host was not kept", token.size());
    return;
  }
  {
    std::lock_guard lk(mu);
    // This session's copy has the token at once; grantsUnsaved is the separate list of what the
    // file still lacks.
    prefs.Grants[e2eKeyName(host)] = std::string(token);
    grantsUnsaved[host] = std::string(token);
  }
  // The file is written off the read task, by one writer that takes the
  // newest token of each host however many came meanwhile.
  backgroundSole(
      grantWrites,
      [](App& a) {
        std::map<std::string, std::string> now;
        {
          std::lock_guard lk(a.mu);
          // The swap empties the list under the lock and leaves the writing outside it. Two tokens
          // for one host before the task runs leave only the second to write; one that comes
          // during the write lands in the emptied map for the next run.
          now.swap(a.grantsUnsaved);
        }
        for (const auto& [h, t] : now) (void)saveGrantToken(h, t);
      },
      "grant token write");
}

void App::rememberResumeToken(std::string_view token) {
  if (token.empty()) return;
  if (token.size() > kPeerTokenBytes) {
    dbg::Quiet("resume: a token of {} bytes from the host was not kept", token.size());
    return;
  }
  std::lock_guard lk(mu);
  // Kept in memory together with the host it came from, which resumeToken checks before giving it
  // out.
  resumeTok = std::string(token);
  resumeHost = host;
}

std::string App::resumeToken() {
  std::lock_guard lk(mu);
  if (resumeTok.empty() || resumeHost.empty()) return {};
  // Compared by key name, so two spellings with the same key name match, while a token never goes
  // to a different target.
  if (e2eKeyName(resumeHost) != e2eKeyName(host)) return {};
  return resumeTok;
}

// ---- Senders.

bool App::sendCtrlOK(const wire::Msg& m) {
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
  }
  if (!c) return false;
  // True means the client took the send without an error, not that the host acted on it. The
  // copied client is used even if the session moves to another link meanwhile.
  return c->sendCtrl(m).has_value();
}

bool App::controlAllowed() {
  std::lock_guard lk(mu);
  return control;
}

bool App::hostIsMac() {
  std::lock_guard lk(mu);
  return remotePlatform == "darwin" || remotePlatform == "ios";
}

// ---- Seams.

void App::setDialSeams(dialSeams s) {
  dialSeams full = completed(std::move(s));
  std::lock_guard lk(mu);
  dial_ = std::move(full);
}

dialSeams App::dialers() {
  std::lock_guard lk(mu);
  // A copy, so a dial under way keeps the seams it took when setDialSeams replaces them.
  return dial_;
}

void App::background(std::function<void(App&)> fn, std::string what) {
  asyncStateWork([self = shared_from_this(), fn = std::move(fn)] { fn(*self); }, std::move(what));
}

void App::backgroundSole(soleWork& w, std::function<void(App&)> fn, std::string what) {
  // The task refers to w for its duration; a w that is a member of this model stays valid because
  // the task holds the model.
  askSoleWork(w, [self = shared_from_this(), fn = std::move(fn)] { fn(*self); }, std::move(what));
}

void App::sendOrdered(std::string kind, std::function<void(App&)> fn) {
  // The item gets the model when it runs, so a send through sendCtrlOK uses the client live at
  // that moment, not the one at queuing. A waiting item also keeps the model alive.
  sends.post(std::move(kind), [self = shared_from_this(), fn = std::move(fn)] { fn(*self); });
}

// ---- Making a model.

AppPtr newApp(std::string_view host, int port, std::string_view device, bool control, appOptions opt) {
  // Read before opt is moved into the model.
  const bool listLocal = opt.listLocalFolder;
  auto app = std::make_shared<App>(std::move(opt));
  viewerapp::prefs p = loadPrefs();
  std::string folder;
  {
    std::lock_guard lk(app->mu);
    app->host = !host.empty() ? std::string(host) : !p.Host.empty() ? p.Host : std::string("127.0.0.1");
    app->port = port != 0 ? port : p.Port != 0 ? p.Port : 9150;
    app->device = std::string(device);
    // The three start equal and part later: the host's role changes control, the user's choice
    // changes askControl, and openedControl keeps the opening value.
    app->control = app->openedControl = app->askControl = control;
    app->chatName = chatDisplayName();
    // Copied out before p is moved into the model on the way out of this block.
    folder = p.LocalPath;
    app->prefs = std::move(p);
  }
  if (listLocal) {
    if (folder.empty()) folder = base::homeDir().value_or(std::string());
    // Called with mu released, after the preferences are in place.
    app->localBrowse(folder, "");
  }
  return app;
}

// ---- Small helpers.

std::string stamp() { return localClock(std::chrono::system_clock::now(), true); }

std::string shortDuration(std::int64_t seconds) {
  // A negative value is written as its positive form with a sign: -75 gives "-1m15s".
  if (seconds < 0) return "-" + shortDuration(-seconds);
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{}s", seconds / 60, seconds % 60);
  // For 3725: 3725 / 3600 is 1, 62 % 60 is 2 and 3725 % 60 is 5, giving "1h2m5s". Zero parts are
  // kept, so 3600 gives "1h0m0s".
  return fmt::format("{}h{}m{}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

}  // namespace viewerapp
