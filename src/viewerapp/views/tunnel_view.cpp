// The tunnel section in its first form: the form that opens a route from a
// local port to a target on the host's side, the error of the last
// attempt, and the open routes, each with its Close button.
#include <charconv>

#include <fmt/format.h>

#include "base/strings.hpp"
#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"
#include "vyrkit/vyr_list.hpp"

namespace viewerapp {

std::optional<long long> parseLocalPort(std::string_view text) {
  std::string_view t = base::trimSpace(text);
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  if (t.empty()) return std::nullopt;
  long long v = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || end != t.data() + t.size()) return std::nullopt;
  return v;
}

void addTunnelFromInputs(ui& u, App& app) {
  const auto port = parseLocalPort(u.tunLocalEd.text());
  if (!port) {
    u.tunErr = "Local port must be a number (e.g. 13389).";
    return;
  }
  // A value outside the int range is passed on as one the model refuses.
  const int p = *port < 0 || *port > 65535 ? (*port < 0 ? -1 : 65536) : static_cast<int>(*port);
  if (auto st = app.addTunnel(p, u.tunTargetEd.text()); !st) {
    u.tunErr = st.error().message();
    return;
  }
  u.tunErr.clear();
  u.tunTargetEd.setText("");
}

gui::Dimensions vyrTunnelWorkspace(ui& u, App& app, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const std::vector<tunnelInfo> routes = app.tunnelSnapshot();
  // Buttons are only ever added: a press or an area of an earlier frame may
  // still name a button of a route that has gone since.
  if (u.tunCloseBtns.size() < routes.size()) u.tunCloseBtns.resize(routes.size());
  draw::seq col;
  col.add([&](gui::Context& c) {
    return vyrkit::vyrHomePanel(vp.surface, vp.line, 14, 16, c, [&](gui::Context& k) {
      draw::seq form;
      form.add(draw::text(u, "Reach a service through the remote device", vp.text, 14, gui::weight::Bold))
          .add(draw::text(u, "Traffic stays inside the encrypted VYR session.", vp.muted, 10));
      form.add([&](gui::Context& r) {
        draw::seq inputs;
        inputs.flex(1, [&](gui::Context& e) { return vyrkit::vyrEditor(u.th, u.tunLocalEd, "Local port", e); })
            .add(draw::text(u, "→", vp.accent, 15, gui::weight::Bold))
            .flex(2, [&](gui::Context& e) { return vyrkit::vyrEditor(u.th, u.tunTargetEd, "127.0.0.1:3389", e); })
            .add([&](gui::Context& e) { return draw::button(u, u.tunAddBtn, "Open route", e, vyrkit::ButtonPrimary); });
        gui::Context narrow = r.with({{0, 0}, {std::min(r.constraints.max.w, r.dp(560)), r.constraints.max.h}});
        return inputs.row(narrow, 8);
      });
      return form.column(k, 8);
    });
  });
  if (!u.tunErr.empty()) col.add(draw::hostText(u, u.tunErr, vp.danger, 10, gui::weight::Medium));
  col.add([&](gui::Context& c) -> gui::Dimensions {
    if (routes.empty()) return draw::text(u, "No private routes open", vp.muted, 11)(c);
    draw::seq list;
    list.add(draw::text(u, fmt::format("{} OPEN", routes.size()), vp.ok, 9, gui::weight::Bold));
    for (std::size_t i = 0; i < routes.size(); ++i) {
      list.add([&, i](gui::Context& r) {
        draw::seq row;
        row.add(draw::hostText(u, fmt::format("localhost:{}", routes[i].localPort), vp.text, 11, gui::weight::Bold, 1))
            .add(draw::hostText(u, "→  " + routes[i].target, vp.muted, 10, gui::weight::Medium, 1))
            .add([&, i](gui::Context& b) { return draw::button(u, u.tunCloseBtns[i], "Close", b, vyrkit::ButtonSoftDanger); });
        return row.row(r, 12, 0);
      });
    }
    return list.column(c, 6);
  });
  return col.column(ctx, 10);
}

}  // namespace viewerapp
