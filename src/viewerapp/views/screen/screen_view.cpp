// The remote picture on a black ground: fitted to the view or at the tab's
// zoom, panned by the scrollbars, the wheel, the keys and the glide at the
// edges of a full-screen view; the waiting text while there is no picture;
// the self-view guard's mirror text or banner when the target is this very
// computer; the input area over the whole view through which the local
// pointer and keys reach the host, and the drawn pointer over it. The
// transfer pill lies over all of it.
#include <algorithm>
#include <cmath>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "gui/picture.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/files/dirlist.hpp"
#include "viewerapp/senses/selfmirror.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/screen/screen.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

void forgetPicture(ui& u) {
  // What the view drew in is handed back to the system with the picture.
  if (u.picShown) handBackFreedMemory();
  u.picShown = {};
  u.picSerial = 0;
  u.picShownSerial = 0;
  u.picBlank = false;
  u.picSrc = {};
  u.picScaler = {};
}

namespace {

constexpr const char* kMirrorText =
    "This is the machine you are sitting at, and it has one screen — showing it here would be a mirror inside a "
    "mirror. The session is live: files, clipboard and control all work. Connect from another computer, or add a "
    "second screen, to see the picture.";
constexpr const char* kBannerText =
    "This is the machine you are sitting at. If this window is on the screen being shared you will see a tunnel — "
    "move it to your other screen.";

// The host's picture as the screen has it now: its size and serial, no
// pixels (the part that shows is drawn into the view's own image below).
// While the session has no picture (a new connection reset the screen),
// the view's image goes too: an earlier connection's picture is never
// shown, nor the input area opened over it.
bool takePicture(ui& u, App& app) {
  const screenInfo si = app.scr.info();
  if (!si.ok || si.w <= 0 || si.h <= 0) {
    forgetPicture(u);
    return false;
  }
  u.picSrc = {si.w, si.h};
  u.picSerial = si.serial;
  u.picBlank = si.blank;
  return true;
}

// A wrapped text block, 420 dp wide at most, centred in the view.
gui::Dimensions centredText(ui& u, const std::string& text, float sp, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(420)), c.constraints.max.h}});
        return draw::text(u, text, vp.muted, sp)(cc);
      },
      ctx);
}

// Draws the part of the picture that lies in the view: the screen draws
// only what shows, at the size it shows, straight into the view's image,
// so neither a high zoom nor a very large picture makes the frame's work
// or memory grow past the view's own pixels. A blank picture is the black
// ground already there.
void drawPicture(ui& u, App& app, int W, int H, const screenGeom& g, int originX, int originY, gui::Context& ctx) {
  const double k = g.scale;
  if (!(k > 0) || g.m <= 0 || g.t <= 0) return;
  if (u.picBlank) {
    u.picShown = {};
    return;
  }
  const int vx0 = std::max(0, -originX), vy0 = std::max(0, -originY);
  const int vx1 = std::min(g.m, W - originX), vy1 = std::min(g.t, H - originY);
  if (vx1 <= vx0 || vy1 <= vy0) return;
  // The source pixels under the visible part, then their place on the screen.
  const int sx0 = std::clamp(int(std::floor(vx0 / k)), 0, u.picSrc.w - 1);
  const int sy0 = std::clamp(int(std::floor(vy0 / k)), 0, u.picSrc.h - 1);
  const int sx1 = std::clamp(int(std::ceil(vx1 / k)), sx0 + 1, u.picSrc.w);
  const int sy1 = std::clamp(int(std::ceil(vy1 / k)), sy0 + 1, u.picSrc.h);
  const int dx0 = int(std::lround(sx0 * k)), dy0 = int(std::lround(sy0 * k));
  const int dx1 = sx1 == u.picSrc.w ? g.m : int(std::lround(sx1 * k));
  const int dy1 = sy1 == u.picSrc.h ? g.t : int(std::lround(sy1 * k));
  const gui::Size target{std::max(1, dx1 - dx0), std::max(1, dy1 - dy0)};
  const gui::Rect crop{{sx0, sy0}, {sx1, sy1}};
  if (!u.picShown || u.picShown.size() != target || u.picShownSerial != u.picSerial || u.picShownCrop != crop) {
    const picturePart part{sx0, sy0, sx1 - sx0, sy1 - sy0, target.w, target.h};
    std::uint64_t drawn = 0;
    gui::Image img = u.picScaler.fill(target, [&](std::uint8_t* bgra, int stride) {
      drawn = app.scr.drawPart(part, bgra, stride);
      return drawn != 0;
    });
    if (img) {
      u.picShown = std::move(img);
      u.picShownSerial = drawn;
      u.picShownCrop = crop;
    } else {
      // The host's picture is being changed this very moment (or changed
      // its size since this frame looked): the next frame draws it, and
      // this one shows what it showed, where that still fits.
      if (ctx.enabled()) ctx.invalidateAt(ctx.now + std::chrono::milliseconds(8));
      if (u.picShown.size() != target || u.picShownCrop != crop) return;
    }
  }
  gui::ScopedClip clip(ctx.ops, gui::RectF(gui::Rect::fromSize({W, H})));
  gui::picture(ctx.ops, u.picShown, gui::PointF{float(originX + dx0), float(originY + dy0)});
}

