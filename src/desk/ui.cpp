/*
 * Draws the page of one session: a card with the host and key fields while there is no remote
 * picture, and a header row over the picture once there is one. Each frame copies the model's
 * state under its lock and decides from that copy, so title, state and button agree with each
 * other. Clicks and Enter lead to startConnect or endSession, which leave connecting and
 * disconnecting to the model's background task. The view keeps the converted and the scaled
 * picture between frames, so an unchanged picture costs no new conversion.
 */
#include "desk/ui.hpp"

#include <fmt/format.h>
#include <libyuv/convert_argb.h>

#include "brand/brand.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/target.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// What one frame draws, copied under the model's lock once.
struct frameCopy {
  std::string host;
  int port = 0;
  connState state = stNotConnected;
  std::string errMsg;
  std::string remoteName;
  bool live = false;
  bool hostNoFiles = false;
};

frameCopy copyOf(App& app) {
  std::lock_guard lk(app.mu);
  // The values follow the order of frameCopy's members, so a new member must be added in the same
  // place in both. The copy is complete before the lock is released.
  return {app.host, app.port, app.state, app.errMsg, app.remoteName, app.cli != nullptr, app.hostNoFiles};
}

// The line under the state: what is known of the remote picture.
std::string pictureLine(App& app) {
  // The first thing known wins: a problem with the picture, then the reason for waiting while no
  // size is known, then the size, with the codec if it has a name.
  if (std::string why = app.scr.problem(); !why.empty()) return why;
  auto d = app.scr.size();
  if (!d.ok) return app.screenWaitText();
  std::string codec = app.scr.codecName();
  return codec.empty() ? fmt::format("Remote screen {} × {}", d.w, d.h)
                       : fmt::format("Remote screen {} × {} ({})", d.w, d.h, codec);
}

// The remote picture fitted into the context's maximum size, centred, its
// aspect kept. Converted from the screen's RGBA once per new picture and
// scaled again only when the picture or the shown size changes.
gui::Dimensions remotePicture(ui& u, App& app, gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  screenImage si = app.scr.imageOp();
  // The serial tells a new picture from one already converted. If none is ready, the last
  // converted one stays in use.
  if (si.ok && si.image && si.serial != u.picSerial) {
    const auto& img = *si.image;
    u.picSrc = {img.width, img.height};
    // Four bytes per pixel; widening before the multiplication keeps a large picture from
    // overflowing int.
    u.picBGRA.resize(static_cast<std::size_t>(img.width) * static_cast<std::size_t>(img.height) * 4);
    // libyuv's "ABGR" is R, G, B, A in memory; its "ARGB" is the toolkit's B, G, R, A.
    libyuv::ABGRToARGB(img.pix.data(), img.stride(), u.picBGRA.data(), img.width * 4, img.width, img.height);
    u.picSerial = si.serial;
  }
  // Nothing to draw yet or no room for it. This also guards the divisions below, and the full size
  // is still reported so the surrounding layout does not jump.
  if (u.picBGRA.empty() || u.picSrc.w <= 0 || u.picSrc.h <= 0 || max.w <= 0 || max.h <= 0) return {max, 0};
  // The smaller ratio makes both sides fit. A 1920 by 1080 picture in 960 by 700 gives min(0.5,
  // 0.648), so it is drawn at 960 by 540 and starts 80 px down. The minimum of 1 keeps an extreme
  // shrink from reaching zero.
  const double k = std::min(double(max.w) / u.picSrc.w, double(max.h) / u.picSrc.h);
  gui::Size target{std::max(1, int(u.picSrc.w * k)), std::max(1, int(u.picSrc.h * k))};
  // The serial is compared as well as the size, since a new picture often has the same target size
  // as the last one.
  if (!u.picShown || u.picShown.size() != target || u.picShownSerial != u.picSerial) {
    u.picShown = u.picScaler.fromARGB(u.picBGRA.data(), u.picSrc.w * 4, u.picSrc, target);
    u.picShownSerial = u.picSerial;
  }
  gui::picture(ctx.ops, u.picShown,
               gui::PointF{float(max.w - target.w) / 2, float(max.h - target.h) / 2});
  return {max, 0};
}

