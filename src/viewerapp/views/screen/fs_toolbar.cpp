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

// Items laid out in a row with their own gaps, centred across.
gui::Dimensions rowOf(std::vector<draw::seq::item>& items, gui::Context& ctx) {
  draw::seq s;
  for (auto& it : items) s.add(std::move(it));
  gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
  return s.row(loose, 0);
}

std::vector<draw::seq::item> viewRow(ui& u, const frameSnap& f) {
  std::vector<draw::seq::item> r;
  r.emplace_back([&u](gui::Context& c) {
    gui::Dimensions d = u.fsMarkBtn.layout(c, [](gui::Context& k) { return vyrkit::vyrViewerMark(k, 24); });
    u.fsBarDrag.cursor = gui::Cursor::Grab;
    u.fsBarDrag.add(c, gui::RectF(gui::Rect::fromSize(d.size)));
    return d;
  });
  r.emplace_back([](gui::Context& c) { return gap(c, 5); });
  r.emplace_back([&u](gui::Context& c) {
    return u.fsFoldBtn.layout(c, [](gui::Context& k) {
      return vyrkit::vyrViewerPanel(k, kButtonFill, 8, 8, [](gui::Context& i) {
        return uiicon::Draw(i, uiicon::iconCollapse, kButtonText, 15);
      });
    });
  });
  r.emplace_back([](gui::Context& c) { return gap(c, 5); });
  r.emplace_back([&u](gui::Context& c) { return toggleButton(u, u.zoomOutBtn, "\u2212", false, c); });
  r.emplace_back([](gui::Context& c) { return gap(c, 3); });
  r.emplace_back([&u](gui::Context& c) { return toggleButton(u, u.zoomInBtn, "+", false, c); });
  r.emplace_back([](gui::Context& c) { return gap(c, 7); });
  r.emplace_back([&u](gui::Context& c) {
    const int pct = zoomPercent(u.zoomFit, u.lastFitScale, u.zoomScale);
    return draw::hostText(u, fmt::format("{}%", pct), kPercent, 12)(c);
  });
  r.emplace_back([](gui::Context& c) { return gap(c, 7); });
  r.emplace_back([&u](gui::Context& c) { return toggleButton(u, u.fitBtn, "Fit", u.zoomFit, c); });
  r.emplace_back([](gui::Context& c) { return gap(c, 3); });
  r.emplace_back(
      [&u](gui::Context& c) { return toggleButton(u, u.oneBtn, "1:1", !u.zoomFit && u.zoomScale == 1, c); });
  if (f.monitorCount >= 2) {
    r.emplace_back([](gui::Context& c) { return gap(c, 10); });
    for (std::size_t i = 0; i < u.monBtns.size() && i < std::size_t(f.monitorCount); ++i) {
      r.emplace_back([&u, &f, i](gui::Context& c) {
        return toggleButton(u, u.monBtns[i], fmt::format("{}", i + 1), f.monitorIndex == int(i), c);
      });
      r.emplace_back([](gui::Context& c) { return gap(c, 3); });
    }
    r.emplace_back([&u, &f](gui::Context& c) { return toggleButton(u, u.monAllBtn, "All", f.monitorIndex == -1, c); });
  }
  return r;
}

std::vector<draw::seq::item> sessionRow(ui& u, App& app, const frameSnap& f) {
  std::vector<draw::seq::item> r;
  auto then = [&r] { r.emplace_back([](gui::Context& c) { return gap(c, 5); }); };
  const int unread = u.fsChatOpen ? 0 : f.chatUnread;
  r.emplace_back([&u, unread](gui::Context& c) {
    if (unread > 0) return actionButton(u, u.fsChatBtn, fmt::format("{} ({})", uitext::T("Chat"), unread), kHighlight, c);
    return actionButton(u, u.fsChatBtn, "Chat", kButtonText, c);
  });
  then();
  if (!u.hostNoFiles) {
    const bool mounted = !app.driveMount().empty();
    r.emplace_back([&u, mounted](gui::Context& c) {
      if (mounted) return actionButton(u, u.unmountBtn, "Unmount", kHighlight, c);
      return actionButton(u, u.mountBtn, "Mount drive", kButtonText, c);
    });
  }
  then();
  // Keys act on the machine: unavailable while this viewer only watches.
  const bool input = f.control;
  r.emplace_back([&u, input](gui::Context& c) {
    return input ? actionButton(u, u.fsWinBtn, "Win", kButtonText, c) : unavailableButton(u, "Win", c);
  });
  then();
  r.emplace_back([&u, input](gui::Context& c) {
    return input ? actionButton(u, u.fsCadBtn, "Ctrl+Alt+Del", kButtonText, c)
                 : unavailableButton(u, "Ctrl+Alt+Del", c);
  });
  then();
  if (!u.hostNoAudio)
    r.emplace_back([&u](gui::Context& c) {
      const gui::Color ink = u.audioOn ? kHighlight : kButtonText;
      return actionButton(u, u.fsAudioBtn, audioBtnLabel(u.audioOn, u.noSoundOutput), ink, c);
    });
  then();
  r.emplace_back([&u](gui::Context& c) { return actionButton(u, u.fsExitBtn, "Exit FS", kButtonText, c); });
  then();
  r.emplace_back([&u](gui::Context& c) { return actionButton(u, u.fsDiscBtn, "Disconnect", kDisconnect, c); });
  return r;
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
  const int one = draw::widthOf(
      [&](gui::Context& c) {
        auto v = viewRow(u, f);
        v.emplace_back([](gui::Context& k) { return gap(k, 12); });
        for (auto& it : sessionRow(u, app, f)) v.push_back(std::move(it));
        return rowOf(v, c);
      },
      ctx);
  return one <= ctx.constraints.max.w - ctx.dp(12);
}

int fsToolbarTwoRowWidth(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  auto session = sessionRow(u, app, f);
  auto view = viewRow(u, f);
  const int top = draw::widthOf([&](gui::Context& c) { return rowOf(session, c); }, ctx);
  const int bottom = draw::widthOf([&](gui::Context& c) { return rowOf(view, c); }, ctx);
  return std::max(top, bottom) + ctx.dp(12);
}

gui::Dimensions fsToolbox(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  gui::Context loose = ctx.with({{0, 0}, ctx.constraints.max});
  const bool one = fsToolbarOneRow(u, app, f, loose);
  return panelled(loose, [&](gui::Context& c) {
    if (one) {
      auto v = viewRow(u, f);
      v.emplace_back([](gui::Context& k) { return gap(k, 12); });
      for (auto& it : sessionRow(u, app, f)) v.push_back(std::move(it));
      return rowOf(v, c);
    }
    // Two rows, the shorter one hugging the side of the screen the toolbar
    // is nearer to.
    auto top = sessionRow(u, app, f);
    auto bottom = viewRow(u, f);
    const gui::Alignment side = u.fsBarOnLeft ? gui::Alignment::Start : gui::Alignment::End;
    gui::Flex col{gui::Axis::Vertical, gui::Spacing::SpaceEnd, side};
    return col.layout(c, {gui::Rigid([&](gui::Context& k) { return rowOf(top, k); }),
                          gui::Rigid([](gui::Context& k) { return gui::Spacer(k, 0, 5); }),
                          gui::Rigid([&](gui::Context& k) { return rowOf(bottom, k); })});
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
