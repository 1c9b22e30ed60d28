// The transfer shelf (the TRANSFERS panel: header with the queue's
// statistics or summary, Clear, the priority menu, and the lines of batches
// and rows with their progress and cancel crosses) and the transfer bridge
// between the file panes (UPLOAD, DOWNLOAD, the counts and STOP ALL). Both
// only draw from the frame's copies; the frame carries out their clicks
// (file_clicks.cpp).
#include <algorithm>
#include <functional>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/input.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

gui::Dimensions gap(float dp, gui::Context& ctx) { return gui::Spacer(ctx, dp, dp); }

// The widget when shown; otherwise only the room it takes, left empty, so
// that what comes after it stays where it is whether it shows or not.
gui::Dimensions shownOrRoom(bool shown, gui::Widget w, gui::Context& ctx) {
  if (shown) return w(ctx);
  const gui::Dimensions d = gui::measure(ctx, w);
  return {d.size, d.baseline};
}

// A 5 dp bar with 2 dp corners: the share in `ink` over the track.
gui::Dimensions progressBar(float share, gui::Color ink, gui::Color track, gui::Context& ctx) {
  const int w = ctx.constraints.max.w, h = ctx.dp(5);
  const gui::Radii r = gui::Radii::all(ctx.metric.dpf(2));
  gui::fillRRect(ctx.ops, gui::RectF({0, 0}, {float(w), float(h)}), r, track);
  const float x = float(w) * std::clamp(share, 0.f, 1.f);
  if (x > 0) gui::fillRRect(ctx.ops, gui::RectF({0, 0}, {x, float(h)}), r, ink);
  return {{w, h}, 0};
}

// The "×" of a line.
gui::Dimensions cancelCross(ui& u, gui::Clickable& c, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return c.layout(ctx, [&](gui::Context& k) {
    return vyrkit::vyrHomePanel(vp.chip, gui::Color{}, 4, 4, k, [&](gui::Context& i) {
      return vyrkit::vyrLabelOne(u.th, "\u00d7", vp.text, gui::weight::Bold, 11).verbatim()(i);
    });
  });
}

// The text line of a line: lead glyph, the name taking the rest, status.
gui::Dimensions textLine(ui& u, const std::string& lead, const std::string& name, const std::string& status,
                         gui::Color statusInk, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  draw::seq row;
  row.add(vyrkit::vyrLabelOne(u.th, lead + " ", vp.muted, gui::weight::Normal, 12).verbatim());
  row.flex(1, vyrkit::vyrLabelOne(u.th, name, vp.text, gui::weight::Normal, 12).verbatim());
  row.add(vyrkit::vyrLabelOne(u.th, status, statusInk, gui::weight::Normal, 11));
  return row.row(ctx, 0);
}

// A line: its content under the area of its pointer tag, then its cancel
// cross.
gui::Dimensions shelfLineBox(ui& u, shelfCtl& ctl, gui::Widget content, gui::Context& ctx) {
  return gui::Inset{3, 0, 3, 0}.layout(ctx, [&](gui::Context& c) {
    draw::seq row;
    row.flex(1, [&](gui::Context& k) {
      gui::Context wide = k.with({{k.constraints.max.w, 0}, k.constraints.max});
      const gui::Dimensions d = content(wide);
      // Over the content, passing presses on: a press on a batch line also
      // reaches its expander.
      gui::pointerArea(wide.ops, gui::RectF(gui::Rect::fromSize(d.size)), &ctl.tag,
                       uint16_t(gui::PointerKind::Press), true);
      return d;
    });
    row.add([&](gui::Context& k) { return cancelCross(u, ctl.cancel, k); });
    return row.row(c, 8);
  });
}

