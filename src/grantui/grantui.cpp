/*
 * Draws the controls for choosing an access level, single capabilities, a lifespan and the closing
 * actions, all in the colours of one Style. The caller owns the state: it passes the current
 * selection and the Clickables, and apart from the date picker the controls only show the values
 * they are given. Button lists run parallel to the data lists by index, and a missing or null
 * entry leaves its control visible but inert. Children are laid out before each method returns, so
 * their lambdas can capture its parameters by reference.
 */
#include "grantui/grantui.hpp"

#include <algorithm>
#include <cmath>
#include <functional>

#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "gui/path.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/button.hpp"
#include "uikit/card.hpp"
#include "uikit/wrap.hpp"
#include "uitext/uitext.hpp"

namespace grantui {

namespace {

gui::Dimensions gapW(gui::Context& c, float dp) { return gui::Spacer(c, dp, 0); }
gui::Dimensions gapH(gui::Context& c, float dp) { return gui::Spacer(c, 0, dp); }

// The content as a clickable's area when there is one; otherwise drawn the
// same and taking no clicks.
gui::Dimensions clickArea(gui::Clickable* btn, gui::Context& ctx, gui::Widget content) {
  if (!btn) return content(ctx);
  return btn->layout(ctx, content);
}

// The context at its full available width as its minimum.
gui::Context fullWidth(gui::Context& ctx) {
  gui::Context c = ctx.with(ctx.constraints);
  // With minimum and maximum equal, content that honours its minimum fills the row. The change is
  // made on a separate context, so the caller's own constraints stay as they were.
  c.constraints.min.w = c.constraints.max.w;
  return c;
}

}  // namespace

// t is the share of a: 1 gives a, 0 gives b. Fractions are cut off, not rounded, so 200 over 101
// at 0.5 is 150.5 and becomes 150. The result is opaque whatever alpha the inputs carry.
Color blend(Color a, Color b, float t) {
  auto mix = [t](uint8_t x, uint8_t y) {
    const float v = float(y) + (float(x) - float(y)) * t;
    return uint8_t(std::clamp(std::trunc(v), 0.f, 255.f));
  };
  return {mix(a.r, b.r), mix(a.g, b.g), mix(a.b, b.b), 255};
}

gui::Dimensions dot(gui::Context& ctx, Color c, float sizeDp) {
  const int d = ctx.dp(sizeDp);
  // A size that comes to no whole pixel draws nothing and takes no room.
  if (d <= 0) return {};
  gui::Path p;
  p.circle({float(d) / 2, float(d) / 2}, float(d) / 2);
  gui::fill(ctx.ops, p, c);
  return {{d, d}, 0};
}

// Takes the whole available width, whatever the minimum is, so the parent's maximum decides how
// long the line gets.
gui::Dimensions rule(gui::Context& ctx, Color c) {
  const int w = ctx.constraints.max.w, h = ctx.dp(1);
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::xywh(0, 0, w, h)), c);
  return {{w, h}, 0};
}

// Only exactly 1 takes the singular; 0 reads as "0 days". Just the unit goes through uitext::T,
// and the number is always put in front of it.
std::string daysText(int days) {
  return std::to_string(days) + " " + std::string(uitext::T(days == 1 ? "day" : "days"));
}

vyrkit::LabelWidget Style::label(const gui::Theme& th, std::string_view text, Color c, int weight,
                                 float sizeSp) const {
  return vyrkit::LabelWidget(th, text, c, weight, sizeSp);
}

// The danger fill and border are thin mixes of Err over Panel, so the text in full Err stays
// readable on them. Any kind other than danger and primary gets the neutral colours.
Style::Inks Style::actionInks(ActionKind k, bool dim) const {
  Inks i;
  switch (k) {
    case ActionDanger: i = {blend(Err, Panel, 0.13f), blend(Err, Panel, 0.32f), Err}; break;
    case ActionPrimary: i = {Accent, Accent, OnAccent}; break;
    default: i = {Soft, Line, Ink}; break;
  }
  // Dimming moves fill and text halfway to Panel and leaves the border at full strength, so the
  // button keeps its outline. A danger fill of 13% Err drops to about 6.5%.
  if (dim) {
    i.fill = blend(i.fill, Panel, 0.5f);
    i.text = blend(i.text, Panel, 0.5f);
  }
  return i;
}

