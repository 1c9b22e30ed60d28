// The Connect page in its two arrangements (a scrolling column, or one that
// fills the window with the two device cards sharing the rest of its
// height), the quick connect card, and the connectivity test's row and
// card. Everything here draws from the frame's copy and records clicks;
// the clicks are carried out by handle.
#include <algorithm>
#include <charconv>
#include <climits>
#include <chrono>
#include <deque>

#include "base/scope.hpp"
#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "grantui/grantui.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uikit/rows.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/e2e_viewer.hpp"
#include "viewerapp/session/portal.hpp"
#include "viewerapp/session/target.hpp"
#include "vyrkit/shared_draw.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

namespace {

const gui::Color kWhite = gui::Color::rgb(0xFFFFFF);

gui::Dimensions vgap(gui::Context& c, float dp) { return gui::Spacer(c, 0, dp); }
gui::Dimensions hgap(gui::Context& c, float dp) { return gui::Spacer(c, dp, 0); }

// Gaps used in lists of children: they live as long as the program, since a
// child holds only a reference to what it draws with.
auto gap5 = [](gui::Context& s) { return vgap(s, 5); };
auto gap6 = [](gui::Context& s) { return vgap(s, 6); };
auto gap8 = [](gui::Context& s) { return vgap(s, 8); };
auto gap10 = [](gui::Context& s) { return vgap(s, 10); };
auto gap12 = [](gui::Context& s) { return vgap(s, 12); };
auto gap16 = [](gui::Context& s) { return vgap(s, 16); };
auto wgap8 = [](gui::Context& s) { return hgap(s, 8); };
auto wgap16 = [](gui::Context& s) { return hgap(s, 16); };

// A column as wide as the context allows, each child at its own height.
gui::Dimensions fullColumn(gui::Context& ctx, std::span<const gui::FlexChild> kids) {
  gui::Context fc = ctx.with(ctx.constraints);
  fc.constraints.min.w = fc.constraints.max.w;
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(fc, kids);
}

gui::Context fullWidth(const gui::Context& ctx) {
  gui::Context c = ctx.with(ctx.constraints);
  c.constraints.min.w = c.constraints.max.w;
  return c;
}

gui::Dimensions heading(vyrHome& h, gui::Context& c) {
  return pageHeading(h, "SECURE REMOTE VIEWER", "Support without boundaries.",
                     "Connect by VYR ID, address, or a device discovered on your local network.", c);
}

// The test row: the chip and its one-line explanation.
gui::Dimensions testRow(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const bool busy = diagBusy(h);
  const grantui::Style gs = grantui::homeGrantStyle();
  auto chip = [&](gui::Context& c) { return gs.Chip(c, h.th, busy ? "Testing…" : "Test first", busy, &h.diagBtn); };
  auto note = vyrkit::vyrLabel(h.th, "Checks the road to that machine before you knock.", p.homeMuted,
                               gui::weight::Normal, 9);
  gui::Context rc = ctx.with(ctx.constraints);
  rc.constraints.min.h = 0;
  gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
  return row.layout(rc, {gui::Rigid(chip), gui::Rigid(wgap8), gui::Flexed(1, note)});
}

// A caption over a field.
gui::Dimensions fieldColumn(vyrHome& h, std::string_view caption, gui::Widget field, gui::Context& ctx) {
  auto cap = vyrkit::vyrLabel(h.th, caption, theme::homePalette().homeMuted, gui::weight::Bold, 9);
  const gui::FlexChild kids[] = {gui::Rigid(cap), gui::Rigid(gap5), gui::Rigid(field)};
  return fullColumn(ctx, kids);
}

}  // namespace

diagEndpoint diagTarget(std::string_view typed) {
  const std::string t(base::trimSpace(typed));
  if (auto hp = splitHostPort(t)) {
    // Digits only: no sign, no blank.
    unsigned v = 0;
    const char* end = hp->port.data() + hp->port.size();
    const auto [at, ec] = std::from_chars(hp->port.data(), end, v);
    if (!hp->port.empty() && ec == std::errc() && at == end && v <= unsigned(INT_MAX)) return {hp->host, int(v)};
  }
  return {t, 9150};
}

bool diagBusy(const vyrHome& h) {
  if (!h.diagApp) return false;
  std::lock_guard lk(h.diagApp->mu);
  return h.diagApp->connTest.diagRunning;
}

