// The per-frame cycle of a session tab: one copy of the session under its
// lock, every control handled in a fixed order, then the drawing, the
// preferences written back, and the files dropped from the desktop routed
// however the frame ends.
#include "viewerapp/views/frame.hpp"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "base/scope.hpp"
#include "base/stdlog.hpp"
#include "base/strings.hpp"
#include "dbg/quiet.hpp"
#include "gui/editor.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/target.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/screen/screen.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

// ---- Checks of the host's values and small arithmetic.

int hostQuality(int q) {
  if (q < 0) return -1;
  return std::clamp(q, 20, 95);
}

int hostColours(int c) {
  for (int v : kColourTiles)
    if (c == v) return c;
  return -1;
}

int hostMonitorCount(int n) { return std::clamp(n, 0, 16); }

int qualityOf(float v) {
  v = std::clamp(v, 0.0f, 1.0f);
  return static_cast<int>(0.5f + 75.0f * v) + 20;
}

float sliderOf(int quality) {
  if (quality <= 20) return 0;
  if (quality >= 95) return 1;
  return static_cast<float>(quality - 20) / 75.0f;
}

double zoomStep(bool fit, double lastFit, double scale, double factor) {
  double base = fit ? (lastFit > 0 ? lastFit : 1) : scale;
  return std::clamp(base * factor, 0.1, 8.0);
}

bool portraitOf(bool was, int w, int h) {
  if (was && h * 105 / 100 < w) return false;
  if (!was && w * 105 / 100 < h) return true;
  return was;
}

int clicksOf(gui::Clickable& c, gui::Context& ctx) { return static_cast<int>(c.clicks(ctx).size()); }

bool submitted(vyrkit::vyrInput& field, gui::Context& ctx) {
  bool sub = false;
  for (const auto& e : field.events(ctx))
    if (e.kind == gui::EditorEvent::Submit) sub = true;
  return sub;
}