gui::Dimensions Style::Levels(gui::Context& ctx, const gui::Theme& th, const std::vector<Level>& levels,
                              int selected, const std::vector<gui::Clickable*>& buttons) const {
  static constexpr uiicon::Kind icons[] = {uiicon::iconEye, uiicon::iconKeyboard, uiicon::iconKey};
  std::vector<std::function<gui::Dimensions(gui::Context&)>> cards;
  for (std::size_t i = 0; i < levels.size(); ++i) {
    // The index is captured by value because the card is drawn only in row.layout, after this loop
    // has ended; a reference to it would dangle by then.
    cards.emplace_back([&, i](gui::Context& c) {
      // A selected value outside the list, such as -1, simply highlights no card.
      const bool sel = int(i) == selected;
      const Color ink = sel ? Accent : Ink;
      uikit::Card card;
      card.Fill = sel ? blend(Accent, Panel, 0.14f) : Soft;
      card.Border = sel ? Accent : Line;
      card.Radius = 8;
      card.Padding = 10;
      card.BorderWidth = 1.5f;
      card.FullWidth = true;
      // buttons may be shorter than levels; the cards past its end get null and are drawn without
      // a click area.
      gui::Clickable* btn = i < buttons.size() ? buttons[i] : nullptr;
      gui::Context fc = fullWidth(c);
      return clickArea(btn, fc, [&](gui::Context& k) {
        return card.Layout(k, [&](gui::Context& in) {
          // There are icons for the first three levels only; the check keeps a fourth level from
          // reading past the array.
          const uiicon::Kind icon = i < 3 ? icons[i] : 0;
          auto name = label(th, levels[i].Name, ink, gui::weight::Bold, 12);
          auto detail = label(th, levels[i].Detail, Muted, gui::weight::Normal, 10);
          gui::Flex col{gui::Axis::Vertical};
          return col.layout(in, {gui::Rigid([&](gui::Context& s) { return uiicon::Draw(s, icon, ink, 18); }),
                                 gui::Rigid([](gui::Context& s) { return gapH(s, 5); }), gui::Rigid(name),
                                 gui::Rigid([](gui::Context& s) { return gapH(s, 3); }), gui::Rigid(detail)});
        });
      });
    });
  }
  std::vector<gui::FlexChild> kids;
  auto gap = [](gui::Context& s) { return gapW(s, 8); };
  // A gap goes before every card but the first, so three cards get two gaps. Equal weights keep
  // the cards equally wide whatever their text.
  for (std::size_t i = 0; i < cards.size(); ++i) {
    if (i) kids.push_back(gui::Rigid(gap));
    kids.push_back(gui::Flexed(1, cards[i]));
  }
  gui::Context fc = fullWidth(ctx);
  gui::Flex row{gui::Axis::Horizontal};
  return row.layout(fc, kids);
}

// Only draws the switch; the click belongs to the cell around it. At one pixel per dp the track is
// 26 by 15 and the knob 11 across, with its left edge at 2 when off and at 26 - 2 - 11 = 13 when
// on.
gui::Dimensions Style::toggle(gui::Context& ctx, bool on) const {
  const int w = ctx.dp(26), h = ctx.dp(15);
  const float r = float(h / 2);
  gui::fillRRect(ctx.ops, gui::RectF(gui::Rect::xywh(0, 0, w, h)), gui::Radii::all(r), on ? Accent : Line);
  const float d = float(h - ctx.dp(4));
  const float x = on ? float(w - ctx.dp(2)) - d : float(ctx.dp(2));
  gui::Path knob;
  knob.circle({x + d / 2, float(ctx.dp(2)) + d / 2}, d / 2);
  gui::fill(ctx.ops, knob, Color::rgb(0xFFFFFF));
  return {{w, h}, 0};
}

