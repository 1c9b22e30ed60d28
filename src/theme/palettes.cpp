/*
 * Keeps one viewer and one Home palette per thread and fills them for the chosen mode. chrome()
 * swaps the viewer colours and the tab's theme while one piece is drawn, and a snapshot carries
 * the earlier values back.
 */
#include "theme/palettes.hpp"

#include "base/scope.hpp"

namespace theme {

namespace {

struct WindowPalettes {
  ViewerPalette viewer = viewerPaletteOf(kDarkTable, Nightshine);
  HomePalette home = homePaletteFor(Nightshine);
};

WindowPalettes& local() {
  thread_local WindowPalettes p;
  return p;
}

}  // namespace

ViewerPalette& viewerPalette() { return local().viewer; }
HomePalette& homePalette() { return local().home; }

void setViewerTheme(Mode m) {
  ViewerPalette& p = local().viewer;
  // Kept unresolved, so chrome() can resolve FollowSystem afresh on each draw.
  p.mode = m;
  p.load(surfaceTable(m));
}

void setVYRHomeTheme(Mode m) {
  local().home = homePaletteFor(Resolve(m));
  setViewerTheme(m);
}

void applyViewerPalette(gui::Theme& th, const ViewerPalette& p) {
  th.palette.bg = p.surface;
  th.palette.fg = p.text;
  th.palette.contrastBg = p.accentStrong;
  th.palette.contrastFg = Color::rgb(0xffffff);
}

snapshot snapshot::take(gui::Theme& th) { return {local().viewer, th.palette, &th}; }

// Must run on the thread that took the snapshot, since local() is per thread, and while the theme
// still exists.
void snapshot::restore() const {
  local().viewer = viewer;
  if (th) th->palette = colours;
}

gui::Dimensions chrome(gui::Theme& tabTheme, gui::Context& ctx, gui::Widget content) {
  ViewerPalette& p = local().viewer;
  // Resolved once: the chrome and surface tables differ only for Sunrise.
  Mode r = Resolve(p.mode);
  const PaletteTable& chromeT = r == Sunshine ? kLightTable : kDarkTable;
  const PaletteTable& surfaceT = r == Nightshine ? kDarkTable : kLightTable;
  // Both refer to one of the same two tables, so equal addresses mean there is nothing to swap.
  if (&chromeT == &surfaceT) return content(ctx);
  snapshot saved = snapshot::take(tabTheme);
  auto back = base::defer([&] { saved.restore(); });
  p.load(chromeT);
  applyViewerPalette(tabTheme, p);
  return content(ctx);
}

}  // namespace theme
