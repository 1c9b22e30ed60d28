// The control messages a host sends: what the viewer keeps of each kind,
// where it is read and what handles it, declared together below. Small
// messages are read and handled on the read task of the connection that
// brought them, one at a time in arrival order; a big one of a kind that
// carries much goes to that kind's worker, which reads it the same way
// (the same members kept, the same caps) and hands it to the same
// handling. Texts from the host are data: they go into the session log as
// arguments of a line, never as its format, and line breaks in them cannot
// start a line of their own.
#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "base/bytes.hpp"
#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "dbg/redact.hpp"
#include "selfupdate/version.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/session/ctrl_read.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/session/state_work.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

// A message read: handled with the link it came over.
using handleFn = void (*)(App&, const clientPtr& from, wire::Kept& k);
// A big message of a kind that carries much, handed to that kind's worker
// as its text (true: taken).
using bigFn = bool (*)(App&, wire::MsgText& json);
// A message of the kind that could not be read, with what its reading
// found of it (empty, or its members up to the fault; all but a list that
// was over its cap).
using unreadableFn = void (*)(App&, const base::Error& why, const wire::Msg& partial);

namespace {

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

constexpr std::size_t kAllItems = std::numeric_limits<std::size_t>::max();

// One kind the viewer takes: the members its handler reads, the cap on the
// one list among them, and how it is handled.
struct ctrlKind {
  std::vector<std::string> members;
  handleFn handle;
  bigFn big = nullptr;  // none: refused from kBigCtrlBytes on, unread
  unreadableFn unreadable = nullptr;
  std::size_t maxItems = kAllItems;
  // A list past maxItems fails the message instead of being cut.
  bool refuseLonger = false;
  bool keepOwnViewer = false;
  // A cap the session sets in place of maxItems.
  std::size_t (*sessionCap)(const App&) = nullptr;
};

// Only the link's current client (or the relayed one it just moved from)
// has a word on the session.
bool fromSessionLink(App& a, const clientPtr& from) {
  std::lock_guard lk(a.mu);
  return from && a.cli && (from == a.cli || from == a.movedFrom.lock());
}

}  // namespace

struct ctrlRoute {
  wire::Keep keep;
  handleFn handle = nullptr;
  bigFn big = nullptr;
  unreadableFn unreadable = nullptr;
  std::size_t (*sessionCap)(const App&) = nullptr;
};

