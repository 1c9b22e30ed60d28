// The controls of a live session in their two forms. The dock form is the
// scrolling panel of the left column: the section icon row and hint line on
// every section, then on the Screen section the headed groups VIEW,
// PICTURE (with the picture panel when open), DISPLAY (two or more remote
// monitors), SEND TO THE REMOTE, the remote sound row and Restart. The bar
// form is a row of titled groups over the picture. Clicks are handled by
// the frame's zoom, monitor and picture steps (page/clicks.cpp).
#include <algorithm>
#include <string>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "viewerapp/senses/audio.hpp"
#include "viewerapp/views/panels/session_controls.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/common/placement.hpp"
#include "viewerapp/views/common/sections.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

constexpr gui::Color kDarkWash{0, 0, 0, 22};

enum class chipKind { text, danger };

// A panel whose content is centred in the width it is given (at least its
// own), so that chips of a row of equal shares read as one row.
gui::Dimensions centredIn(gui::Context& ctx, gui::Widget w) {
  gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceSides, gui::Alignment::Middle};
  return row.layout(ctx, {gui::Rigid(w)});
}

// The text chip (active: yellow with navy ink) and the danger chip. The
// label is looked up in the current language unless it was made from
// looked-up pieces already. An unavailable chip (input to a machine this
// viewer only watches) is drawn faded and takes no clicks.
gui::Dimensions textChip(ui& u, gui::Clickable& c, const std::string& label, bool active, gui::Context& ctx,
                         chipKind kind = chipKind::text, bool lookUp = true, bool available = true) {
  const auto& vp = theme::viewerPalette();
  const auto& h = theme::homePalette();
  const bool hover = available && c.hovered();
  gui::Color fill = h.chromeText.withAlpha(hover ? 20 : 11), ink = h.chromeText;
  if (kind == chipKind::danger) {
    fill = vp.danger.withAlpha(hover ? 34 : 18);
    ink = vp.danger;
  } else if (active) {
    fill = theme::vyrGold;
    ink = theme::vyrGoldInk;
  }
  if (!available) {
    fill = fill.withAlpha(fill.a / 2);
    ink = ink.withAlpha(90);
  }
  auto face = [&](gui::Context& k) {
    return vyrkit::vyrViewerPanel(k, fill, 8, 8, [&](gui::Context& p) {
      return centredIn(p, [&](gui::Context& l) -> gui::Dimensions {
        gui::Context loose = l.with({{0, 0}, l.constraints.max});
        if (lookUp) return draw::text(u, label, ink, 10, gui::weight::Bold)(loose);
        return draw::dataLabel{&u.th, label, ink, 10, gui::weight::Bold, 1}(loose);
      });
    });
  };
  if (!available) return face(ctx);
  return c.layout(ctx, face);
}

gui::Dimensions iconChip(gui::Clickable& c, int icon, bool active, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  gui::Color fill = h.chromeText.withAlpha(c.hovered() ? 20 : 11), ink = h.chromeText;
  if (active) {
    fill = theme::vyrGold;
    ink = theme::vyrGoldInk;
  }
  return c.layout(ctx, [&](gui::Context& k) {
    return vyrkit::vyrViewerPanel(k, fill, 8, 7, [&](gui::Context& p) {
      return centredIn(p, uiicon::Widget(static_cast<uiicon::Kind>(icon), ink, 15));
    });
  });
}

// A dark readout panel around a centred text.
gui::Dimensions readout(gui::Context& ctx, gui::Widget text) {
  return vyrkit::vyrViewerPanel(ctx, kDarkWash, 8, 8, [&](gui::Context& p) { return centredIn(p, text); });
}

gui::Dimensions zoomChip(ui& u, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  return readout(ctx, draw::dataLabel{&u.th, zoomReadout(u.zoomFit, u.zoomScale, u.lastFitScale), h.chromeText, 9,
                                      gui::weight::Bold, 1});
}

gui::Dimensions statsChip(ui& u, const std::string& stats, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const gui::Color c = u.statsBtn.hovered() || u.statsOpen ? h.chromeText : h.chromeMuted;
  return u.statsBtn.layout(ctx, [&](gui::Context& k) {
    return readout(k, draw::dataLabel{&u.th, stats, c, 9, gui::weight::Medium, 1});
  });
}

