#include "winplace/placer.hpp"

#include <cmath>

#include "gui/platform.hpp"
#include "wingeom/placement.hpp"

namespace winplace {

int focusedIndex(std::optional<Point> p, const std::vector<Rect>& screens) {
  if (!p) return 0;
  for (std::size_t i = 0; i < screens.size(); ++i)
    if (screens[i].contains(*p)) return int(i);
  return 0;
}

Placer::Placer() : Placer(Options{}) {}

Placer::Placer(Options o) : o_(std::move(o)) {
  if (!o_.monitors) o_.monitors = &capture::global();
  if (!o_.pointer) o_.pointer = [] { return gui::platform::globalPointer(); };
  if (!o_.store) o_.store = &wingeom::global();
}

std::vector<Rect> Placer::screens() {
  std::vector<Rect> out;
  for (const Rect& r : o_.monitors->enumerateMonitorsH().rects)
    if (!r.empty()) out.push_back(r);
  return out;
}

int Placer::Focused() { return focusedIndex(o_.pointer(), screens()); }

std::optional<SizeDp> Placer::FirstSize(float pxPerDp) {
  if (!(pxPerDp > 0) || !std::isfinite(pxPerDp)) return std::nullopt;
  auto s = screens();
  if (s.empty()) return std::nullopt;
  Rect c = wingeom::Centred80(s[std::size_t(focusedIndex(o_.pointer(), s))]);
  if (c.empty()) return std::nullopt;
  return SizeDp{int(std::lround(double(c.width()) / pxPerDp)), int(std::lround(double(c.height()) / pxPerDp))};
}

void Placer::Remember(const Window& w, const std::string& name) {
  const auto f = w.Frame();
  if (!f) return;
  // A frame whose title bar lies on none of the monitors (a window the
  // window manager centred at a size larger than its monitor, before it is
  // fitted) would be refused at the next start, which then opens the window
  // maximised: the place remembered before it stays.
  if (!wingeom::Usable(*f, screens())) return;
  o_.store->PutFrame(name, *f);
}

std::optional<Rect> Placer::Restore(const Window& w, const std::string& name) {
  if (!w.owner()) return std::nullopt;
  auto s = screens();
  wingeom::Geometry g = o_.store->Get(name).value_or(wingeom::Geometry{});
  if (o_.store->Fresh(name)) g.X = g.Y = g.PW = g.PH = 0;
  auto r = wingeom::Place(g, focusedIndex(o_.pointer(), s), s);
  if (!r || !w.Move(*r)) return std::nullopt;
  return r;
}

std::optional<Rect> Placer::KeepOnScreen(const Window& w) {
  const auto frame = w.Frame();
  if (!frame) return std::nullopt;
  const auto s = screens();
  const auto fitted = wingeom::Fit(*frame, s);
  if (!fitted) return std::nullopt;
  if (*fitted == *frame) return frame;
  if (!w.Move(*fitted)) return std::nullopt;
  return fitted;
}

Placer& global() {
  static Placer p;
  return p;
}

std::vector<Rect> screens() { return global().screens(); }
int Focused() { return global().Focused(); }
std::optional<SizeDp> FirstSize(float pxPerDp) { return global().FirstSize(pxPerDp); }

}  // namespace winplace