namespace steps {

frameSnap snapshot(ui& u, App& app) {
  frameSnap f;
  clientPtr c;
  u.tunnelOpen = !app.tunnelSnapshot().empty();  // under the tunnels' own lock, before mu
  // The listings are shared, so taking them under the lock costs nothing
  // whatever their size; they are put in display order after it.
  dirList localList, remoteList;
  {
    std::lock_guard lk(app.mu);
    FileSession& fs = app.files;
    localList = fs.localEntries;
    remoteList = fs.remoteEntries;
    f.state = app.state;
    f.errMsg = app.errMsg;
    f.localPath = fs.localPath;
    f.localErr = fs.localErr;
    f.localNote = fs.localNote;
    f.remotePath = fs.remotePath;
    f.remoteErr = fs.remoteErr;
    f.remoteNote = fs.remoteNote;
    f.remotePending = fs.remotePending;
    f.remoteVersion = app.remoteVersion;
    f.remotePlatform = app.remotePlatform;
    f.remoteName = app.remoteName;
    f.xfers = xferViewsOf(fs.xfers);
    f.tallies = app.batchTalliesLocked();
    f.totalUp = fs.totalUp;
    f.totalDown = fs.totalDown;
    f.dropDest = fs.dropDest;
    f.dropDestAt = fs.dropDestAt;
    f.chat = app.chat.shared();
    f.chatUnread = app.chatUnread;
    c = app.cli;
    f.connected = c != nullptr;
    f.relink = app.relink;
    if (app.relink.active && app.relink.nextTry)
      f.relinkIn = std::max(base::Duration::zero(), *app.relink.nextTry - app.clock().now());
    f.needPin = app.needPin;
    u.pinPending = app.needPin;
    f.pinErr = app.pinErr;
    f.monitorCount = hostMonitorCount(app.monitorCount);
    f.monitorIndex = app.monitorIndex;
    f.localListVer = fs.localListVer;
    f.remoteListVer = fs.remoteListVer;
    u.audioOn = app.snd.audioOn;
    u.noSoundOutput = app.snd.noOutput;
    u.hostNoAudio = app.hostNoAudio;
    u.hostNoRestart = app.hostNoRestart;
    u.hostNoFiles = app.hostNoFiles;
    f.host = app.host;
    f.port = app.port;
    f.control = app.control;
    f.localSug = fs.localSug;
    // A listening route keeps the Tunnel section, so its Close button stays.
    if (app.hostNoFiles && (u.tab == secFiles || (u.tab == secTunnel && !u.tunnelOpen) || u.tab == secDrive))
      u.tab = secScreen;
    if (!f.connected) {
      u.wantFullscreen = false;
      u.pendKey = false;
    }
  }
  // A viewer that gave up control and left sees its connect form again:
  // the field then holds the address of that session, port included, so
  // Connect takes it back to the same place.
  const bool left = f.state == stEnded && f.errMsg == kLeftSessionText;
  if (left && !u.hostEdRefilled) u.hostEd.setText(addressOf(f.host, f.port));
  u.hostEdRefilled = left;
  f.localListing = localList;
  f.remoteListing = remoteList;
  f.localRows = u.localSorted.sorted(localList, f.localListVer, u.localSort.key, u.localSort.asc);
  f.remoteRows = u.remoteSorted.sorted(remoteList, f.remoteListVer, u.remoteSort.key, u.remoteSort.asc);
  if (c) f.fingerprint = c->e2eFingerprint();
  f.fps = app.liveFps.load();
  f.kbps = app.liveKbps.load();
  return f;
}

void transfers(ui& u, frameSnap& f, gui::Context& ctx) {
  u.dragHotSide = std::exchange(u.dragSideSet, 0);
  // Panes that are not drawn hear no pointer: what they last heard is
  // forgotten, so a desktop drop is never routed by a stale hover.
  if (u.tab != secFiles)
    for (paneDND* d : {&u.localDND, &u.remoteDND}) {
      d->hovered = false;
      d->hoverFolder.clear();
    }
  f.groups = groupXfers(f.xfers, f.tallies);
  f.shelf = flattenShelf(f.groups, u.openBatches);
  u.xferTallies = f.tallies;
  // The pill over the picture: its text and fill, then the folder of a
  // recent drop onto the picture.
  pillFrame p = xferPillUpdate(f.xfers, f.totalUp, f.totalDown, f.connected, ctx.now, u.xferQuietUntil, f.tallies);
  u.xferPillState.ratio = p.fill.ratio;
  u.xferPillState.determinate = p.fill.determinate;
  if (p.redrawAt) ctx.invalidateAt(*p.redrawAt);
  if (auto at = xferPillDest(p.text, f.dropDest, f.dropDestAt, ctx.now)) ctx.invalidateAt(*at);
  u.xferQuiet = std::move(p.text);
}

void pillPeek(ui& u, gui::Context& ctx) {
  if (clicksOf(u.xferPeekBtn, ctx) > 0) u.tab = secFiles;
}

void paneFolders(ui& u, const frameSnap& f) {
  if (f.localPath != u.lastSelLocalPath) {
    u.lastSelLocalPath = f.localPath;
    u.localSel.clear();
  }
  if (f.remotePath != u.lastSelRemotePath) {
    u.lastSelRemotePath = f.remotePath;
    u.remoteSel.clear();
  }
  if (f.localListVer != u.lastLocalVer) {
    u.lastLocalVer = f.localListVer;
    u.localAnchor = -1;
  }
  if (f.remoteListVer != u.lastRemoteVer) {
    u.lastRemoteVer = f.remoteListVer;
    u.remoteAnchor = -1;
  }
}

void keyField(ui& u, App& app) {
  const std::string text = u.hostEd.text();
  if (text == u.keyFieldHost) return;
  u.keyFieldHost = text;
  std::string key;
  const std::string host = targetHost(text);
  {
    std::lock_guard lk(app.mu);
    if (base::trimSpace(text).empty()) {
      key = app.prefs.E2EPin;
    } else {
      auto store = e2eKeys();
      key = store ? lookupE2EKey(store->keys, e2eKeyName(host)) : std::string();
    }
  }
  u.e2eKeyEd.setText(key);
}

void keyReveal(ui& u, gui::Context& ctx) {
  bool turnedOn = false;
  for (int n = clicksOf(u.eyeBtn, ctx); n > 0; --n) {
    u.keyReveal = !u.keyReveal;
    turnedOn = u.keyReveal;
    if (u.keyReveal) {
      u.e2eKeyEd.focus(ctx);
      u.keySawFocus = false;
    }
  }
  // The focus asked for by the eye arrives with the next frame: the rule
  // starts watching from there.
  if (u.keyReveal && !turnedOn) {
    const bool focused = u.e2eKeyEd.focused(ctx);
    if (focused) u.keySawFocus = true;
    else if (u.keySawFocus) u.keyReveal = false;
  }
  u.e2eKeyEd.reveal(u.keyReveal);
}

void nameFocus(ui& u, gui::Context& ctx) {
  const bool open = u.pendText != nullptr;
  if (open && !u.pendTextWasOpen) u.textEd.focus(ctx);
  if (!open && u.pendTextWasOpen) ctx.clearFocus();
  u.pendTextWasOpen = open;
}

void reportVisible(ui& u, App& app, const frameSnap& f) {
  // The self-view guard's hidden picture is reported hidden too: the host
  // does not stream a mirror that nobody sees.
  app.setScreenVisible(f.connected && u.tab == secScreen && !selfMirror(f.host, f.monitorCount));
  // A session that ended leaves nothing of its picture behind in the view,
  // whichever view the tab shows now; one being brought back keeps it.
  if (!f.connected && !f.relink.active) forgetPicture(u);
}

void colours(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  theme::applyViewerPalette(u.th, vp);
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(ctx.constraints.max)), vp.bg);
}

