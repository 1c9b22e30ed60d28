// The floating toolbar over the full-screen picture: a view row (the
// product mark to drag it by, fold, zoom, Fit, 1:1, the monitors) and a
// session row (chat, drive, Windows key, Ctrl+Alt+Del, sound, leaving full
// screen, Disconnect), side by side when the tab is wide enough and one
// above the other otherwise; and the small cube it folds into. What each
// control does is handled by the frame's steps.
#include <fmt/format.h>

#include "gui/button.hpp"
#include "gui/input.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/senses/audio.hpp"
#include "viewerapp/drive/drive.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/screen/screen_geom.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/marks.hpp"

namespace viewerapp {

namespace {

constexpr gui::Color kPanelFill{20, 22, 29, 190};
constexpr gui::Color kButtonFill{42, 46, 58, 180};
constexpr gui::Color kButtonText{231, 234, 241, 255};
constexpr gui::Color kHighlight{255, 208, 107, 255};
constexpr gui::Color kDisconnect{240, 138, 138, 255};
constexpr gui::Color kPercent{169, 182, 198, 255};

gui::Dimensions barButton(const ui& u, gui::Clickable& c, std::string_view label, gui::Color fg, gui::Color fill,
                          bool toggle, gui::Context& ctx) {
  gui::ButtonStyle st;
  st.background = fill;
  st.text = fg;
  st.textSizeSp = 13;
  st.cornerDp = 4;
  st.inset = toggle ? gui::Inset::symmetric(8, 11) : gui::Inset::symmetric(8, 8);
  return gui::Button(ctx, u.th, c, st, uitext::T(label));
}

gui::Dimensions toggleButton(const ui& u, gui::Clickable& c, std::string_view label, bool active, gui::Context& ctx) {
  const gui::Color fill = active ? draw::tint(theme::viewerPalette().accent, 210) : kButtonFill;
  return barButton(u, c, label, kButtonText, fill, true, ctx);
}

gui::Dimensions actionButton(const ui& u, gui::Clickable& c, std::string_view label, gui::Color fg,
                             gui::Context& ctx) {
  return barButton(u, c, label, fg, kButtonFill, false, ctx);
}

// An action button that cannot act (input to a machine this viewer only
// watches): the same face, faded, and no clickable, so it takes no click.
gui::Dimensions unavailableButton(const ui& u, std::string_view label, gui::Context& ctx) {
  const gui::Color fill = kButtonFill.withAlpha(kButtonFill.a / 2), ink = kButtonText.withAlpha(90);
  auto bg = [&](gui::Context& b) {
    const gui::Size sz = b.constraints.min;
    gui::fillRRect(b.ops, gui::RectF(gui::Rect::fromSize(sz)), gui::Radii::all(b.metric.dpf(4)), fill);
    return gui::Dimensions{sz};
  };
  return gui::Background(ctx, bg, [&](gui::Context& c) {
    return gui::Inset::symmetric(8, 8).layout(c, [&](gui::Context& l) {
      return gui::Label(l, *u.th.shaper, {u.th.font(gui::weight::Medium), 13, ink, 1}, uitext::T(label));
    });
  });
}

gui::Dimensions gap(gui::Context& ctx, float dp) { return gui::Spacer(ctx, dp, 0); }

// One control of a toolbar row and the gap before it, in dp; a row that
// does not fit breaks into lines before a control, where its gap goes.
struct barItem {
  draw::seq::item w;
  float gapDp = 0;
};
using barRow = std::vector<barItem>;

// Items laid out in a row with their own gaps (the first one's dropped),
// centred across.
gui::Dimensions rowOf(const barRow& items, gui::Context& ctx) {
  draw::seq s;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0 && items[i].gapDp > 0) s.add([g = items[i].gapDp](gui::Context& c) { return gap(c, g); });
    s.add(items[i].w);
  }
  gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
  return s.row(loose, 0);
}

int rowWidth(const barRow& items, gui::Context& ctx) {
  return draw::widthOf([&](gui::Context& c) { return rowOf(items, c); }, ctx);
}

// The row broken into lines of at most maxW px, each as full as it can be;
// a control wider than that has a line of its own.
std::vector<barRow> linesOf(const barRow& row, int maxW, gui::Context& ctx) {
  std::vector<barRow> lines;
  int used = 0;
  for (const barItem& it : row) {
    const int w = draw::widthOf(it.w, ctx);
    const int g = ctx.dp(it.gapDp);
    if (!lines.empty() && !lines.back().empty() && used + g + w <= maxW) {
      lines.back().push_back(it);
      used += g + w;
      continue;
    }
    lines.push_back({it});
    used = w;
  }
  return lines;
}

