// The two device cards of the Connect page: the recent targets (with their
// presence, nickname, last use, and buttons to forget, rename and connect)
// and the devices the last LAN scan found. Side by side in the scrolling
// arrangement they are padded with placeholder rows to end level; in the
// filling arrangement their rows scroll inside the card. Names that come
// from the LAN or from the user's nicknames are drawn as data: made safe
// for display and never looked up as texts of ours.
#include <algorithm>
#include <ctime>
#include <deque>

#include "base/strings.hpp"
#include "desk/home/home_parts.hpp"
#include "grantui/grantui.hpp"
#include "gui/layout.hpp"
#include "relay/id.hpp"
#include "theme/palettes.hpp"
#include "uitext/uitext.hpp"
#include "viewerapp/session/data_protect.hpp"
#include "viewerapp/session/nicks.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

namespace {

gui::Dimensions vgap(gui::Context& c, float dp) { return gui::Spacer(c, 0, dp); }
gui::Dimensions hgap(gui::Context& c, float dp) { return gui::Spacer(c, dp, 0); }

auto gap2 = [](gui::Context& s) { return vgap(s, 2); };
auto gap8 = [](gui::Context& s) { return vgap(s, 8); };
auto gap10 = [](gui::Context& s) { return vgap(s, 10); };
auto wgap6 = [](gui::Context& s) { return hgap(s, 6); };
auto wgap8 = [](gui::Context& s) { return hgap(s, 8); };
auto wgap9 = [](gui::Context& s) { return hgap(s, 9); };
auto wgap10 = [](gui::Context& s) { return hgap(s, 10); };

gui::Context fullWidth(const gui::Context& ctx) {
  gui::Context c = ctx.with(ctx.constraints);
  c.constraints.min.w = c.constraints.max.w;
  return c;
}

gui::Dimensions column(gui::Context& ctx, std::span<const gui::FlexChild> kids) {
  gui::Flex col{gui::Axis::Vertical};
  return col.layout(ctx, kids);
}

// A row whose children are centred vertically, no taller than they are.
gui::Dimensions middleRow(gui::Context& ctx, std::span<const gui::FlexChild> kids) {
  gui::Context rc = ctx.with(ctx.constraints);
  rc.constraints.min.h = 0;
  gui::Flex row{gui::Axis::Horizontal, gui::Spacing::SpaceEnd, gui::Alignment::Middle};
  return row.layout(rc, kids);
}

// The card around a column of rows: in the filling arrangement the column
// fills the card and its last child takes the height left.
gui::Dimensions deviceCard(gui::Context& ctx, gui::Widget body) {
  const auto& p = theme::homePalette();
  gui::Context cc = fullWidth(ctx);
  return vyrkit::vyrHomePanel(p.homeSurface, p.homeLine, 14, 18, cc, body);
}

const char* const kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                               "July",    "August",   "September", "October", "November", "December"};

std::tm localTm(base::WallTime t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm;
}

// The rows of a card: in the filling arrangement a list of their own that
// scrolls inside the card; otherwise one after another, then the
// placeholders.
gui::Dimensions cardRows(vyrHome& h, gui::ListState& list, int n, gui::ListItem row, std::int64_t pads,
                         float padDp, float firstSp, float secondSp, float gapDp, gui::Context& ctx) {
  if (h.fillPair) {
    gui::Context lc = ctx.with(gui::Constraints::exact(ctx.constraints.max));
    return vyrkit::vyrList(h.th, list, n, row, lc);
  }
  gui::Context cc = fullWidth(ctx);
  cc.constraints.min.h = 0;
  std::deque<gui::OwnedWidget> store;
  std::vector<gui::FlexChild> kids;
  for (int i = 0; i < n; ++i) {
    store.emplace_back([row, i](gui::Context& c) { return row(c, i); });
    kids.push_back(gui::Rigid(store.back().ref()));
  }
  for (std::int64_t i = 0; i < pads; ++i) {
    store.emplace_back([&h, padDp, firstSp, secondSp, gapDp](gui::Context& c) {
      return gui::Inset{0, 0, gapDp, 0}.layout(c, [&](gui::Context& k) { return emptyRow(h, padDp, firstSp, secondSp, k); });
    });
    kids.push_back(gui::Rigid(store.back().ref()));
  }
  return column(cc, kids);
}

}  // namespace