gui::Dimensions xferGroupRow(ui& u, const xferGroup& g, bool open, shelfCtl& ctl, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const xferBatchText bt = xferBatchStatus(g);
  return shelfLineBox(u, ctl, [&](gui::Context& c) {
    return ctl.open.layout(c, [&](gui::Context& k) {
      draw::seq col;
      col.add([&](gui::Context& t) {
        return textLine(u, open ? "\u25be" : "\u25b8", bt.name, bt.status, inkColor(bt.statusInk), t);
      });
      if (!bt.note.empty())
        col.add([&](gui::Context& t) {
          return gui::Inset{1, 0, 0, 16}.layout(t, vyrkit::vyrLabel(u.th, bt.note, vp.muted, gui::weight::Normal, 10.5f));
        });
      col.add([&](gui::Context& t) { return progressBar(bt.progress, inkColor(bt.barInk), vp.text.withAlpha(136), t); });
      return col.column(k, 2);
    });
  }, ctx);
}

gui::Dimensions xferRow(ui& u, shelfCtl& ctl, bool selected, const xferView& v, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const xferRowText t = xferRowLines(v, base::systemClock().now());
  return shelfLineBox(u, ctl, [&](gui::Context& c) {
    gui::Macro m = gui::Macro::record(c.ops);
    draw::seq col;
    col.add([&](gui::Context& k) {
      return textLine(u, v.dir == xferUp ? "\u25b2" : "\u25bc", v.name, t.status, inkColor(t.statusInk), k);
    });
    // Why a row failed, whole and wrapped under its name, which keeps the
    // width of the line.
    if (!t.reason.empty())
      col.add([&](gui::Context& k) {
        return gui::Inset{1, 0, 0, 16}.layout(k, vyrkit::vyrLabel(u.th, t.reason, vp.danger, gui::weight::Normal, 10.5f)
                                                     .verbatim());
      });
    for (const std::string* extra : {&t.detail, &t.note})
      if (!extra->empty())
        col.add([&, extra](gui::Context& k) {
          return gui::Inset{1, 0, 0, 16}.layout(k, vyrkit::vyrLabel(u.th, *extra, vp.muted, gui::weight::Normal, 10.5f));
        });
    col.add([&](gui::Context& k) { return progressBar(t.progress, inkColor(t.barInk), vp.track, k); });
    // The gap before the bar is 2 dp; the lines above sit 0 dp apart.
    const gui::Dimensions d = col.column(c, 2);
    gui::CallOp call = m.stop();
    if (selected) draw::roundedFill(d.size.w, d.size.h, vp.accent.withAlpha(22), 6, c);
    call.add(c.ops);
    return d;
  }, ctx);
}

// A chip of the priority menu.
gui::Dimensions prioChip(ui& u, gui::Clickable& c, const char* label, gui::Color ink, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  return gui::Inset{0, 0, 0, 4}.layout(ctx, [&](gui::Context& k) {
    return c.layout(k, [&](gui::Context& b) {
      return vyrkit::vyrHomePanel(hp.chromeText.withAlpha(c.hovered() ? 22 : 11), gui::Color{}, 8, 6, b,
                                  vyrkit::vyrLabelOne(u.th, label, ink, gui::weight::Bold, 9));
    });
  });
}

gui::Dimensions prioMenu(ui& u, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  draw::seq row;
  row.add(vyrkit::vyrLabelOne(u.th, "PRIORITY · " + uitext::Grouped(std::int64_t(u.xferPrioTargets.size())),
                              hp.homeMuted, gui::weight::Bold, 8));
  row.add([](gui::Context& k) { return gap(7, k); });
  row.add([&](gui::Context& k) { return prioChip(u, u.xferPrioHigh, "High", theme::vyrGold, k); });
  row.add([&](gui::Context& k) { return prioChip(u, u.xferPrioNorm, "Normal", hp.chromeText, k); });
  row.add([&](gui::Context& k) { return prioChip(u, u.xferPrioLow, "Low", hp.chromeMuted, k); });
  row.add([&](gui::Context& k) { return prioChip(u, u.xferPrioClose, "\u2715", hp.chromeMuted, k); });
  return row.row(ctx, 0);
}

