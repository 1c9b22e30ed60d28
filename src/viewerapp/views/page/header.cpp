// The session header: whom the tab is connected to and how. A status dot,
// the title and status line as one button that opens the session log, the
// nickname button, and while the session is fully connected the key chip,
// the control pill, the access chip, the start time and the dock toggle;
// Disconnect at the right end while there is a client. Also the access
// notice that words the host's grant for 8 seconds.
#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/button.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "selfupdate/version.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/nick.hpp"
#include "viewerapp/views/page/sessionpage.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

using uitext::T;

namespace {

gui::Color toneColour(pathTone t) {
  const auto& vp = theme::viewerPalette();
  switch (t) {
    case pathTone::ok: return vp.ok;
    case pathTone::warn: return vp.warn;
    default: return vp.muted;
  }
}

gui::Color dotColour(connState s, bool relinking) {
  const auto& vp = theme::viewerPalette();
  switch (dotToneOf(s, relinking)) {
    case dotTone::ok: return vp.ok;
    case dotTone::warn: return vp.warn;
    case dotTone::danger: return vp.danger;
    default: return vp.muted;
  }
}

// A label of a text already composed (and looked up where it should be):
// drawn as it is, never looked up again.
draw::dataLabel plain(const ui& u, std::string s, gui::Color c, float sp, int weight = 0, int maxLines = 0) {
  return draw::dataLabel{&u.th, std::move(s), c, sp, weight, maxLines};
}

gui::Dimensions gapW(gui::Context& c, float dp) { return gui::Spacer(c, dp, 0); }

// The hover text of the end-to-end marker, drawn over everything below
// the marker (deferred, so no later piece of the page covers it).
void markerTip(ui& u, const std::vector<std::string>& lines, bool builtinWarn, int markerH, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  gui::CallOp call;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    {
      gui::ScopedOffset off(ctx.ops, {0, markerH + ctx.dp(6)});
      gui::Context tc = ctx.with({{0, 0}, {ctx.dp(360), ctx.dp(400)}});
      vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 8, 8, tc, [&](gui::Context& c) {
        draw::seq col;
        for (std::size_t i = 0; i < lines.size(); ++i) {
          const bool warnLine = builtinWarn && i == 0;
          col.add(plain(u, lines[i], warnLine ? vp.warn : h.chromeText, 10, warnLine ? gui::weight::Bold : 0));
        }
        return col.column(c, 4);
      });
    }
    call = m.stop();
  }
  gui::defer(ctx.ops, call);
}

}  // namespace

std::vector<std::string> e2eMarkerLines(bool builtinKeyOnly, std::string_view fingerprint) {
  std::vector<std::string> out;
  if (builtinKeyOnly)
    out.emplace_back(T("Only the built-in default key protects this session — set a key of your own for this host."));
  out.push_back(std::string(T("End-to-end key fingerprint: ")) + std::string(fingerprint));
  out.emplace_back(T("Compare it with the one the other machine shows."));
  return out;
}

gui::Dimensions vyrStatusBlock(ui& u, std::string_view title, const statusLineParts& line, gui::Color lineColour,
                               bool builtinKeyOnly, std::string_view fingerprint, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const gui::Color lc = u.logBtn.hovered() ? vp.text : lineColour;
  // The block's area lies over the end-to-end marker's: it lets the
  // pointer through, so the marker sees its hover (nothing clickable lies
  // under the header).
  u.logBtn.passThrough = true;
  return u.logBtn.layout(ctx, [&](gui::Context& c) {
    draw::seq col;
    col.add(plain(u, std::string(title), vp.text, 13, gui::weight::SemiBold));
    if (line.marker.empty()) {
      col.add(plain(u, line.before, lc, 10));
    } else {
      col.add([&](gui::Context& k) {
        draw::seq row;
        // A trailing blank is not drawn by a label: it becomes a gap.
        std::string before = line.before;
        const bool blank = !before.empty() && before.back() == ' ';
        if (blank) before.pop_back();
        row.add(plain(u, std::move(before), lc, 10, 0, 1));
        if (blank) row.add([](gui::Context& g) { return gui::Spacer(g, 3, 0); });
        row.add([&](gui::Context& m) {
          // The marker's own area only watches the pointer: a click goes on
          // to the status block beneath it.
          u.e2eMarkBtn.passThrough = true;
          u.e2eMarkBtn.cursor.reset();
          const gui::Dimensions d = u.e2eMarkBtn.layout(m, plain(u, line.marker, builtinKeyOnly ? vp.warn : lc, 10,
                                                                 builtinKeyOnly ? gui::weight::Bold : 0, 1));
          if (u.e2eMarkBtn.hovered()) markerTip(u, e2eMarkerLines(builtinKeyOnly, fingerprint), builtinKeyOnly, d.size.h, m);
          return d;
        });
        row.add(plain(u, line.after, lc, 10));
        return row.row(k, 0);
      });
    }
    return col.column(c, 2);
  });
}

