// The cards of a tab without a working session: the connect form (target,
// masked key with its save and reveal icons, test the path, connect), the
// connecting card (badge, stage, progress, the three steps, Cancel) and the
// PIN card of a host that asks for one. They only draw: the frame's steps
// fill and mask the key field and act on the clicks.
#include <algorithm>
#include <functional>

#include "base/strings.hpp"
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/rows.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/connecting_steps.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// One piece of a card's column: the gap above it, and whether it keeps its
// own width at the left, is centred, or takes the full width.
enum class across { start, centre, full };
struct piece {
  float gapDp;
  std::function<gui::Dimensions(gui::Context&)> w;  // owned: pieces are often temporaries
  across at = across::start;
};

// The red card of a failed connection as one button on logBtn2: the error
// (made safe to draw, then looked up) and "Details ›".
gui::Dimensions vyrErrorCard(ui& u, std::string_view err, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return u.logBtn2.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrHomePanel(gui::Color::rgb(0xffeeef), gui::Color::rgb(0xf5cbcf), 14, 10, c, [&](gui::Context& k) {
      draw::seq row;
      // Already looked up: drawn as it is.
      row.flex(1, draw::dataLabel{&u.th, lookedUp(base::displaySafe(err, 4096)), vp.danger, 10, gui::weight::Medium});
      row.add(draw::text(u, "Details ›", vp.danger, 10, gui::weight::Bold));
      return row.row(k, 8);
    });
  });
}

// What the user chose (leaving after handing control over) is said as a
// plain note: no danger colour, nothing to look into.
gui::Dimensions vyrNoteCard(ui& u, std::string_view note, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  return vyrkit::vyrHomePanel(h.homeBg, h.homeLine, 14, 10, ctx, [&](gui::Context& k) {
    gui::Context kc = k.with({{k.constraints.max.w, 0}, k.constraints.max});
    return draw::dataLabel{&u.th, lookedUp(base::displaySafe(note, 4096)), h.homeText, 10, gui::weight::Medium}(kc);
  });
}

gui::Dimensions cardColumn(gui::Context& ctx, const std::vector<piece>& ps) {
  const int W = ctx.constraints.max.w;
  int y = 0;
  for (const auto& p : ps) {
    y += ctx.dp(p.gapDp);
    gui::Context cc = ctx.with({{p.at == across::full ? W : 0, 0}, {W, std::max(0, ctx.constraints.max.h - y)}});
    gui::CallOp call;
    gui::Dimensions d;
    {
      gui::Macro m = gui::Macro::record(ctx.ops);
      d = p.w(cc);
      call = m.stop();
    }
    const int x = p.at == across::centre ? std::max(0, (W - d.size.w) / 2) : 0;
    {
      gui::ScopedOffset off(ctx.ops, {x, y});
      call.add(ctx.ops);
    }
    y += d.size.h;
  }
  return {{W, y}};
}

// A card of exactly min(maxDp, the width) centred in the area.
gui::Dimensions centredCard(gui::Context& ctx, float maxDp, float insetDp, gui::Widget content) {
  return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        const int w = std::min(c.constraints.max.w, c.dp(maxDp));
        gui::Context cc = c.with({{w, 0}, {w, c.constraints.max.h}});
        return vyrkit::vyrCard(content, insetDp, cc);
      },
      ctx);
}

// An icon at its size on a clickable (the hand cursor is the clickable's).
gui::Dimensions iconButton(gui::Clickable& c, uiicon::Kind k, gui::Color ink, gui::Context& ctx) {
  return c.layout(ctx, [&](gui::Context& x) { return uiicon::Draw(x, k, ink, 16); });
}

}  // namespace

bool keySaveReady(std::string_view target, std::string_view key) {
  return !key.empty() && key != e2eKeyForHost(target);
}