const std::map<std::string, ctrlRoute, std::less<>>& App::ctrlRoutes() {
  static const auto table = [] {
    const std::map<std::string, ctrlKind, std::less<>> kinds = {
        {"bye",
         {{},
          [](App& a, const clientPtr&, wire::Kept&) {
            dbg::Quiet("session bye: received from the host");
            clientPtr c;
            {
              std::lock_guard lk(a.mu);
              c = a.cli;
            }
            // The read task then ends and reports the close like any drop.
            if (c) c->close();
          }}},
        {"chat", {{"name", "text", "ts", "fromHost"}, [](App& a, const clientPtr&, wire::Kept& k) { a.handleChatMsg(k.msg); }}},
        {"note", {{"text"}, [](App& a, const clientPtr&, wire::Kept& k) { a.logLine(k.msg.Text); }}},
        // Its capabilities are a list a host chooses: the first
        // kPeerListItems are kept.
        {"role",
         {{"control", "nofiles", "caps", "folder", "access", "until", "summary", "text"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.handleRoleMsg(k.msg); },
          nullptr,
          nullptr,
          kPeerListItems}},
        // An answer to a file-system call: what each call reads of it. A
        // folder of more items than an answer may hold is refused whole,
        // not cut: a transfer must not take a part of a folder for all of
        // it. The refusal still reaches the call, by the answer's id.
        {"fsx-r",
         {{"id", "error", "exists", "isdir", "size", "mtime", "total", "free", "entries", "data", "n", "path"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.answerFsxCall(k.msg.ID, std::move(k.msg)); },
          [](App& a, wire::MsgText& json) { return a.takeBigFsxReply(json); },
          [](App& a, const base::Error& why, const wire::Msg& partial) { a.fsxAnswerUnreadable(why, partial); },
          kMaxFolderEntries,
          true}},
        {"grant", {{"text"}, [](App& a, const clientPtr&, wire::Kept& k) { a.rememberGrantToken(k.msg.Text); }}},
        {"cursor",
         {{"cursor"},
          [](App& a, const clientPtr&, wire::Kept& k) {
            {
              std::lock_guard lk(a.mu);
              a.remoteCursor = peerName(k.msg.Cursor);
            }
            a.invalidate();
          }}},
        // The host's word on the session counts only from the session's
        // current link (or the relayed one it just moved from): a link
        // that was stopped, ended or replaced can no longer accept or end
        // the session.
        {"consent",
         {{"state", "resume"},
          [](App& a, const clientPtr& from, wire::Kept& k) {
            if (!fromSessionLink(a, from)) {
              dbg::Quiet("consent: \"{}\" from a link that is no longer the session's — ignored",
                         peerName(k.msg.State));
              return;
            }
            a.handleConsentMsg(k.msg);
          }}},
        {"picture",
         {{"value", "colors"},
          [](App& a, const clientPtr&, wire::Kept& k) {
            a.autoPicture(clampInt(k.msg.Value), clampInt(k.msg.Colors));
            a.invalidate();
          }}},
        {"fs-error", {{"name", "error", "reason"}, [](App& a, const clientPtr&, wire::Kept& k) { a.handleFsErrorMsg(k.msg); }}},
        {"hostinfo",
         {{"version", "platform", "name", "deskid", "noaudio", "norestart"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.handleHostInfoMsg(k.msg); }}},
        {"monitors",
         {{"count", "index"},
          [](App& a, const clientPtr&, wire::Kept& k) {
            std::string h;
            {
              std::lock_guard lk(a.mu);
              a.monitorCount = clampInt(k.msg.Count);
              a.monitorIndex = clampInt(k.msg.Index);
              h = a.host;
            }
            if (selfMirror(h, k.msg.Count)) a.setScreenVisible(false);
            a.invalidate();
          }}},
        // The host's clipboard goes on the local clipboard in its turn
        // among the host's clipboard items; a big one is read by the
        // clipboard's writer.
        {"clipboard",
         {{"text"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.handleClipboardMsg(k.msg, false); },
          [](App& a, wire::MsgText& json) {
            a.queueHostClipboard({.picture = false, .text = {}, .message = std::move(json)});
            return true;
          }}},
        {"clipboard-image",
         {{"text"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.handleClipboardMsg(k.msg, true); },
          [](App& a, wire::MsgText& json) {
            a.queueHostClipboard({.picture = true, .text = {}, .message = std::move(json)});
            return true;
          }}},
        // A listing keeps the first kMaxListedEntries entries and counts
        // the others; a big one is read, and put in name order, by the
        // listings' worker (files/listing.cpp). One that cannot be read is
        // the pane's to explain.
        {"fs-listing",
         {{"id", "path", "parent", "entries", "error"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.handleFsListing(k); },
          [](App& a, wire::MsgText& json) { return a.takeBigListing(json); },
          [](App& a, const base::Error& why, const wire::Msg& partial) {
            a.showUnreadableListing(partial, why, a.noteListingArrival(partial.ID));
          },
          kMaxListedEntries,
          false,
          false,
          [](const App& a) { return a.files.maxListed.load(); }}},
        {"file-result",
         {{"name", "path", "error", "reason"},
          [](App& a, const clientPtr&, wire::Kept& k) {
            a.onFileResult(k.msg.Name, k.msg.Path, k.msg.Error, k.msg.Reason);
          }}},
        // A viewer list keeps the first kPeerListItems viewers and, past
        // them, this viewer's own entry; a big one is read by the viewer
        // lists' worker (handover.cpp).
        {"viewer-list",
         {{"viewers"},
          [](App& a, const clientPtr&, wire::Kept& k) { a.handleViewerList(k); },
          [](App& a, wire::MsgText& json) { return a.takeBigViewerList(json); },
          nullptr,
          kPeerListItems,
          false,
          true}},
        {"viewer-message", {{"name", "text"}, [](App& a, const clientPtr&, wire::Kept& k) { (void)a.handleHandover(k.msg); }}},
        {"control-granted",
         {{"text", "name"}, [](App& a, const clientPtr&, wire::Kept& k) { (void)a.handleHandover(k.msg); }}},
        {"control-request",
         {{"from", "name", "text"}, [](App& a, const clientPtr&, wire::Kept& k) { (void)a.handleHandover(k.msg); }}},
        {"audio-error",
         {{"text"},
          [](App& a, const clientPtr&, wire::Kept& k) {
            {
              std::lock_guard lk(a.mu);
              a.snd.audioOn = false;
            }
            a.stopAudioPlayback();
            a.logf("remote sound unavailable: {}", k.msg.Text);
            a.invalidate();
          }}},
        {"audio-start", {{"value"}, [](App& a, const clientPtr&, wire::Kept& k) { a.onAudioStart(clampInt(k.msg.Value)); }}},
        {"update-status",
         {{"text"},
          [](App& a, const clientPtr&, wire::Kept& k) {
            {
              std::lock_guard lk(a.mu);
              a.hostUpdateStatus = peerText(k.msg.Text);
            }
            a.logf("host update: {}", k.msg.Text);
            a.invalidate();
          }}},
    };
    std::map<std::string, ctrlRoute, std::less<>> routes;
    for (const auto& [kind, c] : kinds) {
      ctrlRoute r{wire::Keep(c.members), c.handle, c.big, c.unreadable, c.sessionCap};
      r.keep.maxBytes = c.big ? wire::kMaxMsgBytes : kSmallCtrlMost;
      r.keep.maxItems = c.maxItems;
      r.keep.refuseLonger = c.refuseLonger;
      r.keep.keepOwnViewer = c.keepOwnViewer;
      routes.emplace(kind, std::move(r));
    }
    return routes;
  }();
  return table;
}