barRow viewRow(ui& u, const frameSnap& f) {
  barRow r;
  r.push_back({[&u](gui::Context& c) {
    gui::Dimensions d = u.fsMarkBtn.layout(c, [](gui::Context& k) { return vyrkit::vyrViewerMark(k, 24); });
    u.fsBarDrag.cursor = gui::Cursor::Grab;
    u.fsBarDrag.add(c, gui::RectF(gui::Rect::fromSize(d.size)));
    return d;
  }});
  r.push_back({[&u](gui::Context& c) {
                 return u.fsFoldBtn.layout(c, [](gui::Context& k) {
                   return vyrkit::vyrViewerPanel(k, kButtonFill, 8, 8, [](gui::Context& i) {
                     return uiicon::Draw(i, uiicon::iconCollapse, kButtonText, 15);
                   });
                 });
               },
               5});
  r.push_back({[&u](gui::Context& c) { return toggleButton(u, u.zoomOutBtn, "\u2212", false, c); }, 5});
  r.push_back({[&u](gui::Context& c) { return toggleButton(u, u.zoomInBtn, "+", false, c); }, 3});
  r.push_back({[&u](gui::Context& c) {
                 const int pct = zoomPercent(u.zoomFit, u.lastFitScale, u.zoomScale);
                 return draw::hostText(u, fmt::format("{}%", pct), kPercent, 12)(c);
               },
               7});
  r.push_back({[&u](gui::Context& c) { return toggleButton(u, u.fitBtn, "Fit", u.zoomFit, c); }, 7});
  r.push_back(
      {[&u](gui::Context& c) { return toggleButton(u, u.oneBtn, "1:1", !u.zoomFit && u.zoomScale == 1, c); }, 3});
  if (f.monitorCount >= 2) {
    float g = 10;
    for (std::size_t i = 0; i < u.monBtns.size() && i < std::size_t(f.monitorCount); ++i) {
      r.push_back({[&u, &f, i](gui::Context& c) {
                     return toggleButton(u, u.monBtns[i], fmt::format("{}", i + 1), f.monitorIndex == int(i), c);
                   },
                   g});
      g = 3;
    }
    r.push_back(
        {[&u, &f](gui::Context& c) { return toggleButton(u, u.monAllBtn, "All", f.monitorIndex == -1, c); }, g});
  }
  return r;
}

barRow sessionRow(ui& u, App& app, const frameSnap& f) {
  barRow r;
  // Each control follows the one before it by 5 dp; a hidden one keeps the
  // gaps on both its sides.
  float g = 0;
  auto put = [&r, &g](draw::seq::item w) {
    r.push_back({std::move(w), g});
    g = 5;
  };
  auto skip = [&g] { g += 5; };
  const int unread = u.fsChatOpen ? 0 : f.chatUnread;
  put([&u, unread](gui::Context& c) {
    if (unread > 0) return actionButton(u, u.fsChatBtn, fmt::format("{} ({})", uitext::T("Chat"), unread), kHighlight, c);
    return actionButton(u, u.fsChatBtn, "Chat", kButtonText, c);
  });
  if (!u.hostNoFiles) {
    const bool mounted = !app.driveMount().empty();
    // A mount under way is not offered again; the drive card calls it off.
    const bool mounting = !mounted && app.driveMounting();
    put([&u, mounted, mounting](gui::Context& c) {
      if (mounted) return actionButton(u, u.unmountBtn, "Unmount", kHighlight, c);
      if (mounting) return unavailableButton(u, kDriveMounting, c);
      return actionButton(u, u.mountBtn, "Mount drive", kButtonText, c);
    });
  } else {
    skip();
  }
  // Keys act on the machine: unavailable while this viewer only watches.
  const bool input = f.control;
  put([&u, input](gui::Context& c) {
    return input ? actionButton(u, u.fsWinBtn, "Win", kButtonText, c) : unavailableButton(u, "Win", c);
  });
  put([&u, input](gui::Context& c) {
    return input ? actionButton(u, u.fsCadBtn, "Ctrl+Alt+Del", kButtonText, c)
                 : unavailableButton(u, "Ctrl+Alt+Del", c);
  });
  if (!u.hostNoAudio) {
    put([&u](gui::Context& c) {
      const gui::Color ink = u.audioOn ? kHighlight : kButtonText;
      return actionButton(u, u.fsAudioBtn, audioBtnLabel(u.audioOn, u.noSoundOutput), ink, c);
    });
  } else {
    skip();
  }
  put([&u](gui::Context& c) { return actionButton(u, u.fsExitBtn, "Exit FS", kButtonText, c); });
  put([&u](gui::Context& c) { return actionButton(u, u.fsDiscBtn, "Disconnect", kDisconnect, c); });
  return r;
}