gui::Dimensions shelfHeaderBody(ui& u, std::span<const xferView> rows, std::int64_t up, std::int64_t down, bool side,
                                bool busy, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  const bool queued = std::any_of(rows.begin(), rows.end(), [](const xferView& v) { return v.state == xsQueued; });
  draw::seq col;
  col.add(vyrkit::vyrLabelOne(u.th, "TRANSFERS", hp.homeAccent, gui::weight::Bold, 9));
  if (busy) {
    // Above the rows (the side layout), all four lines while anything
    // moves, those without a value yet left empty: a line that comes (TIME
    // at the first byte, SPEED once a rate is known) would push the rows
    // down while the user aims at them. Beside the rows nothing moves them.
    auto stats = shelfStats(rows, up, down, base::systemClock().now(), u.xferTallies);
    for (const char* name : {"FILES", "DATA", "TIME", "SPEED"}) {
      const auto it = std::find_if(stats.begin(), stats.end(), [&](const auto& s) { return s.first == name; });
      const bool has = it != stats.end();
      if (!has && !side) continue;
      const std::string label = name, value = has ? it->second : std::string("0");
      col.add([](gui::Context& k) { return gap(3, k); });
      col.add([&, label, value, has](gui::Context& k) {
        return shownOrRoom(has, [&](gui::Context& c0) {
          draw::seq line;
          line.add([&](gui::Context& c) {
            gui::Context cell = c.with({{c.dp(44), 0}, c.constraints.max});
            const gui::Dimensions d = vyrkit::vyrLabelOne(u.th, label, hp.homeMuted, gui::weight::Bold, 8)(cell);
            return gui::Dimensions{{std::max(d.size.w, c.dp(44)), d.size.h}, d.baseline};
          });
          line.add(vyrkit::vyrLabelOne(u.th, value, hp.homeText, gui::weight::Medium, 9));
          return line.row(c0, 0);
        }, k);
      });
    }
  } else {
    col.add(vyrkit::vyrLabelOne(u.th, shelfSubtitle(rows, up, down, u.xferTallies), hp.homeMuted, gui::weight::Medium, 9));
  }
  if (!rows.empty() && !busy) {
    col.add([](gui::Context& k) { return gap(4, k); });
    col.add([&](gui::Context& k) {
      gui::Context own = k.with(gui::Constraints::loose(k.constraints.max));  // as wide as its label
      return vyrkit::vyrButton(u.th, u.xferClearBtn, "Clear", vyrkit::ButtonPlain, own);
    });
  }
  // The priority area: the menu, or the hint while a row is queued. Above
  // the rows, while anything moves, it keeps the room of the menu, so rows
  // starting (the hint going) or a right-click (the menu coming) move
  // nothing below it.
  auto menu = [&](gui::Context& k) { return prioMenu(u, k); };
  auto hint = vyrkit::vyrLabel(u.th, "Right-click a queued row to set its priority", hp.homeMuted,
                               gui::weight::Medium, 8);
  const bool keepRoom = side && busy;
  if (u.xferPrioOpen || queued || keepRoom) {
    col.add([](gui::Context& k) { return gap(7, k); });
    col.add([&](gui::Context& k) {
      const int roomH = keepRoom ? gui::measure(k, menu).size.h : 0;
      gui::Dimensions d = u.xferPrioOpen ? menu(k) : queued ? hint(k) : gui::Dimensions{};
      d.size.h = std::max(d.size.h, roomH);
      return d;
    });
  }
  return col.column(ctx, 0);
}

gui::Dimensions shelfHeader(ui& u, std::span<const xferView> rows, std::int64_t up, std::int64_t down, bool side,
                            gui::Context& ctx) {
  const bool busy = xfersBusy(rows, u.xferTallies);
  if (!side) return shelfHeaderBody(u, rows, up, down, side, busy, ctx);
  // Above the rows the header keeps the height of the taller of its two
  // faces (the statistics while anything moves, the summary and Clear once
  // all is done): the rows stay where they are when the last transfer
  // ends or a new one starts.
  const int other = gui::measure(ctx, [&](gui::Context& k) {
                      return shelfHeaderBody(u, rows, up, down, side, !busy, k);
                    }).size.h;
  gui::Dimensions d = shelfHeaderBody(u, rows, up, down, side, busy, ctx);
  d.size.h = std::max(d.size.h, other);
  return d;
}