namespace {

// What a kind the viewer does not take is read as: its kind only, and
// nothing big.
const ctrlRoute& unknownRoute() {
  static const ctrlRoute r = [] {
    ctrlRoute u{wire::Keep(std::vector<std::string>{}), nullptr, nullptr, nullptr, nullptr};
    u.keep.maxBytes = kSmallCtrlMost;
    return u;
  }();
  return r;
}

const ctrlRoute& routeOf(std::string_view kind) {
  const auto& t = App::ctrlRoutes();
  auto it = t.find(kind);
  return it == t.end() ? unknownRoute() : it->second;
}

}  // namespace

const wire::Keep& ctrlKeep(std::string_view kind) { return routeOf(kind).keep; }

bool ctrlCarriesMuch(std::string_view kind) { return routeOf(kind).big != nullptr; }

wire::Keep App::ctrlKeepOf(std::string_view kind) const {
  const ctrlRoute& r = routeOf(kind);
  wire::Keep k = r.keep;
  if (r.sessionCap) k.maxItems = r.sessionCap(*this);
  return k;
}

void App::onCtrlText(const clientPtr& from, wire::MsgText& json) {
  // Where the message is read is all its first members decide: the reading
  // itself must find the kind they name.
  const std::string kind = ctrlKindOf(json.view());
  const ctrlRoute& r = routeOf(kind);
  if (json.size() >= kBigCtrlBytes && r.big && r.big(*this, json)) return;
  const wire::Keep keep = ctrlKeepOf(kind);
  wire::Msg partial;
  auto k = readCtrl(json.view(), {}, &keep, &partial);
  if (!k) {
    ctrlRefused.note(json.view(), k.error());
    if (r.unreadable) r.unreadable(*this, k.error(), partial);
    return;
  }
  if (r.handle) r.handle(*this, from, *k);
}

void App::onCtrl(const wire::Msg& m) {
  // As the current link would bring it: the same reading and handling.
  auto text = wire::encode(m);
  if (!text) return;
  clientPtr c;
  {
    std::lock_guard lk(mu);
    c = cli;
  }
  wire::MsgText json(*text);
  onCtrlText(c, json);
}

void App::handleChatMsg(const wire::Msg& m) {
  if (m.Text.empty() && m.Name.empty()) return;
  {
    std::lock_guard lk(mu);
    const bool self = !m.FromHost && !m.Name.empty() && m.Name == chatName;
    chat.append({peerName(m.Name), peerText(m.Text), m.Ts, m.FromHost, self}, kMaxChatLines);
    if (!self) ++chatUnread;
  }
  invalidate();
}

void App::handleRoleMsg(const wire::Msg& m) {
  bool oldControl, hadRole, filesNewlyForbidden;
  {
    std::lock_guard lk(mu);
    oldControl = control;
    hadRole = gotRole;
    control = m.Control;
    gotRole = true;
    filesNewlyForbidden = m.NoFiles && !hostNoFiles;
    hostNoFiles = m.NoFiles;
    if (!m.Caps.empty()) hostNoDelete = std::find(m.Caps.begin(), m.Caps.end(), "delete") == m.Caps.end();
    hostCaps = peerNames(m.Caps);
    hostFolder = peerText(m.Folder);
    std::string access = peerText(m.Access), until = peerText(m.Until);
    if (access != accessLine || until != accessUntil) {
      // Strictly later than the last change, so a change is never taken for
      // one already shown, even on a clock that has not moved since.
      base::TimePoint now = clock().now();
      if (accessSince && *accessSince >= now) now = *accessSince + std::chrono::nanoseconds(1);
      accessSince = now;
    }
    accessLine = std::move(access);
    accessUntil = std::move(until);
    accessSummary = peerText(m.Summary);
  }
  if (filesNewlyForbidden)
    logf("this session is view-only — no input, no files, no clipboard");
  else if (!m.Text.empty() && !m.Control)
    logf("view only — {}", m.Text);
  else if (m.Control && hadRole && !oldControl)
    logf("control is available now — this session can type on that machine");
  invalidate();
}

