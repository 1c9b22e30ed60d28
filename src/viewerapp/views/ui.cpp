// The view state of a session tab: its starting values, the theme hook, the
// frame's UI scale and the release of what the tab holds on the host.
#include "viewerapp/views/ui.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

#include <fmt/format.h>

#include "brand/brand.hpp"
#include "net/addr.hpp"
#include "theme/palettes.hpp"
#include "theme/store.hpp"
#include "viewerapp/session/prefs.hpp"
#include "viewerapp/session/target.hpp"
#include "viewerapp/session/uiscale.hpp"

namespace viewerapp {

const std::u32string kHostFieldChars =
    U"0123456789.: abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ-_[]%/";

ui::ui() {
  brand::ApplyTypography(th);
  receipt.top = true;
  chatList.scrollToEnd = true;
  // Matches the starting qualityVal of 80, so slider and value agree before the first frame.
  qualitySlider.value = 0.8f;
  hostEd.filter = kHostFieldChars;
  pinEd.mask = vyrkit::kSecretMask;
}

std::string hostFieldText(const std::string& host, int port) {
  if (port <= 0 || port == 9150) return host;
  // A colon in the host marks an IPv6 literal; brackets keep its colons apart from the port's, so
  // "::1" with 8000 gives "[::1]:8000".
  if (host.find(':') != std::string::npos) return fmt::format("[{}]:{}", host, port);
  return fmt::format("{}:{}", host, port);
}

std::string addressOf(const std::string& host, int port) {
  // The upper bound must be tested before the cast below, which would wrap 65537 to port 1.
  if (port <= 0 || port > 65535 || isVYRID(host)) return host;
  return net::joinHostPort(host, static_cast<std::uint16_t>(port));
}

namespace {

// "QEV_ZOOM" as a fixed zoom factor: a number above 0, clamped to 0.1..8.
std::optional<double> envZoom() {
  const char* v = std::getenv("QEV_ZOOM");
  if (!v || !*v) return std::nullopt;
  std::string_view s(v);
  double z = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), z);
  // The whole text must parse, so "1.5x" gives no zoom. Writing !(z > 0) instead of z <= 0 also
  // turns away NaN, which std::clamp would let through.
  if (ec != std::errc() || end != s.data() + s.size() || !(z > 0)) return std::nullopt;
  return std::clamp(z, 0.1, 8.0);
}

}  // namespace

std::unique_ptr<ui> newUI(const std::string& host, int port) {
  auto u = std::make_unique<ui>();
  u->hostEd.setText(hostFieldText(host, port));
  u->railFolded = loadPrefs().RailFolded;
  auto docks = currentMenuDocks();
  for (std::size_t i = 0; i < docks.size(); ++i) u->menuDocks[i] = docks[i];
  // Without a usable value, zoomFit stays true and the picture starts fitted.
  if (auto z = envZoom()) {
    u->zoomFit = false;
    u->zoomScale = *z;
  }
  setTheme(*u, theme::Current());
  return u;
}

void setTheme(ui& u, theme::Mode m) {
  // Must come first: the next line reads back the palette this mode selects.
  theme::setViewerTheme(m);
  theme::applyViewerPalette(u.th, theme::viewerPalette());
}

double effectiveUIScale(const gui::Context& ctx) {
  // Calls the three-argument overload, with the largest size the constraints allow as the frame's
  // size.
  return effectiveUIScale(ctx.metric.pxPerDp, ctx.constraints.max.w, ctx.constraints.max.h);
}

}  // namespace viewerapp
