// The column header of a file pane: one sort button per shown column and
// the grips between them that resize TYPE, DATE MODIFIED and SIZE.
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/files/pane_view.hpp"

namespace viewerapp {

namespace {

// The sort key of each header button, in the order NAME, TYPE, DATE, SIZE.
constexpr int kHeaderKeys[4] = {sortByName, sortByType, sortByDate, sortBySize};
// The header button of a column index (TYPE, DATE, SIZE).
constexpr int kButtonOfColumn[3] = {1, 2, 3};
constexpr const char* kColumnTitles[3] = {"TYPE", "DATE MODIFIED", "SIZE"};

}  // namespace

void headerClicks(paneRefs& p, gui::Context& ctx) {
  for (int b = 0; b < 4; ++b) {
    for (int n = clicksOf(p.hdr[std::size_t(b)], ctx); n > 0; --n) {
      p.sort = headerClick(p.sort, kHeaderKeys[b]);
      p.anchor = -1;
    }
  }
}

void columnGrips(paneRefs& p, gui::Context& ctx) {
  for (int i = 0; i < 3; ++i) {
    for (const gui::DragEvent& e : p.st.grips[std::size_t(i)].events(ctx)) {
      switch (e.kind) {
        case gui::DragEvent::Start:
          p.cols.gripPress(i, e.start.x);
          p.cols.gripDrag(i, e.pos.x, ctx.metric);
          break;
        case gui::DragEvent::Move: p.cols.gripDrag(i, e.pos.x, ctx.metric); break;
        case gui::DragEvent::End:
        case gui::DragEvent::Cancel:
          if (p.cols.held == i) p.cols.gripRelease();
          break;
      }
    }
  }
}

gui::Dimensions vyrFileColumnsHeader(ui& u, paneRefs& p, const fileLayout& l, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  return gui::Inset{7, 8, 7, 8}.layout(ctx, [&](gui::Context& c) {
    auto cell = [&](int button, int width, const std::string& label) {
      return [&, button, width, label](gui::Context& k) {
        gui::Clickable& b = p.hdr[std::size_t(button)];
        const int key = kHeaderKeys[button];
        // The word is looked up alone and the arrow follows it: the tables
        // hold the words, not the words with an arrow. NAME with a hidden
        // sorted column comes looked up, with its own arrow, and is not
        // the sorted cell.
        std::string text = button == 0 && label != "NAME" ? label : std::string(uitext::T(label));
        gui::Color ink = b.hovered() ? hp.homeText : hp.homeMuted;
        if (key == p.sort.key) {
          text += p.sort.asc ? " \u25b2" : " \u25bc";
          ink = hp.homeText;
        }
        gui::Context w = k.with({{width, 0}, {width, k.constraints.max.h}});
        return b.layout(w, [&](gui::Context& t) {
          return vyrkit::vyrLabelOne(u.th, text, ink, gui::weight::Bold, 10).verbatim()(t);
        });
      };
    };
    std::vector<gui::FlexChild> cells;
    auto glyph = [&](gui::Context&) { return gui::Dimensions{{l.Icon, 0}, 0}; };
    auto name = cell(0, l.Name, nameHeaderLabel(p.sort, l));
    std::array<std::function<gui::Dimensions(gui::Context&)>, 3> cols;
    cells.push_back(gui::Rigid(glyph));
    cells.push_back(gui::Rigid(name));
    for (int i = 0; i < 3; ++i) {
      if (!l.Shown(i)) continue;
      cols[std::size_t(i)] = cell(kButtonOfColumn[i], l.W[std::size_t(i)], kColumnTitles[i]);
      cells.push_back(gui::Rigid(cols[std::size_t(i)]));
    }
    gui::Flex row{gui::Axis::Horizontal};
    row.alignment = gui::Alignment::Middle;
    const gui::Dimensions d = row.layout(c, cells);
    // The grips, over the buttons, across the header's height.
    for (const gripSpan& g : gripSpans(l, c.metric)) {
      gui::Drag& drag = p.st.grips[std::size_t(g.column)];
      drag.cursor = gui::Cursor::ColResize;
      drag.slopPx = 1;
      drag.add(c, gui::RectF({float(g.left), 0}, {float(g.right), float(d.size.h)}));
    }
    return d;
  });
}

}  // namespace viewerapp
