// What a desk window draws on every frame: the tab strip, which is also the
// title bar (move area, window controls, window menu), the shown page below
// it and the resize grip in the bottom-right corner.
#include <algorithm>

#include "brand/brand.hpp"
#include "desk/window.hpp"
#include "desk/win_glyphs.hpp"
#include "gui/button.hpp"
#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

constexpr gui::Color kGold = gui::Color::rgb(0xffd300);
// Ink for text and icons on a kGold fill: homeChip uses the pair only while the Home is shown.
constexpr gui::Color kGoldInk = gui::Color::rgb(0x0b2238);
constexpr gui::Color kWhite = gui::Color::rgb(0xffffff);

// Lays the content out with its height fixed at 32 dp and its own width.
gui::Dimensions stripCell(gui::Widget content, gui::Context& ctx) {
  const int h = ctx.dp(32);
  // The minimum width of 0 lets a chip shrink to its own width, while equal minimum and maximum
  // heights pin it to one row height.
  gui::Context c = ctx.with({{0, h}, {ctx.constraints.max.w, h}});
  gui::Dimensions d = content(c);
  // Content may report less than the height it was given; raising the result to h keeps the cells
  // equally tall, so chips placed side by side by tabGroup line up.
  d.size.h = std::max(d.size.h, h);
  return d;
}

// A spacer of zero height, so it widens a row without ever deciding how tall the row is.
gui::Dimensions gapW(gui::Context& ctx, float dp) { return {{ctx.dp(dp), 0}, 0}; }

}  // namespace

// Picks the theme by the same preference as layout, but changes nothing: active is clamped in a
// temporary and homeActive stays as it is. With neither a tab nor a Home it falls back to
// defaultTheme, so a caller gets a valid reference even then.
const gui::Theme& deskWindow::dwTheme() {
  if (homeActive && home) return home->th;
  if (!tabs.empty()) return tabs[static_cast<std::size_t>(std::clamp(active, 0, int(tabs.size()) - 1))]->view->th;
  if (home) return home->th;
  return defaultTheme;
}

// Draws one frame and also settles which page is shown. The order matters: the grip's events and
// the beforeLayout hook run first, then active and homeActive are corrected, and only then are the
// theme and the shown tab looked up. Taking th or shown before the hook would leave them pointing
// at whatever was there before it ran.
gui::Dimensions deskWindow::layout(gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(max)), theme::viewerPalette().bg);
  handleGrip(ctx);
  if (beforeLayout) beforeLayout(ctx);

  const gui::Theme* th = nullptr;
  if (homeActive && home) {
    th = &home->th;
  } else if (!tabs.empty()) {
    // Written back, unlike in dwTheme, so later code can index with active. With three tabs and
    // active at 2, removing one leaves a size of 2, and active becomes 1.
    active = std::clamp(active, 0, static_cast<int>(tabs.size()) - 1);
    th = &tabs[static_cast<std::size_t>(active)]->view->th;
  } else if (home) {
    // The Home is all that is left, so it becomes the shown page; the content below tests
    // homeActive, not just whether a Home exists.
    homeActive = true;
    th = &home->th;
  } else {
    // Neither tabs nor a Home: nothing is left to show.
    w->perform(gui::Action::Close);
    // Close has only been asked for here; the frame still has to end normally, with the background
    // as its whole picture.
    return {max, 0};
  }

  tab* shown = shownTab();
  // A fullscreen view gets the whole window: no strip is laid out over it, and the resize grip is
  // dropped as well.
  const bool fullView = shown && shown->view->isFullscreen;
  auto content = [&](gui::Context& c) -> gui::Dimensions {
    // The qualified name is required. Inside a member function a plain layout would find
    // deskWindow::layout first and never reach the free functions that draw a page.
    if (fullView) return viewerapp::layout(*shown->view, *shown->app, c);
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(c, {gui::Rigid([&](gui::Context& s) { return tabStrip(*th, s); }),
                          gui::Flexed(1, [&](gui::Context& s) -> gui::Dimensions {
                            // The free layout function is overloaded: the Home takes only itself
                            // and the context, while a session needs its view together with its
                            // model.
                            if (homeActive && home) return viewerapp::layout(*home, s);
                            if (tab* t = shownTab()) return viewerapp::layout(*t->view, *t->app, s);
                            return {s.constraints.max, 0};
                          })});
  };
  // The grip is drawn over the content, in a window that is neither maximized nor showing a
  // fullscreen view. In the other cases the content is laid out alone.
  if (!maximized && !fullView) {
    gui::Stack st{gui::Direction::SE};
    st.layout(ctx, {gui::Expanded(content), gui::Stacked([&](gui::Context& c) { return resizeGrip(c); })});
  } else {
    content(ctx);
  }

  // Tested after the content, since tabStrip sets winMenuOpen while it is laid out: a press read
  // in this frame shows or hides the menu in the same frame.
  if (winMenuOpen) {
    gui::Context mc = ctx.with({{0, 0}, max});
    // The card is recorded before it is drawn because its size is needed to place it. Nothing
    // appears until the call is added under the offset below.
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Dimensions d = winMenuCard(mc);
    gui::CallOp call = m.stop();
    int x = static_cast<int>(winMenuAt.x), y = static_cast<int>(winMenuAt.y);
    // Moves the card back inside the window: opened at x 950 in a window 1000 wide, a card of 130
    // starts at 870. If the card is larger than the window this goes negative, and the max with 0
    // below keeps its top-left corner visible.
    if (x + d.size.w > max.w) x = max.w - d.size.w;
    if (y + d.size.h > max.h) y = max.h - d.size.h;
    gui::ScopedOffset off(ctx.ops, {std::max(x, 0), std::max(y, 0)});
    call.add(ctx.ops);
  }
  // Above everything: the prompt of a close while the Home's changes are
  // on their way.
  closePromptLayer(ctx);
  return {max, 0};
}