void App::handleConsentMsg(const wire::Msg& m) {
  const std::string& s = m.State;
  if (s == "pin") {
    {
      std::lock_guard lk(mu);
      needPin = true;
      pinErr.clear();
    }
    setState(stWaiting, {});
  } else if (s == "pin-bad") {
    {
      std::lock_guard lk(mu);
      needPin = true;
      pinErr = "Wrong PIN — try again.";
    }
    invalidate();
  } else if (s == "pending") {
    setState(stWaiting, {});
  } else if (s == "accepted") {
    rememberResumeToken(m.Resume);
    {
      std::lock_guard lk(mu);
      needPin = false;
      pinErr.clear();
      snd.askedSinceAccept = false;
    }
    setState(stConnected, {});
    logf("session accepted — browsing remote…");
    startClipboard();
    resumeAudio();
    background([](App& a) { a.offerResume(); });
    std::string folder;
    {
      std::lock_guard lk(mu);
      auto it = prefs.RemotePaths.find(targetHost(host));
      if (it != prefs.RemotePaths.end()) folder = it->second;
    }
    remoteBrowse(folder, "");
  } else if (s == "declined") {
    endRefused(stDeclined, "The person at that machine declined the session.");
    logf("the user declined the session");
  } else if (s == "busy") {
    endRefused(stDeclined, "That machine is already being asked about another session. Try again in a moment.");
    logf("that machine is already being asked to approve another session — try again in a moment");
  } else if (s == "timeout") {
    endRefused(stDeclined,
               "Nobody answered at that machine — the request timed out. Ring the desk, or try again when somebody "
               "is there.");
    logf("nobody answered at that machine — the request timed out");
  } else if (s == "kicked" && hand.Leaving()) {
    // The end this viewer asked for by answering "leave".
    endRefused(stEnded, std::string(kLeftSessionText));
    logf("you left this session — not reconnecting");
  } else if (s == "kicked") {
    endRefused(stEnded, "The other side ended this session.");
    logf("the other side ended this session — not reconnecting");
  } else if (s == "stopped") {
    endRefused(stEnded, "That device stopped sharing. It will be reachable again when the person there starts sharing.");
    logf("that device stopped sharing — not reconnecting");
  }
}

void App::handleHostInfoMsg(const wire::Msg& m) {
  const std::string_view mine = selfupdate::kCurrentVersion;
  {
    std::lock_guard lk(mu);
    remoteVersion = peerName(m.Version);
    remotePlatform = peerName(m.Platform);
    remoteName = peerName(m.Name);
    remoteID = peerName(m.DeskID);
    hostNoAudio = m.NoAudio;
    hostNoRestart = m.NoRestart;
    if (m.Version == mine) hostUpdateStatus.clear();
  }
  if (!m.Version.empty() && m.Version != mine)
    logf("version mismatch: viewer v{} ↔ host v{} — update the older one", mine, m.Version);
  invalidate();
}

void App::handleFsErrorMsg(const wire::Msg& m) {
  const bool notAccepted = m.Reason == "not-accepted";
  // The name as the panes show names, so a name the host sends cannot read
  // as another's in the note.
  const std::string text = m.Name.empty() ? peerText(m.Error) : shownName(peerName(m.Name)) + ": " + peerText(m.Error);
  bool concernsDownload = false;
  {
    std::lock_guard lk(mu);
    if (!notAccepted) files.remoteNote = text;
    files.remotePending = false;
    const auto& t = files.active;
    concernsDownload = t && t->dir == 1 && !t->canceled &&
                       (m.Name == t->name || (m.Name.empty() && m.Reason.empty()));
  }
  if (concernsDownload)
    signalDL(notAccepted ? base::Error(std::string(uitext::T("the remote machine has not accepted the session yet")))
                         : base::Error(m.Error));
  if (notAccepted)
    dbg::Quiet("fs: host refused ({}): {}", m.Reason, dbg::Redact(m.Name));
  else
    logf("remote: {}", text);
  invalidate();
}

void App::handleClipboardMsg(const wire::Msg& m, bool picture) {
  std::string text = hostClipText(m.Text, picture);
  if (text.empty()) return;
  queueHostClipboard({.picture = picture, .text = std::move(text), .message = {}});
}

void App::sendChat(std::string_view text) {
  const std::string t(base::trimSpace(text));
  if (t.empty()) return;
  clientPtr c;
  wire::Msg m;
  m.Kind = "chat";
  m.Text = t;
  {
    std::lock_guard lk(mu);
    c = cli;
    m.Name = chatName;
  }
  if (!c) return;
  background([c, m](App&) { (void)c->sendCtrl(m); });
}

}  // namespace viewerapp
