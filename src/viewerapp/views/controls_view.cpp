// The controls of a live session in their first form: one wrapping row of
// buttons (zoom, fit, 1:1, statistics, full screen, monitors, Windows key,
// Ctrl+Alt+Del, sound, restart, picture settings; the key chip, the
// nickname button and the control pill stand in the session header)
// with the statistics line under it, and the picture panel with the
// quality slider, its Auto chip, the five colour tiles and theirs.
#include <fmt/format.h>

#include "theme/palettes.hpp"
#include "viewerapp/views/draw.hpp"
#include "viewerapp/views/views.hpp"

namespace viewerapp {

gui::Dimensions sessionControls(ui& u, const frameSnap& f, gui::Context& ctx, bool dockForm) {
  const auto& vp = theme::viewerPalette();
  draw::seq row;
  auto btn = [&](gui::Clickable& c, std::string label, bool on = false) {
    row.add([&u, &c, label, on](gui::Context& k) {
      return draw::button(u, c, label, k, on ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
    });
  };
  btn(u.zoomOutBtn, "−");
  btn(u.zoomInBtn, "+");
  btn(u.fitBtn, "Fit", u.zoomFit);
  btn(u.oneBtn, "1:1", !u.zoomFit && u.zoomScale == 1);
  if (!dockForm) btn(u.statsBtn, "Stats", u.statsOpen);
  btn(u.fsBtn, u.isFullscreen ? "Leave full screen" : "Full screen");
  if (f.monitorCount > 1) {
    for (std::size_t i = 0; i < u.monBtns.size(); ++i) btn(u.monBtns[i], fmt::format("Monitor {}", i + 1), f.monitorIndex == int(i));
    btn(u.monAllBtn, "All monitors", f.monitorIndex < 0);
  }
  // Keys are input: a session that may only watch has no such buttons.
  if (f.control) {
    btn(u.winKeyBtn, "Win");
    btn(u.cadBtn, "Ctrl+Alt+Del");
  }
  if (!u.hostNoAudio) btn(u.audioBtn, u.audioOn ? "Remote sound · on" : "Remote sound · off", u.audioOn);
  if (!u.hostNoRestart) btn(u.restartBtn, "Restart…");
  btn(u.pictureBtn, "Picture", u.pictureOpen);
  draw::seq col;
  col.add([&](gui::Context& c) { return row.wrap(c, 6); });
  if (u.statsOpen) {
    std::string zoom = u.zoomFit ? std::string("fit") : fmt::format("{}%", int(u.zoomScale * 100 + 0.5));
    col.add(draw::hostText(u, fmt::format("{} fps · {} kbit/s · zoom {}", f.fps, f.kbps, zoom), vp.muted, 10));
  }
  return col.column(ctx, 4);
}

gui::Dimensions picturePanel(ui& u, gui::Context& ctx) {
  const auto& vp = theme::viewerPalette();
  return vyrkit::vyrHomePanel(vp.surface, vp.line, 14, 12, ctx, [&](gui::Context& c) {
    draw::seq col;
    col.add(draw::text(u, fmt::format("Picture quality {}{}", u.qualityVal, u.qualityAuto ? " (auto)" : ""), vp.text, 11,
                       gui::weight::Bold));
    col.add([&](gui::Context& k) {
      draw::seq row;
      row.add([&](gui::Context& s) {
        gui::SliderStyle st;
        st.fill = vp.accent;
        st.thumb = vp.accent;
        st.track = vp.track;
        return u.qualitySlider.layout(s, st, 220);
      });
      row.add([&](gui::Context& b) {
        return draw::button(u, u.qualityKnob, "Auto", b, u.qualityAuto ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
      });
      return row.row(k, 10);
    });
    col.add(draw::text(u, "Colours", vp.text, 11, gui::weight::Bold));
    col.add([&](gui::Context& k) {
      static constexpr const char* kNames[5] = {"Grey", "8-bit", "16-bit", "32-bit", "Full"};
      draw::seq row;
      for (std::size_t i = 0; i < 5; ++i)
        row.add([&u, i](gui::Context& b) {
          const bool on = !u.colorsAuto && u.colorsVal == kColourTiles[i];
          return draw::button(u, u.colorTileBtns[i], kNames[i], b, on ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
        });
      row.add([&](gui::Context& b) {
        return draw::button(u, u.colorsKnob, "Auto", b, u.colorsAuto ? vyrkit::ButtonPrimary : vyrkit::ButtonPlain);
      });
      return row.wrap(k, 6);
    });
    return col.column(c, 8);
  });
}

}  // namespace viewerapp