// Builds the strip from two layers: a background that takes presses and moves the window, and over
// it the row of chips and controls. The theme is handed in by layout, so the strip follows the
// page being shown.
gui::Dimensions deskWindow::tabStrip(const gui::Theme& th, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const auto& hp = theme::homePalette();
  const gui::Size max = ctx.constraints.max;

  // The strip background's presses: the secondary button opens the menu
  // where it was pressed, any other closes it.
  for (const auto& e : ctx.pointerEvents(&winMenuTag, uint16_t(gui::PointerKind::Press))) {
    if (e.button == gui::button::Secondary) {
      winMenuAt = e.pos;
      winMenuOpen = true;
    } else {
      winMenuOpen = false;
    }
  }

  // The background takes the minimum size it is given as its own, so it asks for no room and
  // follows the size the stack settles on.
  auto background = [&](gui::Context& c) -> gui::Dimensions {
    gui::Size sz = c.constraints.min;
    gui::RectF r(gui::Rect::fromSize(sz));
    // Without a Home nothing is filled here, and the viewer background that layout painted over
    // the whole window shows through.
    if (home) {
      gui::fillRect(c.ops, r, hp.homeSurface);
      // At least one pixel, so the line does not vanish when 1 dp rounds down to 0. It is the
      // strip's last row: in a strip 40 high with a line of 1 it starts at y 39.
      int line = std::max(1, c.dp(1));
      gui::fillRect(c.ops, gui::RectF(gui::Rect::xywh(0, sz.h - line, sz.w, line)), hp.homeLine);
    }
    gui::pointerArea(c.ops, r, &winMenuTag, uint16_t(gui::PointerKind::Press), true);
    // The whole strip moves the window, wherever no chip, button or control
    // drawn over it takes the press; also while the window menu is open
    // (the press on the background, which closes the menu, still reaches it).
    gui::systemMoveArea(c.ops, r);
    return {sz, 0};
  };

  // Places the mark, the chips and the new-tab button from left to right with a running x instead
  // of a Flex, so each keeps its natural width. What does not fit is cut off by the clip and
  // cannot run over the window controls.
  auto tabGroup = [&](gui::Context& c) -> gui::Dimensions {
    const gui::Size gmax = c.constraints.max;
    int x = 0, h = c.dp(32);
    gui::ScopedClip clip(c.ops, gui::RectF(gui::Rect::fromSize({gmax.w, gmax.h})));
    auto place = [&](gui::Widget wdg) {
      gui::ScopedOffset off(c.ops, {x, 0});
      // The huge maximum width stands for no limit: a chip is measured by its content and not by
      // the room left in the strip.
      gui::Context ic = c.with({{0, 0}, {1 << 20, gmax.h}});
      gui::Dimensions d = wdg(ic);
      // x advances by the measured width only; the gaps between items are added by the code around
      // each call of place.
      x += d.size.w;
      h = std::max(h, d.size.h);
    };
    // The brand mark gives way while the Home page is the one shown; the chips then start at the
    // left edge of the group.
    if (!(homeActive && home)) {
      x += c.dp(2);
      place([&](gui::Context& k) { return brand::Mark(vp.accent, kGold, 32, k); });
      x += c.dp(9);
    }
    if (home && viewerEnabled) {
      place([&](gui::Context& k) { return stripCell([&](gui::Context& s) { return homeChip(th, homeActive, s); }, k); });
      x += c.dp(5);
    }
    for (std::size_t i = 0; i < tabs.size(); ++i) {
      tab& t = *tabs[i];
      // While the Home is shown no tab chip is marked, although active still remembers which tab
      // to return to.
      const bool on = !homeActive && static_cast<int>(i) == active;
      place([&](gui::Context& k) { return stripCell([&](gui::Context& s) { return tabChip(th, t, on, s); }, k); });
      x += c.dp(4);
    }
    if (viewerEnabled) {
      place([&](gui::Context& k) {
        return stripCell(
            [&](gui::Context& s) -> gui::Dimensions {
              // Both looks of the new-tab button share newBtn, so whoever reads its clicks need
              // not know whether this window has a Home.
              if (home) return topBarButton(th, newBtn, "+", "New tab", s);
              gui::ButtonStyle bs;
              bs.background = vp.chip;
              bs.text = vp.text;
              bs.textSizeSp = 13;
              bs.weight = gui::weight::Normal;
              bs.cornerDp = 4;
              bs.inset = gui::Inset{6, 11, 6, 11};
              return gui::Button(s, th, newBtn, bs, uitext::T("+ New tab"));
            },
            k);
      });
    }
    // Reports the full width offered and not x, so the group fills its place in the row however
    // few chips there are.
    return {{gmax.w, h}, 0};
  };

  // The number handed to winCtrlBtn selects the glyph and the behaviour: 0 minimize, 1 maximize or
  // restore, 2 close. spanCtrl brings its own 2 dp of inset, so when it draws nothing it leaves no
  // extra gap.
  auto controls = [&](gui::Context& c) -> gui::Dimensions {
    gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return row.layout(c, {gui::Rigid([&](gui::Context& k) { return winCtrlBtn(minBtn, 0, k); }),
                          gui::Rigid([&](gui::Context& k) { return gapW(k, 2); }),
                          gui::Rigid([&](gui::Context& k) { return winCtrlBtn(maxBtn, 1, k); }),
                          gui::Rigid([&](gui::Context& k) { return spanCtrl(k); }),
                          gui::Rigid([&](gui::Context& k) { return gapW(k, 2); }),
                          gui::Rigid([&](gui::Context& k) { return winCtrlBtn(closeWinBtn, 2, k); })});
  };

  // Takes no room unless this window is detached and a primary window exists to take the tab back.
  // The 8 dp gap is part of the same row, so it disappears together with the button.
  auto reattach = [&](gui::Context& c) -> gui::Dimensions {
    if (!detached || !primaryExists()) return {};
    gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return row.layout(c, {gui::Rigid([&](gui::Context& k) {
                            gui::ButtonStyle bs;
                            bs.background = vp.chip;
                            bs.text = vp.text;
                            bs.textSizeSp = 13;
                            bs.weight = gui::weight::Normal;
                            bs.cornerDp = 4;
                            bs.inset = gui::Inset::uniform(6);
                            return gui::Button(k, th, reattachBtn, bs, uitext::T("« Back to tabs"));
                          }),
                          gui::Rigid([&](gui::Context& k) { return gapW(k, 8); })});
  };

  auto contentLayer = [&](gui::Context& c) -> gui::Dimensions {
    // Minimum and maximum width are both the window's, which makes the row span the strip.
    // tabGroup then gets what the re-attach button and the controls leave over, and the controls
    // stay at the right end.
    gui::Context full = c.with({{max.w, 0}, {max.w, c.constraints.max.h}});
    return gui::Inset{6, 8, 2, 8}.layout(full, [&](gui::Context& k) {
      gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      return row.layout(k, {gui::Flexed(1, tabGroup), gui::Rigid(reattach), gui::Rigid(controls)});
    });
  };

  gui::Stack st{gui::Direction::NW};
  return st.layout(ctx, {gui::Expanded(background), gui::Stacked(contentLayer)});
}

