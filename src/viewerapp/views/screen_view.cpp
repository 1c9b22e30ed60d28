// The remote picture in its first form: fitted into the area with its
// aspect kept, or at the fixed zoom of the tab, centred, with the pan
// clamped to what sticks out; the waiting text while there is no picture,
// the mirror notice while the self-view guard hides it, and the transfer
// pill over it. Pointer and keys over the picture, the drawn cursor and the
// scrollbars grow here.
#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <libyuv/convert_argb.h>

#include "gui/picture.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

namespace {

// The host's RGBA picture into the toolkit's pixel order, once per new picture.
bool takePicture(ui& u, App& app) {
  screenImage si = app.scr.imageOp();
  if (si.ok && si.image && si.serial != u.picSerial) {
    const auto& img = *si.image;
    u.picSrc = {img.width, img.height};
    u.picBGRA.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
    // libyuv's "ABGR" is R, G, B, A in memory; its "ARGB" is the toolkit's B, G, R, A.
    libyuv::ABGRToARGB(img.pix.data(), img.stride(), u.picBGRA.data(), img.width * 4, img.width, img.height);
    u.picSerial = si.serial;
  }
  return !u.picBGRA.empty() && u.picSrc.w > 0 && u.picSrc.h > 0;
}

gui::Dimensions centredText(ui& u, std::string text, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(520)), c.constraints.max.h}});
        return draw::text(u, std::move(text), vp.muted, 12)(cc);
      },
      ctx);
}

gui::Dimensions pill(ui& u, gui::Context& ctx) {
  if (u.xferQuiet.empty()) return {};
  const auto& vp = theme::viewerPalette();
  gui::Context band = ctx.with({{0, 0}, {ctx.constraints.max.w, ctx.dp(60)}});
  return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        gui::Context cc = c.with({{0, 0}, c.constraints.max});
        return u.xferPeekBtn.layout(cc, [&](gui::Context& k) {
          return vyrkit::vyrHomePanel(vp.surface, vp.line, 14, 8, k, draw::text(u, u.xferQuiet, vp.text, 11));
        });
      },
      band);
}

}  // namespace

gui::Dimensions screenView(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  gui::Stack st{gui::Direction::NW};
  return st.layout(
      ctx,
      {gui::Expanded([&](gui::Context& c) -> gui::Dimensions {
         if (!f.connected) return {max, 0};
         // A picture that cannot be shown here says why instead of waiting.
         if (std::string why = app.scr.problem(); !why.empty()) return centredText(u, why, c);
         if (!takePicture(u, app)) return centredText(u, app.screenWaitText(), c);
         if (u.selfGuardSelf && f.monitorCount == 1)
           return centredText(u,
                              "This is the screen of this very computer — showing it here would only mirror it. "
                              "Switch monitors or look from another machine.",
                              c);
         if (max.w <= 0 || max.h <= 0) return {max, 0};
         const double fit = std::min(double(max.w) / u.picSrc.w, double(max.h) / u.picSrc.h);
         u.lastFitScale = fit;
         const double k = u.zoomFit ? fit : u.zoomScale;
         const gui::Size target{std::max(1, int(u.picSrc.w * k)), std::max(1, int(u.picSrc.h * k))};
         if (!u.picShown || u.picShown.size() != target || u.picShownSerial != u.picSerial) {
           u.picShown = u.picScaler.fromARGB(u.picBGRA.data(), u.picSrc.w * 4, u.picSrc, target);
           u.picShownSerial = u.picSerial;
         }
         // The pan moves the picture within what sticks out of the area.
         const double overX = std::max(0, target.w - max.w) / 2.0, overY = std::max(0, target.h - max.h) / 2.0;
         u.panX = std::clamp(u.panX, -overX, overX);
         u.panY = std::clamp(u.panY, -overY, overY);
         gui::ScopedClip clip(c.ops, gui::RectF(gui::Rect::fromSize(max)));
         gui::picture(c.ops, u.picShown,
                      gui::PointF{float((max.w - target.w) / 2.0 + u.panX), float((max.h - target.h) / 2.0 + u.panY)});
         return {max, 0};
       }),
       gui::Stacked([&](gui::Context& c) { return pill(u, c); })});
}

}  // namespace viewerapp
