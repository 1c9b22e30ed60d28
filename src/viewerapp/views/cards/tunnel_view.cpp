// The tunnel section: the form card that opens a route from a local port to
// a target on the host's side, the error of the last attempt, and the
// panel of open routes, each with its Close button.
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "gui/layout.hpp"
#include "theme/home_palette.hpp"
#include "theme/palettes.hpp"
#include "uiicon/uiicon.hpp"
#include "uitext/uitext.hpp"
#include "vyrkit/marks.hpp"
#include "vyrkit/vyr_components.hpp"
#include "viewerapp/links/owner_words.hpp"
#include "viewerapp/views/common/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

std::optional<long long> parseLocalPort(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (t.size() > 1 && t.front() == '+' && t[1] != '-') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

std::string routeRefusalText(routeRefusal why, int port, const base::Error& e) {
  using uitext::T;
  switch (why) {
    case routeRefusal::badPort: return std::string(T("Local port must be 1..65535."));
    case routeRefusal::badTarget: return std::string(T("Remote target must be host:port (e.g. 127.0.0.1:3389)."));
    case routeRefusal::portRouted: return uitext::FillCounts(T("Local port %d is already used by a tunnel."), {port});
    case routeRefusal::portInUse:
      return uitext::FillCounts(T("Local port %d is in use by another program on this computer — pick another port."),
                                {port});
    case routeRefusal::portPrivileged:
      return uitext::FillCounts(
          T("Only an administrator may open local port %d on this computer — pick a higher port, such as 13389."),
          {port});
    case routeRefusal::portUnopened: {
      // The system's own reason, after the parts that name the port and
      // the address.
      std::string_view reason = e.message();
      if (const auto at = reason.rfind(": "); at != std::string_view::npos) reason.remove_prefix(at + 2);
      return uitext::FillTexts(T("Local port %s could not be opened: %s"), {std::to_string(port), reason});
    }
    case routeRefusal::none: break;
  }
  return e.message();
}

void addTunnelFromInputs(ui& u, App& app) {
  u.tunErrRoutedPort = 0;
  const auto port = parseLocalPort(u.tunLocalEd.text());
  if (!port) {
    u.tunErr = uitext::T("Local port must be a number (e.g. 13389).");
    return;
  }
  // A value outside the int range is passed on as one the model refuses.
  const int p = *port < 0 || *port > 65535 ? (*port < 0 ? -1 : 65536) : static_cast<int>(*port);
  routeRefusal why = routeRefusal::none;
  if (auto st = app.addTunnel(p, u.tunTargetEd.text(), &why); !st) {
    u.tunErr = routeRefusalText(why, p, st.error());
    if (why == routeRefusal::portRouted) u.tunErrRoutedPort = p;
    return;
  }
  u.tunErr.clear();
  u.tunTargetEd.setText("");
}

namespace {

gui::Dimensions tunnelIntro(ui& u, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  draw::seq row;
  row.add([&](gui::Context& c) {
       return vyrkit::vyrHomePanel(h.chromeSurface, h.chromeLine, 14, 14, c, [&](gui::Context& k) {
         return uiicon::Draw(k, uiicon::iconNetwork, h.chromeGold, 24);
       });
     })
      .add([](gui::Context& c) { return gui::Spacer(c, 14, 0); })
      .flex(1, [&](gui::Context& c) {
        draw::seq col;
        col.add(vyrkit::vyrKicker(u.th, "OPEN A PRIVATE ROUTE"))
            .add([](gui::Context& k) { return gui::Spacer(k, 0, 3); })
            .add(draw::text(u, "Reach a service through the remote device", h.homeText, 15, gui::weight::Bold))
            .add(draw::text(u, "Traffic stays inside the encrypted VYR session.", h.homeMuted, 10));
        return col.column(c, 0);
      });
  return row.row(ctx, 0);
}

gui::Dimensions tunnelInputs(ui& u, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  auto arrow = draw::text(u, "→", h.homeAccent, 15, gui::weight::Bold);
  auto open = [&](gui::Context& e) { return draw::button(u, u.tunAddBtn, "Open route", e, vyrkit::ButtonPrimary); };
  // The two fields share the free width one to two; in a narrow column the
  // port field still keeps the room its hint needs (the field's 10 dp
  // padding on each side included), so the hint is never cut.
  const int free = std::max(0, ctx.constraints.max.w - draw::widthOf(arrow, ctx) - draw::widthOf(open, ctx) -
                                   3 * ctx.dp(8));
  const int hint = draw::widthOf(draw::hostText(u, uitext::T("Local port"), h.homeMuted, 12), ctx) + ctx.dp(22);
  const int port = std::min(free, std::max(free / 3, hint));
  auto sized = [](int w, auto field) {
    return [w, field](gui::Context& e) {
      gui::Context fc = e.with({{w, 0}, {w, e.constraints.max.h}});
      return field(fc);
    };
  };
  draw::seq row;
  row.add(sized(port, [&](gui::Context& e) { return vyrkit::vyrEditor(u.th, u.tunLocalEd, "Local port", e); }))
      .add(arrow)
      .add(sized(free - port,
                 [&](gui::Context& e) { return vyrkit::vyrEditor(u.th, u.tunTargetEd, "127.0.0.1:3389", e); }))
      .add(open);
  return row.row(ctx, 8);
}

gui::Dimensions tunnelForm(ui& u, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  gui::Context full = ctx.with({{ctx.constraints.max.w, 0}, ctx.constraints.max});
  return vyrkit::vyrHomePanel(h.homeSurface, h.homeLine, 14, 16, full, [&](gui::Context& c) {
    const int W = c.constraints.max.w;
    gui::Context wide = c.with({{W, 0}, c.constraints.max});
    if (tunnelFormStacked(W, c.metric)) {
      draw::seq col;
      col.add([&](gui::Context& k) { return tunnelIntro(u, k); })
          .add([](gui::Context& k) { return gui::Spacer(k, 0, 12); })
          .add([&](gui::Context& k) { return tunnelInputs(u, k); });
      return col.column(wide, 0);
    }
    draw::seq row;
    row.flex(1, [&](gui::Context& k) { return tunnelIntro(u, k); })
        .add([](gui::Context& k) { return gui::Spacer(k, 16, 0); })
        .add([&](gui::Context& k) {
          const int w = k.dp(430);
          gui::Context ic = k.with({{w, 0}, {w, k.constraints.max.h}});
          return tunnelInputs(u, ic);
        });
    return row.row(wide, 0);
  });
}

// The connections refused here for a reason the user can act on, each
// reason with its count: "Connections refused: 70 from another user's
// program, 4 closed before they could be checked."; empty when none were.
std::string refusedHere(const tunnelInfo& r) {
  std::vector<std::string> parts;
  if (r.fromOthers > 0) parts.push_back(uitext::FillCounts(uitext::T("%d from another user's program"), {r.fromOthers}));
  if (r.closedEarly > 0)
    parts.push_back(uitext::FillCounts(uitext::T("%d closed before they could be checked"), {r.closedEarly}));
  if (r.tooMany > 0)
    parts.push_back(
        uitext::FillCounts(uitext::T("%d over the limit of %d open at once"), {r.tooMany, kTunnelStreamsPerRoute}));
  if (parts.empty()) return {};
  std::string joined;
  for (const auto& p : parts) joined += (joined.empty() ? "" : ", ") + p;
  return uitext::FillTexts(uitext::T("Connections refused: %s."), {joined});
}

gui::Dimensions routeRow(ui& u, const tunnelInfo& r, gui::Clickable& close, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  return gui::Inset{0, 0, 7, 0}.layout(ctx, [&](gui::Context& c) {
    gui::Context full = c.with({{c.constraints.max.w, 0}, c.constraints.max});
    return vyrkit::vyrHomePanel(h.homeBg, h.homeLine, 14, 11, full, [&](gui::Context& k) {
      // A route whose listener stopped says why, under its row, in the
      // danger colour, and its dot turns to that colour. One whose last
      // connections the remote device did not open says that in the warning
      // colour, its dot too, and so does one that refused connections
      // because whose they were cannot be checked on this system (they may
      // well have been the user's own). The other connections refused here
      // are counted by why.
      const bool failed = r.status != "listening";
      const bool unopened = !failed && r.unopened > 0;
      const gui::Color dot = failed ? vp.danger : (unopened || r.unchecked > 0) ? vp.warn : vp.ok;
      std::vector<std::pair<std::string, gui::Color>> notes;
      if (failed) notes.emplace_back(r.status, vp.danger);
      if (unopened)
        notes.emplace_back(uitext::FillTexts(r.unanswered ? uitext::T("The remote device did not answer when asked to open %s.")
                                                          : uitext::T("The remote device could not open %s."),
                                             {r.target}),
                           vp.warn);
      if (r.unchecked > 0)
        notes.emplace_back(uitext::FillTexts(uitext::T("Connections refused: %s — VYR cannot check whose program they "
                                                       "come from: %s"),
                                             {std::to_string(r.unchecked), checkFaultText(r.uncheckedErr)}),
                           vp.warn);
      if (const std::string refused = refusedHere(r); !refused.empty()) notes.emplace_back(refused, h.homeMuted);
      draw::seq row;
      row.add([&](gui::Context& x) { return vyrkit::statusDotViewer(x, dot, 8); })
          .add([](gui::Context& x) { return gui::Spacer(x, 9, 0); })
          .flex(1, draw::hostText(u, fmt::format("localhost:{}", r.localPort), h.homeText, 11, gui::weight::Bold, 1))
          .add(draw::hostText(u, "→  " + r.target, h.homeMuted, 10, gui::weight::Medium, 1))
          .add([](gui::Context& x) { return gui::Spacer(x, 12, 0); })
          .add([&](gui::Context& x) { return draw::button(u, close, "Close", x, vyrkit::ButtonSoftDanger); });
      gui::Context kc = k.with({{k.constraints.max.w, 0}, k.constraints.max});
      if (notes.empty()) return row.row(kc, 0);
      draw::seq col;
      col.add([&](gui::Context& x) {
        gui::Context xc = x.with({{x.constraints.max.w, 0}, x.constraints.max});
        return row.row(xc, 0);
      });
      for (const auto& [text, ink] : notes)
        col.add([](gui::Context& x) { return gui::Spacer(x, 0, 6); })
            .add(draw::hostText(u, text, ink, 10, gui::weight::Medium, 6));
      return col.column(kc, 0);
    });
  });
}

}  // namespace

bool tunnelFormStacked(int contentW, const gui::Metric& m) { return contentW < m.dp(430 + 260); }

gui::Dimensions vyrTunnelWorkspace(ui& u, App& app, gui::Context& ctx) {
  const auto& h = theme::homePalette();
  const auto& vp = theme::viewerPalette();
  const std::vector<tunnelInfo> routes = app.tunnelSnapshot();
  // "Already used by a tunnel" holds only while a route has that port.
  if (u.tunErrRoutedPort != 0 &&
      std::none_of(routes.begin(), routes.end(), [&](const tunnelInfo& r) { return r.localPort == u.tunErrRoutedPort; })) {
    u.tunErr.clear();
    u.tunErrRoutedPort = 0;
  }
  // Buttons are only ever added, one per port: a press or an area of an
  // earlier frame may still name the button of a route that has gone since,
  // and that button closes only its own route.
  for (const auto& r : routes) (void)u.tunCloseBtns[r.localPort];
  auto routesPanel = [&](gui::Context& c) {
    gui::Context pc = c.with(gui::Constraints::exact(c.constraints.max));
    return vyrkit::vyrHomePanel(h.homeSurface, h.homeLine, 14, 14, pc, [&](gui::Context& k) -> gui::Dimensions {
      gui::Context kc = k.with(gui::Constraints::exact(k.constraints.max));
      if (routes.empty())
        return vyrkit::vyrCentered(vyrkit::vyrEmptyState(u.th, secTunnel, "No private routes open",
                                                         "Create a route above when you need a remote service locally."),
                                   kc);
      gui::Flex col{gui::Axis::Vertical};
      return col.layout(
          kc, {gui::Rigid([&](gui::Context& x) {
                 draw::seq row;
                 row.flex(1, vyrkit::vyrKicker(u.th, "ACTIVE ROUTES"))
                     .add(vyrkit::vyrLabelOne(u.th, uitext::FillCounts(uitext::T("%d OPEN"), {std::int64_t(routes.size())}),
                                              vp.ok, gui::weight::Bold, 8));
                 gui::Context xc = x.with({{x.constraints.max.w, 0}, x.constraints.max});
                 return row.row(xc, 0);
               }),
               gui::Rigid([](gui::Context& x) { return gui::Spacer(x, 0, 10); }),
               gui::Flexed(1, [&](gui::Context& x) {
                 return vyrkit::vyrList(u.th, u.tunList, int(routes.size()), [&](gui::Context& r, int i) {
                   const tunnelInfo& route = routes[std::size_t(i)];
                   return routeRow(u, route, u.tunCloseBtns[route.localPort], r);
                 }, x);
               })});
    });
  };
  gui::Context full = ctx.with(gui::Constraints::exact(ctx.constraints.max));
  // The children refer to these widgets, which live to the end of the layout.
  auto form = [&](gui::Context& c) { return tunnelForm(u, c); };
  auto gap8 = [](gui::Context& c) { return gui::Spacer(c, 0, 8); };
  auto gap10 = [](gui::Context& c) { return gui::Spacer(c, 0, 10); };
  const auto err = draw::hostText(u, u.tunErr, vp.danger, 10, gui::weight::Medium);
  std::vector<gui::FlexChild> kids;
  kids.push_back(gui::Rigid(form));
  if (!u.tunErr.empty()) {
    kids.push_back(gui::Rigid(gap8));
    kids.push_back(gui::Rigid(err));
  }
  kids.push_back(gui::Rigid(gap10));
  kids.push_back(gui::Flexed(1, routesPanel));
  return gui::Flex{gui::Axis::Vertical}.layout(full, kids);
}

}  // namespace viewerapp
