// The Settings page: the host component's security settings on this
// computer (the unattended-access PIN and the end-to-end key), the viewers
// connected to it with Disconnect and Block, and its start-up, menu and
// service entries. A pure view of the frame's copy; every press is carried
// out by the Home's dispatch at the start of the next frame.
#include <algorithm>

#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "desk/home/home_text.hpp"
#include "desk/home/page_kit.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/rows.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "vyrkit/marks.hpp"

namespace viewerapp {

using namespace homekit;

namespace {

// Lays out the Settings page from the frame's copy: a heading, then cards for the credentials, the
// connected viewers and the Host's start-up, menu and service entries. Each card collects its
// parts in a sequence and lays that out before it returns, which matters because the parts are
// closures that refer to the card's locals. Buttons and text fields belong to the Home and are
// only drawn here. Each card also carries the outcome lines of the writes its own buttons send,
// and these take no room while there is nothing to say.
const gui::Color kWhite = gui::Color::rgb(0xFFFFFF);
// At most this many connected viewers are listed.
constexpr std::size_t kShownViewers = 20;

// The frame shared by the three cards. The minimum width is raised to the maximum so that they are
// equally wide whatever they hold.
gui::Dimensions panel(gui::Context& ctx, gui::Widget body) {
  const auto& p = theme::homePalette();
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 18, fc, body);
}

// Two blocks side by side in equal columns 8 dp apart where two fit, else
// one above the other stackGap apart.
gui::Dimensions pairOrStack(gui::Context& ctx, gui::Widget a, gui::Widget b, float stackGap) {
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  // The gap is rigid and both blocks flex with equal weight, so 408 dp gives each (408 - 8) / 2 =
  // 200 dp. Start alignment keeps their tops level when one block is taller, for instance when
  // only one shows an outcome line.
  if (uikit::Pair(fc)) {
    gui::Flex f{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Start};
    auto ga = gapW(8);
    return f.layout(fc, {gui::Flexed(1, a), gui::Rigid(ga), gui::Flexed(1, b)});
  }
  seq s;
  s.add(a);
  s.add(gapH(stackGap));
  s.add(b);
  return s.column(fc, 0);
}

// The save icon: ok while the field holds more than white space.
gui::Dimensions saveIcon(gui::Clickable& btn, const vyrkit::vyrInput& field, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  // This chooses the colour and nothing else. The button is laid out for an empty field as well,
  // and the PIN field relies on that: its hint offers a blank entry as the way to turn the PIN
  // off.
  const bool ready = !base::trimSpace(field.text()).empty();
  return gui::Inset{0, 0, 0, 6}.layout(ctx, [&](gui::Context& c) {
    return btn.layout(c, [&](gui::Context& k) {
      return uiicon::Draw(k, uiicon::iconFloppy, ready ? theme::viewerPalette().ok : p.homeMuted, 16);
    });
  });
}

// Draws either credential; pinBlock selects title, state line, field, trailing buttons and outcome
// place together. A change to one of these choices has to keep matching the others, or a save icon
// would stand beside the wrong field.
gui::Dimensions credentialBlock(vyrHome& h, bool pinBlock, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  seq s;
  std::string_view title, hint;
  std::string state;  // in the current language
  gui::Color stateInk = p.homeMuted;
  if (pinBlock) {
    title = "Unattended access PIN";
    // The state is translated here and its label drawn verbatim, so the finished text is not
    // looked up a second time.
    state = uitext::T(fs.host.PinSet ? "A PIN is configured." : "Off — local consent is required.");
    hint = "New PIN · blank turns it off";
  } else {
    title = "End-to-end encryption key";
    // The format is looked up, then filled with the built-in key.
    state = fs.e2eCustom ? std::string(uitext::T("Custom E2E key enabled."))
                         : uitext::FillTexts(uitext::T("Using default %s."), {builtinE2EKey()});
    // The default key gets the danger ink, since the state line itself prints that key. A PIN that
    // is off stays in the muted ink, as local consent is then required.
    if (!fs.e2eCustom) stateInk = vp.danger;
    hint = "New E2E key";
  }
  s.add(vyrkit::vyrLabel(h.th, title, p.homeText, gui::weight::Bold, 16));
  s.add(vyrkit::vyrLabel(h.th, std::string_view(state), stateInk, gui::weight::Normal, 10).verbatim());
  s.add(gapH(8));
  s.add([&](gui::Context& c) {
    auto trailing = [&](gui::Context& t) {
      // The PIN field has the save icon alone. The key field gets a row of two: Random, then save.
      if (pinBlock) return saveIcon(h.savePINBtn, h.pinEd, t);
      seq r;
      r.add([&](gui::Context& b) {
        return gui::Inset{0, 0, 0, 6}.layout(b, [&](gui::Context& k) {
          return h.genKeyBtn.layout(k, vyrkit::vyrLabelOne(h.th, "Random", p.homeAccent, gui::weight::Medium, 10));
        });
      });
      r.add([&](gui::Context& b) { return saveIcon(h.saveKeyBtn, h.hostKeyEd, b); });
      return r.row(t, 0);
    };
    // The field drawn here must be the one whose save icon trailing draws, which is why both
    // follow pinBlock.
    return vyrkit::vyrEditorWith(h.th, pinBlock ? h.pinEd : h.hostKeyEd, hint, trailing, c);
  });
  // The random key, shown in clear only while the field still holds it.
  if (!pinBlock && !h.genKey.empty() && h.hostKeyEd.text() == h.genKey) {
    s.add(gapH(6));
    // Only the fixed ending is looked up for translation. The key is joined in front of it
    // afterwards and the whole drawn verbatim, so the key never becomes part of a lookup.
    s.add(vyrkit::vyrLabel(h.th,
                           h.genKey + std::string(uitext::T(h.genKeyCopied ? " — copied to clipboard, press Save key"
                                                                          : " — press Save key")),
                           vp.ok, gui::weight::Medium, 10)
              .verbatim());
  }
  // What became of the last save of this field, under it.
  s.add([&h, pinBlock](gui::Context& c) { return actionLine(h, pinBlock ? outcomeAt::pin : outcomeAt::hostKey, 8, c); });
  // The closures added above hold references to hint and pinBlock, so the sequence has to be laid
  // out here, before those locals go.
  return fullColumn(s, ctx);
}

gui::Dimensions credentialsCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  return panel(ctx, [&](gui::Context& k) {
    seq s;
    // Without an online Host no field or save icon is drawn, so no new save can be started from
    // this card. Only the notice and the two outcome lines remain.
    if (!fs.online) {
      s.add(vyrkit::vyrLabel(h.th, "Start Share this device before changing Host security.", vp.danger,
                             gui::weight::SemiBold, 12));
      // A save that was on its way when the Host went says what became
      // of it.
      s.add([&](gui::Context& c) { return actionLine(h, outcomeAt::pin, 8, c); });
      // Both places are asked because either save may have been under way. A place with nothing to
      // report returns empty dimensions, its 8 dp gap included.
      s.add([&](gui::Context& c) { return actionLine(h, outcomeAt::hostKey, 8, c); });
      return fullColumn(s, k);
    }
    s.add(vyrkit::vyrLabel(h.th, "ACCESS CREDENTIALS", p.homeAccent, gui::weight::Bold, 9));
    s.add(gapH(8));
    s.add([&](gui::Context& c) {
      auto pin = [&](gui::Context& b) { return credentialBlock(h, true, b); };
      auto key = [&](gui::Context& b) { return credentialBlock(h, false, b); };
      return pairOrStack(c, pin, key, 14);
    });
    if (fs.host.PinFails > 0) {
      s.add(gapH(8));
      // The singular is one complete translated text. The plural puts the number before a
      // translated ending that begins with its own space: 3 gives "3 failed PIN attempts — someone
      // is trying to guess it". At 0 the line is left out.
      std::string line = fs.host.PinFails == 1
                                   ? std::string(uitext::T("1 failed PIN attempt"))
                                   : std::to_string(fs.host.PinFails) +
                                         std::string(uitext::T(" failed PIN attempts — someone is trying to guess it"));
      s.add(vyrkit::vyrLabel(h.th, std::move(line), vp.danger, gui::weight::Medium, 12).verbatim());
    }
    return fullColumn(s, k);
  });
}