std::string recentWhen(base::WallTime t, base::WallTime now) {
  std::tm n = localTm(now);
  n.tm_hour = n.tm_min = n.tm_sec = 0;
  n.tm_isdst = -1;
  std::tm y = n;
  y.tm_mday -= 1;
  const auto midnight = std::chrono::system_clock::from_time_t(std::mktime(&n));
  const auto yesterday = std::chrono::system_clock::from_time_t(std::mktime(&y));
  const std::tm w = localTm(t);
  char buf[16];
  if (t >= midnight) {
    std::snprintf(buf, sizeof buf, "%02d:%02d", w.tm_hour, w.tm_min);
    return std::string(uitext::T("today ")) + buf;
  }
  if (t >= yesterday) return std::string(uitext::T("yesterday"));
  std::string s = std::to_string(w.tm_mday) + " " + std::string(uitext::T(kMonths[w.tm_mon]));
  if (w.tm_year != localTm(now).tm_year) s += " " + std::to_string(w.tm_year + 1900);
  return s;
}

std::string lanPeerAddress(const lanaddr::peerInfo& p) {
  if (p.Port < 1) return p.IP;
  if (p.IP.find(':') != std::string::npos) return "[" + p.IP + "]:" + std::to_string(p.Port);
  return p.IP + ":" + std::to_string(p.Port);
}

std::string lanStatusText(const vyrFrameSnap& fs) {
  std::string s;
  const std::size_t n = fs.lanPeers.size();
  if (n > 0)
    s = std::to_string(n) + std::string(uitext::T(" found"));
  else if (fs.lanScanned)
    s = std::string(uitext::T("none found"));
  if (fs.lanScanning) s += (s.empty() ? "" : " · ") + std::string(uitext::T("scanning…"));
  return s;
}

recentText recentRowText(const vyrRecent& r, base::WallTime now) {
  const std::string book = base::displaySafe(base::trimSpace(hostNickname(r.Target)));
  const std::string nick = base::displaySafe(nickFor(r.Target));
  const std::string target = base::displaySafe(r.Target);
  recentText out;
  std::vector<std::string> parts;
  if (!nick.empty()) {
    out.title = nick;
    if (!book.empty() && base::toLower(book) != base::toLower(nick)) parts.push_back(book);
    parts.push_back(target);
  } else if (!book.empty()) {
    out.title = book;
    parts.push_back(target);
  } else {
    out.title = target;
  }
  if (r.LastUsed != base::WallTime{}) parts.push_back(std::string(uitext::T("last used ")) + recentWhen(r.LastUsed, now));
  // A key sealed under a per-user key that is gone is no key: it is never
  // typed in or used, and the row says that it cannot be read.
  if (stillSealed(r.Key))
    parts.push_back(std::string(uitext::T("saved key can no longer be read")));
  else if (!base::trimSpace(r.Key).empty())
    parts.push_back(std::string(uitext::T("key remembered")));
  out.detail = base::join(parts, " · ");
  return out;
}

recentText lanRowText(const lanaddr::peerInfo& p) {
  std::string name = base::displaySafe(base::trimSpace(p.Name));
  if (name.empty()) name = std::string(uitext::T("VYR device"));
  const std::string addr = base::displaySafe(lanPeerAddress(p));
  std::string nick = nickFor(p.ID);
  if (nick.empty()) nick = nickFor(p.IP);
  nick = base::displaySafe(nick);
  recentText out;
  if (!nick.empty() && base::toLower(nick) != base::toLower(name)) {
    out.title = nick;
    out.detail = name + " · " + addr;
  } else {
    out.title = name;
    out.detail = addr;
  }
  if (!p.Version.empty()) out.detail += " · v" + base::displaySafe(p.Version);
  return out;
}

gui::Dimensions emptyRow(const vyrHome& h, float paddingDp, float firstSp, float secondSp, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const gui::Color clear{0, 0, 0, 0};
  auto body = [&](gui::Context& c) {
    auto a = vyrkit::vyrLabelOne(h.th, " ", clear, gui::weight::Bold, firstSp).verbatim();
    auto b = vyrkit::vyrLabelOne(h.th, " ", clear, gui::weight::Medium, secondSp).verbatim();
    const gui::FlexChild kids[] = {gui::Rigid(a), gui::Rigid(b)};
    return column(c, kids);
  };
  gui::Context cc = fullWidth(ctx);
  return vyrkit::vyrHomePanel(p.homeText.withAlpha(7), clear, 14, paddingDp, cc, body);
}

