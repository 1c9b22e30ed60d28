// The rail footer: the host status card, the gold rule, and the row of the
// viewer's own settings (licences, update check with its note, and the
// scale, appearance and language popovers).
#include "desk/home/home_parts.hpp"
#include "desk/home/home_text.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/reveal.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/prefs.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

// One size per chip, by index: entry i goes with h.scaleBtns[i] here and with kScales[i] in
// handle(). The first chip draws its letter at 8 and applies 1.0, the last draws it at 17 and
// applies 1.6, so the lists must change together.
constexpr float kScaleGlyphSizes[] = {8, 11, 13, 15, 17};
// The position in this list is what a click reports: handle() looks up the same index in a list of
// its own, so both need the same modes in the same order.
constexpr int kThemeOptions[] = {theme::Nightshine, theme::Sunshine, theme::Sunrise, theme::FollowSystem};

gui::Dimensions gapW(gui::Context& c, float dp) { return gui::Spacer(c, dp, 0); }

// Gives zero size when the host pages are not shown, so the caller can keep it in its column
// unconditionally.
gui::Dimensions statusCard(vyrHome& h, gui::Context& ctx) {
  if (!hostPagesShown(h)) return {};
  const auto& p = theme::homePalette();
  const hostStatus st = hostStatusCard(h.fs);
  // Gold stands for each status that is neither danger nor ok; those two take their colours from
  // the viewer palette instead of the home one.
  gui::Color dot = p.chromeGold;
  if (st.dot == statusDot::danger) dot = theme::viewerPalette().danger;
  if (st.dot == statusDot::ok) dot = theme::viewerPalette().ok;
  auto text = vyrkit::vyrLabel(h.th, std::string_view(st.text), p.chromeText, gui::weight::SemiBold, 10);
  if (st.verbatim) text = text.verbatim();
  gui::Context fc = ctx.with(ctx.constraints);
  // Raising the minimum width to the maximum makes the card span the rail even when its text is
  // short.
  fc.constraints.min.w = fc.constraints.max.w;
  uikit::Card card;
  card.Fill = p.chromeText.withAlpha(15);
  card.Radius = 14;
  card.Padding = 12;
  card.FullWidth = true;
  return card.Layout(fc, [&](gui::Context& in) {
    gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
    return row.layout(in, {gui::Rigid([&](gui::Context& c) { return vyrkit::statusDotViewer(c, dot, 8); }),
                           gui::Rigid([](gui::Context& c) { return gapW(c, 8); }), gui::Flexed(1, text)});
  });
}

// One chip of a popover: the gold fill when selected.
gui::Dimensions chip(vyrHome&, gui::Clickable& click, bool selected, gui::Context& ctx,
                     gui::function_ref<gui::Dimensions(gui::Context&, gui::Color)> content) {
  const auto& p = theme::homePalette();
  // The ink is handed to the content callback, so that a letter, a name or an icon changes colour
  // together with the fill behind it.
  const gui::Color ink = selected ? theme::vyrGoldInk : p.chromeMuted;
  const gui::Color fill = selected ? theme::vyrGold : gui::Color{};
  return shadedClick(click, p.chromeText, 8, ctx, [&](gui::Context& c) {
    return vyrkit::vyrHomePanel(fill, gui::Color{}, 8, 4, c, [&](gui::Context& in) {
      return gui::Centered(in, gui::Direction::Center, [&](gui::Context& k) { return content(k, ink); });
    });
  });
}

// Every chip as wide as the widest, in a column with 4 dp gaps.
gui::Dimensions vyrChipColumn(vyrHome& h, std::span<const gui::Widget> chips, gui::Context& ctx) {
  // Works in two passes: each chip is measured alone, then all are laid out at the largest width
  // found. Chips 20, 34 and 28 wide all end up 34 wide. Each chip's widget therefore runs twice
  // per frame and must give the same result both times.
  int widest = 0;
  for (const gui::Widget& c : chips) {
    // The scratch list is emptied before each measurement and once more after the last, so trial
    // layouts do not pile up in it.
    h.scratch.reset();
    gui::Context base(h.scratch, {{0, 0}, ctx.constraints.max}, ctx.metric, ctx.now, ctx.frame());
    gui::Context m = base.measuring();
    widest = std::max(widest, c(m).size.w);
  }
  h.scratch.reset();
  std::vector<gui::FlexChild> kids;
  std::vector<std::function<gui::Dimensions(gui::Context&)>> fixed;
  fixed.reserve(chips.size());
  for (const gui::Widget& c : chips)
    fixed.emplace_back([c, widest](gui::Context& k) {
      gui::Context w = k.with(k.constraints);
      // Minimum and maximum are both pinned, so a chip can neither shrink to its content nor grow
      // with the column.
      w.constraints.min.w = w.constraints.max.w = widest;
      return c(w);
    });
  auto gap = [](gui::Context& c) { return gui::Spacer(c, 0, 4); };
  // The children are made only once the vector is full, so no later growth can move an element
  // that a child was made from.
  for (std::size_t i = 0; i < fixed.size(); ++i) {
    // The gap goes before each chip but the first: the six scale chips get five gaps, 20 dp in
    // all.
    if (i) kids.push_back(gui::Rigid(gap));
    kids.push_back(gui::Rigid(fixed[i]));
  }
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(ctx, kids);
}

