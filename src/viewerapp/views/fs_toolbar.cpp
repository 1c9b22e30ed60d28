// The floating toolbar over the full-screen picture in its first form: one
// row of buttons (leave full screen, monitors, Windows key, Ctrl+Alt+Del,
// sound, chat, Disconnect, fold) on a panel that can be dragged, and the
// small cube it folds into. The product mark answers a double click by
// spanning the window over all monitors.
#include <fmt/format.h>

#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

namespace {

// Lays the content out, then the drag area over all of it: the drag is
// pass-through until it starts, so the buttons beneath still click.
gui::Dimensions draggable(gui::Drag& drag, gui::Context& ctx, gui::Widget content) {
  gui::Dimensions d = content(ctx);
  drag.add(ctx, gui::RectF(gui::Rect::fromSize(d.size)));
  return d;
}

}  // namespace

gui::Dimensions fsToolbox(ui& u, const frameSnap& f, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return draggable(u.fsBarDrag, ctx, [&](gui::Context& c) {
    return vyrkit::vyrHomePanel(vp.surface, vp.line, 12, 6, c, [&](gui::Context& k) {
      draw::seq row;
      row.add([&](gui::Context& b) { return draw::button(u, u.fsMarkBtn, "VYR", b, vyrkit::ButtonBrand); });
      row.add([&](gui::Context& b) { return draw::button(u, u.fsExitBtn, "Exit full screen", b); });
      if (f.monitorCount > 1) {
        for (std::size_t i = 0; i < u.monBtns.size(); ++i)
          row.add([&u, &f, i](gui::Context& b) {
            return draw::button(u, u.monBtns[i], fmt::format("{}", i + 1), b,
                                f.monitorIndex == int(i) ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
          });
        row.add([&](gui::Context& b) {
          return draw::button(u, u.monAllBtn, "All", b, f.monitorIndex < 0 ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
        });
      }
      if (f.control) {
        row.add([&](gui::Context& b) { return draw::button(u, u.fsWinBtn, "Win", b); });
        row.add([&](gui::Context& b) { return draw::button(u, u.fsCadBtn, "Ctrl+Alt+Del", b); });
      }
      if (!u.hostNoAudio)
        row.add([&](gui::Context& b) {
          return draw::button(u, u.fsAudioBtn, u.audioOn ? "Sound on" : "Sound off", b);
        });
      row.add([&](gui::Context& b) {
        return draw::button(u, u.fsChatBtn, f.chatUnread > 0 ? fmt::format("Chat ({})", f.chatUnread) : "Chat", b);
      });
      row.add([&](gui::Context& b) { return draw::button(u, u.fsDiscBtn, "Disconnect", b, vyrkit::ButtonSoftDanger); });
      row.add([&](gui::Context& b) { return draw::button(u, u.fsFoldBtn, "Fold", b); });
      gui::Context one = k.with({{0, 0}, {k.constraints.max.w, k.constraints.max.h}});
      return row.row(one, 6);
    });
  });
}

gui::Dimensions fsCube(ui& u, gui::Context& ctx) {
  return draggable(u.fsCubeDrag, ctx, [&](gui::Context& c) {
    return draw::button(u, u.fsCubeBtn, "VYR", c, vyrkit::ButtonBrand);
  });
}

}  // namespace viewerapp