gui::Dimensions nickEditorRow(vyrHome& h, gui::Context& ctx) {
  // Drawn larger than the row around it.
  gui::Context big = ctx.with(ctx.constraints);
  big.metric.pxPerSp *= 1.35f;
  big.metric.pxPerDp *= 1.2f;
  const grantui::Style gs = grantui::homeGrantStyle();
  auto field = [&](gui::Context& c) { return vyrkit::vyrHomeEditor(h.th, h.nickEd, "Nickname", c); };
  auto save = [&](gui::Context& c) {
    return gs.Small(c, h.th, grantui::Action{"Save", grantui::ActionPrimary, &h.nickSaveBtn, false});
  };
  auto cancel = [&](gui::Context& c) {
    return gs.Small(c, h.th, grantui::Action{"Cancel", grantui::ActionPlain, &h.nickCancelBtn, false});
  };
  const gui::FlexChild kids[] = {gui::Flexed(1, field), gui::Rigid(wgap6), gui::Rigid(save), gui::Rigid(wgap6),
                                 gui::Rigid(cancel)};
  return middleRow(big, kids);
}

gui::Dimensions recentCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const auto& recents = h.fs.prefs.Recents;
  const base::WallTime now = h.clock().wallNow();
  const grantui::Style gs = grantui::homeGrantStyle();

  auto row = [&](gui::Context& c, int i) -> gui::Dimensions {
    const vyrRecent& t = recents[std::size_t(i)];
    recentRowBtns& btns = h.recentBtns.of(t.Target);
    const bool editing = !h.nickEditing.empty() && h.nickEditing == t.Target;
    const recentText text = recentRowText(t, now);
    // The presence dot: only for an ID the watch has reported on.
    std::optional<gui::Color> dot;
    if (isVYRID(t.Target))
      if (auto it = h.fs.recentOnline.find(relay::NormalizeID(t.Target)); it != h.fs.recentOnline.end())
        dot = it->second ? vp.ok : p.homeLine;
    auto dotW = [&](gui::Context& k) { return vyrkit::statusDotViewer(k, *dot, 8); };
    auto title = vyrkit::vyrLabelOne(h.th, std::string_view(text.title), p.homeText, gui::weight::Bold, 11).verbatim();
    auto detail = vyrkit::vyrLabel(h.th, std::string_view(text.detail), p.homeMuted, gui::weight::Medium, 9).verbatim();
    auto texts = [&](gui::Context& k) {
      gui::Context kc = fullWidth(k);
      return btns.row.layout(kc, [&](gui::Context& a) {
        std::vector<gui::FlexChild> kids{gui::Rigid(title)};
        if (!text.detail.empty()) kids.push_back(gui::Rigid(detail));
        gui::Context ac = fullWidth(a);
        return column(ac, kids);
      });
    };
    auto editor = [&](gui::Context& k) { return nickEditorRow(h, k); };
    auto remove = [&](gui::Context& k) {
      return gs.Small(k, h.th,
                      grantui::Action{h.armedRecent == t.Target ? "Remove?" : "Remove", grantui::ActionDanger,
                                      &btns.forget, false});
    };
    auto nick = [&](gui::Context& k) {
      return gs.Small(k, h.th, grantui::Action{"Nick", grantui::ActionPlain, &btns.nick, false});
    };
    auto go = [&](gui::Context& k) {
      return gs.Small(k, h.th,
                      grantui::Action{"Connect", grantui::ActionPrimary, &btns.go, false});
    };
    auto inner = [&](gui::Context& k) {
      std::vector<gui::FlexChild> kids;
      if (dot) {
        kids.push_back(gui::Rigid(dotW));
        kids.push_back(gui::Rigid(wgap9));
      }
      kids.push_back(gui::Flexed(1, editing ? gui::Widget(editor) : gui::Widget(texts)));
      if (!editing)
        for (gui::Widget w : {gui::Widget(wgap6), gui::Widget(remove), gui::Widget(wgap6), gui::Widget(nick),
                              gui::Widget(wgap6), gui::Widget(go)})
          kids.push_back(gui::Rigid(w));
      return middleRow(k, kids);
    };
    return gui::Inset{0, 0, 6, 0}.layout(c, [&](gui::Context& k) {
      gui::Context rc = fullWidth(k);
      rc.constraints.min.h = 0;
      return vyrkit::vyrHomePanel(p.homeBg, p.homeLine, 14, 9, rc, inner);
    });
  };

  auto body = [&](gui::Context& c) {
    auto head = vyrkit::vyrLabel(h.th, std::string(uitext::T("RECENT · ")) + std::to_string(recents.size()),
                                 p.homeAccent, gui::weight::Bold, 9)
                    .verbatim();
    auto rows = [&](gui::Context& k) {
      return cardRows(h, h.recentList, int(recents.size()), row, h.pad.recent, 9, 11, 9, 6, k);
    };
    gui::Flex col{gui::Axis::Vertical};
    gui::Context cc = fullWidth(c);
    return col.layout(cc, {gui::Rigid(head), gui::Rigid(gap8), h.fillPair ? gui::Flexed(1, rows) : gui::Rigid(rows)});
  };
  return deviceCard(ctx, body);
}