uikit::Card popoverCard() {
  const auto& p = theme::homePalette();
  uikit::Card c;
  c.Fill = p.chromeSurface;
  c.Border = p.chromeLine;
  c.Radius = 8;
  c.Padding = 4;
  c.Elevation = 3;
  return c;
}

// The text is drawn verbatim, so a caller that wants it in the interface language has to translate
// it first, as the Auto chip does.
gui::Dimensions glyph(const vyrHome& h, std::string_view s, float sp, int weight, gui::Color ink, gui::Context& c) {
  return vyrkit::vyrLabelOne(h.th, s, ink, weight, sp).verbatim()(c);
}

// Only draws: the clicks on the anchor and the chips are read by handle() before drawing, through
// the same buttons. Whether the popover is open is kept in h.scaleReveal between frames.
gui::Dimensions scalePopover(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto anchor = [&](gui::Context& c) {
    return shadedClick(h.scaleOpenBtn, p.chromeText, 6, c, [&](gui::Context& a) {
      return gui::Inset::uniform(4).layout(a, [&](gui::Context& in) {
        gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
        return row.layout(in, {gui::Rigid([&](gui::Context& k) { return glyph(h, "A", 8, gui::weight::SemiBold, p.chromeMuted, k); }),
                               gui::Rigid([](gui::Context& k) { return gapW(k, 2); }),
                               gui::Rigid([&](gui::Context& k) { return glyph(h, "/", 7, gui::weight::Normal, p.chromeMuted, k); }),
                               gui::Rigid([](gui::Context& k) { return gapW(k, 2); }),
                               gui::Rigid([&](gui::Context& k) { return glyph(h, "A", 17, gui::weight::SemiBold, p.chromeMuted, k); })});
      });
    });
  };
  // Read once per layout, so that the measuring and drawing passes of the chips agree on which one
  // is selected.
  const bool autoOn = uiScaleAuto();
  const double cur = currentUIScale();
  auto body = [&](gui::Context& c) {
    std::vector<std::function<gui::Dimensions(gui::Context&)>> chips;
    chips.emplace_back([&](gui::Context& k) {
      return chip(h, h.scaleAutoBtn, autoOn, k,
                  [&](gui::Context& g, gui::Color ink) { return glyph(h, uitext::T("Auto"), 9, gui::weight::SemiBold, ink, g); });
    });
    // The bound has to match kScaleGlyphSizes and h.scaleBtns. The index is captured by value
    // because the chips run after this loop has ended.
    for (int i = 0; i < 5; ++i)
      chips.emplace_back([&, i](gui::Context& k) {
        return chip(h, h.scaleBtns[std::size_t(i)], scaleChipSelected(i, cur, autoOn), k, [&](gui::Context& g, gui::Color ink) {
          return glyph(h, "A", kScaleGlyphSizes[i], gui::weight::SemiBold, ink, g);
        });
      });
    std::vector<gui::Widget> ws(chips.begin(), chips.end());
    return vyrChipColumn(h, ws, c);
  };
  return uikit::Reveal(ctx, h.scaleReveal, anchor, body, popoverCard());
}

