// The dialogs of a session tab in their first form: the one pending dialog
// chosen by priority, drawn over a dimming scrim as a centred card with a
// heading, its lines, its own widgets and a row of buttons. The clicks of
// its buttons are handled by the frame's steps.
#include <fmt/format.h>

#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

// Each frame turns the pending state in ui into at most one dialog. The tests run in priority
// order: with both showLog and pendDel set the log is chosen, and the delete question comes up
// once showLog is cleared. drawDialog then builds that kind's title, lines, widgets and buttons,
// body stacks them in a column, and modal measures the card before placing it. drawDialog
// dereferences the pending object of the kind it is given, so the kind must be chosen from the
// same, unchanged state. Nothing here acts on a click: the buttons only lay out Clickables that
// the caller reads elsewhere.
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
  if (u.pendHandover) return dialogKind::handover;
  if (resumePrompt) return dialogKind::resume;
  return dialogKind::none;
}

namespace {

// One button of the bottom row. The Clickable is borrowed, not owned; the dialogs here point at
// members of ui, so it outlives the frame's drawing.
struct btnSpec {
  gui::Clickable* c;
  std::string label;
  vyrkit::vyrButtonStyle style = vyrkit::ButtonPlain;
};

// The scrim over the whole area, and the card centred on it.
gui::Dimensions modal(ui& u, gui::Context& ctx, gui::Widget content) {
  const gui::Size area = ctx.constraints.max;
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(area)), gui::Color{0, 0, 0, 170});
  u.modalScrim.cursor.reset();
  // Laid out before the card, so the card's own pointer area, added later, lies above it.
  u.modalScrim.layout(ctx, [&](gui::Context&) { return gui::Dimensions{area, 0}; });
  // Keeps 32 dp free across the width and stops at 460 dp. At one pixel per dp an area of 400
  // gives 368 and one of 1000 gives 460; an area of 20 gives 0 instead of a negative width.
  const int w = std::max(0, std::min(area.w - ctx.dp(32), ctx.dp(460)));
  gui::CallOp call;
  gui::Dimensions d;
  {
    // The card is recorded first because centring needs its height, which is known only after
    // layout. Its width is fixed to w, while its height may range up to the area's.
    gui::Macro m = gui::Macro::record(ctx.ops);
    gui::Context cc = ctx.with({{w, 0}, {w, area.h}});
    d = vyrkit::panel(content, cc);
    call = m.stop();
  }
  // A card taller than the area starts at 0, so its heading stays in view. The offset holds until
  // the function returns and so covers both the pointer area and the replayed card.
  gui::ScopedOffset off(ctx.ops, {(area.w - d.size.w) / 2, std::max(0, (area.h - d.size.h) / 2)});
  // The card takes the presses that land on it, so none reaches the scrim.
  gui::pointerArea(ctx.ops, gui::RectF(gui::Rect::fromSize(d.size)), u.modalCardTag.get(),
                   gui::kAllPointerKinds);
  // Replayed after the card's pointer area, so the buttons and editors lie above it and still get
  // their presses.
  call.add(ctx.ops);
  return {area, 0};
}

// Stacks heading, lines, widgets and button row in that order, 10 dp apart. The layout finishes
// before the return, which is why the pieces may hold references to the parameters.
gui::Dimensions body(ui& u, gui::Context& ctx, std::string title, std::vector<std::string> lines,
                     const std::vector<draw::seq::item>& widgets, const std::vector<btnSpec>& buttons) {
  const auto& vp = theme::viewerPalette();
  draw::seq col;
  col.add(draw::text(u, std::move(title), vp.text, 15, 650));
  for (auto& l : lines) col.add(draw::text(u, std::move(l), vp.muted, 11));
  for (const auto& w : widgets) col.add(w);
  col.add([&](gui::Context& c) {
    draw::seq row;
    row.add([](gui::Context& k) { return gui::Dimensions{{k.constraints.min.w, 0}, 0}; });
    // The reference b names the element in the caller's vector, so it is still valid when the row
    // is laid out after the loop.
    for (const auto& b : buttons)
      row.add([&u, &b](gui::Context& k) { return draw::button(u, *b.c, b.label, k, b.style); });
    return row.wrap(c, 8);
  });
  return col.column(ctx, 10);
}