draw::seq::item heading(ui& u, const char* text) {
  const auto& h = theme::homePalette();
  return draw::text(u, text, h.chromeMuted, 9, gui::weight::Bold);
}

draw::seq::item gap(float dp) {
  return [dp](gui::Context& c) { return gui::Spacer(c, 0, dp); };
}

// The monitor buttons exist for two or more remote monitors.
int monitorButtons(const ui& u, const frameSnap& f) {
  if (f.monitorCount < 2) return 0;
  return std::min(f.monitorCount, static_cast<int>(u.monBtns.size()));
}

// A row of equal shares (weights 1 unless given) with 5 dp gaps.
struct shares {
  draw::seq row;
  shares& add(draw::seq::item w, float weight = 1) {
    row.flex(weight, std::move(w));
    return *this;
  }
  gui::Dimensions operator()(gui::Context& c) const {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    return row.row(full, 5);
  }
};

// The entries of the dock form, top to bottom, each with the gap above it.
std::vector<draw::seq::item> dockEntries(ui& u, const frameSnap& f, const std::vector<vyrTabItem>& items,
                                         const std::string& stats) {
  const auto& h = theme::homePalette();
  std::vector<draw::seq::item> out;
  out.push_back([&u, &items, unread = f.chatUnread](gui::Context& k) { return sectionIconRow(u, items, unread, k); });
  out.push_back([&u, &items, &stats](gui::Context& k) {
    draw::seq col;
    col.add(gap(5));
    col.add([&](gui::Context& x) { return sectionHint(u, items, stats, x); });
    return col.column(k, 0);
  });
  if (u.tab != secScreen) return out;
  out.push_back([&h](gui::Context& k) {
    draw::seq col;
    col.add(gap(10));
    col.add([&h](gui::Context& x) {
      const int line = std::max(1, x.dp(1));
      vyrkit::paintRect(x.constraints.max.w, line, h.chromeLine, x);
      return gui::Dimensions{{x.constraints.max.w, line}};
    });
    col.add(gap(10));
    return col.column(k, 0);
  });
  out.push_back([&u](gui::Context& k) {
    draw::seq col;
    col.add(heading(u, "VIEW"));
    col.add(gap(6));
    col.add(shares{}
                .add([&u](gui::Context& c) { return textChip(u, u.zoomOutBtn, "−", false, c); })
                .add([&u](gui::Context& c) { return zoomChip(u, c); })
                .add([&u](gui::Context& c) { return textChip(u, u.zoomInBtn, "+", false, c); }));
    col.add(gap(5));
    col.add(shares{}
                .add([&u](gui::Context& c) { return textChip(u, u.fitBtn, "Fit", u.zoomFit, c); })
                .add([&u](gui::Context& c) { return textChip(u, u.oneBtn, "1:1", !u.zoomFit && u.zoomScale == 1, c); })
                .add([&u](gui::Context& c) {
                  return textChip(u, u.fsBtn, "Full screen", u.isFullscreen || u.isSpanned, c);
                }, 1.7f));
    return col.column(k, 0);
  });
  out.push_back([&u](gui::Context& k) {
    draw::seq col;
    col.add(gap(13));
    col.add(heading(u, "PICTURE"));
    col.add(gap(6));
    col.add(shares{}.add(
        [&u](gui::Context& c) { return textChip(u, u.pictureBtn, pictureLabel(u), u.pictureOpen, c, chipKind::text, false); }));
    return col.column(k, 0);
  });
  if (u.pictureOpen)
    out.push_back([&u](gui::Context& k) {
      draw::seq col;
      col.add(gap(6));
      col.add([&u](gui::Context& c) { return picturePanel(u, true, c); });
      return col.column(k, 0);
    });
  if (const int mons = monitorButtons(u, f); mons > 0)
    out.push_back([&u, mons, index = f.monitorIndex](gui::Context& k) {
      draw::seq col;
      col.add(gap(13));
      col.add(heading(u, "DISPLAY"));
      col.add(gap(6));
      shares row;
      for (int n = 1; n <= mons; ++n)
        row.add([&u, n, index](gui::Context& c) {
          return textChip(u, u.monBtns[static_cast<std::size_t>(n - 1)], std::to_string(n), index == n - 1, c,
                          chipKind::text, false);
        });
      row.add([&u, index](gui::Context& c) { return textChip(u, u.monAllBtn, "All", index == -1, c); });
      col.add(row);
      return col.column(k, 0);
    });
  // Keys and the restart act on the machine: while this viewer only
  // watches they are shown as unavailable.
  const bool input = f.control;
  out.push_back([&u, input](gui::Context& k) {
    draw::seq col;
    col.add(gap(13));
    col.add(heading(u, "SEND TO THE REMOTE"));
    col.add(gap(6));
    col.add(shares{}
                .add([&u, input](gui::Context& c) {
                  return textChip(u, u.winKeyBtn, "Win", false, c, chipKind::text, true, input);
                })
                .add([&u, input](gui::Context& c) {
                  return textChip(u, u.cadBtn, "Ctrl Alt Del", false, c, chipKind::text, true, input);
                }));
    return col.column(k, 0);
  });
  if (!u.hostNoAudio)
    out.push_back([&u, &h](gui::Context& k) {
      draw::seq col;
      col.add(gap(11));
      col.add([&u, &h](gui::Context& c) {
        draw::seq row;
        row.add([&u](gui::Context& x) { return iconChip(u.audioBtn, uiicon::iconSpeaker, u.audioOn, x); });
        row.add([](gui::Context& x) { return gui::Spacer(x, 8, 0); });
        const std::string label = u.audioOn         ? "Remote sound on"
                                  : u.noSoundOutput ? std::string(kNoSoundOutput)
                                                    : "Remote sound off";
        row.flex(1, draw::text(u, label, h.chromeMuted, 9, gui::weight::Medium));
        gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
        return row.row(full, 0);
      });
      return col.column(k, 0);
    });
  if (!u.hostNoRestart)
    out.push_back([&u, input](gui::Context& k) {
      draw::seq col;
      col.add(gap(6));
      col.add(shares{}.add([&u, input](gui::Context& c) {
        return textChip(u, u.restartBtn, "Restart…", false, c, chipKind::danger, true, input);
      }));
      return col.column(k, 0);
    });
  return out;
}