std::string diagStepText(std::string_view current, gui::Time now) {
  std::string s = current.empty() ? std::string("Testing") : std::string(current);
  // Trailing ellipses, dots and spaces give way to dots of the card's own.
  for (;;) {
    if (s.ends_with("…"))
      s.resize(s.size() - std::string_view("…").size());
    else if (!s.empty() && (s.back() == '.' || s.back() == ' '))
      s.pop_back();
    else
      break;
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const int dots = int((ms / 400) % 3) + 1;
  return "›  " + s + std::string(std::size_t(dots), '.');
}

gui::Dimensions diagProgressBar(gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const int w = ctx.constraints.max.w, hh = ctx.dp(3);
  vyrkit::paintRect(w, hh, p.homeText.withAlpha(20), ctx);
  const int seg = w * 3 / 10;
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.now.time_since_epoch()).count();
  const int pos = int(double(ms % 1400) / 1400.0 * double(w + seg));
  const int start = std::max(pos - seg, 0), end = std::min(pos, w);
  if (start < end) vyrkit::fillRect(start, 0, end, hh, p.homeAccent, ctx);
  return {{w, hh}, 0};
}

gui::Dimensions connectionTest(vyrHome& h, gui::Context& ctx) {
  if (!h.diagApp) return {};
  diagnostics t;
  {
    std::lock_guard lk(h.diagApp->mu);
    t = h.diagApp->connTest;
  }
  if (t.diag.empty() && !t.diagRunning) return {};
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  // Only a frame that takes input keeps the frames coming; a measuring pass
  // asks for nothing.
  if (t.diagRunning && ctx.input()) ctx.invalidateAt(ctx.now + std::chrono::milliseconds(80));

  std::deque<gui::OwnedWidget> store;
  std::vector<gui::FlexChild> kids;
  auto add = [&](gui::OwnedWidget w) {
    store.push_back(std::move(w));
    kids.push_back(gui::Rigid(store.back().ref()));
  };
  auto label = [&](std::string text, gui::Color c, int weight, float sp) {
    add([l = vyrkit::vyrLabel(h.th, std::move(text), c, weight, sp).verbatim()](gui::Context& k) { return l(k); });
  };
  kids.push_back(gui::Rigid(gap12));
  add([&h, &p](gui::Context& k) {
    return vyrkit::vyrLabel(h.th, "CONNECTION TEST", p.homeAccent, gui::weight::Bold, 9)(k);
  });
  kids.push_back(gui::Rigid(gap6));
  if (t.diagRunning) {
    add([](gui::Context& k) { return diagProgressBar(k); });
    kids.push_back(gui::Rigid(gap8));
  }
  for (const auto& l : t.diag) {
    // The mark and the rest in their own colours, on one line of text.
    std::string rest = "  " + std::string(uitext::T(l.Label));
    if (!l.Detail.empty()) rest += "  ·  " + l.Detail;
    add([&h, ok = l.OK, rest, &p, &vp](gui::Context& k) {
      // A failed check's cross is the multiplication sign, the same shape
      // as the product font's "✕" (which is built from it).
      auto mark =
          vyrkit::vyrLabelOne(h.th, ok ? "\u2713" : "\u00d7", ok ? vp.ok : vp.danger, gui::weight::Medium, 10).verbatim();
      auto text = vyrkit::vyrLabel(h.th, std::string_view(rest), p.homeText, gui::weight::Medium, 10).verbatim();
      gui::Context rc = k.with(k.constraints);
      rc.constraints.min.h = 0;
      gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Start};
      return row.layout(rc, {gui::Rigid(mark), gui::Flexed(1, text)});
    });
    kids.push_back(gui::Rigid([](gui::Context& s) { return vgap(s, 3); }));
  }
  if (t.diagRunning) {
    label(diagStepText(t.diagCurrent, ctx.now), p.homeText, gui::weight::Medium, 10);
  } else if (!t.diagVerdict.empty()) {
    kids.push_back(gui::Rigid([](gui::Context& s) { return vgap(s, 4); }));
    label(t.diagVerdict, p.homeText, gui::weight::SemiBold, 11);
  }
  return fullColumn(ctx, kids);
}