// Draws one chip and declares its pointer area, but reads no events: presses and drags on it are
// left to whoever asks for them with the same tag.
gui::Dimensions deskWindow::tabChip(const gui::Theme& th, tab& t, bool isActive, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const gui::Color fill = isActive ? vp.accent : vp.chip;
  const gui::Color ink = isActive ? kWhite : vp.text;
  std::string title = t.title();
  // The tab's address is the tag, so a press or drag stays tied to this tab even if its index in
  // the strip changes.
  tab* tag = &t;
  auto bg = [&](gui::Context& c) -> gui::Dimensions {
    gui::RectF r(gui::Rect::fromSize(c.constraints.min));
    gui::fillRRect(c.ops, r, gui::Radii::all(c.metric.dpf(8)), fill);
    gui::pointerArea(c.ops, r, tag,
                     gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Drag |
                         gui::PointerKind::Cancel);
    return {c.constraints.min, 0};
  };
  auto content = [&](gui::Context& c) -> gui::Dimensions {
    // The cell fixes the chip's height: the row is centred in it, since a
    // label given that height as its minimum would sit at its top.
    auto row = [&](gui::Context& k) -> gui::Dimensions {
      gui::Flex r{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      // A chip that is not active has just its title, so detaching and closing by chip are offered
      // for the shown tab alone. The title is moved into the label, which makes this row good for
      // a single run per frame.
      if (!isActive) return r.layout(k, {gui::Rigid(vyrkit::lbl(th, std::move(title), ink, 13.5f))});
      return r.layout(
          k, {gui::Rigid(vyrkit::lbl(th, std::move(title), ink, 13.5f)),
              gui::Rigid([&](gui::Context& s) { return gapW(s, 8); }),
              gui::Rigid([&](gui::Context& s) {
                return t.detachBtn.layout(s, [&](gui::Context& q) {
                  return gui::Inset::uniform(2).layout(
                      q, [&](gui::Context& z) { return uiicon::Draw(z, uiicon::iconPopOut, ink, 13); });
                });
              }),
              gui::Rigid([&](gui::Context& s) { return gapW(s, 2); }),
              gui::Rigid([&](gui::Context& s) {
                return t.closeBtn.layout(s, [&](gui::Context& q) {
                  return gui::Inset::uniform(2).layout(q, vyrkit::lbl(th, "×", ink, 13));
                });
              })});
    };
    return gui::Inset{5, 6, 5, 10}.layout(
        c, [&](gui::Context& k) { return gui::Centered(k, gui::Direction::Center, row); });
  };
  return gui::Background(ctx, bg, content);
}

gui::Dimensions deskWindow::homeChip(const gui::Theme& th, bool isActive, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const gui::Color fill = isActive ? kGold : vp.chip;
  const gui::Color ink = isActive ? kGoldInk : vp.muted;
  // The icon, the gap and the label all lie inside homeBtn, so the whole chip is one click target.
  return homeBtn.layout(ctx, [&](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, fill, 8, 8, [&](gui::Context& k) {
      gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      return row.layout(k, {gui::Rigid([&](gui::Context& s) { return vyrkit::vyrNavIcon(3, ink, 13, s); }),
                            gui::Rigid([&](gui::Context& s) { return gapW(s, 7); }),
                            gui::Rigid(vyrkit::vyrLabel(th, "VYR Home", ink, 200, 12))});
    });
  });
}

