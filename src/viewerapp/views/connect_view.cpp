// The cards of a tab without a live session, in their first form: the
// connect form (target, masked key with its reveal button, save the key,
// test the path, connect), the connecting card (stage, progress, the three
// steps, Cancel) and the PIN card of a host that asks for one.
#include "base/strings.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/sessionpage.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/connecting_steps.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

// Only lays the form out: fields and buttons live in u, and no click is read here. The widgets
// added to col are drawn when column runs at the end, with the context given there.
gui::Dimensions connectForm(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  // A range test, so it depends on the order of the connState enumerators: whatever lies from
  // stDeclined to stEnded shows the error card.
  const bool failed = f.state >= stDeclined && f.state <= stEnded;
  return draw::card(ctx, 480, [&](gui::Context& c) {
    draw::seq col;
    col.add(draw::text(u, "Connect to a computer", vp.text, 16, gui::weight::Bold))
        .add(draw::text(u, "Type its ten-digit ID or its address, and the end-to-end key it uses.", vp.muted, 11));
    if (failed) {
      const std::string err = f.errMsg.empty() ? std::string(String(f.state)) : f.errMsg;
      // err is captured by value because it goes out of scope with this block, before column draws
      // the card.
      col.add([&u, err](gui::Context& k) { return vyrErrorCard(u, err, k); });
    }
    col.add([&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.hostEd, "Computer ID or address", k); })
        .add([&](gui::Context& k) {
          return vyrkit::vyrEditorWith(u.th, u.e2eKeyEd, "End-to-end key",
                                       [&](gui::Context& e) { return vyrkit::vyrSquareIcon(u.eyeBtn, vyrkit::eyeKind(u.keyReveal), u.keyReveal, e); },
                                       k);
        })
        .add([&](gui::Context& k) {
          draw::seq row;
          row.add([&](gui::Context& b) { return draw::button(u, u.e2eKeySaveBtn, "Save key", b); })
              .add([&](gui::Context& b) { return draw::button(u, u.testBtn, "Test connection", b); })
              .add([](gui::Context& b) { return gui::Dimensions{{b.constraints.min.w, 0}, 0}; })
              .add([&](gui::Context& b) { return draw::button(u, u.connectBtn, "Connect", b, vyrkit::ButtonPrimary); });
          // The empty third child takes just the minimum width handed to it and no height; the 2
          // matches its position counted from zero. Adding a button before it means adjusting that
          // number.
          return row.row(k, 8, 2);
        });
    return col.column(c, 10);
  });
}

gui::Dimensions connectingCard(ui& u, App& app, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  vyrkit::connectingInfo info;
  {
    // Copies the connection fields in one go, so the steps are worked out from a single consistent
    // state. The lock ends with this block, before any drawing, and the lambdas below use only the
    // copies and the frame's snapshot.
    std::lock_guard lk(app.mu);
    info.connPhase = app.connPhase;
    info.state = app.state;
    info.host = app.host;
    info.viaRelay = app.viaRelay;
    info.p2p = app.p2p;
  }
  const auto steps = vyrkit::connectingStepsFor(info);
  return draw::card(ctx, 480, [&](gui::Context& c) {
    draw::seq col;
    // The name falls back to the host that was dialled as long as the remote name is empty.
    col.add(draw::hostText(u, f.remoteName.empty() ? f.host : f.remoteName, vp.text, 15, gui::weight::Bold, 1))
        .add(draw::text(u, steps.status, vp.muted, 11))
        .add([&](gui::Context& k) { return vyrkit::vyrWorking(vp.accent, k); })
        .add(vyrkit::vyrConnectingSteps(u.th, steps.steps))
        .add([&](gui::Context& k) { return draw::button(u, u.disconnectBtn, "Cancel", k, vyrkit::ButtonSoftDanger); });
    return col.column(c, 12);
  });
}

gui::Dimensions pinCard(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  // Caps the card at 420 dp and drops the minimum size, so the card may be smaller than its
  // surroundings demand: at a scale of 1, 600 px of room gives at most 420, and 300 px stays 300.
  gui::Context cc = ctx.with({{0, 0}, {std::min(ctx.constraints.max.w, ctx.dp(420)), ctx.constraints.max.h}});
  return vyrkit::vyrCard(
      [&](gui::Context& c) {
        draw::seq col;
        col.add(draw::text(u, "This computer asks for a PIN", vp.text, 15, gui::weight::Bold))
            .add(draw::text(u, "Type the PIN that unlocks unattended access to it.", vp.muted, 11))
            .add([&](gui::Context& k) { return vyrkit::vyrEditor(u.th, u.pinEd, "PIN", k); });
        // Stands between the field and the button, and takes no place when there is no error. The
        // message is not one of the fixed texts here, so it passes through displaySafe before it
        // is drawn.
        if (!f.pinErr.empty()) col.add(draw::text(u, base::displaySafe(f.pinErr), vp.danger, 11, gui::weight::Medium));
        col.add([&](gui::Context& k) { return draw::button(u, u.pinBtn, "Send PIN", k, vyrkit::ButtonPrimary); });
        return col.column(c, 10);
      },
      18, cc);
}

}  // namespace viewerapp