void orientation(ui& u, gui::Context& ctx) {
  u.portrait = portraitOf(u.portrait, ctx.constraints.max.w, ctx.constraints.max.h);
}

void prepareShelf(ui& u, const frameSnap& f) {
  // Owns a copy of this frame's rows, grouped afresh (the snapshot's lines
  // point into the snapshot): the page may draw it later in the frame.
  struct shelfCopy {
    std::vector<xferView> rows;
    std::vector<xferGroup> groups;
    std::vector<shelfLine> lines;
  };
  auto s = std::make_shared<shelfCopy>();
  s->rows = f.xfers;
  s->groups = groupXfers(s->rows, f.tallies);
  s->lines = flattenShelf(s->groups, u.openBatches);
  u.sideShelf = [uu = &u, s, up = f.totalUp, down = f.totalDown](gui::Context& c) {
    return vyrTransferShelf(*uu, s->rows, s->lines, up, down, true, c);
  };
}

void dialog(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const dialogKind which = chooseDialog(u, app.hasResumePrompt());
  gui::Context dc = ctx.with({ctx.constraints.max, ctx.constraints.max});
  if (which != dialogKind::none) drawDialog(u, app, f, which, dc);
  guardSelfOpened(u, app, which, dc);
}

void writeBack(ui& u, App& app) {
  if (u.localCols.held >= 0 || u.remoteCols.held >= 0) return;
  const std::vector<int> lc = storedWidths(u.localCols), rc = storedWidths(u.remoteCols);
  {
    std::lock_guard lk(app.mu);
    prefs& p = app.prefs;
    if (p.LocalSortKey == u.localSort.key && p.LocalSortAsc == u.localSort.asc &&
        p.RemoteSortKey == u.remoteSort.key && p.RemoteSortAsc == u.remoteSort.asc && p.LocalCols == lc &&
        p.RemoteCols == rc)
      return;
    p.LocalSortKey = u.localSort.key;
    p.LocalSortAsc = u.localSort.asc;
    p.RemoteSortKey = u.remoteSort.key;
    p.RemoteSortAsc = u.remoteSort.asc;
    p.LocalCols = lc;
    p.RemoteCols = rc;
  }
  app.sendOrdered("prefs", [](App& a) { a.savePrefs(); });
}

}  // namespace steps

gui::Dimensions layout(ui& u, App& app, gui::Context& ctx) {
  // Memory is handed back to the system while windows rest, not under a frame.
  noteWindowFrame();
  // 1. The files dropped from the desktop are routed when the pass ends,
  // however it ends (30).
  auto drop = base::defer([&] {
    try {
      resolveDrop(u, app);
    } catch (...) {
      base::stdlog("viewer: recovered from a panic in the drop of a session tab");
      dbg::Quiet("panic recovered in drop resolution");
    }
  });
  using namespace steps;
  frameSnap f = snapshot(u, app);  // 2
  transfers(u, f, ctx);            // 3
  pillPeek(u, ctx);                // 4
  paneFolders(u, f);               // 5
  keyField(u, app);                // 6
  keyReveal(u, ctx);               // 7
  connection(u, app, f, ctx);      // 8
  shelf(u, app, f, ctx);           // 9
  details(u, app, f, ctx);         // 10
  steps::handover(u, app, f, ctx); // 11
  chat(u, app, f, ctx);            // 12
  fullscreen(u, app, f, ctx);      // 13
  sections(u, app, ctx);           // 14
  zoom(u, ctx);                    // 15
  monitors(u, app, f, ctx);        // 16
  picture(u, app, f, ctx);         // 17
  drive(u, app, f, ctx);           // 18
  pin(u, app, ctx);                // 19
  files(u, app, f, ctx);           // 20
  scrim(u, app, ctx);              // 21
  nameFocus(u, ctx);               // 22
  reportVisible(u, app, f);        // 23
  colours(u, ctx);                 // 24
  orientation(u, ctx);             // 25
  prepareShelf(u, f);              // 26
  gui::Dimensions d = body(u, app, f, ctx);  // 27
  dialog(u, app, f, ctx);          // 28
  writeBack(u, app);               // 29
  return d;
}

}  // namespace viewerapp