// A picture of the host's that this viewer refused, said in a band across
// the top of the picture shown: dark under light text, so that it reads
// over any picture and covers little of it.
void refusalBand(ui& u, const std::string& why, int W, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const int inset = ctx.dp(8);
  gui::CallOp call;
  gui::Dimensions d;
  {
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Context tc = ctx.with({{0, 0}, {std::max(1, W - 2 * inset), ctx.constraints.max.h}});
    gui::ScopedOffset off(ctx.ops, {inset, inset});
    d = draw::text(u, why, vp.warn, 13)(tc);
    call = m.stop();
  }
  const int h = std::min(ctx.constraints.max.h, d.size.h + 2 * inset);
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize({W, h})), gui::Color{12, 14, 20, 214});
  call.add(ctx.ops);
}

// The glide at the edges of a full-screen view.
void edgePan(ui& u, int W, int H, const screenGeom& g, gui::Context& ctx) {
  if (!(g.ox > 0 || g.oy > 0) || !u.ptrInView || !u.isFullscreen) return;
  const double sx = edgePanSpeed(u.lastPtrX, W), sy = edgePanSpeed(u.lastPtrY, H);
  u.panX = std::clamp(u.panX + sx, -g.ox, g.ox);
  u.panY = std::clamp(u.panY + sy, -g.oy, g.oy);
  if ((sx != 0 || sy != 0) && ctx.enabled()) ctx.invalidate();
}

}  // namespace