gui::Dimensions lanDevicesCard(vyrHome& h, gui::Context& ctx) {
  const auto& p = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const auto& peers = h.fs.lanPeers;
  const grantui::Style gs = grantui::homeGrantStyle();
  const std::string status = lanStatusText(h.fs);

  auto header = [&](gui::Context& c) {
    auto kicker = vyrkit::vyrLabel(h.th, "ON THIS NETWORK", p.homeAccent, gui::weight::Bold, 9);
    auto sub = vyrkit::vyrLabel(h.th, "Direct LAN connection when available.", p.homeMuted, gui::weight::Normal, 10);
    auto words = [&](gui::Context& k) {
      const gui::FlexChild kids[] = {gui::Rigid(kicker), gui::Rigid(gap2), gui::Rigid(sub)};
      gui::Context kc = fullWidth(k);
      return column(kc, kids);
    };
    auto st = vyrkit::vyrLabelOne(h.th, std::string_view(status), p.homeMuted, gui::weight::Medium, 10).verbatim();
    auto chip = [&](gui::Context& k) { return gs.Chip(k, h.th, "Refresh", false, &h.scanLANBtn); };
    const gui::FlexChild kids[] = {gui::Flexed(1, words), gui::Rigid(st), gui::Rigid(wgap8), gui::Rigid(chip)};
    return middleRow(c, kids);
  };
  auto note = [&](gui::Context& c) {
    const bool done = h.fs.lanScanned && !h.fs.lanScanning;
    auto t = vyrkit::vyrLabel(h.th,
                              done ? "No other VYR devices were found. This machine's own Host is never listed here. "
                                     "Check that the other Host is online and on the same network."
                                   : "Looking across your local network…",
                              p.homeMuted, gui::weight::Medium, 10);
    gui::Context nc = fullWidth(c);
    nc.constraints.min.h = 0;
    return vyrkit::vyrHomePanel(p.homeBg, gui::Color{0, 0, 0, 0}, 14, 12, nc, t);
  };
  auto row = [&](gui::Context& c, int i) -> gui::Dimensions {
    const recentText text = lanRowText(peers[std::size_t(i)]);
    auto dotW = [&](gui::Context& k) { return vyrkit::statusDotViewer(k, vp.ok, 8); };
    auto title = vyrkit::vyrLabelOne(h.th, std::string_view(text.title), p.homeText, gui::weight::Bold, 12).verbatim();
    auto detail = vyrkit::vyrLabel(h.th, std::string_view(text.detail), p.homeMuted, gui::weight::Medium, 9).verbatim();
    auto texts = [&](gui::Context& k) {
      const gui::FlexChild kids[] = {gui::Rigid(title), gui::Rigid(detail)};
      gui::Context kc = fullWidth(k);
      return column(kc, kids);
    };
    auto go = vyrkit::vyrLabelOne(h.th, "Connect  →", p.homeAccent, gui::weight::Bold, 10);
    auto inner = [&](gui::Context& k) {
      const gui::FlexChild kids[] = {gui::Rigid(dotW), gui::Rigid(wgap10), gui::Flexed(1, texts), gui::Rigid(go)};
      return middleRow(k, kids);
    };
    return gui::Inset{0, 0, 7, 0}.layout(c, [&](gui::Context& k) {
      gui::Context rc = fullWidth(k);
      rc.constraints.min.h = 0;
      return h.lanPeerBtns.of(lanPeerAddress(peers[std::size_t(i)])).layout(
          rc, [&](gui::Context& a) { return vyrkit::vyrHomePanel(p.homeBg, p.homeLine, 14, 11, a, inner); });
    });
  };
  auto body = [&](gui::Context& c) {
    auto rows = [&](gui::Context& k) -> gui::Dimensions {
      if (peers.empty()) return note(k);
      return cardRows(h, h.lanList, int(peers.size()), row, h.pad.lan, 11, 12, 9, 7, k);
    };
    gui::Flex col{gui::Axis::Vertical};
    gui::Context cc = fullWidth(c);
    const bool fill = h.fillPair && !peers.empty();
    return col.layout(cc, {gui::Rigid(header), gui::Rigid(gap10), fill ? gui::Flexed(1, rows) : gui::Rigid(rows)});
  };
  return deviceCard(ctx, body);
}

}  // namespace viewerapp