gui::Dimensions quickConnectCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  // A failed check's message stays until the next check starts.
  const std::string err = !h.fs.dialErr.empty() ? h.fs.dialErr : h.connectErr;
  auto kicker = vyrkit::vyrLabel(h.th, "QUICK CONNECT", p.homeAccent, gui::weight::Bold, 9);
  auto targetField = [&](gui::Context& c) {
    return vyrkit::vyrHomeEditor(h.th, h.targetEd, "482 915 3306 or 192.168.1.40", c);
  };
  auto eye = [&](gui::Context& c) {
    return h.keyEyeBtn.layout(c, [&](gui::Context& k) {
      return gui::Inset{0, 0, 0, 6}.layout(k, [&](gui::Context& i) {
        return uiicon::Draw(i, h.keyReveal ? uiicon::iconEye : uiicon::iconEyeOff,
                            h.keyEd.text().empty() ? p.homeMuted : p.homeText, 16);
      });
    });
  };
  auto keyField = [&](gui::Context& c) { return vyrkit::vyrEditorWith(h.th, h.keyEd, builtinE2EKey(), eye, c); };
  auto targetCol = [&](gui::Context& c) { return fieldColumn(h, "REMOTE ID OR LAN ADDRESS", targetField, c); };
  auto keyCol = [&](gui::Context& c) { return fieldColumn(h, "E2E KEY", keyField, c); };
  const std::string_view goText = h.fs.dialing ? "Checking…" : "Connect";
  auto go = [&](gui::Context& c) {
    gui::Context bc = c.with(c.constraints);
    bc.constraints.min.h = 0;
    return vyrHomeButton(h.th, h.connectBtn, goText, p.homeAccentStrong, kWhite, bc);
  };
  auto goWide = [&](gui::Context& c) {
    gui::Context bc = fullWidth(c);
    return vyrHomeButton(h.th, h.connectBtn, goText, p.homeAccentStrong, kWhite, bc);
  };
  auto fields = [&](gui::Context& c) -> gui::Dimensions {
    if (uikit::Pair(c)) {
      auto second = [&](gui::Context& s) {
        gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::End};
        return row.layout(s, {gui::Flexed(1, keyCol), gui::Rigid(wgap8), gui::Rigid(go)});
      };
      gui::Context rc = c.with(c.constraints);
      rc.constraints.min.h = 0;
      gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::End};
      return row.layout(rc, {gui::Flexed(1, targetCol), gui::Rigid(wgap16), gui::Flexed(1, second)});
    }
    const gui::FlexChild kids[] = {gui::Rigid(targetCol), gui::Rigid(gap10), gui::Rigid(keyCol), gui::Rigid(gap12),
                                   gui::Rigid(goWide)};
    return fullColumn(c, kids);
  };
  auto test = [&](gui::Context& c) { return testRow(h, c); };
  auto card = [&](gui::Context& c) { return connectionTest(h, c); };
  auto errLine = [&](gui::Context& c) {
    return gui::Inset{9, 0, 0, 0}.layout(
        c, vyrkit::vyrLabel(h.th, std::string_view(err), vp.danger, gui::weight::SemiBold, 10).verbatim());
  };
  auto body = [&](gui::Context& c) {
    std::vector<gui::FlexChild> kids{gui::Rigid(kicker), gui::Rigid(gap12), gui::Rigid(fields), gui::Rigid(gap10),
                                     gui::Rigid(test),   gui::Rigid(card)};
    if (!err.empty()) kids.push_back(gui::Rigid(errLine));
    return fullColumn(c, kids);
  };
  gui::Context cc = fullWidth(ctx);
  cc.constraints.min.h = 0;
  return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 18, cc, body);
}

bool connectFills(const vyrHome& h, const gui::Context& ctx) {
  const gui::Size max = ctx.constraints.max;
  return h.section == pageConnect && !h.fs.prefs.Recents.empty() && max.h < 1000000 && max.w >= ctx.dp(720) &&
         max.h >= ctx.dp(560);
}