gui::Dimensions screenPicture(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  const int W = max.w, H = max.h;
  u.screenTakesKeys = false;
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(max)), gui::Color{0, 0, 0, 255});
  if (selfMirror(f.host, f.monitorCount)) {
    centredText(u, kMirrorText, 14, ctx);
    return {max, 0};
  }
  // A picture that cannot be shown here says why instead of waiting.
  if (std::string why = app.scr.problem(); !why.empty()) {
    centredText(u, why, 15, ctx);
    return {max, 0};
  }
  if (!takePicture(u, app)) {
    centredText(u, app.screenWaitText(), 15, ctx);
    return {max, 0};
  }
  const screenGeom g = geomOf(W, H, u.picSrc.w, u.picSrc.h, u.zoomFit, u.zoomScale);
  u.lastFitScale = g.fit;
  u.panX = std::clamp(u.panX, -g.ox, g.ox);
  u.panY = std::clamp(u.panY, -g.oy, g.oy);
  scrollbarEvents(u, W, H, g.m, g.t, g.ox, g.oy, ctx);
  edgePan(u, W, H, g, ctx);
  const int originX = originOf(W, g.m, u.panX), originY = originOf(H, g.t, u.panY);
  drawPicture(u, app, W, H, g, originX, originY, ctx);
  // A picture of the host's that was refused is said: in place of a picture
  // with nothing drawn in it, or over the top of the one shown.
  if (std::string why = app.scr.refusal(); !why.empty()) {
    if (u.picBlank)
      centredText(u, why, 15, ctx);
    else
      refusalBand(u, why, W, ctx);
  }

  // The input area over the whole view, the black bars included.
  const bool allowed = app.controlAllowed();
  const void* tag = u.screenTag.get();
  const gui::RectF view(gui::Rect::fromSize(max));
  // A dialog takes the keyboard: the picture lets go of the focus and of
  // what it holds on the host, so keys meant for the dialog never reach the
  // remote machine.
  const bool dialogShown = chooseDialog(u, app.hasResumePrompt()) != dialogKind::none;
  if (dialogShown && ctx.focused(tag)) {
    ctx.clearFocus();
    releaseScreenHeld(u, app);
  }
  {
    gui::ScopedClip clip(ctx.ops, view);
    gui::pointerArea(ctx.ops, view, tag, gui::kAllPointerKinds, false,
                     gui::ScrollRange{-kScrollClamp, kScrollClamp, -kScrollClamp, kScrollClamp});
    if (!dialogShown) gui::keyArea(ctx.ops, view, tag, true);
    u.screenTakesKeys = !dialogShown;
    if (allowed) gui::cursorArea(ctx.ops, view, gui::Cursor::None);
  }
  drawScrollbars(u, W, H, g.m, g.t, g.ox, g.oy, ctx);
  handleScreenEvents(u, app, originX, originY, g.m, g.t, g.ox, g.oy, ctx);
  // Over a scrollbar, or while one is held, the ordinary pointer shows and
  // the drawn one would sit on the thumb the user is dragging.
  const int bar = ctx.dp(11);
  const bool overBar = u.vbarGrab || u.hbarGrab || (g.oy > 0 && u.lastPtrX >= float(W - bar)) ||
                       (g.ox > 0 && u.lastPtrY >= float(H - bar));
  if (app.controlAllowed() && u.ptrInView && !overBar) {
    std::string cursor;
    {
      std::lock_guard lk(app.mu);
      cursor = app.remoteCursor;
    }
    // Kept within the view, so that near its edge it never covers the controls around it.
    gui::ScopedClip clip(ctx.ops, view);
    drawPrecisionCursor(cursor, u.lastPtrX, u.lastPtrY, ctx);
  }
  return {max, 0};
}

gui::Dimensions screenView(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  auto body = [&](gui::Context& c) -> gui::Dimensions {
    gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
    // While a dropped session is brought back its last picture stays.
    if (!f.connected && !f.relink.active) return {max, 0};
    // The pill over the picture takes the banner's place.
    if (!selfMirrorWarning(f.host, f.monitorCount) || !u.xferQuiet.empty()) return screenPicture(u, app, f, full);
    const auto& vp = theme::viewerPalette();
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(full, {gui::Rigid([&](gui::Context& k) {
                               gui::Context wide = k.with({{k.constraints.max.w, 0}, k.constraints.max});
                               return gui::Inset{6, 6, 6, 6}.layout(
                                   wide, [&](gui::Context& b) { return draw::text(u, kBannerText, vp.muted, 12)(b); });
                             }),
                             gui::Flexed(1, [&](gui::Context& k) {
                               gui::Context rest = k.with(gui::Constraints::exact(k.constraints.max));
                               return screenPicture(u, app, f, rest);
                             })});
  };
  gui::Stack st{gui::Direction::NW};
  st.layout(ctx, {gui::Expanded(body), gui::Expanded([&](gui::Context& c) -> gui::Dimensions {
                    if (u.xferQuiet.empty()) return {};
                    return xferPillOverlay(u, c);
                  })});
  return {max, 0};
}

}  // namespace viewerapp