namespace {

gui::Dimensions connectForm(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const std::string hostText = u.hostEd.text();
  const std::string keyText = u.e2eKeyEd.text();
  const bool ready = keySaveReady(hostText, keyText);
  auto target = [&](gui::Context& c) {
    return cardColumn(c, {{0, vyrkit::vyrKicker(u.th, "REMOTE ID OR LAN ADDRESS")},
                          {6,
                           [&](gui::Context& k) {
                             return vyrkit::vyrEditor(u.th, u.hostEd, "123 456 7890 or 192.168.1.20", k);
                           },
                           across::full}});
  };
  auto icons = [&](gui::Context& c) {
    draw::seq row;
    row.add([](gui::Context& k) { return gui::Spacer(k, 6, 0); })
        .add([&](gui::Context& k) { return iconButton(u.e2eKeySaveBtn, uiicon::iconFloppy, vyrkit::saveInk(ready), k); })
        .add([](gui::Context& k) { return gui::Spacer(k, 9, 0); })
        .add([&](gui::Context& k) {
          return iconButton(u.eyeBtn, vyrkit::eyeKind(u.keyReveal), keyText.empty() ? h.homeMuted : h.homeText, k);
        });
    return row.row(c, 0);
  };
  auto key = [&](gui::Context& c) {
    return cardColumn(c, {{0, vyrkit::vyrKicker(u.th, "E2E KEY")},
                          {6,
                           [&](gui::Context& k) {
                             return vyrkit::vyrEditorWith(u.th, u.e2eKeyEd, builtinE2EKey(), icons, k);
                           },
                           across::full}});
  };
  auto fields = [&](gui::Context& c) -> gui::Dimensions {
    if (uikit::Pair(c)) {
      const int half = (c.constraints.max.w - c.dp(8)) / 2;
      gui::Context hc = c.with({{half, 0}, {half, c.constraints.max.h}});
      gui::CallOp a, b;
      gui::Dimensions da, db;
      {
        gui::Macro m = gui::Macro::record(c.ops);
        da = target(hc);
        a = m.stop();
      }
      {
        gui::Macro m = gui::Macro::record(c.ops);
        db = key(hc);
        b = m.stop();
      }
      a.add(c.ops);
      {
        gui::ScopedOffset off(c.ops, {c.constraints.max.w - half, 0});
        b.add(c.ops);
      }
      return {{c.constraints.max.w, std::max(da.size.h, db.size.h)}};
    }
    return cardColumn(c, {{0, target, across::full}, {12, key, across::full}});
  };
  auto buttons = [&](gui::Context& c) {
    draw::seq row;
    row.flex(1, [&](gui::Context& k) { return draw::button(u, u.testBtn, "Test connection", k); })
        .add([](gui::Context& k) { return gui::Spacer(k, 10, 0); })
        .flex(2, [&](gui::Context& k) {
          return draw::button(u, u.connectBtn, "Connect securely", k, vyrkit::ButtonPrimary);
        });
    return row.row(c, 0);
  };
  std::vector<piece> col{{0, vyrkit::vyrKicker(u.th, "SECURE REMOTE VIEWER")},
                         {0, draw::text(u, "Connect to a remote device", h.homeText, 19, gui::weight::Bold)},
                         {7, draw::text(u, "The session opens here and stays inside VYR.", h.homeMuted, 10)}};
  if (f.state == stEnded && f.errMsg == kLeftSessionText)
    col.push_back({10, [&](gui::Context& k) { return vyrNoteCard(u, f.errMsg, k); }, across::full});
  else if (!f.errMsg.empty())
    col.push_back({10, [&](gui::Context& k) { return vyrErrorCard(u, f.errMsg, k); }, across::full});
  col.push_back({18, fields, across::full});
  col.push_back({13, buttons, across::full});
  return centredCard(ctx, 560, 26, [&](gui::Context& c) { return cardColumn(c, col); });
}

gui::Dimensions connectingCard(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  vyrkit::connectingInfo info;
  {
    std::lock_guard lk(app.mu);
    info.connPhase = app.connPhase;
    info.host = app.host;
    info.viaRelay = app.viaRelay;
    info.p2p = app.p2p;
  }
  info.state = f.state;
  const auto steps = vyrkit::connectingStepsFor(info);
  auto badge = [&](gui::Context& c) {
    const int s = c.dp(54);
    gui::Context bc = c.with(gui::Constraints::exact({s, s}));
    return vyrkit::vyrHomePanel(h.homeAccent.withAlpha(24), h.homeAccent.withAlpha(76), 16, 0, bc, [&](gui::Context& k) {
      return vyrkit::vyrCentered([&](gui::Context& x) { return uiicon::Draw(x, uiicon::iconMonitor, h.homeAccent, 24); },
                                 k);
    });
  };
  auto working = [&](gui::Context& c) {
    const int w = std::min(c.constraints.max.w, c.dp(280));
    gui::Context wc = c.with({{w, 0}, {w, c.constraints.max.h}});
    return vyrkit::vyrWorking(h.homeAccent, wc);
  };
  return centredCard(ctx, 560, 26, [&](gui::Context& c) {
    return cardColumn(c, {{0, badge, across::centre},
                          {14, draw::text(u, "Connecting securely…", h.homeText, 20, gui::weight::Bold), across::centre},
                          {7, draw::text(u, steps.status, h.homeMuted, 11), across::centre},
                          {12, working, across::centre},
                          {12, vyrkit::vyrConnectingSteps(u.th, steps.steps), across::centre},
                          {15, [&](gui::Context& k) { return draw::button(u, u.disconnectBtn, "Cancel", k); },
                           across::centre}});
  });
}

}  // namespace

gui::Dimensions vyrConnectingView(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  // The state alone decides: connecting and waiting show the card.
  if (f.state == stConnecting || f.state == stWaiting) return connectingCard(u, app, f, ctx);
  return connectForm(u, f, ctx);
}

gui::Dimensions vyrPinPrompt(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  auto badge = [&](gui::Context& c) {
    return vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 14, 18, c, [&](gui::Context& k) {
      return vyrkit::vyrLabelOne(u.th, "•••", h.chromeGold, gui::weight::Normal, 18)(k);
    });
  };
  std::vector<piece> col{
      {0, badge, across::centre},
      {15, vyrkit::vyrKicker(u.th, "PROTECTED DEVICE"), across::centre},
      {4, draw::text(u, "Enter the unattended-access PIN", h.homeText, 18, gui::weight::Bold), across::centre},
      {5, draw::text(u, "The PIN is sent only through the encrypted session.", h.homeMuted, 10), across::centre},
      {17, [&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.pinEd, "PIN", k); }, across::full}};
  if (!f.pinErr.empty())
    col.push_back({7, draw::text(u, base::displaySafe(f.pinErr), vp.danger, 10, gui::weight::Medium), across::centre});
  col.push_back(
      {11, [&](gui::Context& k) { return draw::button(u, u.pinBtn, "Unlock session", k, vyrkit::ButtonPrimary); },
       across::full});
  // The page insets the body 8 dp on every side around this card.
  return centredCard(ctx, 440, 25, [&](gui::Context& k) { return cardColumn(k, col); });
}

}  // namespace viewerapp