gui::Dimensions shelfList(ui& u, std::span<const xferView> rows, const std::vector<shelfLine>& lines,
                          gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  // No line at all: no row, and no batch being checked before its first.
  if (rows.empty() && lines.empty())
    return vyrkit::vyrLabel(u.th, "Your uploads and downloads will appear here.", hp.homeMuted, gui::weight::Medium,
                            10)(ctx);
  gui::Context full = ctx.with(gui::Constraints::exact(ctx.constraints.max));
  return vyrkit::vyrList(u.th, u.xferList, int(lines.size()), [&](gui::Context& k, int i) {
    const shelfLine& l = lines[std::size_t(i)];
    const shelfKey key = l.g ? shelfKey{l.g->batch, nullptr} : shelfKey{0, l.row->ptr};
    shelfCtl& ctl = (*u.xferCtlOf)[key];
    gui::Context line = k.with({{k.constraints.max.w, 0}, k.constraints.max});
    if (l.g) {
      const auto o = u.openBatches.find(l.g->batch);
      return xferGroupRow(u, *l.g, o != u.openBatches.end() && o->second, ctl, line);
    }
    const bool selected = u.xferSel && u.xferSel->contains(l.row->ptr);
    if (l.member)
      return gui::Inset{0, 0, 0, 16}.layout(line, [&](gui::Context& c) { return xferRow(u, ctl, selected, *l.row, c); });
    return xferRow(u, ctl, selected, *l.row, line);
  }, full);
}

}  // namespace

gui::Dimensions vyrTransferShelf(ui& u, const std::vector<xferView>& rows, const std::vector<shelfLine>& lines,
                                 std::int64_t totalUp, std::int64_t totalDown, bool side, gui::Context& ctx) {
  const auto& hp = theme::homePalette();
  if (!u.xferCtlOf) u.xferCtlOf = std::make_unique<std::map<shelfKey, shelfCtl>>();
  gui::Context full = ctx.with(gui::Constraints::exact(ctx.constraints.max));
  return vyrkit::vyrHomePanel(hp.homeSurface, hp.homeLine, 14, 12, full, [&](gui::Context& c) {
    gui::Context in = c.with(gui::Constraints::exact(c.constraints.max));
    auto badge = [&](gui::Context& k) {
      return vyrkit::vyrHomePanel(hp.homeAccent.withAlpha(24), gui::Color{}, 8, 10, k, [&](gui::Context& i) {
        return uiicon::Draw(i, uiicon::iconArrowRight, hp.homeAccent, 20);
      });
    };
    auto header = [&](gui::Context& k) { return shelfHeader(u, rows, totalUp, totalDown, side, k); };
    auto list = [&](gui::Context& k) { return shelfList(u, rows, lines, k); };
    if (side) {
      gui::Flex col{gui::Axis::Vertical};
      return col.layout(in, {gui::Rigid([&](gui::Context& k) {
                               draw::seq top;
                               top.add(badge).add([](gui::Context& g) { return gap(10, g); }).flex(1, header);
                               return top.row(k, 0);
                             }),
                             gui::Rigid([](gui::Context& k) { return gap(10, k); }), gui::Flexed(1, list)});
    }
    gui::Flex row{gui::Axis::Horizontal};
    row.alignment = gui::Alignment::Middle;
    return row.layout(in, {gui::Rigid(badge), gui::Rigid([](gui::Context& k) { return gap(10, k); }),
                           gui::Rigid(header), gui::Rigid([](gui::Context& k) { return gap(18, k); }),
                           gui::Flexed(1, list)});
  });
}