gui::Dimensions dockForm(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto items = vyrTabItems(u);
  const std::string stats = statsText(u, app);
  const auto entries = dockEntries(u, f, items, stats);
  return vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 14, 10, ctx, [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    if (u.tab != secScreen) {
      // Two short entries: a plain column, so the column below keeps its room.
      draw::seq col;
      for (const auto& e : entries) col.add(e);
      return col.column(full, 0);
    }
    gui::Context lc = c.with({{c.constraints.max.w, c.constraints.max.h}, c.constraints.max});
    return vyrkit::vyrList(u.th, u.dockList, static_cast<int>(entries.size()),
                           [&](gui::Context& k, int i) {
                             gui::Context kk = k.with({{k.constraints.max.w, 0}, k.constraints.max});
                             return entries[static_cast<std::size_t>(i)](kk);
                           },
                           lc);
  });
}

// One titled group of the bar form: the title, 3 dp, the controls at their
// natural sizes with 4 dp gaps.
gui::Dimensions barGroup(ui& u, const char* title, const draw::seq& controls, gui::Context& ctx) {
  draw::seq col;
  col.add(heading(u, title));
  col.add(gap(3));
  col.add([&controls](gui::Context& k) { return controls.row(k, 4); });
  return col.column(ctx, 0);
}