// Lists the sessions in the order of the frame's copy without testing whether the Host is online.
gui::Dimensions viewersCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  return panel(ctx, [&](gui::Context& k) {
    seq s;
    s.add(vyrkit::vyrLabel(h.th, "CONNECTED VIEWERS", p.homeAccent, gui::weight::Bold, 9));
    s.add(gapH(8));
    if (fs.sessions.empty())
      s.add(vyrkit::vyrLabel(h.th, "No one is connected to this device.", p.homeMuted, gui::weight::Normal, 11));
    // With 23 sessions, 20 rows are drawn and the line below them counts the other 23 - 20 = 3.
    // With 20 or fewer that line is left out.
    const std::size_t shown = std::min(fs.sessions.size(), kShownViewers);
    for (std::size_t j = 0; j < shown; ++j) {
      // The index is captured by value: the closure runs in fullColumn, after the loop has ended,
      // when a reference to j would no longer be valid.
      s.add([&, j](gui::Context& c) {
        const vyrHostSession& ss = fs.sessions[j];
        // Who and Transport are texts from the host component, so each is made display-safe before
        // it is joined into the line.
        const std::string text = base::displaySafe(ss.Who) + " · " + base::displaySafe(ss.Transport) + " · " +
                                 vyrDuration(ss.Seconds);
        seq r;
        r.add([&](gui::Context& d) { return vyrkit::statusDotViewer(d, vp.ok, 7); });
        r.add(gapW(8));
        // The flexed label takes the width the dot and buttons leave and stays on one line, so a
        // long name cannot push Disconnect and Block out of the row.
        r.flex(1, vyrkit::vyrLabelOne(h.th, std::string_view(text), p.homeText, gui::weight::SemiBold, 11).verbatim());
        // Looked up by session ID, not by j, so the buttons stay with their session when the list
        // shifts. The call also marks them as seen: controls last drawn in frame 5 survive frame 6
        // and are dropped when frame() runs for frame 7. Sessions past the shown limit do not get
        // here, so their controls lapse the same way.
        viewerRowBtns& btns = h.viewerBtns.of(ss.ID);
        r.add([&](gui::Context& b) { return vyrHomeButton(h.th, btns.kick, "Disconnect", p.homeMuted, kWhite, b); });
        r.add(gapW(6));
        r.add([&](gui::Context& b) { return vyrHomeButton(h.th, btns.ban, "Block", vp.danger, kWhite, b); });
        gui::Context rc = c.with(c.constraints);
        rc.constraints.min.w = rc.constraints.max.w;
        return r.row(rc, 0);
      });
      s.add(gapH(7));
    }
    if (fs.sessions.size() > shown)
      s.add(vyrkit::vyrLabel(h.th,
                             uitext::FillCounts(uitext::T("… and %d more viewers, not shown here."),
                                                {std::int64_t(fs.sessions.size() - shown)}),
                             p.homeMuted, gui::weight::Medium, 11)
                .verbatim());
    // What became of the last disconnect or block (sent also while the Host
    // is away).
    s.add([&](gui::Context& c) { return actionLine(h, outcomeAt::viewers, 8, c); });
    return fullColumn(s, k);
  });
}