gui::Dimensions vyrAccessLine(ui& u, App& app, gui::Context& ctx) {
  std::string line, until, folder;
  std::vector<std::string> caps;
  std::optional<base::TimePoint> since;
  connState st;
  {
    std::lock_guard lk(app.mu);
    line = app.accessLine;
    until = app.accessUntil;
    since = app.accessSince;
    caps = app.hostCaps;
    folder = app.hostFolder;
    st = app.state;
  }
  const std::string text = accessNoticeText(caps, folder, line, lookedUp(until));
  if (accessNoticeDue(st, text, since, u.accessToasted)) {
    // Shown on the frame's clock, so the 8 seconds run with the frames the
    // user sees.
    u.receipt.toastText = base::displaySafe(text, 1024);
    u.receipt.toastUntil = ctx.now + std::chrono::duration_cast<gui::Time::duration>(kAccessNoticeFor);
    u.accessToasted = since;
    ctx.invalidate();
  }
  return {};
}

gui::Dimensions vyrAccessChip(ui& u, App& app, gui::Context& ctx) {
  std::string summary, until;
  connState st;
  {
    std::lock_guard lk(app.mu);
    summary = app.accessSummary;
    until = app.accessUntil;
    st = app.state;
  }
  const std::string text = accessChipText(lookedUp(summary), lookedUp(until));
  if (clicksOf(u.accessChipBtn, ctx) > 0) {
    std::lock_guard lk(app.mu);
    // Always later than the grant time last shown, so the notice comes back
    // even on a clock that has not moved since.
    base::TimePoint now = app.clock().now();
    if (app.accessSince && *app.accessSince >= now) now = *app.accessSince + std::chrono::nanoseconds(1);
    if (u.accessToasted && *u.accessToasted >= now) now = *u.accessToasted + std::chrono::nanoseconds(1);
    app.accessSince = now;
  }
  if (text.empty() || st != stConnected) return {};
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const gui::Color fill = u.accessChipBtn.hovered() ? h.chromeText.withAlpha(24) : vp.chip;
  return u.accessChipBtn.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, 8, plain(u, base::displaySafe(text), vp.text, 10, gui::weight::Bold, 1));
  });
}

gui::Dimensions vyrHostKeyChip(ui& u, App&, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const bool own = e2eHostHasOwnKey(u.hostEd.text());
  gui::Color fill = own ? theme::vyrGold : vp.chip;
  gui::Color ink = own ? theme::vyrGoldInk : vp.muted;
  if (!own && u.keyBtn.hovered()) {
    fill = h.chromeText.withAlpha(24);
    ink = vp.text;
  }
  return u.keyBtn.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, 8, uiicon::Widget(uiicon::iconKey, ink, 15));
  });
}

std::string controlPillCount(App& app) {
  const int others = app.hand.Others();
  return others > 0 ? uitext::Grouped(others) : std::string();
}

gui::Dimensions vyrControlPill(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const bool on = app.controlAllowed();
  const std::string count = controlPillCount(app);
  const bool asked = app.hand.Ask().has_value();
  const gui::Color ink = on ? vp.ok : h.chromeMuted;
  gui::Color fill = h.chromeText.withAlpha(10);
  if (asked) fill = theme::vyrGold.withAlpha(42);
  if (u.controlPillBtn.hovered()) fill = h.chromeText.withAlpha(26);
  return u.controlPillBtn.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, 10, [&](gui::Context& k) {
      draw::seq row;
      row.add([&](gui::Context& d) { return vyrkit::statusDotViewer(d, ink, 7); });
      row.add(draw::text(u, on ? "CONTROL ON" : "VIEW ONLY", ink, 9, gui::weight::Bold));
      if (!count.empty())
        row.add([&](gui::Context& b) {
          return vyrkit::vyrViewerPanel(b, theme::vyrGold, 8, 4,
                                       plain(u, "+" + count, theme::vyrGoldInk, 8, gui::weight::Bold));
        });
      return row.row(k, 7);
    });
  });
}

