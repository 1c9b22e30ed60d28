// The control messages a host sends, each handled on the read task of the
// connection that brought it, one at a time in arrival order. Texts from the
// host are data: they go into the session log as arguments of a line, never
// as its format, and line breaks in them cannot start a line of their own.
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
#include "viewerapp/links/ctrl_read.hpp"
#include "viewerapp/session/model.hpp"
#include "viewerapp/session/peer_text.hpp"
#include "viewerapp/files/remotepath.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/session/state_work.hpp"
#include "viewerapp/session/target.hpp"

namespace viewerapp {

namespace {

int clampInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

}  // namespace

void App::onCtrlFrom(const clientPtr& from, const wire::Msg& m) {
  if (m.Kind == "consent") {
    bool current;
    {
      std::lock_guard lk(mu);
      current = from && cli && (from == cli || from == movedFrom.lock());
    }
    if (!current) {
      dbg::Quiet("consent: \"{}\" from a link that is no longer the session's — ignored", peerName(m.State));
      return;
    }
  }
  onCtrl(m);
}

void App::onCtrl(const wire::Msg& m) {
  const auto& table = ctrlHandlers();
  auto it = table.find(m.Kind);
  if (it != table.end()) it->second(*this, m);
}

const std::map<std::string_view, App::ctrlHandler>& App::ctrlHandlers() {
  static const std::map<std::string_view, ctrlHandler> table = {
      {"bye",
       [](App& a, const wire::Msg&) {
         dbg::Quiet("session bye: received from the host");
         clientPtr c;
         {
           std::lock_guard lk(a.mu);
           c = a.cli;
         }
         // The read task then ends and reports the close like any drop.
         if (c) c->close();
       }},
      {"chat", [](App& a, const wire::Msg& m) { a.handleChatMsg(m); }},
      {"note", [](App& a, const wire::Msg& m) { a.logLine(m.Text); }},
      {"role", [](App& a, const wire::Msg& m) { a.handleRoleMsg(m); }},
      {"fsx-r", [](App& a, const wire::Msg& m) { a.handleFsxReplyMsg(m); }},
      {"grant", [](App& a, const wire::Msg& m) { a.rememberGrantToken(m.Text); }},
      {"cursor",
       [](App& a, const wire::Msg& m) {
         {
           std::lock_guard lk(a.mu);
           a.remoteCursor = peerName(m.Cursor);
         }
         a.invalidate();
       }},
      {"consent", [](App& a, const wire::Msg& m) { a.handleConsentMsg(m); }},
      {"picture",
       [](App& a, const wire::Msg& m) {
         a.autoPicture(clampInt(m.Value), clampInt(m.Colors));
         a.invalidate();
       }},
      {"fs-error", [](App& a, const wire::Msg& m) { a.handleFsErrorMsg(m); }},
      {"hostinfo", [](App& a, const wire::Msg& m) { a.handleHostInfoMsg(m); }},
      {"monitors",
       [](App& a, const wire::Msg& m) {
         std::string h;
         {
           std::lock_guard lk(a.mu);
           a.monitorCount = clampInt(m.Count);
           a.monitorIndex = clampInt(m.Index);
           h = a.host;
         }
         if (selfMirror(h, m.Count)) a.setScreenVisible(false);
         a.invalidate();
       }},
      {"clipboard", [](App& a, const wire::Msg& m) { a.handleClipboardMsg(m, false); }},
      {"fs-listing", [](App& a, const wire::Msg& m) { a.handleFsListingMsg(m); }},
      {"file-result", [](App& a, const wire::Msg& m) { a.onFileResult(m.Name, m.Path, m.Error, m.Reason); }},
      {"viewer-list", [](App& a, const wire::Msg& m) { (void)a.handleHandover(m); }},
      {"viewer-message", [](App& a, const wire::Msg& m) { (void)a.handleHandover(m); }},
      {"control-granted", [](App& a, const wire::Msg& m) { (void)a.handleHandover(m); }},
      {"control-request", [](App& a, const wire::Msg& m) { (void)a.handleHandover(m); }},
      {"audio-error",
       [](App& a, const wire::Msg& m) {
         {
           std::lock_guard lk(a.mu);
           a.snd.audioOn = false;
         }
         a.stopAudioPlayback();
         a.logf("remote sound unavailable: {}", m.Text);
         a.invalidate();
       }},
      {"audio-start",
       [](App& a, const wire::Msg& m) {
         const int rate = clampInt(m.Value);
         a.onAudioStart(rate);
       }},
      {"update-status",
       [](App& a, const wire::Msg& m) {
         {
           std::lock_guard lk(a.mu);
           a.hostUpdateStatus = peerText(m.Text);
         }
         a.logf("host update: {}", m.Text);
         a.invalidate();
       }},
      {"clipboard-image", [](App& a, const wire::Msg& m) { a.handleClipboardMsg(m, true); }},
  };
  return table;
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
    backgroundSole(resumeOffers, [](App& a) { a.offerResume(); }, "resume offer");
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

void App::handleFsxReplyMsg(const wire::Msg& m) {
  std::lock_guard lk(files.fsxMu);
  auto it = files.fsxWaiters.find(m.ID);
  if (it != files.fsxWaiters.end()) (void)it->second->trySend(fsxAnswer{m, {}});
}

void App::takeBigFsxReply(wire::MsgText& json) {
  std::shared_ptr<fsxReply> slot;
  {
    std::lock_guard lk(files.fsxMu);
    auto it = files.fsxWaiters.find(ctrlID(json.view()));
    if (it == files.fsxWaiters.end()) return;
    slot = it->second;
  }
  (void)slot->trySend(fsxAnswer{{}, std::move(json)});
}

bool App::takeBigCtrl(wire::MsgText& json) {
  const std::string kind = ctrlKindOf(json.view());
  if (kind == "fs-listing") return takeBigListing(json);
  if (kind == "viewer-list") return takeBigViewerList(json);
  if (kind == "fsx-r") {
    takeBigFsxReply(json);
    return true;
  }
  if (kind == "clipboard" || kind == "clipboard-image") {
    // In its turn among the host's clipboard items, as a small one would be.
    queueHostClipboard({.picture = kind == "clipboard-image", .text = {}, .message = std::move(json)});
    return true;
  }
  return false;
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
