// What every dialog of a session tab shares: the choice of the one dialog
// drawn, the click on the scrim, the scrim and the card, the heading, the
// buttons and the column of a dialog's content.
#include <algorithm>

#include <fmt/format.h>

#include "gui/input.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uikit/button.hpp"
#include "uikit/wrap.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/views/dialogs/dialogs.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/shared_draw.hpp"

namespace viewerapp {

dialogKind chooseDialog(const ui& u, bool resumePrompt) {
  if (u.pendInfo) return dialogKind::info;
  if (u.showLog) return dialogKind::log;
  if (u.showDiag) return dialogKind::diag;
  if (u.pendMv) return dialogKind::move;
  if (u.pendDel) return dialogKind::del;
  if (u.pendOver) return dialogKind::over;
  if (u.pendText) return dialogKind::text;
  if (u.pendRestart) return dialogKind::restart;
  if (u.pendDisconnect) return dialogKind::disconnect;
  if (u.pendNick) return dialogKind::nick;
  if (u.pendKey) return dialogKind::key;
  // Never over the PIN card: it waits until the session is unlocked.
  if (u.pendHandover && !u.pinPending) return dialogKind::handover;
  if (resumePrompt) return dialogKind::resume;
  return dialogKind::none;
}

void scrimClick(ui& u, bool askWaiting) {
  if (u.pendInfo) {
    u.pendInfo.reset();
  } else if (u.pendKey) {
    u.pendKey = false;
  } else if (u.pendHandover) {
    // Closed, not answered: the waiting request stays for the pill.
    u.pendHandover = false;
    if (askWaiting) u.hoClosedOverAsk = true;
  } else if (!u.pendOver) {
    u.pendDel.reset();
    u.pendMv.reset();
    u.pendText.reset();
    u.pendRestart = false;
    u.showLog = false;
  }
}

bool opensByItself(const ui& u, dialogKind k) {
  return k == dialogKind::over || k == dialogKind::resume || (k == dialogKind::handover && u.hoByItself);
}

void guardSelfOpened(ui& u, App& app, dialogKind which, gui::Context& ctx) {
  const void* over = which == dialogKind::over ? u.pendOver.get() : nullptr;
  const std::optional<controlAsk> ask = which == dialogKind::handover ? app.hand.Ask() : std::nullopt;
  const bool appeared = static_cast<int>(which) != u.dialogShown;
  // A request replaced in the open handover dialog holds back only the
  // presses on its answers (page/clicks.cpp), for a moment from when it
  // came into view: a host that changes its request again and again keeps
  // only answers to requests nobody could read from being given, never the
  // tab's other presses.
  if (ask != u.dialogShownAsk) u.hoAskShownSince = ctx.now;
  const bool refilled = !appeared && over && over != u.dialogShownOver;
  if (which != dialogKind::none && ((appeared && opensByItself(u, which)) || refilled))
    u.dialogGuardUntil = ctx.now + kSelfOpenGuard;
  else if (appeared)
    u.dialogGuardUntil = {};  // a dialog the user opened, or none: nothing is held back
  u.dialogShown = static_cast<int>(which);
  u.dialogShownOver = over;
  u.dialogShownAsk = ask;
  if (which == dialogKind::none || ctx.now >= u.dialogGuardUntil) return;
  // Above the dialog and everything under it: the presses of this moment
  // reach no control, the scrim included, and are dropped.
  const void* tag = u.dialogGuardTag.get();
  gui::pointerArea(ctx.ops, gui::RectF(gui::Rect::fromSize(ctx.constraints.max)), tag, gui::kAllPointerKinds);
  (void)ctx.pointerEvents(tag, gui::kAllPointerKinds);
  ctx.invalidateAt(u.dialogGuardUntil);
}

int modalCardWidth(int areaW, const gui::Metric& m) { return vyrkit::modalCardWidth(areaW, m); }

namespace dlg {

vyrkit::LabelWidget hdr(const ui& u, std::string text) {
  return vyrkit::vyrLabel(u.th, std::move(text), theme::viewerPalette().text, 650, 15);
}

gui::Dimensions modalBtn(ui& u, std::string_view label, gui::Clickable& c, role r, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  uikit::ButtonColors colours{};
  switch (r) {
    case role::neutral: colours.Fill = vp.chip, colours.Text = vp.text; break;
    case role::primary: colours.Fill = vp.accent, colours.Text = gui::Color{255, 255, 255, 255}; break;
    case role::destructive: colours.Fill = vp.danger, colours.Text = gui::Color{255, 255, 255, 255}; break;
  }
  uikit::Button b;
  b.Variant = 0;
  b.Label = uitext::T(label);
  b.Theme = &u.th;
  b.Click = &c;
  return b.Layout(ctx, colours);
}

column& column::add(item w) {
  pieces_.push_back({std::move(w), -1, nullptr});
  return *this;
}

column& column::gap(float dp) {
  return add([dp](gui::Context& c) { return gui::Dimensions{{0, c.dp(dp)}, 0}; });
}

column& column::scroll(float capDp, std::function<int(gui::Context&, int)> natural, item w) {
  pieces_.push_back({std::move(w), std::max(0.0f, capDp), std::move(natural)});
  return *this;
}

column& column::buttons(ui& u, std::vector<btn> left, std::vector<btn> right, item leftNote) {
  return add([&u, left = std::move(left), right = std::move(right), note = std::move(leftNote)](gui::Context& c) {
    std::vector<item> lefts, rights;
    if (note) lefts.push_back(note);
    for (const btn& b : left) lefts.emplace_back([&u, &b](gui::Context& k) { return modalBtn(u, b.label, *b.c, b.r, k); });
    for (const btn& b : right) rights.emplace_back([&u, &b](gui::Context& k) { return modalBtn(u, b.label, *b.c, b.r, k); });
    const int gap = c.dp(8);
    int natural = 0, count = 0;
    for (auto* side : {&lefts, &rights})
      for (auto& w : *side) {
        gui::Context mc = c.with({{0, 0}, c.constraints.max});
        natural += gui::measure(mc, w).size.w;
        ++count;
      }
    natural += gap * std::max(0, count - 1);
    if (natural > c.constraints.max.w) {
      // Too narrow for one row: the same controls, wrapped.
      std::vector<item> keep;
      for (auto* side : {&lefts, &rights})
        for (auto& w : *side)
          keep.emplace_back([&w, gap](gui::Context& k) {
            gui::Dimensions d = w(k);
            return gui::Dimensions{{d.size.w + gap, d.size.h}, d.baseline};
          });
      std::vector<gui::Widget> refs(keep.begin(), keep.end());
      return uikit::Wrap(c, gap, refs);
    }
    std::vector<gui::FlexChild> kids;
    std::vector<item> keep;
    keep.reserve(2 * count + 1);
    auto put = [&](std::vector<item>& side) {
      for (std::size_t i = 0; i < side.size(); ++i) {
        if (i > 0) {
          keep.emplace_back([gap](gui::Context&) { return gui::Dimensions{{gap, 0}, 0}; });
          kids.push_back(gui::Rigid(keep.back()));
        }
        kids.push_back(gui::Rigid(side[i]));
      }
    };
    put(lefts);
    keep.emplace_back([](gui::Context& k) { return gui::Dimensions{{k.constraints.max.w, 0}, 0}; });
    kids.push_back(gui::Flexed(1, keep.back()));
    put(rights);
    gui::Context rc = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    return gui::Flex{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle}.layout(rc, kids);
  });
}

gui::Dimensions column::layout(gui::Context& ctx) const {
  const int maxW = ctx.constraints.max.w, maxH = ctx.constraints.max.h;
  struct placed {
    gui::CallOp call;
    gui::Dimensions d;
  };
  std::vector<placed> out(pieces_.size());
  // The fixed pieces first, each within the height still free; what they
  // leave goes to the scrolling parts in order, each up to its cap.
  int used = 0, scrolls = 0;
  for (std::size_t i = 0; i < pieces_.size(); ++i) {
    if (pieces_[i].capDp >= 0) {
      ++scrolls;
      continue;
    }
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Context pc = ctx.with({{0, 0}, {maxW, std::max(0, maxH - used)}});
    out[i].d = pieces_[i].w(pc);
    out[i].call = m.stop();
    used += out[i].d.size.h;
  }
  int free = std::max(0, maxH - used);
  for (std::size_t i = 0; i < pieces_.size() && scrolls > 0; ++i) {
    if (pieces_[i].capDp < 0) continue;
    const int share = free / scrolls--;
    const int cap = std::min(ctx.dp(pieces_[i].capDp), share);
    gui::Context probe = ctx.with({{0, 0}, {maxW, cap}});
    const int h = std::clamp(pieces_[i].natural ? pieces_[i].natural(probe, cap) : cap, 0, cap);
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Context pc = ctx.with({{maxW, h}, {maxW, h}});
    out[i].d = pieces_[i].w(pc);
    out[i].d.size.h = h;
    out[i].call = m.stop();
    free -= h;
  }
  int y = 0, w = 0;
  for (auto& p : out) {
    gui::ScopedOffset off(ctx.ops, {0, y});
    p.call.add(ctx.ops);
    y += p.d.size.h;
    w = std::max(w, p.d.size.w);
  }
  return {ctx.constraints.constrain({w, y}), 0};
}

int listHeight(gui::Context& ctx, int n, const std::function<gui::Dimensions(gui::Context&, int)>& row, int capPx) {
  int h = 0;
  gui::Context mc = ctx.with({{0, 0}, {ctx.constraints.max.w, capPx}});
  for (int i = 0; i < n && h < capPx; ++i)
    h += gui::measure(mc, [&](gui::Context& c) { return row(c, i); }).size.h;
  return std::min(h, capPx);
}

gui::Dimensions modal(ui& u, gui::Widget content, gui::Context& ctx) {
  return vyrkit::modalOver(u.modalScrim, u.modalCardTag.get(), content, ctx);
}

}  // namespace dlg

gui::Dimensions drawDialog(ui& u, App& app, const frameSnap& f, dialogKind which, gui::Context& ctx) {
  (void)f;
  switch (which) {
    case dialogKind::info: return sideInfoModal(u, app, ctx);
    case dialogKind::log: return logModal(u, app, ctx);
    case dialogKind::diag: return diagModal(u, app, ctx);
    case dialogKind::move: return moveModal(u, ctx);
    case dialogKind::del: return deleteModal(u, ctx);
    case dialogKind::over: return overwriteModal(u, ctx);
    case dialogKind::text: return textInputModal(u, ctx);
    case dialogKind::restart: return restartModal(u, ctx);
    case dialogKind::disconnect: return disconnectModal(u, ctx);
    case dialogKind::nick: return nickModal(u, app, ctx);
    case dialogKind::key: return keyModal(u, ctx);
    case dialogKind::handover: return handoverModal(u, app, ctx);
    case dialogKind::resume: return resumeModal(u, app, ctx);
    case dialogKind::none: break;
  }
  return {};
}

}  // namespace viewerapp
