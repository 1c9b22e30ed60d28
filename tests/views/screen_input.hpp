#pragma once
// The remote picture of a live tab worked through headless frames, read
// back as the control messages the host double received: the fixture of
// the screen input tests.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/input.hpp"
#include "testkit/host/screen_host.hpp"
#include "testkit/media/pictures.hpp"
#include "tests/views/fixture.hpp"
#include "viewerapp/views/screen/screen.hpp"

namespace viewtest::screeninput {

using gui::Key;

constexpr int kPicW = 640, kPicH = 360;

class ScreenInput : public ViewTest {
 protected:
  // A live tab on the Screen section that shows a picture from the host.
  std::unique_ptr<Tab> pictureTab(testkit::HostSessionPtr& hs, bool control = true) {
    auto t = liveTab(hs, control);
    if (!hs) return t;
    showPicture(*t, hs);
    return t;
  }
  // The host sends its picture, and the tab shows it.
  static void showPicture(Tab& t, const testkit::HostSessionPtr& hs) {
    testkit::ScreenSender tx(hs, {.bitrate = 500'000, .fps = 10, .screenContent = true});
    EXPECT_TRUE(tx.sendPicture(testkit::media::solidPicture(kPicW, kPicH, {40, 90, 160}), true).has_value());
    // The picture's size may come before its pixels: wait for the colour.
    EXPECT_TRUE(eventually([&] {
      const auto si = t.app->scr.imageOp();
      if (!si.ok || !si.image || si.image->width != kPicW || si.image->height != kPicH) return false;
      const std::uint8_t* c = si.image->row(kPicH / 2) + (kPicW / 2) * 4;
      return c[2] > 100;  // the picture's blue, not the black of an empty framebuffer
    })) << "no picture arrived";
    t.frames(2);
    EXPECT_TRUE(t.drawn(tag(t)));
  }
  static const void* tag(Tab& t) { return t.u->screenTag.get(); }
  // The view's box in the frame and the geometry of the picture in it.
  struct placed {
    gui::RectF view;
    viewerapp::screenGeom g;
    int originX = 0, originY = 0;
    gui::PointF at(double nx, double ny) const {
      return {float(view.min.x + originX + nx * g.m), float(view.min.y + originY + ny * g.t)};
    }
  };
  static placed where(Tab& t) {
    placed p;
    p.view = *t.fr.rectOf(tag(t));
    const int W = int(p.view.max.x - p.view.min.x), H = int(p.view.max.y - p.view.min.y);
    p.g = viewerapp::geomOf(W, H, kPicW, kPicH, t.u->zoomFit, t.u->zoomScale);
    p.originX = viewerapp::originOf(W, p.g.m, t.u->panX);
    p.originY = viewerapp::originOf(H, p.g.t, t.u->panY);
    return p;
  }
  // Input messages (no "move", "viewing" or marks) the host saw since from.
  static std::vector<wire::Msg> input(const testkit::HostSessionPtr& hs, std::size_t from = 0) {
    std::vector<wire::Msg> out;
    auto all = hs->ctrlSeen();
    for (std::size_t i = from; i < all.size(); ++i) {
      const auto& k = all[i].Kind;
      if (k == "button" || k == "wheel" || k == "key" || k == "text" || k == "cad") out.push_back(all[i]);
    }
    return out;
  }
  static std::size_t mark(const testkit::HostSessionPtr& hs) { return hs->ctrlSeen().size(); }
  // The input the host saw from what act did, each message as lineOf
  // writes it (the session's sends before and after it flushed).
  static std::vector<std::string> hostLinesOf(Tab& t, const testkit::HostSessionPtr& hs,
                                              const std::function<void()>& act,
                                              const std::function<std::string(const wire::Msg&)>& lineOf) {
    flush(*t.app, hs);
    const std::size_t from = mark(hs);
    act();
    flush(*t.app, hs);
    std::vector<std::string> lines;
    for (const auto& m : input(hs, from)) lines.push_back(lineOf(m));
    return lines;
  }
  // A modifier's down is held back, not sent yet.
  static bool modsWaiting(Tab& t) { return t.u->heldBack.waiting(); }
  // The host holds no key or button of this session, by the session's
  // record, and no modifier waits to go down.
  static bool nothingHeld(Tab& t) {
    std::lock_guard lk(t.app->mu);
    return t.app->heldAtHost.empty() && !modsWaiting(t);
  }
  static void pressKey(Tab& t, Key k, gui::Mods m, bool press, bool altGr = false) {
    gui::KeyEvent e;
    e.key = k;
    e.mods = m;
    e.press = press;
    e.altGr = altGr;
    t.fr.input().queueKey(e);
  }
  // A press on the picture gives it the keyboard focus.
  static void focusPicture(Tab& t, gui::PointF p) {
    t.clickAt(p);
    t.frame();
    ASSERT_TRUE(t.fr.input().focused(tag(t)));
  }
};

inline std::string keyLine(const wire::Msg& m) { return m.Kind + " " + m.Code + (m.Down ? " down" : " up"); }
// An input message as a line: a key's code, a button's number, a text.
inline std::string inputLine(const wire::Msg& m) {
  if (m.Kind == "key") return keyLine(m);
  if (m.Kind == "button") return fmt::format("button {} {}", m.Button, m.Down ? "down" : "up");
  return m.Kind + " " + m.Text;
}

}  // namespace viewtest::screeninput
