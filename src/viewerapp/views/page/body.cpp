// The body of a session tab (the frame's step 27): the full-screen stack of
// picture, floating toolbar and chat panel, or the session page around the
// body of the current section.
#include <algorithm>

#include "gui/layout.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// An index outside the five sections counts as Screen.
int shownSection(int tab) { return tab >= secScreen && tab <= secDrive ? tab : secScreen; }

// The floating toolbar (or its folded cube) at its place in the area: kept
// inside the area, 14 dp inside the bottom-right corner the first time.
gui::Dimensions floatingToolbar(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const gui::Size area = ctx.constraints.max;
  gui::Context rc = ctx.with({{0, 0}, area});
  gui::CallOp call;
  gui::Dimensions d;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    d = u.fsFolded ? fsCube(u, rc) : fsToolbox(u, app, f, rc);
    call = m.stop();
  }
  u.fsBarSize = d.size;
  const float maxX = float(area.w - d.size.w), maxY = float(area.h - d.size.h);
  if (!u.fsBarPlaced) {
    u.fsBarPos = {maxX - ctx.metric.dpf(14), maxY - ctx.metric.dpf(14)};
    u.fsBarPlaced = true;
  }
  u.fsBarPos.x = std::max(0.0f, std::min(maxX, u.fsBarPos.x));
  u.fsBarPos.y = std::max(0.0f, std::min(maxY, u.fsBarPos.y));
  u.fsBarOnLeft = float(area.w) / 2 > float(d.size.w) / 2 + u.fsBarPos.x;
  gui::ScopedOffset off(ctx.ops, {int(u.fsBarPos.x), int(u.fsBarPos.y)});
  call.add(ctx.ops);
  return {area, 0};
}

}  // namespace

namespace steps {

gui::Dimensions body(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const int sec = shownSection(u.tab);
  const bool fullPicture = f.connected && u.isFullscreen && sec == secScreen && !u.pinPending;
  // Entering the full-screen picture hands it the keyboard focus once, so
  // that keys reach the host without a click first: at once when the
  // picture takes keys, else in the first frame it does (a picture arrives,
  // a dialog over it closes). A field that took the focus in the meantime,
  // by the user's click, keeps it, and nothing is asked for any more. In
  // the first frame the focus may still be on a field of the page just
  // left, which goes with this frame.
  if (fullPicture && !u.fsPictureShown) u.fsFocusOwed = true;
  else if (u.fsFocusOwed && ctx.anyFocused()) u.fsFocusOwed = false;
  if (!fullPicture) u.fsFocusOwed = false;
  u.fsPictureShown = fullPicture;
  if (fullPicture) {
    gui::Stack st{gui::Direction::NW};
    return st.layout(ctx, {gui::Expanded([&](gui::Context& c) {
                             gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
                             const gui::Dimensions d = screenView(u, app, f, full);
                             if (u.fsFocusOwed && u.screenTakesKeys) {
                               c.requestFocus(u.screenTag.get());
                               u.fsFocusOwed = false;
                             }
                             return d;
                           }),
                           gui::Stacked([&](gui::Context& c) -> gui::Dimensions {
                             if (!u.fsChatOpen) return {};
                             gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
                             return fsChatOverlay(u, f, full);
                           }),
                           // The toolbar keeps to the part of the area that
                           // the chat panel leaves free, in as many lines
                           // as that needs, so nothing of either covers the
                           // other. Where not even one control fits there,
                           // the toolbar gives way to the panel until it
                           // closes (its own Close is at hand).
                           gui::Stacked([&](gui::Context& c) {
                             gui::Size area = c.constraints.max;
                             if (u.fsChatOpen) {
                               area.w = std::max(0, area.w - fsChatWidth(area.w, c.metric));
                               gui::Context fc = c.with({{0, 0}, area});
                               auto cube = [&](gui::Context& k) { return fsCube(u, k); };
                               const int least =
                                   u.fsFolded ? draw::widthOf(cube, fc) : fsToolbarLeastWidth(u, app, f, fc);
                               if (least > area.w) return gui::Dimensions{c.constraints.max, 0};
                             }
                             gui::Context bc = c.with({{0, 0}, area});
                             floatingToolbar(u, app, f, bc);
                             return gui::Dimensions{c.constraints.max, 0};
                           })});
  }
  auto sectionBody = [&](gui::Context& c) -> gui::Dimensions {
    if (u.pinPending) return vyrkit::vyrCentered([&](gui::Context& k) { return vyrPinPrompt(u, f, k); }, c);
    switch (sec) {
      case secScreen: return screenView(u, app, f, c);
      case secTunnel: return vyrTunnelWorkspace(u, app, c);
      case secChat: return vyrChatWorkspace(u, f, c);
      case secDrive: return vyrDriveWorkspace(u, app, f, c);
      default: return vyrFileWorkspace(u, app, f, c);
    }
  };
  return vyrViewerLayout(u, app, f, sectionBody, ctx);
}

}  // namespace steps

}  // namespace viewerapp