// Asks only whether the remote size is known; remotePicture may still have nothing converted and
// then leaves its area blank.
bool hasPicture(App& app) { return app.scr.size().ok; }

void startConnect(ui& u, App& app) {
  vyrTarget t = splitVYRTarget(u.hostField.text());
  if (t.host.empty()) return;
  const int port = static_cast<int>(t.port);
  // The callback may find the target already open elsewhere; when it returns true, this model is
  // left untouched.
  if (u.vyrFocusExisting && u.vyrFocusExisting(t.host, port)) return;
  bool rebind = false;
  std::string host;
  {
    std::lock_guard lk(app.mu);
    // A port of 0 means the text named none: the model keeps its port, and that alone does not
    // count as another target. With the model on port 9200, the same host parsed with port 0
    // causes no rebind.
    rebind = app.host != t.host || (port != 0 && app.port != port);
    app.host = t.host;
    if (port != 0) app.port = port;
    host = app.host;
  }
  // Called once the lock above is released, and before the new connect is queued, so that connect
  // does not start on the state of the former target.
  if (rebind) app.rebindSessionState();
  std::string key = u.keyField.text();
  // Storing the key writes the preferences: off the window's task.
  app.background([host, key](App& a) {
    // An empty field does not overwrite a key stored earlier. Storing comes before connecting, so
    // the connect can already find the key.
    if (!key.empty()) a.rememberConnectKey(host, key);
    a.connect();
  });
}

// A close callback, when set, takes over completely; otherwise only the connection ends and the
// page stays.
void endSession(ui& u, App& app) {
  if (u.vyrCloseSession) {
    u.vyrCloseSession();
    return;
  }
  app.background([](App& a) { a.disconnect(); });
}

// Hands a waiting drop on. The file views take the paths over; this view
// only records that the drop reached its session.
void routeDrop(ui& u, App& app) {
  if (!u.pendingDrop) return;
  osDrop d = std::move(*u.pendingDrop);
  // Moving the value out does not empty the optional; without the reset the same drop would be
  // counted again in every frame.
  u.pendingDrop.reset();
  ++u.dropsRouted;
  app.logf("{} file(s) dropped on the session", d.paths.size());
}

}  // namespace

