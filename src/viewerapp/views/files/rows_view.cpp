// One row of a file pane (icon tile, name, the cells of the columns that
// fit and, under the name, the values of those that do not) and the row
// menu's card.
#include <fmt/format.h>

#include "base/strings.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/files/shown_name.hpp"
#include "viewerapp/views/files/pane_view.hpp"
#include "vyrkit/human_text.hpp"
#include "vyrkit/shared_draw.hpp"

namespace viewerapp {

namespace {

// A cell text of ours ("Folder", "File", "1 item"), as the language has it.
std::string tr(const std::string& s) { return std::string(uitext::T(s)); }

// The SIZE cell as the language has it: a folder's count of items in its
// words, with the count grouped as it writes numbers.
std::string shownItemCount(const wire::DirEntry& e) {
  if (e.IsDir && e.Items >= 2) return uitext::FillGrouped(uitext::T("%d items"), {e.Items});
  return tr(fileItemCount(e));
}

}  // namespace

std::string rowSecondLine(const wire::DirEntry& e, const fileLayout& l) {
  std::string out;
  auto add = [&](const std::string& s) {
    if (!out.empty()) out += "  ·  ";
    out += s;
  };
  if (!l.Shown(colType)) add(base::displaySafe(tr(fileType(e))));
  if (!l.Shown(colSize)) add(shownItemCount(e));
  if (!l.Shown(colDate)) add(vyrkit::vyrFileDate(e.Mtime));
  return out;
}

gui::Dimensions vyrFileRow(ui& u, gui::Clickable& c, bool selected, bool cut, const wire::DirEntry& e,
                           const fileLayout& l, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const bool hover = c.hovered();
  gui::Color fill{};
  if (selected)
    fill = vp.accent.withAlpha(hover ? 46 : 23);
  else if (hover)
    fill = hp.homeText.withAlpha(22);
  const std::string name = shownRowName(e.Name, base::kDisplayMaxChars);
  // The words that stand for an empty name are not a name: drawn muted.
  const bool named = !e.Name.empty();
  const std::string second = rowSecondLine(e, l);
  gui::Context line = ctx.with({{ctx.constraints.max.w, ctx.dp(38)}, {ctx.constraints.max.w, ctx.constraints.max.h}});
  return c.layout(line, [&](gui::Context& b) {
    return vyrkit::vyrHomePanel(fill, gui::Color{}, 8, 8, b, [&](gui::Context& in) {
      // The cells are as wide as the columns; the panel's padding comes out
      // of the name column.
      const int pad = in.dp(16);
      std::vector<gui::FlexChild> cells;
      auto icon = [&](gui::Context& k) {
        gui::Context w = k.with({{l.Icon, 0}, {l.Icon, k.constraints.max.h}});
        return gui::Centered(w, gui::Direction::W, [&](gui::Context& t) {
          return vyrkit::vyrHomePanel((e.IsDir ? gui::Color::rgb(0xE7B900) : hp.homeAccent).withAlpha(22),
                                      gui::Color{}, 8, 6, t,
                                      [&](gui::Context& g) { return vyrkit::entryIcon(e.IsDir, g); });
        });
      };
      auto nameCell = [&](gui::Context& k) {
        const int wName = std::max(0, l.Name - pad);
        gui::Context w = k.with({{wName, 0}, {wName, k.constraints.max.h}});
        draw::seq col;
        col.add(vyrkit::vyrLabelOne(u.th, name, cut || !named ? hp.homeMuted : hp.homeText,
                                    named ? gui::weight::SemiBold : gui::weight::Normal, 13)
                    .verbatim());
        if (!second.empty())
          col.add(vyrkit::vyrLabelOne(u.th, second, hp.homeMuted, gui::weight::Medium, 10).verbatim());
        return col.column(w, 0);
      };
      std::array<std::string, 3> texts{base::displaySafe(tr(fileType(e))), vyrkit::vyrFileDate(e.Mtime),
                                       shownItemCount(e)};
      cells.push_back(gui::Rigid(icon));
      cells.push_back(gui::Rigid(nameCell));
      std::array<std::function<gui::Dimensions(gui::Context&)>, 3> colCells;
      for (int i = 0; i < 3; ++i) {
        if (!l.Shown(i)) continue;
        colCells[std::size_t(i)] = [&, i](gui::Context& k) {
          const int w = l.W[std::size_t(i)];
          gui::Context cc = k.with({{w, 0}, {w, k.constraints.max.h}});
          return vyrkit::vyrLabelOne(u.th, texts[std::size_t(i)], hp.homeMuted, gui::weight::Medium, 10)
              .verbatim()(cc);
        };
        cells.push_back(gui::Rigid(colCells[std::size_t(i)]));
      }
      gui::Flex row{gui::Axis::Horizontal};
      row.alignment = gui::Alignment::Middle;
      return row.layout(in, cells);
    });
  });
}

gui::Dimensions rowMenuCard(ui& u, bool remote, std::size_t selected, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const std::size_t n = selected;
  const std::string head = uitext::FillGrouped(uitext::T("%d selected"), {std::int64_t(n)});
  return vyrkit::vyrHomePanel(hp.homeSurface, hp.homeLine, 14, 8, ctx, [&](gui::Context& c) {
    draw::seq col;
    col.add(vyrkit::vyrLabelOne(u.th, head, hp.homeMuted, gui::weight::Bold, 9).verbatim());
    auto entry = [&](gui::Clickable& b, const char* label, vyrkit::vyrButtonStyle style) {
      col.add([&, label, style](gui::Context& k) {
        gui::Context w = k.with({{std::min(k.dp(132), k.constraints.max.w), 0}, k.constraints.max});
        return vyrkit::vyrButton(u.th, b, label, style, w);
      });
    };
    if (n == 1) entry(u.rmOpen, "Open", vyrkit::ButtonPlain);
    entry(u.rmXfer, remote ? "Download" : "Upload", vyrkit::ButtonPrimary);
    if (n == 1) entry(u.rmRename, "Rename", vyrkit::ButtonPlain);
    entry(u.rmDelete, "Delete", vyrkit::ButtonSoftDanger);
    entry(u.rmCopy, "Copy path", vyrkit::ButtonPlain);
    return col.column(c, 2);
  });
}

}  // namespace viewerapp
