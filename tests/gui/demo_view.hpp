/*
 * Lays out a small interactive window and keeps the state its widgets need from one frame to the
 * next. Each layout call first takes the pending clicks and editor events and updates the counter,
 * the flags, the selection and the submitted text; only then does it record the picture, so a
 * click already shows in the frame that reads it. The same widget objects are asked for events and
 * then laid out, so one DemoView has to live across frames.
 */
#pragma once
// The demo window of the toolkit's GUI tests and input benchmark: a title
// bar that moves the window, a button with a click count, a single-line
// editor and a scrolling list with selectable rows.
#include <atomic>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "gui/button.hpp"
#include "gui/editor.hpp"
#include "gui/list.hpp"
#include "gui/vyr_sans.hpp"

namespace guitest {

struct DemoView {
  gui::Theme th;
  gui::Clickable button, close;
  gui::Editor editor;
  gui::ListState list;
  // A row's position here is its list index, and selected refers to the same index, so removing or
  // reordering rows would move the highlight to another one.
  std::vector<gui::Clickable> rows = std::vector<gui::Clickable>(60);
  // -1 equals no row index, so nothing is highlighted until a row is clicked.
  int selected = -1;
  // Atomic, like closeClicked, so another thread can read it while layout runs; selected and
  // submitted have no such protection.
  std::atomic<int> clicks{0};
  std::atomic<bool> closeClicked{false};
  std::string submitted;

  DemoView() {
    gui::vyrsans::ApplyTypography(th);
    editor.singleLine = true;
    // Together with singleLine this makes Return produce the Submit event that layout reads;
    // without it the key is left to others.
    editor.submit = true;
  }

