// The picture panel: the quality slider with its "Auto" chip and number,
// the colours heading with its chip, four colour tiles that each preview
// their colour depth in a small strip, and a one-line note. What a change
// sends is the frame's picture step (page/clicks.cpp).
#include <algorithm>
#include <string>

#include "gui/layout.hpp"
#include "gui/ops.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uikit/card.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/panels/session_controls.hpp"
#include "viewerapp/views/common/draw.hpp"

namespace viewerapp {

using uitext::T;

// A step of n colours is named with the same word on the button as on its
// tile, so the choice made reads back the way it was offered.
std::string colorStepName(int v) {
  if (v == 0) return std::string(T("Full colour"));
  if (v == 1) return std::string(T("Grey"));
  // The leading space belongs to the looked-up text; nothing here puts one between the number and
  // the word.
  return std::to_string(v) + std::string(T(" colours"));
}

std::string colorTileName(int v) {
  if (v == 0) return std::string(T("Full"));
  if (v == 1) return std::string(T("Grey"));
  return std::to_string(v) + std::string(T(" colours"));
}

// With quality 60 by hand and colour value 16 this reads "60% · 16 colours". Only the quality half
// turns into "Auto"; the colour half names colorsVal whether or not the colours are automatic.
std::string pictureLabel(const ui& u) {
  std::string q = u.qualityAuto ? std::string(T("Auto")) : std::to_string(u.qualityVal) + "%";
  return q + " · " + colorStepName(u.colorsVal);
}

// Splits the hue circle into six sectors: k is the sector and f the position inside it, which
// fades one channel up or down. Hue 0.125 at value 1 gives s = 0.75, so k = 0 and f = 0.75: red
// 255, green 191 (191.25 truncated), blue 0.
gui::Color hueColor(float h, float v) {
  const float s = 6.0f * h;
  const int k = static_cast<int>(s);
  const float f = s - float(k);
  float r = 0, g = 0, b = 0;
  // Hue 1 gives k = 6 and wraps to sector 0, the same red as hue 0; the added 6 keeps a negative k
  // within 0..5.
  switch (((k % 6) + 6) % 6) {
    case 0: r = v, g = f * v, b = 0; break;
    case 1: r = (1 - f) * v, g = v, b = 0; break;
    case 2: r = 0, g = v, b = f * v; break;
    case 3: r = 0, g = (1 - f) * v, b = v; break;
    case 4: r = f * v, g = 0, b = v; break;
    default: r = v, g = 0, b = (1 - f) * v; break;
  }
  auto ch = [](float x) { return static_cast<std::uint8_t>(std::clamp(static_cast<int>(x * 255.0f), 0, 255)); };
  return {ch(r), ch(g), ch(b), 255};
}

std::vector<stripCell> colorStripCells(int v, int W, int H, int g) {
  std::vector<stripCell> out;
  if (W < 1 || H < 1) return out;
  if (v == 0 || v == 1) {
    for (int i = 0; i < 32; ++i) {
      // Each stripe ends where the next begins, so rounding leaves no gaps: at W = 100 the stripes
      // are 3 or 4 px wide. Below 32 px some come out empty.
      const int x0 = W * i / 32, x1 = W * (i + 1) / 32;
      gui::Color c;
      if (v == 0) {
        // The hue stops at 31/32, so the red of the left end does not come back at the right.
        c = hueColor(float(i) / 32.0f, 1);
      } else {
        // Runs from 40 at i = 0 to 255 at i = 31, so the dark end is not black.
        const auto grey = static_cast<std::uint8_t>(i * 215 / 31 + 40);
        c = {grey, grey, grey, 255};
      }
      out.push_back({{{x0, 0}, {x1, H}}, c});
    }
    return out;
  }
  const int rows = v == 16 ? 2 : v == 32 ? 4 : 1;
  // Both divisions drop the remainder, which stays unpainted at the bottom and right. W = 100, H =
  // 12, g = 1 and two rows give cells of 11 by 5 px that cover 95 by 11.
  const int hr = (H - g * (rows - 1)) / rows;
  const int wc = (W - 7 * g) / 8;
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < 8; ++j) {
      const int x = j * (g + wc), y = i * (g + hr);
      // Columns step the hue by an eighth; rows darken from value 1 through 0.78 and 0.56 to 0.34.
      out.push_back({gui::Rect::xywh(x, y, wc, hr), hueColor(float(j) * 0.125f, 1.0f - float(i) * 0.22f)});
    }
  return out;
}

gui::Dimensions colorStrip(int v, gui::Context& ctx) {
  const int W = ctx.constraints.max.w, H = ctx.dp(12);
  if (W < 1) return {};
  // With a 1 px gap, a strip of hue cells narrower than 15 px gets cells of zero width, which are
  // skipped; the strip still reports its full size.
  for (const auto& cell : colorStripCells(v, W, H, ctx.dp(1)))
    if (!cell.r.empty()) gui::fillRect(ctx.ops, gui::RectF(cell.r), cell.c);
  return {{W, H}};
}

