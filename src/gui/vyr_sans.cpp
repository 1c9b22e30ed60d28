/*
 * Supplies the embedded typeface to themes: three weights are parsed once into a collection that
 * every caller of Collection() shares, and a parse failure ends the process.
 */
#include "gui/vyr_sans.hpp"

#include <array>
#include <cstdio>
#include <cstdlib>

namespace gui::vyrsans_embedded {
// Defined in the source the font build generates.
const unsigned char* vyr_sans_regular_begin();
std::size_t vyr_sans_regular_size();
const unsigned char* vyr_sans_medium_begin();
std::size_t vyr_sans_medium_size();
const unsigned char* vyr_sans_bold_begin();
std::size_t vyr_sans_bold_size();
}  // namespace gui::vyrsans_embedded

namespace gui::vyrsans {

std::span<const FontCollection::Source> embeddedFaces() {
  namespace e = vyrsans_embedded;
  // Static because the returned span only points at the array.
  static const std::array<FontCollection::Source, 3> faces{{
      {{e::vyr_sans_regular_begin(), e::vyr_sans_regular_size()}, {std::string(kTypeface), weight::Normal, false}, {}},
      {{e::vyr_sans_medium_begin(), e::vyr_sans_medium_size()}, {std::string(kTypeface), weight::Medium, false}, {}},
      {{e::vyr_sans_bold_begin(), e::vyr_sans_bold_size()}, {std::string(kTypeface), weight::Bold, false}, {}},
  }};
  return faces;
}

void fontInvalid(const base::Error& err) {
  std::fprintf(stderr, "VYR font invalid: %s\n", err.what());
  // Flushed by hand, since _Exit runs no exit handlers or static destructors and need not flush
  // streams.
  std::fflush(stderr);
  std::_Exit(2);
}

std::shared_ptr<const FontCollection> Collection() {
  // A function-local static: one parse, and callers racing for it wait.
  static const std::shared_ptr<const FontCollection> fonts = [] {
    auto parsed = FontCollection::parse(embeddedFaces());
    // The dereference below depends on fontInvalid() never returning.
    if (!parsed) fontInvalid(parsed.error());
    return *parsed;
  }();
  return fonts;
}

void ApplyTypography(Theme& theme) {
  theme.face = std::string(kTypeface);
  // Each call makes a new Shaper, whose caches are unsynchronised, while the parsed fonts are
  // shared.
  theme.shaper = std::make_shared<Shaper>(Collection());
}

}  // namespace gui::vyrsans