// One entry of the host component: kicker, title, detail and a button.
struct entryRow {
  // These are views, not copies. The rows below fill them with literals, which outlive the layout;
  // a text composed at run time would need an owner that lasts until the card has been laid out.
  std::string_view kicker, title, detail, button;
  // Null means there is nothing to press: entry() then draws the texts alone, and button and fill
  // are not used.
  gui::Clickable* btn = nullptr;
  gui::Color fill{};
};

gui::Dimensions entry(vyrHome& h, const entryRow& e, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  auto label = [&](gui::Context& c) {
    seq s;
    s.add(vyrkit::vyrLabel(h.th, e.kicker, p.homeAccent, gui::weight::Bold, 9));
    s.add(gapH(5));
    s.add(vyrkit::vyrLabel(h.th, e.title, p.homeText, gui::weight::Bold, 16));
    s.add(vyrkit::vyrLabel(h.th, e.detail, p.homeMuted, gui::weight::Normal, 10));
    return fullColumn(s, c);
  };
  // This test has to come before the button closure is used, because that closure dereferences
  // btn.
  if (!e.btn) return label(ctx);
  auto button = [&](gui::Context& c) { return vyrHomeButton(h.th, *e.btn, e.button, e.fill, kWhite, c); };
  return uikit::Row(ctx, label, {gui::Widget(button)});
}

