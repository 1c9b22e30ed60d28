#pragma once
// Text shaping and line layout with HarfBuzz over a font collection.
//
// A Shaper belongs to one theme and is used by one window thread only. It
// caches shaped paragraphs (text shaped once per face, scaled per size), so
// labels that stay the same from frame to frame are not shaped again.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gui/color.hpp"
#include "gui/font.hpp"
#include "gui/geometry.hpp"
#include "gui/ops.hpp"

typedef struct hb_buffer_t hb_buffer_t;

namespace gui {

class ScaledFont;

enum class TextAlign : uint8_t { Start, Middle, End };

struct TextParams {
  Font font;
  float sizePx = 16;
  int maxWidth = 1 << 30;       // lines wrap at this width
  int minWidth = 0;             // the layout is at least this wide (for alignment)
  int maxLines = 0;             // 0: no limit
  std::string_view truncator = "\u2026";  // ends the last line when text is cut
  TextAlign align = TextAlign::Start;
  float lineHeightScale = 0;    // 0: the face's own line spacing
};

// One laid-out line: glyphs [glyphBegin, glyphEnd) of the layout, positioned
// relative to the layout's top-left; the bytes of the text it shows.
struct TextLine {
  uint32_t glyphBegin = 0, glyphEnd = 0;
  uint32_t textBegin = 0, textEnd = 0;
  float x = 0;         // start after alignment
  float width = 0;     // without trailing spaces
  int baseline = 0;    // from the layout's top
  bool truncated = false;  // ends in the truncator
  // Caret stops [caretBegin, caretEnd) of the layout: one per cluster of the
  // line, trailing spaces included, and one after its last cluster.
  uint32_t caretBegin = 0, caretEnd = 0;
};

// Where a caret stands before the cluster that starts at byte `byte` of the
// text (or at the end of a line), in px from the layout's left edge.
struct CaretStop {
  uint32_t byte;
  float x;
};

struct TextLayout {
  Size size;               // whole pixels
  int firstBaseline = 0;   // from the top
  bool truncated = false;  // text was left out
  std::vector<GlyphPos> glyphs;
  std::vector<TextLine> lines;
  std::string shown;       // the text of every line, joined by '\n' (truncator included)
  std::vector<uint32_t> shownBegin;  // where each line starts in shown
  std::vector<CaretStop> carets;     // by line, in order (see TextLine)
  const FontFace* face = nullptr;
  std::shared_ptr<const ScaledFont> font;
};

class Shaper {
 public:
  explicit Shaper(std::shared_ptr<const FontCollection> fonts = defaultFontCollection());
  ~Shaper();
  Shaper(const Shaper&) = delete;
  Shaper& operator=(const Shaper&) = delete;

  const FontCollection& fonts() const { return *fonts_; }

  // Lays text out; the result lives in the shaper until the next call.
  const TextLayout& layout(const TextParams& p, std::string_view text);
  // Appends the layout's glyphs to the list, one run per line, with the
  // layout's top-left at the current origin.
  void paint(Ops& ops, const TextLayout& layout, Color color) const;
  // The advance of a single line of text, in px (no wrapping).
  float measure(const Font& font, float sizePx, std::string_view text);

  // Cache statistics, for tests and benchmarks.
  size_t cachedParagraphs() const { return cache_.size(); }
  uint64_t shapeCount() const { return shaped_; }

 private:
  struct ShapedGlyph {
    uint32_t id;
    uint32_t cluster;  // byte offset in the paragraph
    int32_t advance, dx, dy;  // font units
    uint8_t flags;
  };
  struct Shaped {
    std::vector<ShapedGlyph> glyphs;
    uint64_t used = 0;
  };
  struct Key {
    const FontFace* face;
    std::string text;
  };
  struct KeyView {
    const FontFace* face;
    std::string_view text;
  };
  struct KeyHash {
    using is_transparent = void;
    size_t operator()(const KeyView& k) const noexcept;
    size_t operator()(const Key& k) const noexcept { return (*this)(KeyView{k.face, k.text}); }
  };
  struct KeyEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return a.face == b.face && std::string_view(a.text) == std::string_view(b.text);
    }
  };

  const Shaped& shape(const FontFace& face, std::string_view paragraph);
  std::shared_ptr<const ScaledFont> scaled(const FontFace& face, float sizePx);
  void evict();
  void layoutParagraph(const TextParams& p, const FontFace& face, std::string_view para, uint32_t paraOffset,
                       bool moreAfter, float scale);
  void appendLine(const Shaped& sh, size_t from, size_t to, std::string_view para, uint32_t paraOffset,
                  float scale, const Shaped* trunc, std::string_view truncText);

  std::shared_ptr<const FontCollection> fonts_;
  hb_buffer_t* buf_;
  std::unordered_map<Key, Shaped, KeyHash, KeyEq> cache_;
  struct SizedKey {
    const FontFace* face;
    float size;
    bool operator==(const SizedKey&) const = default;
  };
  struct SizedHash {
    size_t operator()(const SizedKey& k) const noexcept;
  };
  std::unordered_map<SizedKey, std::shared_ptr<const ScaledFont>, SizedHash> scaled_;
  uint64_t clock_ = 0, shaped_ = 0;
  TextLayout out_;
  int linesLeft_ = 0;
  int lineIndex_ = 0;
  float lineHeight_ = 0, ascent_ = 0;
};

}  // namespace gui