gui::Dimensions connectPage(vyrHome& h, gui::Context& ctx) {
  const std::int64_t recents = std::int64_t(h.fs.prefs.Recents.size());
  const bool pair = recents > 0 && ctx.constraints.max.w >= ctx.dp(720);
  if (!pair) h.pad = {};
  auto head = [&](gui::Context& c) { return heading(h, c); };
  auto account = [&](gui::Context& c) { return accountRow(h, c); };
  auto quick = [&](gui::Context& c) { return quickConnectCard(h, c); };
  auto lan = [&](gui::Context& c) {
    gui::Context fc = fullWidth(c);
    return lanDevicesCard(h, fc);
  };
  auto recent = [&](gui::Context& c) {
    gui::Context fc = fullWidth(c);
    return recentCard(h, fc);
  };
  auto both = [&](gui::Context& c) {
    const int gap = c.dp(16);
    const std::int64_t lanRows = std::max<std::int64_t>(1, std::int64_t(h.fs.lanPeers.size()));
    h.pad.recent = std::max<std::int64_t>(0, lanRows - recents);
    h.pad.lan = std::max<std::int64_t>(0, recents - lanRows);
    const int col = (c.constraints.max.w - gap) / 2;
    // Both cards measured into the scratch list, taking no input.
    auto measure = [&](auto&& card) {
      h.scratch.reset();
      gui::Context base(h.scratch, {{col, 0}, {col, c.constraints.max.h}}, c.metric, c.now, c.frame());
      gui::Context m = base.measuring();
      const int hh = card(m).size.h;
      h.scratch.reset();
      return hh;
    };
    const int lanH = measure([&](gui::Context& m) { return lanDevicesCard(h, m); });
    const int recentH = measure([&](gui::Context& m) { return recentCard(h, m); });
    const int pairH = std::max(lanH, recentH);
    auto sized = [pairH](gui::Context& k) {
      gui::Context s = k.with(k.constraints);
      s.constraints.min = {s.constraints.max.w, std::min(pairH, s.constraints.max.h)};
      return s;
    };
    auto lanCol = [&](gui::Context& k) {
      gui::Context s = sized(k);
      return lanDevicesCard(h, s);
    };
    auto recentCol = [&](gui::Context& k) {
      gui::Context s = sized(k);
      return recentCard(h, s);
    };
    gui::Context rc = c.with(c.constraints);
    rc.constraints.min.h = 0;
    gui::Flex row{gui::Axis::Horizontal};
    return row.layout(rc, {gui::Flexed(1, lanCol), gui::Rigid(wgap16), gui::Flexed(1, recentCol)});
  };
  std::vector<gui::Widget> blocks{gui::Widget(head)};
  if (!currentPortal().host.empty()) blocks.push_back(gui::Widget(account));
  blocks.push_back(gui::Widget(quick));
  if (recents == 0) {
    blocks.push_back(gui::Widget(lan));
  } else if (!pair) {
    blocks.push_back(gui::Widget(recent));
    blocks.push_back(gui::Widget(lan));
  } else {
    blocks.push_back(gui::Widget(both));
  }
  std::vector<gui::FlexChild> kids;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    kids.push_back(gui::Rigid(blocks[i]));
    if (i + 1 < blocks.size()) kids.push_back(gui::Rigid(gap16));
  }
  return fullColumn(ctx, kids);
}

gui::Dimensions connectPageFill(vyrHome& h, gui::Context& ctx) {
  h.fillPair = true;
  auto unset = base::defer([&h] { h.fillPair = false; });
  h.pad = {};
  auto head = [&](gui::Context& c) { return heading(h, c); };
  auto account = [&](gui::Context& c) { return accountRow(h, c); };
  auto quick = [&](gui::Context& c) { return quickConnectCard(h, c); };
  auto cards = [&](gui::Context& c) {
    auto exact = [](gui::Context& k) { return k.with(gui::Constraints::exact(k.constraints.max)); };
    auto lanCol = [&](gui::Context& k) {
      gui::Context e = exact(k);
      return lanDevicesCard(h, e);
    };
    auto recentCol = [&](gui::Context& k) {
      gui::Context e = exact(k);
      return recentCard(h, e);
    };
    gui::Context rc = c.with(gui::Constraints::exact(c.constraints.max));
    gui::Flex row{gui::Axis::Horizontal};
    return row.layout(rc, {gui::Flexed(1, lanCol), gui::Rigid(wgap16), gui::Flexed(1, recentCol)});
  };
  gui::Context pc = ctx.with(gui::Constraints::exact(ctx.constraints.max));
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(pc, {gui::Rigid(head), gui::Rigid(account), gui::Rigid(gap16), gui::Rigid(quick),
                         gui::Rigid(gap16), gui::Flexed(1, cards)});
}

}  // namespace viewerapp