// First collects one entry for each feature the Host reports as supported, then chooses the
// arrangement by how many there are. In all entries, the button that undoes something is in the
// danger colour and the one that sets it up in the accent.
gui::Dimensions hostComponentCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const vyrFrameSnap& fs = h.fs;
  std::vector<entryRow> rows;
  if (fs.autostart.Supported) {
    // Starts without a button. An installed service is tested first and wins: even if an autostart
    // entry is installed too, the row only says that start-up is covered and offers neither Enable
    // nor Disable. The other branches keep kicker and title and fill in the rest.
    entryRow r{"STARTUP", "Start VYR automatically", "", "", nullptr, {}};
    if (fs.service.Installed)
      r.detail = "Covered by the user service below.";
    else if (fs.autostart.Installed)
      r = {r.kicker, r.title, "Enabled — an autostart entry starts the Host when you sign in.", "Disable", &h.removeAutoBtn, vp.danger};
    else
      r = {r.kicker, r.title, "Add an autostart entry that starts the secure Host when you sign in.", "Enable", &h.installAutoBtn,
           p.homeAccent};
    rows.push_back(r);
  }
  if (fs.menu.Supported) {
    if (fs.menu.Installed)
      rows.push_back({"APPLICATION MENU", "Show VYR in the menu", "In the application menu, with this product's own mark.",
                      "Remove", &h.dropMenuBtn, vp.danger});
    else
      rows.push_back({"APPLICATION MENU", "Show VYR in the menu",
                      "Not in the application menu — the downloaded file has no icon of its own.", "Add",
                      &h.addMenuBtn, p.homeAccent});
  }
  if (fs.service.Supported) {
    // Whether the service runs changes only the detail text; an installed service offers removal
    // either way.
    if (fs.service.Installed)
      rows.push_back({"HOST COMPONENT", "User service",
                      fs.service.Running ? "Installed and running in the background." : "Installed, currently stopped.",
                      "Remove service", &h.removeBtn, vp.danger});
    else
      rows.push_back({"HOST COMPONENT", "User service", "Optional: keep the Host running in the background as a user service.",
                      "Install service", &h.installBtn, p.homeAccent});
  }
  return panel(ctx, [&](gui::Context& k) {
    seq s;
    if (rows.empty()) {
      s.add(vyrkit::vyrLabel(h.th, "The Host runs in the background while VYR is open.", p.homeMuted,
                             gui::weight::Normal, 11));
    } else if (rows.size() == 2 && uikit::Pair(k)) {
      // Only exactly two entries go side by side; one or three are stacked even where a pair would
      // fit. pairOrStack tests the width again for itself, and should it stack, its gap of 17
      // matches the list below.
      s.add([&](gui::Context& c) {
        auto a = [&](gui::Context& e) { return entry(h, rows[0], e); };
        auto b = [&](gui::Context& e) { return entry(h, rows[1], e); };
        return pairOrStack(c, a, b, 17);
      });
    } else {
      for (std::size_t i = 0; i < rows.size(); ++i) {
        // The gap goes before every entry but the first, so three entries have two gaps and none
        // trails before the outcome line.
        if (i) s.add(gapH(17));
        s.add([&, i](gui::Context& c) { return entry(h, rows[i], c); });
      }
    }
    // What became of the last of these requests.
    s.add([&](gui::Context& c) { return actionLine(h, outcomeAt::component, 8, c); });
    return fullColumn(s, k);
  });
}

}  // namespace

// Stacks the heading and the three cards across the full width. Only the credentials card changes
// when the Host is offline; the other two draw whatever sessions and features the frame's copy
// holds.
gui::Dimensions settingsPage(vyrHome& h, gui::Context& ctx) {
  seq col;
  col.add([&](gui::Context& c) {
    return pageHeading(h, "HOST SETTINGS", "Security & access", "The localhost Host panel is built directly into VYR.",
                       c);
  });
  col.add(gapH(18));
  col.add([&](gui::Context& c) { return credentialsCard(h, c); });
  col.add(gapH(12));
  col.add([&](gui::Context& c) { return viewersCard(h, c); });
  col.add(gapH(12));
  col.add([&](gui::Context& c) { return hostComponentCard(h, c); });
  return fullColumn(col, ctx);
}

}  // namespace viewerapp