gui::Dimensions vyrTransferBridge(ui& u, bool stacked, int uploads, int downloads, bool busy, gui::Context& ctx,
                                  bool compact) {
  const auto& hp = theme::homePalette();
  struct item {
    gui::Clickable* btn;
    const char* glyph;
    vyrkit::vyrButtonStyle style;
    const char* caption;
    int count;
  };
  // STOP ALL and the counts keep their room when they are not shown: the
  // items are centred in the bar, and one coming or going would move
  // UPLOAD and DOWNLOAD under the pointer.
  std::vector<item> items{{&u.uploadBtn, stacked ? "\u2193" : "\u2192", vyrkit::ButtonBrand, "UPLOAD", uploads},
                          {&u.downloadBtn, stacked ? "\u2191" : "\u2190", vyrkit::ButtonPrimary, "DOWNLOAD", downloads},
                          {&u.xferCancelAllBtn, "\u2715", vyrkit::ButtonDanger, "STOP ALL", 0}};
  auto one = [&](const item& it, gui::Context& k) {
    // Every child lives to the end of the layout that refers to it.
    auto button = [&](gui::Context& c) { return vyrkit::vyrButton(u.th, *it.btn, it.glyph, it.style, c); };
    auto space = [](gui::Context& c) { return gap(4, c); };
    auto caption = vyrkit::vyrLabelOne(u.th, it.caption, hp.chromeMuted, gui::weight::Bold, 7);
    auto countLabel =
        vyrkit::vyrLabelOne(u.th, uitext::Grouped(std::max(it.count, 0)), theme::vyrGold, gui::weight::Bold, 9)
            .verbatim();
    auto count = [&](gui::Context& c) {
      gui::Dimensions d = shownOrRoom(it.count > 0, countLabel, c);
      // Beside the button, the count keeps one width whatever its digits,
      // so the buttons stay where they are as it changes.
      if (compact && stacked) d.size.w = std::max(d.size.w, c.dp(44));
      return d;
    };
    std::vector<gui::FlexChild> kids{gui::Rigid(button), gui::Rigid(space), gui::Rigid(caption), gui::Rigid(space),
                                     gui::Rigid(count)};
    // Low: the caption and the count beside the button, so the bar is as
    // high as a button.
    gui::Flex col{compact && stacked ? gui::Axis::Horizontal : gui::Axis::Vertical};
    col.alignment = gui::Alignment::Middle;
    if (!(compact && stacked)) kids.erase(kids.begin() + 3);
    return col.layout(k, kids);
  };
  return vyrkit::vyrHomePanel(hp.chromeSurface, hp.chromeLine, 14, 9, ctx, [&](gui::Context& c) {
    gui::Context full = c.with(gui::Constraints{stacked ? gui::Size{c.constraints.max.w, 0} : gui::Size{0, c.constraints.max.h},
                                                c.constraints.max});
    auto filler = [](gui::Context& k) { return gui::Dimensions{k.constraints.min, 0}; };
    auto between = [stacked](gui::Context& k) { return stacked ? gui::Spacer(k, 20, 0) : gui::Spacer(k, 0, 14); };
    std::vector<std::function<gui::Dimensions(gui::Context&)>> cells;
    for (const item& it : items)
      cells.push_back([&one, &it, busy, stop = it.btn == &u.xferCancelAllBtn](gui::Context& k) {
        return shownOrRoom(!stop || busy, [&](gui::Context& c) { return one(it, c); }, k);
      });
    std::vector<gui::FlexChild> kids{gui::Flexed(1, filler)};
    for (std::size_t i = 0; i < cells.size(); ++i) {
      if (i > 0) kids.push_back(gui::Rigid(between));
      kids.push_back(gui::Rigid(cells[i]));
    }
    kids.push_back(gui::Flexed(1, filler));
    gui::Flex line{stacked ? gui::Axis::Horizontal : gui::Axis::Vertical};
    line.alignment = gui::Alignment::Middle;
    return line.layout(full, kids);
  });
}

}  // namespace viewerapp
