#include "desk/vyr_home.hpp"

#include "brand/brand.hpp"
#include "gui/layout.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "vyrkit/vyr_components.hpp"

namespace viewerapp {

std::unique_ptr<vyrHome> newVYRHome(std::shared_ptr<gui::Window>,
                                    std::function<void(const std::string&, const std::string&)> connect) {
  auto h = std::make_unique<vyrHome>();
  brand::ApplyTypography(h->th);
  h->connect = std::move(connect);
  theme::setVYRHomeTheme(theme::Current());
  theme::applyViewerPalette(h->th, theme::viewerPalette());
  return h;
}

namespace {

void submit(vyrHome& h) {
  std::string t = h.target.text();
  if (t.find_first_not_of(" \t") == std::string::npos) {
    h.connectErr = "Type a computer ID or an address first.";
    return;
  }
  h.connectErr.clear();
  if (h.connect) h.connect(t, h.key.text());
}

}  // namespace

gui::Dimensions layout(vyrHome& h, gui::Context& ctx) {
  while (h.connectBtn.clicked(ctx)) submit(h);
  for (auto* field : {&h.target, &h.key})
    for (const auto& e : field->events(ctx))
      if (e.kind == gui::EditorEvent::Submit) submit(h);

  const auto& hp = theme::homePalette();
  const gui::Theme& th = h.th;
  gui::fillRect(ctx.ops, gui::RectF(gui::Rect::fromSize(ctx.constraints.max)), hp.homeBg);
  gui::Dimensions d = vyrkit::vyrCentered(
      [&](gui::Context& c) {
        gui::Context cc = c.with({{0, 0}, {std::min(c.constraints.max.w, c.dp(440)), c.constraints.max.h}});
        return vyrkit::vyrCard(
            [&](gui::Context& k) {
              gui::Flex col{gui::Axis::Vertical};
              return col.layout(
                  k, {gui::Rigid(vyrkit::vyrKicker(th, "QUICK CONNECT")),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 6); }),
                      gui::Rigid(vyrkit::vyrLabel(th, "Connect to a computer", hp.homeText, gui::weight::Bold, 18)),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 4); }),
                      gui::Rigid(vyrkit::vyrLabel(th, "Type its ten-digit ID or its address, and its key if it has one.",
                                                  hp.homeMuted, gui::weight::Normal, 11)),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 14); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrHomeEditor(th, h.target, "Computer ID or address", s);
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 6); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrHomeEditor(th, h.key, "End-to-end key (optional)", s);
                      }),
                      gui::Rigid([&](gui::Context& s) { return gui::Spacer(s, 0, 12); }),
                      gui::Rigid([&](gui::Context& s) {
                        return vyrkit::vyrButton(th, h.connectBtn, "Connect", vyrkit::ButtonBrand, s);
                      }),
                      gui::Rigid([&](gui::Context& s) {
                        if (h.connectErr.empty()) return gui::Dimensions{};
                        return gui::Inset{10, 0, 0, 0}.layout(
                            s, vyrkit::vyrLabel(th, h.connectErr, theme::viewerPalette().danger, gui::weight::Medium, 11));
                      })});
            },
            20, cc);
      },
      ctx);
  return {ctx.constraints.max, d.baseline};
}

}  // namespace viewerapp