  gui::Dimensions layout(gui::Context& ctx) {
    using namespace gui;
    while (button.clicked(ctx)) ++clicks;
    if (close.clicked(ctx)) closeClicked = true;
    // If several submits arrive in one frame, the last one's text is kept.
    for (auto& e : editor.events(ctx))
      if (e.kind == EditorEvent::Submit) submitted = e.text;
    // Every row is asked, including those scrolled out of view. If two were clicked in one frame,
    // the higher index wins.
    for (size_t i = 0; i < rows.size(); ++i)
      if (rows[i].clicked(ctx)) selected = int(i);
    paint(ctx.ops, Color::rgb(0xf4f6f9));
    const Color ink = Color::rgb(0x1d2733), muted = Color::rgb(0x5f6b7a), accent = Color::rgb(0x2f6fde);
    return Flex{Axis::Vertical}.layout(
        ctx,
        {Rigid([&](Context& c) {
           // The title bar: drags the window; its close button does not.
           int h = c.dp(36);
           Size s{c.constraints.max.w, h};
           fillRect(c.ops, RectF(Rect::fromSize(s)), Color::rgb(0x1d2733));
           // Recorded before the close button, which then lies over the right end of this area.
           systemMoveArea(c.ops, RectF(Rect::fromSize(s)));
           {
             ScopedOffset o(c.ops, {c.dp(12), c.dp(9)});
             Context l = c.with(Constraints::loose(s));
             Label(l, *th.shaper, {th.font(weight::Medium), 14, Color::rgb(0xffffff), 1}, "Toolkit demo");
           }
           {
             int w = c.dp(40);
             // Puts the button flush with the right edge: in a bar 400 pixels wide at scale 1 it
             // starts at 400 - 40 = 360.
             ScopedOffset o(c.ops, {s.w - w, 0});
             Context b = c.with(Constraints::exact({w, h}));
             close.layout(b, [&](Context& cc) {
               if (close.hovered()) fillRect(cc.ops, RectF(Rect::fromSize({w, h})), Color::rgb(0xc42b1c));
               ScopedOffset lo(cc.ops, {0, c.dp(8)});
               // The minimum width equals the maximum, so the centred sign has the whole button
               // width to be centred in, while its height stays free.
               Context lc = cc.with({{w, 0}, {w, h}});
               Label(lc, *th.shaper, {th.font(), 16, Color::rgb(0xffffff), 1, "…", TextAlign::Middle}, "×");
               return Dimensions{{w, h}};
             });
           }
           return Dimensions{s};
         }),
         Flexed(1, [&](Context& c) {
           return Inset::uniform(16).layout(c, [&](Context& c2) {
             return Flex{Axis::Vertical}.layout(
                 c2,
                 {Rigid([&](Context& c3) {
                    return Flex{Axis::Horizontal, Spacing::SpaceEnd, Alignment::Middle}.layout(
                        c3, {Rigid([&](Context& c4) { return Button(c4, th, button, {}, "Connect"); }),
                             Rigid([&](Context& c4) { return Spacer(c4, 14, 0); }),
                             Rigid([&](Context& c4) {
                               return Label(c4, *th.shaper, {th.font(), 14, muted, 1},
                                            fmt::format("Clicked {} times", clicks.load()));
                             })});
                  }),
                  Rigid([&](Context& c3) { return Spacer(c3, 0, 14); }),
                  Rigid([&](Context& c3) {
                    // The editor in a bordered box that shows focus.
                    bool f = editor.focused(c3);
                    // The box has no size of its own: it fills the minimum constraints it is
                    // given, so it depends on Background passing the content's size there.
                    auto box = [&](Context& b) {
                      Size s = b.constraints.min;
                      float r = b.metric.dpf(6);
                      fillRRect(b.ops, RectF(Rect::fromSize(s)), Radii::all(r), f ? accent : Color::rgb(0xc5ccd6));
                      // The border is what remains visible of the fill below: this white shape is
                      // inset by 1.5 pixels on each side. The inset is in pixels and does not grow
                      // with the scale, unlike the radius.
                      fillRRect(b.ops, RectF({1.5f, 1.5f}, {float(s.w) - 1.5f, float(s.h) - 1.5f}),
                                Radii::all(r - 1), Color::rgb(0xffffff));
                      return Dimensions{s};
                    };
                    return Background(c3, box, [&](Context& b) {
                      return Inset::symmetric(9, 12).layout(b, [&](Context& e) {
                        EditorStyle st;
                        st.font = th.font();
                        st.sizeSp = 15;
                        st.text = ink;
                        st.caret = accent;
                        return editor.layout(e, *th.shaper, st, "Type a computer name");
                      });
                    });
                  }),
                  Rigid([&](Context& c3) { return Spacer(c3, 0, 14); }),
                  Flexed(1, [&](Context& c3) {
                    auto item = [&](Context& r, int i) {
                      Clickable& rc = rows[size_t(i)];
                      return rc.layout(r, [&](Context& rr) {
                        Size s{rr.constraints.max.w, rr.dp(34)};
                        // The first match wins: a selected row keeps its colour under the pointer,
                        // and the alternating stripes show only on rows that are neither selected
                        // nor hovered.
                        Color bg = i == selected ? Color::rgb(0xdde8fb)
                                   : rc.hovered() ? Color::rgb(0xeef1f5)
                                   : i % 2 ? Color::rgb(0xffffff)
                                           : Color::rgb(0xfafbfc);
                        fillRect(rr.ops, RectF(Rect::fromSize(s)), bg);
                        ScopedOffset o(rr.ops, {rr.dp(12), rr.dp(8)});
                        Context l = rr.with(Constraints::loose(s));
                        // Index 5 gives "Computer 06 · office 2": the number counts from 1 and the
                        // office repeats every four rows.
                        Label(l, *th.shaper, {th.font(i == selected ? weight::Medium : weight::Normal), 14, ink, 1},
                              fmt::format("Computer {:02} · office {}", i + 1, (i % 4) + 1));
                        return Dimensions{s};
                      });
                    };
                    // The clip lasts until this lambda returns, so it covers the whole list and
                    // rows scrolled partly out are cut at the rounded box.
                    ScopedClip clip(c3.ops, RectF(Rect::fromSize(c3.constraints.max)), Radii::all(c3.metric.dpf(6)));
                    return ScrollbarList(c3, list, {}, int(rows.size()), item);
                  })});
           });
         })});
  }
};

}  // namespace guitest