// The one-row form: the view row, 12 dp, the session row.
barRow oneRow(ui& u, App& app, const frameSnap& f) {
  barRow v = viewRow(u, f);
  barRow s = sessionRow(u, app, f);
  if (!s.empty()) s.front().gapDp = 12;
  for (auto& it : s) v.push_back(std::move(it));
  return v;
}

// The content inset 6 dp over the panel's rounded fill of its size.
gui::Dimensions panelled(gui::Context& ctx, gui::Widget content) {
  gui::Macro rec = gui::Macro::record(ctx.ops);
  const gui::Dimensions d = gui::Inset{6, 6, 6, 6}.layout(ctx, content);
  const gui::CallOp call = rec.stop();
  draw::roundedFill(d.size.w, d.size.h, kPanelFill, 8, ctx);
  call.add(ctx.ops);
  return d;
}

}  // namespace

bool fsToolbarOneRow(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  return rowWidth(oneRow(u, app, f), ctx) <= ctx.constraints.max.w - ctx.dp(12);
}

int fsToolbarLeastWidth(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  int widest = 0;
  for (const barRow& row : {sessionRow(u, app, f), viewRow(u, f)})
    for (const barItem& it : row) widest = std::max(widest, draw::widthOf(it.w, ctx));
  return widest + ctx.dp(12);
}

gui::Dimensions fsToolbox(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
  const int room = loose.constraints.max.w - loose.dp(12);
  const bool one = fsToolbarOneRow(u, app, f, loose);
  return panelled(loose, [&](gui::Context& c) {
    if (one) return rowOf(oneRow(u, app, f), c);
    // Two rows, the session row on top, the shorter one hugging the side of
    // the screen the toolbar is nearer to; where even those are too wide
    // for the room (beside the chat panel), each breaks into lines.
    std::vector<barRow> lines;
    for (const barRow& row : {sessionRow(u, app, f), viewRow(u, f)}) {
      if (rowWidth(row, c) <= room) {
        lines.push_back(row);
        continue;
      }
      for (auto& l : linesOf(row, room, c)) lines.push_back(std::move(l));
    }
    const gui::Alignment side = u.fsBarOnLeft ? gui::Alignment::Start : gui::Alignment::End;
    gui::Flex col{gui::Axis::Vertical, gui::Spacing::SpaceEnd, side};
    // The children refer to their widgets, which live here until the
    // column is laid out.
    std::vector<draw::seq::item> widgets;
    widgets.reserve(lines.size() * 2);
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (i > 0) widgets.emplace_back([](gui::Context& k) { return gui::Spacer(k, 0, 5); });
      widgets.emplace_back([&lines, i](gui::Context& k) { return rowOf(lines[i], k); });
    }
    std::vector<gui::FlexChild> children;
    for (const auto& w : widgets) children.push_back(gui::Rigid(w));
    return col.layout(c, children);
  });
}

void spanNow(ui& u) {
  if (u.spanAll || u.isSpanned || !u.multiMonitor) return;
  u.spanAll = true;
  if (u.isFullscreen || u.wantFullscreen) u.wantFullscreen = false;
}

gui::Dimensions fsCube(ui& u, gui::Context& ctx) {
  gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
  gui::Dimensions d = u.fsCubeBtn.layout(loose, [](gui::Context& c) {
    return vyrkit::vyrViewerPanel(c, kPanelFill, 8, 9, [](gui::Context& k) { return vyrkit::vyrViewerMark(k, 26); });
  });
  u.fsCubeDrag.cursor = gui::Cursor::Grab;
  u.fsCubeDrag.add(loose, gui::RectF(gui::Rect::fromSize(d.size)));
  return d;
}

}  // namespace viewerapp