gui::Dimensions themePopover(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto anchor = [&](gui::Context& c) {
    return shadedClick(h.themeBtn, p.chromeText, 6, c, [&](gui::Context& a) {
      return gui::Inset::uniform(4).layout(a, [&](gui::Context& in) {
        return uiicon::Draw(in, vyrCurrentThemeIcon(), p.chromeMuted, 15);
      });
    });
  };
  while (h.themeOptBtns.size() < std::size(kThemeOptions)) h.themeOptBtns.emplace_back();
  // The chip whose option equals this mode is drawn as selected; the buttons were brought up to
  // the number of options just above, so the body can index them freely.
  const int chosen = theme::Current();
  auto body = [&](gui::Context& c) {
    std::vector<std::function<gui::Dimensions(gui::Context&)>> chips;
    for (std::size_t i = 0; i < std::size(kThemeOptions); ++i)
      chips.emplace_back([&, i](gui::Context& k) {
        return chip(h, h.themeOptBtns[i], kThemeOptions[i] == chosen, k, [&](gui::Context& g, gui::Color ink) {
          return uiicon::Draw(g, themeIconFor(kThemeOptions[i]), ink, 15);
        });
      });
    std::vector<gui::Widget> ws(chips.begin(), chips.end());
    return vyrChipColumn(h, ws, c);
  };
  return uikit::Reveal(ctx, h.themeReveal, anchor, body, popoverCard());
}

gui::Dimensions langPopover(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const std::string cur = currentLang();
  std::string code;
  // The cast matters: std::toupper is undefined for a negative char. A code such as "en" shows as
  // "EN".
  for (char ch : cur) code += char(std::toupper(static_cast<unsigned char>(ch)));
  auto anchor = [&](gui::Context& c) {
    return shadedClick(h.langOpenBtn, p.chromeText, 6, c, [&](gui::Context& a) {
      return gui::Inset::uniform(4).layout(a, [&](gui::Context& in) {
        gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
        return row.layout(in, {gui::Rigid([&](gui::Context& k) { return uiicon::Draw(k, uiicon::iconLanguage, p.chromeMuted, 12); }),
                               gui::Rigid([](gui::Context& k) { return gapW(k, 3); }),
                               gui::Rigid([&](gui::Context& k) { return glyph(h, code, 9, gui::weight::SemiBold, p.chromeMuted, k); })});
      });
    });
  };
  const auto langs = uitext::Langs();
  // A button is created only for a language that has none yet; existing ones keep their click
  // state from frame to frame.
  for (const auto& l : langs) h.langBtns.try_emplace(std::string(l.Code));
  auto body = [&](gui::Context& c) {
    std::vector<std::function<gui::Dimensions(gui::Context&)>> chips;
    for (const auto& l : langs)
      chips.emplace_back([&h, l, &cur](gui::Context& k) {
        // The lookup is not checked because the loop above has put in a button for each of these
        // languages.
        auto it = h.langBtns.find(l.Code);
        // Each language by its own name, whatever the interface language.
        return chip(h, it->second, l.Code == cur, k,
                    [&](gui::Context& g, gui::Color ink) { return glyph(h, l.Name, 9, gui::weight::SemiBold, ink, g); });
      });
    std::vector<gui::Widget> ws(chips.begin(), chips.end());
    return vyrChipColumn(h, ws, c);
  };
  return uikit::Reveal(ctx, h.langReveal, anchor, body, popoverCard());
}

// The update note under the row, across the footer's whole width: between
// the update button and the popovers it would stand a word to a line.
gui::Dimensions noteLine(vyrHome& h, gui::Context& ctx) {
  // A copy taken under the note's lock, so the text stays whole while a task reports a newer one.
  // An empty note takes up no height.
  const std::string note = h.updateNote();
  if (note.empty()) return {};
  return gui::Inset{2, 4, 0, 4}.layout(
      ctx, vyrkit::vyrLabel(h.th, std::string_view(note), theme::homePalette().chromeMuted, gui::weight::Normal, 9));
}