// Only exactly 1 takes the singular: 1 gives "1 item", 0 gives "0 items".
std::string countText(std::size_t n, const char* one, const char* many) {
  return n == 1 ? fmt::format("1 {}", one) : fmt::format("{} {}", n, many);
}

}  // namespace

gui::Dimensions drawDialog(ui& u, App& app, const frameSnap& f, dialogKind which, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  using bs = btnSpec;
  auto eye = [&](gui::Context& e) {
    return vyrkit::vyrSquareIcon(u.eyeBtn, vyrkit::eyeKind(u.keyReveal), u.keyReveal, e);
  };
  return modal(u, ctx, [&](gui::Context& c) -> gui::Dimensions {
    switch (which) {
      case dialogKind::info:
        // Title and lines are copied, not moved, because the pending information is drawn again in
        // the next frame.
        return body(u, c, u.pendInfo->title, u.pendInfo->lines, {},
                    u.pendInfo->update ? std::vector<bs>{{&u.infoClose, "Close"}, {&u.infoAction, "Update the host now", vyrkit::ButtonPrimary}}
                                       : std::vector<bs>{{&u.infoClose, "Close"}});
      case dialogKind::log: {
        // Taken once per frame, so the row count and the row lookups below use the same lines.
        auto lines = app.logSnapshot();
        // A one-time request: clearing the flag lets the user scroll away from the end afterwards.
        // The jump comes before the list is laid out, so this frame already shows it.
        if (u.logJumpToEnd) {
          u.logList.jumpToEnd();
          u.logJumpToEnd = false;
        }
        return body(u, c, "Session log", {},
                    {[&](gui::Context& k) {
                      // Caps the list at 300 dp, or at the height available if that is less.
                      gui::Context box = k.with({{k.constraints.min.w, 0}, {k.constraints.max.w, std::min(k.constraints.max.h, k.dp(300))}});
                      if (lines.empty()) return draw::text(u, "Nothing logged yet.", vp.muted, 10)(box);
                      return vyrkit::vyrList(u.th, u.logList, int(lines.size()), [&](gui::Context& r, int i) {
                        return draw::hostText(u, lines[std::size_t(i)], vp.text, 10)(r);
                      }, box);
                    }},
                    {{&u.logCopyBtn, "Copy"}, {&u.logCloseBtn, "Close"}});
      }
      case dialogKind::diag: {
        // The texts are formatted under app.mu and the lock is released before body runs, so
        // drawing doesn't hold it.
        std::vector<std::string> lines;
        {
          std::lock_guard lk(app.mu);
          for (const auto& l : app.connTest.diag) lines.push_back(fmt::format("{} {} — {}", l.OK ? "✓" : "×", l.Label, l.Detail));
          // Shown only while the test runs without a result; the first result replaces it.
          if (app.connTest.diag.empty() && app.connTest.diagRunning) lines.push_back("starting…");
          if (!app.connTest.diagVerdict.empty()) lines.push_back(app.connTest.diagVerdict);
        }
        return body(u, c, "Connection test", std::move(lines), {},
                    {{&u.diagRerunBtn, "Run again"}, {&u.diagCloseBtn, "Close"}});
      }
      case dialogKind::move:
        return body(u, c, "Move",
                    {fmt::format("Move {} to {}?", countText(std::size_t(u.pendMv->n), "item", "items"),
                                 u.pendMv->destRemote ? "the remote computer" : "this computer")},
                    {}, {{&u.mvNoBtn, "Cancel"}, {&u.mvGoBtn, "Move", vyrkit::ButtonPrimary}});
      case dialogKind::del: {
        std::vector<draw::seq::item> names;
        // Lists at most eight names, while the question counts them all: of 20 items, 8 are named
        // and the text says 20. The names are passed as widgets because body draws its lines with
        // plain draw::text, not draw::hostText.
        for (std::size_t i = 0; i < u.pendDel->items.size() && i < 8; ++i)
          names.push_back(draw::hostText(u, u.pendDel->items[i].Name, vp.text, 11, 0, 1));
        return body(u, c, "Delete",
                    {fmt::format("Delete {} {}?", countText(u.pendDel->items.size(), "item", "items"),
                                 u.pendDel->remote ? "on the remote computer" : "on this computer")},
                    names, {{&u.delCancelBtn, "Cancel"}, {&u.delConfirmBtn, "Delete", vyrkit::ButtonDanger}});
      }
      case dialogKind::over:
        return body(u, c, "Some items already exist",
                    {fmt::format("{} already exist at the destination.",
                                 countText(u.pendOver->conflicts.size(), "item", "items"))},
                    {},
                    {{&u.overCancelBtn, "Cancel"},
                     {&u.overSkipBtn, "Skip existing"},
                     {&u.overRenBtn, "Keep both"},
                     {&u.overOverBtn, "Overwrite", vyrkit::ButtonDanger}});
      case dialogKind::text:
        // A rename and a new folder share one editor and one pair of buttons; the kind changes
        // only the title.
        return body(u, c, u.pendText->kind == inputRename ? "Rename" : "New folder", {},
                    {[&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.textEd, "Name", k); }},
                    {{&u.textCancelBtn, "Cancel"}, {&u.textOkBtn, "OK", vyrkit::ButtonPrimary}});
      case dialogKind::restart:
        return body(u, c, "Restart the remote computer?",
                    {"The session ends and reconnects once the machine is back."}, {},
                    {{&u.restartCancelBtn, "Cancel"}, {&u.restartOkBtn, "Restart", vyrkit::ButtonDanger}});
      case dialogKind::disconnect:
        return body(u, c, "Disconnect?", {"The session with the remote computer ends."}, {},
                    {{&u.discCancelBtn, "Stay"}, {&u.discOkBtn, "Disconnect", vyrkit::ButtonDanger}});
      case dialogKind::nick:
        return body(u, c, "Nickname", {"A name of your own for this computer, kept on this device."},
                    {[&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.nickEd, "Nickname", k); }},
                    {{&u.nickRemoveBtn, "Remove nickname"}, {&u.nickCloseBtn, "Close"}, {&u.nickSaveBtn, "Save", vyrkit::ButtonPrimary}});
      case dialogKind::key:
        // Without a fingerprint the line is passed as an empty string, not left out.
        return body(u, c, "End-to-end key",
                    {f.fingerprint.empty() ? std::string() : fmt::format("Key fingerprint {}", f.fingerprint)},
                    {[&](gui::Context& k) { return vyrkit::vyrEditorWith(u.th, u.e2eKeyEd, "End-to-end key", eye, k); }},
                    {{&u.keyCloseBtn, "Close"}, {&u.e2eKeySaveBtn, "Save key", vyrkit::ButtonPrimary}});
      case dialogKind::handover: {
        std::vector<draw::seq::item> items;
        // The marks add up: a viewer who is this one and holds control reads "Name (you) · in
        // control".
        for (const auto& v : app.hand.Viewers())
          items.push_back(draw::hostText(u, fmt::format("{}{}{}", v.Name, v.Self ? " (you)" : "", v.Control ? " · in control" : ""),
                                         vp.text, 11, 0, 1));
        // Read once, so the request line and the set of buttons agree within a frame.
        const auto ask = app.hand.Ask();
        if (ask) items.push_back(draw::hostText(u, fmt::format("{} asks for control: {}", ask->Name, ask->Why), vp.warn, 11));
        items.push_back([&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.hoMsgEd, "Message or reason", k); });
        std::vector<bs> buttons;
        // A waiting request swaps the whole row for its three answers; Close, Send and Ask for
        // control return once there is none.
        if (ask) {
          buttons = {{&u.hoRefuseBtn, "Keep control"}, {&u.hoWatchBtn, "Let them, and watch"}, {&u.hoLeaveBtn, "Let them, and leave"}};
        } else {
          buttons = {{&u.handoverCloseBtn, "Close"}, {&u.hoSendBtn, "Send"}, {&u.hoAskBtn, "Ask for control", vyrkit::ButtonPrimary}};
        }
        return body(u, c, "Who is on this machine", {}, items, buttons);
      }
      case dialogKind::resume:
        return body(u, c, "Interrupted transfers", {"Transfers of an earlier session can continue where they stopped."}, {},
                    {{&u.resumeDiscardBtn, "Discard"}, {&u.resumeBtn, "Resume", vyrkit::ButtonPrimary}});
      // The scrim is drawn before this switch runs, so this kind still dims the area, with an
      // empty card.
      case dialogKind::none: break;
    }
    return {};
  });
}

}  // namespace viewerapp