std::string hostFieldText(const std::string& host, int port) {
  // Port 9150 is left out just like 0. Otherwise a host containing a colon gets brackets, so its
  // port can be told apart: "a:b" with 9200 becomes "[a:b]:9200".
  if (port == 0 || port == 9150) return host;
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::unique_ptr<ui> newUI(const std::string& host, int port, double uiScale) {
  auto u = std::make_unique<ui>();
  brand::ApplyTypography(u->th);
  u->hostField.setText(hostFieldText(host, port));
  u->keyField.reveal(false);
  u->uiScale = static_cast<float>(uiScale);
  setTheme(*u, theme::Current());
  return u;
}

void setTheme(ui& u, theme::Mode m) {
  // The mode is set first because viewerPalette below is read after it; only this view's theme
  // receives the colours here.
  theme::setViewerTheme(m);
  theme::applyViewerPalette(u.th, theme::viewerPalette());
}

void resetScreenInput(ui& u, App& app) {
  app.setScreenVisible(false);
  u.heldButtons = 0;
  u.pointerInPicture = false;
}

gui::Dimensions layout(ui& u, App& app, gui::Context& ctx) {
  frameCopy f = copyOf(app);
  u.hostNoFiles = f.hostNoFiles;
  const bool connected = f.state == stConnected;
  app.setScreenVisible(connected);

  // The key field follows the host field.
  std::string hostText = u.hostField.text();
  // Only a change of the host text replaces the key, so a key being typed is not overwritten in
  // each frame; editing the host afterwards does replace it.
  if (hostText != u.keyFieldHost) {
    u.keyFieldHost = hostText;
    u.keyField.setText(e2eKeyForHost(targetHost(hostText)));
  }

  const bool busy = f.state == stConnecting || f.state == stWaiting || f.state == stConnected;
  // busy comes from this frame's copy, so all clicks taken here are treated alike. Both forms of
  // the page use connectBtn, so this loop serves the card and the header.
  while (u.connectBtn.clicked(ctx)) {
    if (busy) endSession(u, app);
    else startConnect(u, app);
  }

  const auto& vp = theme::viewerPalette();
  const gui::Theme& th = u.th;
  std::string title = f.remoteName.empty() ? f.host : f.remoteName;
  std::string state = std::string(String(f.state));
  std::string err = f.errMsg;
  std::string picture = connected ? pictureLine(app) : std::string();
  // Relies on the order of connState: stDeclined and everything after it is shown as a failure, so
  // a new state's position decides its colour.
  const gui::Color stateInk = f.state == stConnected ? vp.ok : (f.state >= stDeclined ? vp.danger : vp.muted);

  auto card = [&](gui::Context& ctx) { return vyrkit::vyrCentered(
      [&](gui::Context& c) {
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(460)), c.constraints.max.h}});
        return vyrkit::vyrCard(
            [&](gui::Context& k) {
              gui::Flex col{gui::Axis::Vertical};
              return col.layout(
                  k, {gui::Rigid(vyrkit::vyrLabelOne(th, title, vp.text, gui::weight::Bold, 17)),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 6); }),
                      gui::Rigid(vyrkit::vyrLabel(th, state, stateInk, gui::weight::Medium, 12)),
                      gui::Rigid([&](gui::Context& s) {
                        if (err.empty()) return gui::Dimensions{};
                        return gui::Inset{4, 0, 0, 0}.layout(
                            s, vyrkit::vyrLabel(th, err, vp.danger, gui::weight::Normal, 11));
                      }),
                      gui::Rigid([&](gui::Context& s) {
                        if (picture.empty()) return gui::Dimensions{};
                        return gui::Inset{4, 0, 0, 0}.layout(
                            s, vyrkit::vyrLabel(th, picture, vp.muted, gui::weight::Normal, 11));
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 12); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrEditor(th, u.hostField, "Computer ID or address", s);
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 6); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrEditor(th, u.keyField, "End-to-end key", s);
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 12); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrButton(th, u.connectBtn, busy ? "Disconnect" : "Connect",
                                                 busy ? vyrkit::ButtonSoftDanger : vyrkit::ButtonPrimary, s);
                      })});
            },
            18, cc);
      },
      ctx); };

  // Connected with a picture: a header row with the target, the state and
  // the Disconnect button over the picture; otherwise the connect card.
  gui::Dimensions d;
  // Connected without a known size still shows the card, whose picture line then tells what is
  // being waited for.
  if (connected && hasPicture(app)) {
    gui::Flex col{gui::Axis::Vertical};
    d = col.layout(
        ctx,
        {gui::Rigid([&](gui::Context& c) {
           return gui::Inset{8, 12, 8, 12}.layout(c, [&](gui::Context& k) {
             gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
             return row.layout(
                 k, {gui::Rigid(vyrkit::vyrLabelOne(th, title, vp.text, gui::weight::Bold, 14)),
                     gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 10, 0); }),
                     gui::Rigid(vyrkit::vyrLabel(th, state, stateInk, gui::weight::Medium, 12)),
                     gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 10, 0); }),
                     gui::Rigid(vyrkit::vyrLabel(th, picture, vp.muted, gui::weight::Normal, 11)),
                     gui::Flexed(1, [&](gui::Context& s) { return gui::Dimensions{{s.constraints.min.w, 0}, 0}; }),
                     gui::Rigid([&](gui::Context& s) {
                       return vyrkit::vyrButton(th, u.connectBtn, "Disconnect", vyrkit::ButtonSoftDanger, s);
                     })});
           });
         }),
         gui::Flexed(1, [&](gui::Context& c) { return remotePicture(u, app, c); })});
  } else {
    d = card(ctx);
  }

  // Enter in either field connects.
  for (auto* field : {&u.hostField, &u.keyField})
    for (const auto& e : field->events(ctx))
      if (e.kind == gui::EditorEvent::Submit && !busy) startConnect(u, app);

  routeDrop(u, app);
  return d;
}

}  // namespace viewerapp