gui::Dimensions barForm(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const std::string stats = statsText(u, app);
  draw::seq view, display, picture, send;
  view.add([&u](gui::Context& c) { return textChip(u, u.zoomOutBtn, "−", false, c); });
  view.add([&u](gui::Context& c) { return zoomChip(u, c); });
  view.add([&u](gui::Context& c) { return textChip(u, u.zoomInBtn, "+", false, c); });
  view.add([&u](gui::Context& c) { return textChip(u, u.fitBtn, "Fit", u.zoomFit, c); });
  view.add([&u](gui::Context& c) { return textChip(u, u.oneBtn, "1:1", !u.zoomFit && u.zoomScale == 1, c); });
  if (!stats.empty()) view.add([&u, &stats](gui::Context& c) { return statsChip(u, stats, c); });
  view.add([&u](gui::Context& c) { return textChip(u, u.fsBtn, "Full screen", u.isFullscreen || u.isSpanned, c); });
  const int mons = monitorButtons(u, f);
  for (int n = 1; n <= mons; ++n)
    display.add([&u, n, index = f.monitorIndex](gui::Context& c) {
      return textChip(u, u.monBtns[static_cast<std::size_t>(n - 1)], std::to_string(n), index == n - 1, c,
                      chipKind::text, false);
    });
  if (mons > 0)
    display.add([&u, index = f.monitorIndex](gui::Context& c) { return textChip(u, u.monAllBtn, "All", index == -1, c); });
  picture.add([&u](gui::Context& c) {
    return textChip(u, u.pictureBtn, pictureLabel(u), u.pictureOpen, c, chipKind::text, false);
  });
  const bool input = f.control;  // else the keys and the restart are unavailable
  send.add([&u, input](gui::Context& c) {
    return textChip(u, u.winKeyBtn, "Win", false, c, chipKind::text, true, input);
  });
  send.add([&u, input](gui::Context& c) {
    return textChip(u, u.cadBtn, "Ctrl Alt Del", false, c, chipKind::text, true, input);
  });
  if (!u.hostNoAudio)
    send.add([&u](gui::Context& c) { return iconChip(u.audioBtn, uiicon::iconSpeaker, u.audioOn, c); });
  if (!u.hostNoRestart)
    send.add([&u, input](gui::Context& c) {
      return textChip(u, u.restartBtn, "Restart…", false, c, chipKind::danger, true, input);
    });

  std::vector<draw::seq::item> groups;
  groups.push_back([&](gui::Context& c) { return barGroup(u, "View", view, c); });
  if (mons > 0) groups.push_back([&](gui::Context& c) { return barGroup(u, "Display", display, c); });
  groups.push_back([&](gui::Context& c) { return barGroup(u, "Picture", picture, c); });
  groups.push_back([&](gui::Context& c) { return barGroup(u, "Send", send, c); });
  auto row = [&](gui::Context& c) -> gui::Dimensions {
    // One row, the groups aligned at their bottom edge; where the stage is
    // too narrow for it, the groups wrap so that no control is cut off.
    int need = 0;
    for (const auto& g : groups) need += draw::widthOf(g, c);
    need += c.dp(14) * static_cast<int>(groups.size() - 1);
    if (need > c.constraints.max.w) {
      draw::seq wrap;
      for (const auto& g : groups) wrap.add(g);
      return wrap.wrap(c, 14);
    }
    std::vector<gui::FlexChild> kids;
    for (std::size_t i = 0; i < groups.size(); ++i) {
      if (i > 0) kids.push_back(gui::Rigid([](gui::Context& k) { return gui::Spacer(k, 14, 0); }));
      kids.push_back(gui::Rigid(groups[i]));
    }
    gui::Context loose = c.with({{0, 0}, c.constraints.max});
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::End}.layout(loose, kids);
  };
  return vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 14, 6, ctx, [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    draw::seq col;
    col.add(row);
    if (u.pictureOpen) {
      col.add(gap(8));
      col.add([&u](gui::Context& k) { return picturePanel(u, false, k); });
    }
    return col.column(full, 0);
  });
}

}  // namespace

std::string zoomReadout(bool fit, double scale, double lastFit) {
  double s = scale;
  if (fit) s = lastFit > 0 ? lastFit : 1;
  return std::to_string(static_cast<long long>(s * 100 + 0.5)) + "%";
}

std::string statsText(const ui& u, App& app) {
  const auto sz = app.scr.size();
  if (!sz.ok || sz.w <= 0 || sz.h <= 0) return {};
  if (!u.statsOpen) return std::to_string(sz.w) + "×" + std::to_string(sz.h);
  return statsLine(sz.w, sz.h, app.scr.codecName(), app.liveFps.load(), app.liveKbps.load());
}

gui::Dimensions vyrSessionControls(ui& u, App& app, const frameSnap& f, bool dock, gui::Context& ctx) {
  return dock ? dockForm(u, app, f, ctx) : barForm(u, app, f, ctx);
}

}  // namespace viewerapp