gui::Dimensions Style::switches(gui::Context& ctx, const gui::Theme& th, const std::vector<Cap>& caps,
                                const std::vector<gui::Clickable*>& buttons, const Folder& folder) const {
  const int avail = ctx.constraints.max.w;
  // Each third gives up one gap, so three cells and the two gaps between them fit. At one pixel
  // per dp, 600 gives cells of 192, and 3 * 192 + 2 * 8 = 592. A width of 450 would give 142,
  // below the 150 limit, so each cell takes the full 450 and the grid becomes one column.
  int cellW = avail / 3 - ctx.dp(8);
  if (cellW < ctx.dp(150)) cellW = avail;
  bool filesOn = false;
  for (const auto& c : caps)
    if (c.Key == "files" && c.On) filesOn = true;

  std::vector<std::function<gui::Dimensions(gui::Context&)>> cells;
  for (std::size_t i = 0; i < caps.size(); ++i) {
    cells.emplace_back([&, i](gui::Context& c) {
      const Cap& cap = caps[i];
      gui::Context cc = c.with(gui::Constraints::exact({cellW, c.constraints.max.h}));
      // exact() fixes the height as well as the width; clearing the minimum lets the cell be only
      // as high as its content.
      cc.constraints.min.h = 0;
      gui::Clickable* btn = i < buttons.size() ? buttons[i] : nullptr;
      return clickArea(btn, cc, [&](gui::Context& k) {
        gui::Flex col{gui::Axis::Vertical};
        gui::Dimensions d = col.layout(k, {gui::Rigid([&](gui::Context& r) {
                                               std::vector<gui::FlexChild> row;
                                               auto tg = [&](gui::Context& s) { return toggle(s, cap.On); };
                                               auto g7 = [](gui::Context& s) { return gapW(s, 7); };
                                               auto lab = label(th, cap.Label, Ink, gui::weight::Medium, 11);
                                               auto sep = label(th, " · ", Muted, gui::weight::Medium, 11);
                                               // Path decides which wording is used, while Label is
                                               // what the user reads, so a folder with a Path needs
                                               // a Label too.
                                               std::string where =
                                                   folder.Path.empty()
                                                       ? std::string(uitext::T("all files"))
                                                       : std::string(uitext::T("only ")) + folder.Label;
                                               auto wh = vyrkit::LabelWidget(th, std::move(where), Accent,
                                                                             gui::weight::Bold, 11, 1)
                                                             .verbatim();
                                               auto g6 = [](gui::Context& s) { return gapW(s, 6); };
                                               auto dt = [&](gui::Context& s) { return dot(s, Warn, 6); };
                                               row.push_back(gui::Rigid(tg));
                                               row.push_back(gui::Rigid(g7));
                                               row.push_back(gui::Rigid(lab));
                                               // The scope follows the label only while file access
                                               // is on; switched off, the row shows no folder at
                                               // all, even if one is still chosen.
                                               if (cap.Key == "files" && cap.On) {
                                                 row.push_back(gui::Rigid(sep));
                                                 row.push_back(gui::Rigid(wh));
                                               }
                                               if (cap.Heavy) {
                                                 row.push_back(gui::Rigid(g6));
                                                 row.push_back(gui::Rigid(dt));
                                               }
                                               gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd,
                                                           gui::Alignment::Middle};
                                               return f.layout(r, row);
                                             }),
                                             gui::Rigid([](gui::Context& s) { return gapH(s, 5); })});
        // Reports the full cell width even when the content is narrower. Otherwise a short label
        // would pull the next cell to the left and the columns would not line up.
        return gui::Dimensions{{cellW, d.size.h}, d.baseline};
      });
    });
  }
  std::vector<gui::Widget> ws(cells.begin(), cells.end());
  auto grid = [&](gui::Context& c) { return uikit::Wrap(c, c.dp(8), ws); };
  std::vector<gui::FlexChild> col{gui::Rigid(grid)};
  // Path alone decides which of the two chips is lit, so exactly one is at any time. Busy changes
  // the caption of the second chip and nothing else.
  auto folderRow = [&](gui::Context& c) {
    auto files = label(th, "Files:", Muted, gui::weight::Medium, 11);
    gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return f.layout(
        c, {gui::Rigid(files), gui::Rigid([](gui::Context& s) { return gapW(s, 6); }),
            gui::Rigid([&](gui::Context& s) {
              return Chip(s, th, "Everywhere on this machine", folder.Path.empty(), folder.AllBtn);
            }),
            gui::Rigid([](gui::Context& s) { return gapW(s, 5); }), gui::Rigid([&](gui::Context& s) {
              return Chip(s, th, folder.Busy ? "Choosing…" : "Choose folder…", !folder.Path.empty(),
                          folder.PickBtn);
            })});
  };
  auto g5 = [](gui::Context& s) { return gapH(s, 5); };
  // The folder row needs both a "files" capability that is on and a caller that set Pick. Its gap
  // is added with it, so no empty space is left when the row is absent.
  if (filesOn && folder.Pick) {
    col.push_back(gui::Rigid(g5));
    col.push_back(gui::Rigid(folderRow));
  }
  gui::Flex f{gui::Axis::Vertical};
  return f.layout(ctx, col);
}