gui::Dimensions vyrSessionHeader(ui& u, App& app, const frameSnap& f, bool fully, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const std::string nick = base::displaySafe(nickOf(app));
  statusInputs in;
  in.hasClient = f.connected;
  in.state = f.state;
  in.errText = f.errMsg.empty() ? std::string() : base::displaySafe(lookedUp(f.errMsg), 1024);
  in.nick = nick;
  in.remoteName = base::displaySafe(f.remoteName);
  in.platform = base::displaySafe(f.remotePlatform);
  in.version = base::displaySafe(f.remoteVersion, 64);
  in.fingerprint = f.fingerprint;
  if (f.connected) {
    in.transport = base::displaySafe(app.transportLabel());
    in.transportTone = app.transportColor();
  }
  in.ownVersion = std::string(selfupdate::kCurrentVersion);
  if (f.relink.active) {
    in.relinkLine = base::displaySafe(relinkLine(f.relink, f.relinkIn), 1024);
    // The seconds to the next attempt count down: the header is drawn
    // again as the next whole second is reached.
    if (f.relinkIn) {
      const auto part = *f.relinkIn % std::chrono::seconds(1);
      ctx.invalidateAt(ctx.now + std::chrono::duration_cast<gui::Time::duration>(
                                     part > base::Duration::zero() ? part : std::chrono::seconds(1)));
    }
  }
  const statusLineParts line = statusLineOf(in);
  const std::string title = headerTitle(nick, in.remoteName);
  const bool builtinOnly = f.connected && !f.fingerprint.empty() && e2eKeyForHost(f.host) == builtinE2EKey();

  auto statusBlock = [&](gui::Context& c) {
    return vyrStatusBlock(u, title == "Remote session" ? lookedUp(title) : title, line, toneColour(line.tone),
                          builtinOnly, f.fingerprint, c);
  };
  auto titleBlock = [&](gui::Context& c) {
    draw::seq row;
    if (line.versionDiffers) {
      // The log button lies inside the version button. The version button's
      // area is registered over its content, so it is the one that lets the
      // press through: one click reaches both, the notice shows first and
      // the log once it is closed.
      u.hostUpdBtn.passThrough = true;
      row.add([&](gui::Context& k) {
        const gui::Dimensions d = u.hostUpdBtn.layout(k, statusBlock);
        if (clicksOf(u.hostUpdBtn, k) > 0) {
          auto info = std::make_shared<sideInfo>();
          info->title = std::string(kVersionNoticeTitle);
          info->lines = versionNoticeLines(selfupdate::kCurrentVersion, in.version);
          info->update = true;
          u.pendInfo = std::move(info);
        }
        return d;
      });
    } else {
      row.add(statusBlock);
    }
    if (f.connected)
      row.add([&](gui::Context& k) { return vyrkit::vyrSquareIcon(u.nickBtn, uiicon::iconPencil, false, k); });
    return row.row(c, 6);
  };

  return vyrkit::vyrViewerPanel(ctx, vp.surface, 0, 12, [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    auto started = [&](gui::Context& k) {
      std::string s = app.sessionElapsed();
      if (s.empty()) s = "00:00";
      return vyrkit::vyrViewerPanel(k, vp.chip, 8, 8, plain(u, std::move(s), vp.accent, 10, gui::weight::Bold, 1));
    };
    auto disconnect = [&](gui::Context& k) {
      gui::ButtonStyle st;
      st.background = h.chromeText.withAlpha(10);
      st.text = vp.danger;
      st.textSizeSp = 10;
      st.weight = gui::weight::Normal;
      st.cornerDp = 9;
      st.inset = gui::Inset::uniform(8);
      return gui::Button(k, u.th, u.disconnectBtn, st, T("Disconnect"));
    };
    auto gap = [](float dp) { return [dp](gui::Context& k) { return gapW(k, dp); }; };
    draw::seq row;
    row.add([&](gui::Context& k) { return vyrkit::statusDotViewer(k, dotColour(f.state, f.relink.active), 7); });
    row.add(gap(8));
    row.flex(1, titleBlock);
    // While not fully connected the chips are absent but their fixed gaps
    // stay, so Disconnect keeps its place.
    if (fully) row.add([&](gui::Context& k) { return vyrHostKeyChip(u, app, k); });
    row.add(gap(7));
    if (fully) row.add([&](gui::Context& k) { return vyrControlPill(u, app, k); });
    row.add(gap(8));
    if (fully) row.add([&](gui::Context& k) { return vyrAccessChip(u, app, k); });
    row.add(gap(8));
    if (fully) row.add(started);
    row.add(gap(8));
    if (fully) {
      row.add([&](gui::Context& k) { return vyrDockToggle(u, k); });
      row.add(gap(7));
    }
    // Also while a dropped session is being brought back: it ends the
    // reconnecting.
    if (f.connected || f.relink.active) row.add(disconnect);
    return row.row(full, 0);
  });
}

}  // namespace viewerapp