gui::Dimensions deskWindow::topBarButton(const gui::Theme& th, gui::Clickable& c, std::string_view glyph,
                                         std::string_view label, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return c.layout(ctx, [&](gui::Context& k) {
    return vyrkit::vyrViewerPanel(k, vp.chip, 8, 8, [&](gui::Context& p) {
      gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      return row.layout(p, {gui::Rigid(vyrkit::vyrLabel(th, glyph, vp.accent, 300, 13)),
                            gui::Rigid([&](gui::Context& s) { return gapW(s, 6); }),
                            gui::Rigid(vyrkit::vyrLabel(th, label, vp.text, 200, 12))});
    });
  });
}

// Lays out one window control with the given Clickable; kind is 0, 1 or 2 as controls passes it.
// The hover look is decided before the layout, so fill and ink always change together.
gui::Dimensions deskWindow::winCtrlBtn(gui::Clickable& c, int kind, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  // Glyph numbers are not quite kinds: a maximized window swaps 1 for 4, the restore glyph,
  // because 3 is taken by the button in spanCtrl.
  const int glyph = kind == 1 && maximized ? 4 : kind;
  const bool close = kind == 2;
  gui::Color ink = close ? vp.danger : vp.muted;
  // Empty means no plate at all. Hovering the close button moves the danger colour from the glyph
  // to the plate and turns the glyph white.
  std::optional<gui::Color> fill;
  if (c.hovered()) {
    fill = close ? vp.danger : vp.text.withAlpha(28);
    ink = close ? kWhite : vp.text;
  }
  return c.layout(ctx, [&](gui::Context& k) {
    return gui::Background(
        k,
        [&](gui::Context& b) -> gui::Dimensions {
          if (fill) gui::fillRRect(b.ops, gui::RectF(gui::Rect::fromSize(b.constraints.min)),
                                   gui::Radii::all(b.metric.dpf(8)), *fill);
          return {b.constraints.min, 0};
        },
        [&](gui::Context& b) {
          return gui::Inset::uniform(8).layout(b, [&](gui::Context& q) { return winCtrlIcon(glyph, ink, q); });
        });
  });
}