gui::Dimensions Style::FineTune(gui::Context& ctx, const gui::Theme& th, const std::vector<Cap>& caps,
                                const std::vector<gui::Clickable*>& buttons, const Folder& folder,
                                std::string_view note, std::string_view summary) const {
  auto header = [&](gui::Context& c) {
    auto ft = label(th, "FINE-TUNE", Muted, gui::weight::Bold, 10);
    auto sep = label(th, " · ", Muted, gui::weight::Bold, 10);
    auto sum = label(th, summary, Accent, gui::weight::Bold, 10);
    gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    gui::Context fc = fullWidth(c);
    // Without a summary the separator goes too, so the heading does not end in a stray dot.
    if (summary.empty()) return f.layout(fc, {gui::Rigid(ft)});
    return f.layout(fc, {gui::Rigid(ft), gui::Rigid(sep), gui::Rigid(sum)});
  };
  auto g8 = [](gui::Context& s) { return gapH(s, 8); };
  auto noteW = label(th, note, Muted, gui::weight::Normal, 11);
  auto line = [&](gui::Context& c) { return rule(c, Line); };
  auto grid = [&](gui::Context& c) { return switches(c, th, caps, buttons, folder); };
  std::vector<gui::FlexChild> col{gui::Rigid(line), gui::Rigid(g8), gui::Rigid(header), gui::Rigid(g8), gui::Rigid(grid)};
  // The note brings its own gap, so an empty note adds no height below the grid.
  if (!note.empty()) {
    col.push_back(gui::Rigid(g8));
    col.push_back(gui::Rigid(noteW));
  }
  gui::Context fc = fullWidth(ctx);
  gui::Flex f{gui::Axis::Vertical};
  return f.layout(fc, col);
}

// Shows the count and passes on the two Clickables; it neither changes days nor limits it, so the
// caller has to do both when a click arrives.
gui::Dimensions Style::stepper(gui::Context& ctx, const gui::Theme& th, gui::Clickable* minus, gui::Clickable* plus,
                               int days) const {
  auto count = vyrkit::LabelWidget(th, daysText(days), Ink, gui::weight::Bold, 12, 1).verbatim();
  gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
  return f.layout(ctx, {gui::Rigid([&](gui::Context& s) { return Chip(s, th, "\u2212", false, minus); }),
                        gui::Rigid([](gui::Context& s) { return gapW(s, 7); }), gui::Rigid(count),
                        gui::Rigid([](gui::Context& s) { return gapW(s, 7); }),
                        gui::Rigid([&](gui::Context& s) { return Chip(s, th, "+", false, plus); })});
}