gui::Dimensions colorTile(ui& u, int index, bool dock, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  // Keeps both lookups below, the colour value and the button, inside their five entries.
  index = std::clamp(index, 0, 4);
  const int v = kColourTiles[index];
  gui::Clickable& btn = u.colorTileBtns[static_cast<std::size_t>(index)];
  // While the colours are automatic no tile is marked, even the one whose value is in use.
  const bool selected = !u.colorsAuto && u.colorsVal == v;
  uikit::Card card;
  card.Fill = h.chromeText.withAlpha(btn.hovered() && !selected ? 20 : 11);
  card.Border = selected ? theme::vyrGold : gui::Color{};
  card.BorderWidth = 1.5f;
  card.Radius = 8;
  card.Padding = 5;
  card.FullWidth = true;
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  return btn.layout(full, [&](gui::Context& c) {
    return card.Layout(c, [&](gui::Context& k) {
      gui::Context kk = k.with({{k.constraints.max.w, 0}, k.constraints.max});
      gui::Flex col{gui::Axis::Vertical, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
      return col.layout(kk, {gui::Rigid([&](gui::Context& s) { return colorStrip(v, s); }),
                             gui::Rigid([](gui::Context& s) { return gui::Spacer(s, 0, 4); }),
                             gui::Rigid([&](gui::Context& s) {
                               // Without the minimum width the label keeps its own size, and the
                               // column can centre it under the strip.
                               gui::Context loose = s.with({{0, 0}, s.constraints.max});
                               return draw::dataLabel{&u.th, colorTileName(v), h.chromeText, dock ? 7.0f : 8.0f,
                                                      gui::weight::Bold, 1}(loose);
                             })});
    });
  });
}

gui::Dimensions picturePanel(ui& u, gui::Widget slider, gui::Widget qualityChip, gui::Widget colorsChip, bool dock,
                             gui::Context& ctx) {
  const auto& h = theme::homePalette();
  int w = ctx.constraints.max.w;
  if (!dock) w = std::min(w, ctx.dp(380));
  gui::Context pc = ctx.with({{w, 0}, {w, ctx.constraints.max.h}});
  auto caption = [&u, &h](const char* text) {
    // text is captured by value because it is a parameter of the outer lambda and is gone when the
    // row is laid out.
    return [&u, &h, text](gui::Context& c) -> gui::Dimensions {
      gui::Context lc = c.with({{0, 0}, c.constraints.max});
      gui::Dimensions d = draw::text(u, text, h.chromeMuted, 9, gui::weight::Medium)(lc);
      // Both captions report at least 52 dp, so the chips after them start at the same x; a
      // narrower space caps this.
      d.size.w = std::max(d.size.w, std::min(c.dp(52), c.constraints.max.w));
      return d;
    };
  };
  auto number = [&](gui::Context& c) -> gui::Dimensions {
    if (u.qualityVal <= 0) return {};
    return gui::Inset{0, 0, 0, 8}.layout(c, draw::dataLabel{&u.th, std::to_string(u.qualityVal),
                                                            u.qualityAuto ? h.chromeMuted : h.chromeText, 9,
                                                            gui::weight::Bold});
  };
  auto qualityBlock = [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    // The dock is narrow: caption and chip go on one line, slider and number on the next. The bar
    // form puts all four on one line.
    if (dock) {
      draw::seq col;
      col.add([&](gui::Context& k) {
        draw::seq row;
        row.add(caption("Quality"));
        row.add(qualityChip);
        return row.row(k, 0);
      });
      col.add([&](gui::Context& k) {
        draw::seq row;
        row.add(slider);
        row.add(number);
        return row.row(k, 0, 0);
      });
      return col.column(full, 5);
    }
    draw::seq row;
    row.add(caption("Quality"));
    row.add(qualityChip);
    row.add([](gui::Context& k) { return gui::Spacer(k, 8, 0); });
    row.add(slider);
    row.add(number);
    return row.row(full, 0, 3);
  };
  auto coloursHeading = [&](gui::Context& c) {
    draw::seq row;
    row.add(caption("Colours"));
    row.add(colorsChip);
    return row.row(c, 0);
  };
  auto tiles = [&](gui::Context& c) {
    draw::seq row;
    // Indices into kColourTiles in display order. Index 3 gets no tile, so while its value is set
    // none of the four is marked.
    for (int idx : {4, 0, 2, 1}) {
      if (dock)
        row.flex(1, [&u, idx](gui::Context& k) { return colorTile(u, idx, true, k); });
      else
        row.add([&u, idx](gui::Context& k) {
          gui::Context cell = k.with(gui::Constraints::exact({k.dp(70), 0}));
          // The exact constraint above also fixes the height at 0; the maximum is restored so that
          // the tile has room to draw.
          cell.constraints.max.h = k.constraints.max.h;
          return colorTile(u, idx, false, cell);
        });
    }
    return row.row(c, 6);
  };
  draw::seq col;
  col.add(qualityBlock);
  col.add([](gui::Context& k) { return gui::Spacer(k, 0, 9); });
  col.add(coloursHeading);
  col.add([](gui::Context& k) { return gui::Spacer(k, 0, 6); });
  col.add(tiles);
  col.add([](gui::Context& k) { return gui::Spacer(k, 0, 7); });
  col.add(draw::text(u, "Fewer colours, less data — for a slow line.", h.chromeMuted, 8, gui::weight::Normal));
  // The blocks hold references to locals of this function, so the column has to be laid out before
  // it returns.
  return col.column(pc, 0);
}

gui::Dimensions picturePanel(ui& u, bool dock, gui::Context& ctx) {
  auto slider = [&u](gui::Context& c) {
    // With 15 steps an arrow key moves the slider by 1/15 of its range. The tag is the slider's
    // identity for keyboard focus and must stay the same from frame to frame.
    return autoSlider(u, c, u.qualitySlider, u.qualityTag.get(), u.qualityAuto, 15);
  };
  auto qChip = [&u](gui::Context& c) { return autoChip(u, c, u.qualityKnob, u.qualityAuto); };
  auto cChip = [&u](gui::Context& c) { return autoChip(u, c, u.colorsKnob, u.colorsAuto); };
  return picturePanel(u, slider, qChip, cChip, dock, ctx);
}

}  // namespace viewerapp