// Yields an empty size with a single monitor, so the row closes up around it.
gui::Dimensions deskWindow::spanCtrl(gui::Context& ctx) {
  if (!multiMonitor()) return {};
  const auto& vp = theme::viewerPalette();
  gui::Color ink = vp.muted;
  if (!tabs.empty()) {
    const ui& v = *tabs[static_cast<std::size_t>(std::clamp(active, 0, int(tabs.size()) - 1))]->view;
    // The accent marks a view that covers several monitors: either isSpanned is set, or spanAll
    // together with fullscreen. spanAll alone is only a setting and leaves the button muted.
    if (v.isSpanned || (v.spanAll && v.isFullscreen)) ink = vp.accent;
  }
  return gui::Inset{0, 0, 0, 2}.layout(ctx, [&](gui::Context& c) {
    return spanBtn.layout(c, [&](gui::Context& k) {
      return gui::Inset::uniform(8).layout(k, [&](gui::Context& q) { return winCtrlIcon(3, ink, q); });
    });
  });
}

gui::Dimensions deskWindow::winMenuCard(gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const gui::Theme& th = dwTheme();
  auto entry = [&](gui::Clickable& c, std::string_view text) {
    // The returned widget runs later, when the column is laid out, so what it refers to must still
    // be there: the Clickables are members, and th and vp outlive the call. The text is held as a
    // view and not copied.
    return [&c, text, &th, &vp](gui::Context& k) {
      return c.layout(k, [&](gui::Context& e) {
        // Raises the minimum width to 128 dp, so a short label still gets a wide row to hover and
        // click; a larger minimum from the caller is kept.
        gui::Context m = e.with({{std::max(e.constraints.min.w, e.dp(128)), e.constraints.min.h}, e.constraints.max});
        return gui::Background(
            m,
            [&](gui::Context& b) -> gui::Dimensions {
              if (c.hovered())
                gui::fillRect(b.ops, gui::RectF(gui::Rect::fromSize(b.constraints.min)), vp.text.withAlpha(24));
              return {b.constraints.min, 0};
            },
            [&](gui::Context& b) {
              return gui::Inset{6, 10, 6, 10}.layout(b, [&](gui::Context& q) {
                gui::LabelStyle st;
                st.font = th.font();
                st.sizeSp = 12.5f;
                st.color = vp.text;
                st.maxLines = 1;
                return gui::Label(q, *th.shaper, st, text);
              });
            });
      });
    };
  };
  // "Minimize" and "Close" are shown as they stand; the middle entry is
  // translated.
  std::string_view mid = uitext::T(maximized ? "Restore" : "Maximize");
  auto body = [&](gui::Context& c) {
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(c, {gui::Rigid(entry(wmMin, "Minimize")), gui::Rigid(entry(wmMax, mid)),
                          gui::Rigid(entry(wmClose, "Close"))});
  };
  // The entries are recorded first because the plate behind them needs their size, yet must be
  // drawn before them.
  gui::Macro m = gui::Macro::record(ctx.ops);
  gui::Dimensions d = body(ctx);
  gui::CallOp call = m.stop();
  gui::RectF r(gui::Rect::fromSize(d.size));
  const float line = static_cast<float>(std::max(1, ctx.dp(1)));
  gui::fillRRect(ctx.ops, r, gui::Radii::all(ctx.metric.dpf(6)), vp.chip);
  {
    // Leaves a border by covering all but the rim of the chip-coloured plate: for a card of 130 by
    // 80 and a line of 1, the inner area runs from (1, 1) to (129, 79).
    gui::RectF inner({line, line}, {r.max.x - line, r.max.y - line});
    gui::ScopedClip clip(ctx.ops, inner, gui::Radii::all(ctx.metric.dpf(8) - line));
    gui::paint(ctx.ops, vp.bg);
    call.add(ctx.ops);
  }
  return d;
}

