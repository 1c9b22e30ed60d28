#pragma once
// What the session-view tests share: the session-model fixture (a private
// home, a fake clock, the host double on loopback that records every
// control message) and a tab on top of it: a real session model, its view
// state and a headless window frame that runs the tab's per-frame cycle.
// Clicks are made the way a mouse makes them: the press in one frame, the
// release in a later one.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <memory>
#include <string>

#include "gui/headless.hpp"
#include "tests/model/fixture.hpp"
#include "viewerapp/views/frame.hpp"
#include "viewerapp/views/ui.hpp"
#include "viewerapp/views/views.hpp"

namespace viewtest {

using namespace std::chrono_literals;
using modeltest::eventually;
using modeltest::kPatience;
using viewerapp::App;
using viewerapp::AppPtr;
using viewerapp::ui;

// One session tab in a headless window.
struct Tab {
  AppPtr app;
  std::unique_ptr<ui> u;
  gui::test::Frame fr;
  // Runs before the tab's layout within the frame (a fault to inject).
  std::function<void(gui::Context&)> before;

  Tab(AppPtr a, gui::Size px = {1280, 860}) : app(std::move(a)), fr(px) {
    std::string h;
    int p = 0;
    {
      std::lock_guard lk(app->mu);
      h = app->host;
      p = app->port;
    }
    u = viewerapp::newUI(h, p);
    u->keyFieldHost = std::string(1, '\0');
  }

  gui::Dimensions frame() {
    return fr.layout([&](gui::Context& c) {
      if (before) before(c);
      return viewerapp::layout(*u, *app, c);
    });
  }
  void frames(int n) {
    for (int i = 0; i < n; ++i) frame();
  }
  // A press on the tag's area in one frame, the release in the next; the
  // click is handled by the frame of the release.
  bool click(const void* tag, gui::Buttons b = gui::button::Primary, gui::Mods m = gui::ModNone) {
    frame();  // the areas as the tab is now, not as it was before the last change
    auto r = fr.rectOf(tag);
    if (!r) return false;
    const gui::PointF p = fr.centreOf(tag);
    apart(p);
    fr.move(p, m);
    fr.press(p, b, m);
    frame();
    fr.release(p, b, m);
    frame();
    return true;
  }
  // The same at a point of the frame.
  void clickAt(gui::PointF p, gui::Buttons b = gui::button::Primary) {
    apart(p);
    fr.move(p);
    fr.press(p, b);
    frame();
    fr.release(p, b);
    frame();
  }
  // A double click: the second click at the spot pressed gap after the first.
  bool doubleClick(const void* tag, std::chrono::milliseconds gap = std::chrono::milliseconds(100)) {
    if (!click(tag)) return false;
    fr.now += gap;
    lastClick.reset();
    return click(tag);
  }
  // Clicks one after the other at one spot are a hand's separate clicks:
  // the frame's clock moves on past a double click's time, or the window
  // would take the second as the second press of a double click.
  void apart(gui::PointF p) {
    if (lastClick && std::abs(p.x - lastClick->x) <= gui::InputRouter::kMultiPressSlopPx &&
        std::abs(p.y - lastClick->y) <= gui::InputRouter::kMultiPressSlopPx &&
        fr.now - lastClickAt <= gui::InputRouter::kMultiPressTime)
      fr.now = lastClickAt + gui::InputRouter::kMultiPressTime + std::chrono::milliseconds(1);
    lastClick = p;
    lastClickAt = fr.now;
  }
  std::optional<gui::PointF> lastClick;
  gui::Time lastClickAt{};
  bool drawn(const void* tag) const { return fr.rectOf(tag).has_value(); }
  // A programmatic press of a control, handled by the next frame.
  void press(gui::Clickable& c) {
    c.click();
    frame();
  }
  // Gives the field the keyboard focus, then types into it.
  void type(vyrkit::vyrInput& field, std::string_view text) {
    before = [&field](gui::Context& c) { field.focus(c); };
    frame();
    before = nullptr;
    frame();
    fr.type(text);
    frame();
  }
};

class ViewTest : public modeltest::ModelTest {
 protected:
  // A tab on a model of the host double's address, not connected.
  std::unique_ptr<Tab> idleTab(bool control = true) { return std::make_unique<Tab>(hostApp(control)); }
  // A tab whose session is connected to the host double, with the host's
  // session for its messages.
  std::unique_ptr<Tab> liveTab(testkit::HostSessionPtr& hs, bool control = true, gui::Size px = {1280, 860}) {
    auto t = std::make_unique<Tab>(hostApp(control), px);
    t->app->connect();
    EXPECT_TRUE(eventually([&] { return modeltest::stateOf(*t->app) == viewerapp::stConnected; }));
    hs = host.nextSession(kPatience);
    EXPECT_TRUE(hs);
    t->frame();
    return t;
  }
  // Control messages of a kind the host received so far.
  static std::vector<wire::Msg> seen(const testkit::HostSessionPtr& hs, std::string_view kind) {
    std::vector<wire::Msg> out;
    for (auto& m : hs->ctrlSeen())
      if (m.Kind == kind) out.push_back(m);
    return out;
  }
  // Waits until the listing the session asks for once the host accepted it
  // has reached the host; from then on the session itself leaves the remote
  // pane alone (the host double never answers it). Neither the connected
  // state nor the acceptance's log line says that request was made: both
  // come before it, and the model's count of listing requests already moves
  // when it dials.
  static void awaitAcceptanceListing(const testkit::HostSessionPtr& hs) {
    EXPECT_TRUE(eventually([&] { return !seen(hs, "fs-list").empty(); }))
        << "the session asked for no listing on acceptance";
  }
  // Waits until the session's ordered sends ran.
  static void settle(App& a) { EXPECT_TRUE(a.sends.waitIdle(kPatience)); }
  // Waits until every send queued on the session's ordered lane so far has
  // reached the host: a mark sent last on the lane, which keeps its order
  // on the wire, has arrived.
  static void flush(App& a, const testkit::HostSessionPtr& hs) {
    static int serial = 0;
    const std::string mark = "mark-" + std::to_string(++serial);
    a.sendOrdered("", [mark](App& x) {
      wire::Msg m;
      m.Kind = "test-mark";
      m.Text = mark;
      (void)x.sendCtrlOK(m);
    });
    EXPECT_TRUE(eventually([&] {
      for (const auto& m : hs->ctrlSeen())
        if (m.Kind == "test-mark" && m.Text == mark) return true;
      return false;
    })) << "the lane's sends did not reach the host";
  }
};

// The drawn text runs joined by a space, so a wrapped label is found whole.
inline std::string allText(const Tab& t) {
  std::string s;
  for (const auto& x : t.fr.texts()) s += x + " ";
  return s;
}
inline bool shows(const Tab& t, std::string_view part) { return allText(t).find(part) != std::string::npos; }

// The host's list of the viewers on it, and another viewer's request for
// control, as the host sends them.
inline wire::Msg viewerList(std::vector<wire::Viewer> v) {
  wire::Msg m;
  m.Kind = "viewer-list";
  m.Viewers = std::move(v);
  return m;
}
inline wire::Msg askFrom(std::uint64_t id, std::string name, std::string why) {
  wire::Msg m;
  m.Kind = "control-request";
  m.From = id;
  m.Name = std::move(name);
  m.Text = std::move(why);
  return m;
}

}  // namespace viewtest
