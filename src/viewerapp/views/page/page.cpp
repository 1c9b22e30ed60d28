// The session page: a plain background with a faint decoration, a column of
// the session header, the access-notice trigger and the body, and the
// toast layer over everything. The body is the connect form or connecting
// card without a working session, the PIN card while the host asks for
// one, and otherwise the workspace: the menu of the current section (a bar
// over the stage, or a column at its left) beside the stage that holds the
// section's view. Every frame decides the placement afresh from the view
// state (common/placement.hpp); nothing is kept between frames.
#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "gui/path.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/panels/session_controls.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/page/sessionpage.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// Smallest and largest size are both s, so whatever is laid out in the returned context is held to
// that size instead of shrinking to its content.
gui::Context exactly(gui::Context& c, gui::Size s) { return c.with(gui::Constraints::exact(s)); }

// The session controls in the left column (dock form) and over the
// picture (bar form).
gui::Dimensions dockControls(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  return vyrSessionControls(u, app, f, true, ctx);
}
gui::Dimensions barControls(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  return vyrSessionControls(u, app, f, false, ctx);
}

}  // namespace

// Paints directly into the frame's operations and takes no layout space, so it has to run before
// the pieces that should lie over it.
void vyrWorkspaceBackdrop(gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const float W = float(ctx.constraints.max.w), H = float(ctx.constraints.max.h);
  auto ellipse = [&](gui::RectF box, gui::Color c) {
    gui::Path p;
    p.ellipse(box);
    gui::fill(ctx.ops, p, c);
  };
  // Tied to the right edge and cut by the window: at a width of 1000 the box runs from 670 to 1130
  // across and starts 150 above the top.
  ellipse({{W - 330, -150}, {W + 130, 310}}, gui::Color{16, 150, 215, 13});
  ellipse({{-180, H - 240}, {180, H + 120}}, gui::Color{255, 211, 0, 9});
  const float s = float(ctx.dp(4));
  const gui::Color yellow = h.chromeGold.withAlpha(69), accent = vp.accent.withAlpha(69);
  const struct {
    // Coordinates taken from W and H keep two of the squares in the bottom right corner when the
    // window is resized; the others stay near the top left.
    float x, y;
    bool accent;
  } squares[] = {{24, 82, false}, {42, 105, true}, {25, 128, false}, {W - 55, H - 65, false}, {W - 32, H - 88, true}};
  for (const auto& q : squares)
    gui::fillRRect(ctx.ops, {{q.x, q.y}, {q.x + s, q.y + s}}, gui::Radii::all(1), q.accent ? accent : yellow);
}

// Fills the whole area it is given. The content gets what the bar form of the session controls
// leaves, or everything when the placement puts no controls here.
gui::Dimensions vyrWorkspaceStage(ui& u, App& app, const frameSnap& f, gui::Widget content, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const placement p = placementOf(u);
  const gui::Size area = ctx.constraints.max;
  gui::Context ec = exactly(ctx, area);
  return vyrkit::vyrHomePanel(vp.surface, gui::Color{}, 0, 0, ec, [&](gui::Context& c) {
    auto clipped = [&](gui::Context& k) {
      const gui::Size s = k.constraints.max;
      // The clip holds until this lambda returns, so content larger than the stage, such as an
      // enlarged picture, cannot paint over the header or the left column.
      gui::ScopedClip clip(k.ops, gui::RectF{{0, 0}, {float(s.w), float(s.h)}});
      // The probe is optional and runs inside the clip, before the content, with the same
      // constraints.
      if (u.stageProbe) u.stageProbe(k);
      gui::Context kk = exactly(k, s);
      content(kk);
      // The size the content reports is ignored: the stage counts as full even when its view draws
      // less.
      return gui::Dimensions{s};
    };
    if (!p.stageBarControls) {
      gui::Context cc = exactly(c, c.constraints.max);
      return clipped(cc);
    }
    gui::Flex col{gui::Axis::Vertical};
    gui::Context cc = exactly(c, c.constraints.max);
    // The rigid children are measured first, so the controls take the height they need, then the
    // gap, and the clipped content gets the remainder.
    return col.layout(cc,
                      {gui::Rigid([&](gui::Context& k) { return barControls(u, app, f, k); }),
                       gui::Rigid([](gui::Context& k) { return gui::Spacer(k, 0, 8); }),
                       gui::Flexed(1, clipped)});
  });
}