// Draws the grip and declares the area whose events handleGrip reads by the same tag at the start
// of layout. The kinds listed here and there must match, or a drag would start without ever
// ending.
gui::Dimensions deskWindow::resizeGrip(gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const int s = ctx.dp(16);
  gui::RectF r(gui::Rect::fromSize({s, s}));
  gui::pointerArea(ctx.ops, r, gripTag.get(),
                   gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Drag |
                       gui::PointerKind::Cancel);
  gui::cursorArea(ctx.ops, r, gui::Cursor::ResizeSE);
  gui::StrokeStyle st;
  st.width = static_cast<float>(std::max(1, ctx.dp(1)));
  const float f = static_cast<float>(s);
  gui::Path a;
  // Coordinates are fractions of the grip's side, so the strokes scale with it. With a side of 16
  // px this one runs from (15.2, 5.6) to (5.6, 15.2), and the second is a shorter parallel nearer
  // the corner.
  a.moveTo({0.95f * f, 0.35f * f}).lineTo({0.35f * f, 0.95f * f});
  gui::stroke(ctx.ops, a, st, vp.muted);
  gui::Path b;
  b.moveTo({0.95f * f, 0.65f * f}).lineTo({0.65f * f, 0.95f * f});
  gui::stroke(ctx.ops, b, st, vp.muted);
  return {{s, s}, 0};
}

// Turns drags on the grip into a wanted window size. It resizes nothing itself: it leaves resizeW,
// resizeH and wantResize for other code to act on.
void deskWindow::handleGrip(gui::Context& ctx) {
  const uint16_t kinds = gui::PointerKind::Press | gui::PointerKind::Release | gui::PointerKind::Drag |
                         gui::PointerKind::Cancel;
  for (const auto& e : ctx.pointerEvents(gripTag.get(), kinds)) {
    switch (e.kind) {
      case gui::PointerKind::Press:
        gripActive = true;
        gripAnchor = e.pos;
        break;
      case gui::PointerKind::Release:
      case gui::PointerKind::Cancel: gripActive = false; break;
      case gui::PointerKind::Drag: {
        // A drag counts only after a press on the grip; the scale is checked because the wanted
        // size is divided by it below.
        if (!gripActive || metric.pxPerDp <= 0) break;
        // Each drag is measured from the press point and added to winPx, not to the previous
        // wanted size, so with several drags in one frame the last one decides.
        int nw = winPx.w + static_cast<int>(e.pos.x - gripAnchor.x);
        int nh = winPx.h + static_cast<int>(e.pos.y - gripAnchor.y);
        // The limits are applied in pixels and the result is stored in dp. At 2 px per dp, a
        // window 1500 px wide dragged 200 px narrower gives 1300, is raised to 1360 and is stored
        // as 680.
        nw = std::max(nw, ctx.dp(680));
        nh = std::max(nh, ctx.dp(420));
        resizeW = static_cast<int>(static_cast<float>(nw) / metric.pxPerDp);
        resizeH = static_cast<int>(static_cast<float>(nh) / metric.pxPerDp);
        wantResize = true;
        break;
      }
      default: break;
    }
  }
}

}  // namespace viewerapp