// buttons holds one entry for each option in order and, when the stepper is wanted, minus and plus
// as its last two. The options are recorded first and painted afterwards, because the row height
// is known only once all of them have been measured.
gui::Dimensions Style::Lifespan(gui::Context& ctx, const gui::Theme& th, const std::vector<Life>& lives,
                                int selected, const std::vector<gui::Clickable*>& buttons, int days,
                                uikit::DatePicker* picker, std::string_view note) const {
  const int n = int(lives.size());
  auto optionsRow = [&](gui::Context& c) -> gui::Dimensions {
    const int W = c.constraints.max.w;
    // Leaves before the edges are computed, since they divide by n.
    if (n == 0) return {{W, 0}, 0};
    // Every option as wide as its share; the row as high as the tallest.
    std::vector<gui::CallOp> calls(static_cast<std::size_t>(n));
    std::vector<int> xs(static_cast<std::size_t>(n) + 1);
    int H = 0;
    // Rounding the shared edges instead of the widths makes the options fill W exactly. With W =
    // 100 and n = 3 the edges are 0, 33, 67 and 100, so the widths are 33, 34 and 33.
    for (int i = 0; i <= n; ++i) xs[std::size_t(i)] = int(std::lround(double(W) * i / n));
    std::vector<gui::Dimensions> dims(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      const int w = xs[std::size_t(i) + 1] - xs[std::size_t(i)];
      // Records the option instead of painting it, so that the selected fill can go underneath and
      // the vertical offset can wait for H.
      gui::Macro m = gui::Macro::record(c.ops);
      gui::Context oc = c.with(gui::Constraints::exact({w, c.constraints.max.h}));
      oc.constraints.min.h = 0;
      const bool sel = i == selected;
      std::string name = lives[std::size_t(i)].Name + (lives[std::size_t(i)].Date ? "…" : "");
      auto text = vyrkit::LabelWidget(th, std::move(name), sel ? OnAccent : Muted, gui::weight::Bold, 11, 1)
                      .verbatim();
      gui::Clickable* btn = std::size_t(i) < buttons.size() ? buttons[std::size_t(i)] : nullptr;
      dims[std::size_t(i)] = clickArea(btn, oc, [&](gui::Context& k) {
        gui::Context pc = k.with(k.constraints);
        // Leaves 8 dp free on either side of the text. The clamp keeps the width from going
        // negative in a very narrow option.
        pc.constraints.max.w = std::max(0, k.constraints.max.w - 2 * k.dp(8));
        pc.constraints.min = {0, 0};
        gui::CallOp tc;
        gui::Dimensions td;
        {
          // The text is recorded on its own because centring needs its size first: text 40 wide in
          // an option of 120 starts at (120 - 40) / 2 = 40.
          gui::Macro tm = gui::Macro::record(k.ops);
          td = text(pc);
          tc = tm.stop();
        }
        const int ow = k.constraints.max.w, oh = td.size.h + 2 * k.dp(8);
        {
          gui::ScopedOffset off(k.ops, {(ow - td.size.w) / 2, k.dp(8)});
          tc.add(k.ops);
        }
        // Returns the whole option width, not the text width, so that a click beside the text
        // counts as well.
        return gui::Dimensions{{ow, oh}, 0};
      });
      calls[std::size_t(i)] = m.stop();
      H = std::max(H, dims[std::size_t(i)].size.h);
    }
    const gui::RectF box(gui::Rect::xywh(0, 0, W, H));
    const gui::Radii radii = gui::Radii::all(float(c.dp(9)));
    {
      // The clip rounds the outer corners of the selected fill. It ends with this block, so it
      // does not cut the border drawn later.
      gui::ScopedClip clip(c.ops, box, radii);
      for (int i = 0; i < n; ++i) {
        const int x = xs[std::size_t(i)], w = xs[std::size_t(i) + 1] - x;
        if (i == selected) gui::fillRect(c.ops, gui::RectF(gui::Rect::xywh(x, 0, w, H)), Accent);
        // A separator stands on the left edge of its option and is left out on both sides of the
        // selected one. With four options and selected = 1, only the line before option 3 is
        // drawn.
        if (i > 0 && i != selected && i - 1 != selected)
          gui::fillRect(c.ops, gui::RectF(gui::Rect::xywh(x, 0, c.dp(1), H)), Line);
        gui::ScopedOffset off(c.ops, {x, (H - dims[std::size_t(i)].size.h) / 2});
        calls[std::size_t(i)].add(c.ops);
      }
    }
    // The row stays see-through inside its border, so the separators show.
    gui::Path outline;
    // A stroke is centred on its path, so moving the path in by half the line width keeps the
    // whole border inside the box.
    const float half = float(c.dp(1)) / 2;
    outline.rrect({{half, half}, {float(W) - half, float(H) - half}}, radii);
    gui::StrokeStyle st;
    st.width = float(c.dp(1));
    gui::stroke(c.ops, outline, st, Line);
    return {{W, H}, 0};
  };
  std::vector<gui::FlexChild> col{gui::Rigid(optionsRow)};
  auto g8 = [](gui::Context& s) { return gapH(s, 8); };
  auto g6 = [](gui::Context& s) { return gapH(s, 6); };
  auto pick = [&](gui::Context& s) { return picker->Layout(s, th, Ink, Muted, Line, Accent, OnAccent); };
  // The two indexes are valid only because this row is added after the check that buttons holds at
  // least two entries more than lives. Keep that check if the rows are rearranged.
  auto step = [&](gui::Context& s) {
    return stepper(s, th, buttons[buttons.size() - 2], buttons[buttons.size() - 1], days);
  };
  // A selection outside the list gets neither picker nor stepper, and the options are drawn with
  // none highlighted.
  if (selected >= 0 && selected < n) {
    const Life& l = lives[std::size_t(selected)];
    // The picker pointer may be null, and this test is what protects the call in pick. A picker
    // takes precedence over the stepper when a life has both Date and Days.
    if (l.Date && picker) {
      col.push_back(gui::Rigid(g8));
      col.push_back(gui::Rigid(pick));
    } else if (l.Days > 0 && buttons.size() >= lives.size() + 2) {
      col.push_back(gui::Rigid(g8));
      col.push_back(gui::Rigid(step));
    }
  }
  auto noteW = label(th, note, Muted, gui::weight::Normal, 10);
  if (!note.empty()) {
    col.push_back(gui::Rigid(g6));
    col.push_back(gui::Rigid(noteW));
  }
  gui::Context fc = fullWidth(ctx);
  gui::Flex f{gui::Axis::Vertical};
  return f.layout(fc, col);
}

