#pragma once
// Font faces and the collection a text shaper draws from.
//
// Weights are on the toolkit's scale, relative to the normal weight:
// 0 normal (400), 100 medium (500), 200 semibold (600), 300 bold (700).
// A weight with no face of its own uses the nearest face; a tie goes to the
// heavier face, so semibold text, for which no face exists, is set bold.
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct hb_font_t;
typedef struct _cairo_font_face cairo_font_face_t;

namespace gui {

namespace weight {
constexpr int Normal = 0, Medium = 100, SemiBold = 200, Bold = 300;
}

// What a view asks for.
struct Font {
  std::string typeface;  // empty: the collection's first family
  int weight = weight::Normal;
  bool italic = false;
};

// What a face is.
struct FontDescription {
  std::string typeface;
  int weight = weight::Normal;
  bool italic = false;
};

// One parsed face, immutable and shared by every shaper and window thread.
class FontFace {
 public:
  ~FontFace();
  FontFace(const FontFace&) = delete;
  FontFace& operator=(const FontFace&) = delete;

  const FontDescription& description() const { return desc_; }
  int unitsPerEm() const { return upem_; }
  // Vertical metrics in font units; descender is positive (below the baseline).
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }
  int lineGap() const { return lineGap_; }
  unsigned glyphCount() const { return glyphs_; }
  bool hasGlyph(char32_t c) const;

  hb_font_t* hb() const { return hb_; }
  cairo_font_face_t* cairo() const { return cairo_; }

 private:
  friend class FontCollection;
  FontFace() = default;

  FontDescription desc_;
  int upem_ = 0, ascender_ = 0, descender_ = 0, lineGap_ = 0;
  unsigned glyphs_ = 0;
  hb_font_t* hb_ = nullptr;
  cairo_font_face_t* cairo_ = nullptr;
  std::shared_ptr<const void> keep_;
};

class FontCollection {
 public:
  struct Source {
    std::span<const uint8_t> data;  // an OpenType font or collection; its first face is used
    FontDescription description;
    std::shared_ptr<const void> keepAlive;  // owner of data, when it is not static
  };

  // Parses every source; the first that fails gives the parser's error.
  static std::expected<std::shared_ptr<const FontCollection>, base::Error> parse(std::span<const Source> sources);

  std::span<const std::unique_ptr<FontFace>> faces() const { return faces_; }
  // The best face for a request (the collection is never empty).
  const FontFace& match(const Font& f) const;

 private:
  std::vector<std::unique_ptr<FontFace>> faces_;
};

// The collection that shapers use when none is given; set once at start,
// before the first window.
void setDefaultFontCollection(std::shared_ptr<const FontCollection> fonts);
std::shared_ptr<const FontCollection> defaultFontCollection();

}  // namespace gui