gui::Dimensions vyrViewerColumn(ui& u, App& app, const frameSnap& f, gui::Widget body, gui::Context& ctx) {
  const bool fully = fullyConnected(f.connected, u.pinPending, f.state);
  const pageBody which = bodyOf(f.connected, u.pinPending, f.state, f.relink.active);
  auto connecting = [&](gui::Context& c) -> gui::Dimensions {
    gui::Context cc = exactly(c, c.constraints.max);
    return vyrConnectingView(u, app, f, cc);
  };
  auto workspace = [&](gui::Context& c) -> gui::Dimensions {
    // vyrWorkspaceStage calls placementOf again for itself. The view state it reads must not
    // change in between, or column and stage could disagree about who draws the controls.
    const placement p = placementOf(u);
    auto stageOf = [&](gui::Widget w) {
      // w is captured by value because the returned widget outlives the parameter of stageOf; the
      // references belong to the caller and last for the whole layout.
      return [&u, &app, &f, w](gui::Context& k) {
        gui::Context kk = exactly(k, k.constraints.max);
        return vyrWorkspaceStage(u, app, f, w, kk);
      };
    };
    auto screen = [&](gui::Context& k) { return screenView(u, app, f, k); };
    if (p.bar) {
      auto stage = stageOf(body);
      gui::Flex col{gui::Axis::Vertical};
      return col.layout(c, {gui::Rigid([&](gui::Context& k) { return vyrWorkspaceSectionBar(u, f.chatUnread, k); }),
                            gui::Rigid([](gui::Context& k) { return gui::Spacer(k, 0, 10); }),
                            gui::Flexed(1, stage)});
    }
    const int W = c.constraints.max.w;
    // Width in pixels. The rail's is converted from dp here, while the two width functions are
    // given the row's pixel width and the density.
    int colW = c.dp(kRailWidthDp);
    if (p.column == leftColumn::controls) colW = dockWidth(W, c.metric.pxPerDp);
    if (p.column == leftColumn::controlsShelf || p.column == leftColumn::controlsSection)
      colW = sectionDockWidth(W, c.metric.pxPerDp);
    // Each branch returns s, not the size of what it drew, so the stage starts at the same place
    // however short the column's content is.
    auto left = [&](gui::Context& k) -> gui::Dimensions {
      const gui::Size s{colW, k.constraints.max.h};
      gui::Context kc = k.with({{colW, 0}, s});
      if (p.column == leftColumn::rail) {
        foldedRail(u, f.chatUnread, kc);
        return {s};
      }
      if (p.column == leftColumn::controls) {
        dockControls(u, app, f, kc);
        return {s};
      }
      gui::Flex col{gui::Axis::Vertical};
      col.layout(kc, {gui::Rigid([&](gui::Context& x) { return dockControls(u, app, f, x); }),
                      gui::Rigid([](gui::Context& x) { return gui::Spacer(x, 0, 10); }),
                      gui::Flexed(1, [&](gui::Context& x) -> gui::Dimensions {
                        gui::Context xx = exactly(x, x.constraints.max);
                        // The prepareShelf step sets sideShelf before the frame draws the body,
                        // and the widget owns its copy of the transfer rows, so it can safely be
                        // called this late.
                        if (p.column == leftColumn::controlsShelf) return u.sideShelf(xx);
                        return body(xx);
                      })});
      return {s};
    };
    // A placement that puts the section's body in the left column needs stageScreen as well;
    // otherwise the same widgets would be laid out twice in one frame.
    auto stage = p.stageScreen ? stageOf(screen) : stageOf(body);
    gui::Flex row{gui::Axis::Horizontal};
    // With a row of 1000 pixels, a column of 300 and one pixel per dp, the stage gets 1000 - 300 -
    // 10 = 690.
    return row.layout(c, {gui::Rigid(left), gui::Rigid([](gui::Context& k) { return gui::Spacer(k, 10, 0); }),
                          gui::Flexed(1, stage)});
  };
  gui::Flex col{gui::Axis::Vertical};
  // vyrAccessLine returns an empty size and so takes no height. It sits in the column only to run
  // once per frame, after the header, whose access chip can renew the grant time it checks.
  return col.layout(ctx, {gui::Rigid([&](gui::Context& c) { return vyrSessionHeader(u, app, f, fully, c); }),
                          gui::Rigid([&](gui::Context& c) { return vyrAccessLine(u, app, c); }),
                          gui::Flexed(1, [&](gui::Context& c) -> gui::Dimensions {
                            gui::Context full = exactly(c, c.constraints.max);
                            // The connecting view gets the full area; the PIN card and the
                            // workspace are inset by 8 dp. The PIN case draws the caller's body
                            // without any section menu.
                            if (which == pageBody::connecting) return connecting(full);
                            return gui::Inset::uniform(8).layout(full, [&](gui::Context& k) {
                              gui::Context kk = exactly(k, k.constraints.max);
                              if (which == pageBody::pin) return body(kk);
                              return workspace(kk);
                            });
                          })});
}

gui::Dimensions vyrViewerLayout(ui& u, App& app, const frameSnap& f, gui::Widget sectionBody, gui::Context& ctx) {
  const gui::Size area = ctx.constraints.max;
  // Paint order is stacking order: background, decoration, page, toast.
  vyrkit::paintRect(area.w, area.h, theme::viewerPalette().bg, ctx);
  vyrWorkspaceBackdrop(ctx);
  gui::Context cc = exactly(ctx, area);
  const gui::Dimensions col = vyrViewerColumn(u, app, f, sectionBody, cc);
  gui::Context tc = ctx.with({col.size, col.size});
  // Comes after the column because vyrAccessLine may set the toast text during that layout; this
  // way the notice already shows in the same frame.
  u.receipt.layoutToast(u.th, tc);
  return {area};
}

}  // namespace viewerapp