gui::Dimensions footerRow(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto lic = [&](gui::Context& c) {
    return shadedClick(h.licBtn, p.chromeText, 6, c, [&](gui::Context& a) {
      return gui::Inset::uniform(4).layout(a, vyrkit::vyrLabelOne(h.th, "Licences", p.chromeMuted, gui::weight::Normal, 9));
    });
  };
  auto upd = [&](gui::Context& c) {
    return shadedClick(h.updateBtn, p.chromeText, 6, c, [&](gui::Context& a) {
      return gui::Inset::uniform(4).layout(a, [&](gui::Context& in) { return uiicon::Draw(in, uiicon::iconRefresh, p.chromeMuted, 13); });
    });
  };
  // Room between the update button and the popovers, so that their anchors
  // keep to the right edge.
  auto noteW = [&](gui::Context& c) -> gui::Dimensions { return {{c.constraints.max.w, 0}, 0}; };
  auto g2 = [](gui::Context& c) { return gapW(c, 2); };
  gui::Context fc = ctx.with(ctx.constraints);
  // The row must fill the width, or the flexible filler would have no spare room to push the
  // popovers to the right.
  fc.constraints.min.w = fc.constraints.max.w;
  gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
  return row.layout(fc, {gui::Rigid(lic), gui::Rigid(g2), gui::Rigid(upd), gui::Flexed(1, noteW),
                         gui::Rigid([&](gui::Context& c) { return scalePopover(h, c); }), gui::Rigid(g2),
                         gui::Rigid([&](gui::Context& c) { return themePopover(h, c); }), gui::Rigid(g2),
                         gui::Rigid([&](gui::Context& c) { return langPopover(h, c); })});
}

}  // namespace

gui::Dimensions railFooter(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto goldRule = [&](gui::Context& c) {
    // Only the line itself is painted; the 12 dp added to the returned height are the space
    // between the rule and the row below it.
    const int w = c.constraints.max.w, line = c.dp(1);
    vyrkit::paintRect(w, line, p.chromeGold.withAlpha(85), c);
    return gui::Dimensions{{w, line + c.dp(12)}, 0};
  };
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  gui::Flex col{gui::Axis::Vertical};
  // The spacers are not tied to the status card: when the card is empty, the 18 and 15 dp still
  // leave 33 dp above the gold rule.
  return col.layout(fc, {gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 18); }),
                         gui::Rigid([&](gui::Context& c) { return statusCard(h, c); }),
                         gui::Rigid([](gui::Context& c) { return gui::Spacer(c, 0, 15); }), gui::Rigid(goldRule),
                         gui::Rigid([&](gui::Context& c) { return footerRow(h, c); }),
                         gui::Rigid([&](gui::Context& c) { return noteLine(h, c); })});
}

namespace {

// Takes the box and a clock rather than the Home, so that it also serves a task that may outlive
// it. Text and deadline change under one lock, so a reader never pairs a new text with an old
// deadline.
void noteInto(vyrHome::updateNoteBox& box, base::Clock& clock, std::string text) {
  std::lock_guard lk(box.updMu);
  box.updText = std::move(text);
  // Each note starts its own 12 seconds: one set at second 100 and replaced at second 105 leaves
  // the newer text up until second 117.
  box.updUntil = clock.now() + std::chrono::seconds(12);
}

}  // namespace

void vyrHome::setUpdateNote(std::string text) {
  noteInto(*upd, clock(), std::move(text));
  // The lock is already released here, so a redraw that calls updateNote() does not meet a mutex
  // held by this thread.
  if (state && state->invalidate) state->invalidate();
}

updateReport vyrHome::noteReporter() {
  // The task holds the note and the model, never the Home itself.
  return [box = upd, st = state](std::string_view text) {
    // The view is copied into a string because the note outlasts the call. Without a state, the
    // system clock sets the deadline.
    noteInto(*box, st ? st->clock() : base::systemClock(), std::string(text));
    if (st && st->invalidate) st->invalidate();
  };
}

std::string vyrHome::updateNote() {
  std::lock_guard lk(upd->updMu);
  // An expired note is hidden, not erased: its text stays in the box until the next one overwrites
  // it. At the exact deadline it still shows.
  if (upd->updText.empty() || clock().now() > upd->updUntil) return {};
  return upd->updText;
}

void vyrHome::applyTheme(int mode) {
  // In effect at once; the file is written by the Home's saver.
  const auto m = theme::Mode(mode);
  // Comes before the calls to theme::Current() below, which are meant to see the new choice.
  theme::Choose(m);
  // Without a state there is no saver to hand the write to, so the file is written within this
  // call.
  if (state)
    state->saveSetting("theme", [m] { theme::Save(m); });
  else
    theme::Save(m);
  showToastFor(themeToast(mode), std::chrono::seconds(2), clock());
  theme::setVYRHomeTheme(theme::Current());
  // The Home's label theme holds its own copies of these two colours, so they are taken again
  // after the palette switch; before it they would still be the old ones.
  th.palette.bg = theme::homePalette().homeSurface;
  th.palette.fg = theme::homePalette().homeText;
}

}  // namespace viewerapp