gui::Dimensions Style::Actions(gui::Context& ctx, const gui::Theme& th, const Action& left,
                               const Action& right) const {
  gui::Context fc = fullWidth(ctx);
  gui::Flex f{gui::Axis::Horizontal};
  // The weights split the width left after the gap: at one pixel per dp, 508 leaves 500, which
  // gives 200 to the left action and 300 to the right.
  return f.layout(fc, {gui::Flexed(2, [&](gui::Context& s) { return action(s, th, left); }),
                       gui::Rigid([](gui::Context& s) { return gapW(s, 8); }),
                       gui::Flexed(3, [&](gui::Context& s) { return action(s, th, right); })});
}

namespace {

gui::Dimensions kitButton(const Style& st, gui::Context& ctx, const gui::Theme& th, const Action& act, bool full,
                          float height, float textSp, bool dim) {
  // Unlike clickArea, which still draws its content, an action without a Clickable disappears
  // entirely.
  if (!act.Btn) return {};
  const Style::Inks k = st.actionInks(act.Kind, dim);
  uikit::Button b;
  b.Variant = 1;
  b.Label = uitext::T(act.Text);
  b.Height = height;
  b.TextSize = textSp;
  b.FullWidth = full;
  // Button takes a non-const theme pointer, hence the cast; th has to outlive the Layout call
  // below.
  b.Theme = const_cast<gui::Theme*>(&th);
  b.Click = act.Btn;
  gui::Context c = full ? fullWidth(ctx) : ctx.with(ctx.constraints);
  // Clearing the minimum lets a small button shrink to its text even inside a parent that asks for
  // full width.
  if (!full) c.constraints.min = {0, 0};
  // The same colours fill the main, Alt and Third slots, so the look depends on the action's kind
  // and Dim and not on the slot in use.
  return b.Layout(c, {.Fill = k.fill, .Text = k.text, .AltFill = k.fill, .AltText = k.text, .AltBorder = k.border,
                      .ThirdFill = k.fill});
}

}  // namespace

gui::Dimensions Style::action(gui::Context& ctx, const gui::Theme& th, const Action& act) const {
  return kitButton(*this, ctx, th, act, true, 0, 0, act.Dim);
}

gui::Dimensions Style::Small(gui::Context& ctx, const gui::Theme& th, const Action& act) const {
  // A small button reads Dim too: a button that stands for an action the
  // page has already opened fades like its full-width kin.
  return kitButton(*this, ctx, th, act, false, 28, 11, act.Dim);
}

gui::Dimensions Style::Chip(gui::Context& ctx, const gui::Theme& th, std::string_view text, bool selected,
                            gui::Clickable* button) const {
  uikit::Card card;
  card.Fill = selected ? Accent : Soft;
  card.Border = selected ? Accent : Line;
  card.Radius = 8;
  card.Padding = 7;
  auto t = label(th, text, selected ? OnAccent : Ink, gui::weight::Bold, 11);
  gui::Context c = ctx.with(ctx.constraints);
  // Without a minimum the chip stays as wide as its text and padding, which lets several stand
  // side by side in a row.
  c.constraints.min = {0, 0};
  return clickArea(button, c, [&](gui::Context& k) { return card.Layout(k, t); });
}

// The colours are read at the time of the call, so a Style that is kept does not follow a later
// change of palette; build it again to pick one up.
Style homeGrantStyle() {
  const theme::HomePalette& h = theme::homePalette();
  return Style{.Ink = h.homeText,
               .Muted = h.homeMuted,
               .Line = h.homeLine,
               .Panel = h.homeSurface,
               .Soft = h.homeBg,
               .Accent = h.homeAccent,
               .OnAccent = Color::rgb(0xFFFFFF),
               .Warn = theme::vyrGoldDeep,
               .Err = theme::viewerPalette().danger};
}

}  // namespace grantui
