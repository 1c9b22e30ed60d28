// The session page in its first, plain form: a header line with the
// session's name, state and the buttons that act on the session, a strip
// of section buttons, and the stage with the body of the current section.
// Without a live client the page shows the connect form, while a session
// is being set up the connecting card. The placement of docks, the rail
// and the tiled section strip grow here.
#include <fmt/format.h>

#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

namespace {

gui::Color stateInk(connState s) {
  const auto& vp = theme::viewerPalette();
  if (s == stConnected) return vp.ok;
  if (s >= stDeclined && s <= stEnded) return vp.danger;
  return vp.muted;
}

gui::Dimensions header(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  const std::string title = !f.remoteName.empty() ? f.remoteName : f.host;
  draw::seq row;
  row.add(draw::hostText(u, title, vp.text, 14, gui::weight::Bold, 1))
      .add(draw::text(u, std::string(String(f.state)), stateInk(f.state), 11, gui::weight::Medium))
      .add([](gui::Context& c) { return gui::Dimensions{{c.constraints.min.w, 0}, 0}; })
      .add([&](gui::Context& c) { return draw::button(u, u.logBtn, "Details", c); });
  if (f.connected || f.state == stConnecting || f.state == stWaiting)
    row.add([&](gui::Context& c) { return draw::button(u, u.disconnectBtn, "Disconnect", c, vyrkit::ButtonSoftDanger); });
  return gui::Inset{8, 12, 6, 12}.layout(ctx, [&](gui::Context& c) { return row.row(c, 10, 2); });
}

// The section buttons in strip order (Screen, Files, Tunnel, Drive, Chat);
// Files, Tunnel and Drive only while the host allows files. The current
// section is drawn as the primary button.
gui::Dimensions sectionStrip(ui& u, const frameSnap& f, gui::Context& ctx) {
  struct entry {
    gui::Clickable* btn;
    int sec;
    const char* label;
    bool files;
  };
  const entry entries[] = {{&u.screenTabBtn, secScreen, "Screen", false},
                           {&u.fileTabBtn, secFiles, "Files", true},
                           {&u.tunnelTabBtn, secTunnel, "Tunnel", true},
                           {&u.driveTabBtn, secDrive, "Drive", true},
                           {&u.chatTabBtn, secChat, "Chat", false}};
  const int shown = u.tab >= 0 && u.tab <= 4 ? u.tab : secScreen;
  draw::seq row;
  for (const entry& e : entries) {
    if (e.files && u.hostNoFiles) continue;
    std::string label = e.label;
    if (e.sec == secChat && f.chatUnread > 0) label = fmt::format("Chat ({})", f.chatUnread);
    row.add([&u, e, label, shown](gui::Context& c) {
      return draw::button(u, *e.btn, label, c, e.sec == shown ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
    });
  }
  static constexpr const char* kDockNames[] = {"Menu: auto", "Menu: bar", "Menu: side"};
  const int dock = u.menuDocks[static_cast<std::size_t>(shown)];
  row.add([&u, dock](gui::Context& c) { return draw::button(u, u.vyrDockBtn, kDockNames[dock % 3], c); });
  row.add([&u](gui::Context& c) {
    return draw::button(u, u.railFoldBtn, u.railFolded ? "Unfold rail" : "Fold rail", c);
  });
  return gui::Inset{0, 12, 6, 12}.layout(ctx, [&](gui::Context& c) { return row.wrap(c, 6); });
}

}  // namespace

gui::Dimensions vyrViewerLayout(ui& u, App& app, const frameSnap& f, gui::Widget sectionBody, gui::Context& ctx) {
  const bool setup = f.state == stConnecting || f.state == stWaiting;
  auto stage = [&](gui::Context& c) -> gui::Dimensions {
    if (u.stageProbe) u.stageProbe(c);
    if (!f.connected) {
      if (setup) return connectingCard(u, app, f, c);
      return connectForm(u, f, c);
    }
    if (u.pinPending) return sectionBody(c);
    if (setup) return connectingCard(u, app, f, c);
    gui::Flex col{gui::Axis::Vertical};
    return col.layout(c, {gui::Rigid([&](gui::Context& k) { return sectionStrip(u, f, k); }),
                          gui::Flexed(1, [&](gui::Context& k) {
                            return gui::Inset{0, 12, 12, 12}.layout(k, [&](gui::Context& s) {
                              gui::Context full = s.with(gui::Constraints::exact(s.constraints.max));
                              return sectionBody(full);
                            });
                          })});
  };
  gui::Flex col{gui::Axis::Vertical};
  col.layout(ctx, {gui::Rigid([&](gui::Context& c) { return header(u, f, c); }),
                   gui::Flexed(1, [&](gui::Context& c) {
                     gui::Context full = c.with(gui::Constraints::exact(c.constraints.max));
                     return stage(full);
                   })});
  return {ctx.constraints.max, 0};
}

}  // namespace viewerapp
