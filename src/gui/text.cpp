/*
 * Turns text into lines of positioned glyphs, and those into glyph operations. layout() splits the
 * text at newlines, layoutParagraph() picks where each line ends, and appendLine() writes the line
 * to the shared result out_ while counting in lineIndex_ and linesLeft_. Glyphs come from shape(),
 * which caches them in font units per face and text, so one entry serves every pixel size.
 * Alignment runs last because it needs the widest line. layout() returns a reference to out_, so a
 * caller paints or copies the result before the next layout() overwrites it.
 */
#include "gui/text.hpp"

#include <algorithm>
#include <climits>
#include <cmath>

#include <hb.h>

#include "gui/scaled_font.hpp"

namespace gui {

namespace {

constexpr size_t kMaxParagraphs = 4096;  // shaped paragraphs kept per shaper
constexpr size_t kMaxScaled = 64;        // face sizes kept per shaper
constexpr float kEps = 0.01f;            // rounding slack when fitting to a width

enum : uint8_t {
  kBreakBefore = 1,  // a line may start at this glyph
  kSpace = 2,        // white space: hangs past the end of a line
};

// Looks only at the character starting at byte `at`, which shape() passes as a cluster's start.
// U+00A0 (C2 A0) matches no case, so a line neither breaks after it nor trims it.
bool isSpace(std::string_view s, uint32_t at) {
  if (at >= s.size()) return false;
  char c = s[at];
  if (c == ' ' || c == '\t') return true;
  // U+3000 IDEOGRAPHIC SPACE and U+2000..U+200B spaces, except the no-break ones.
  auto u = reinterpret_cast<const unsigned char*>(s.data());
  if (u[at] == 0xE2 && at + 2 < s.size() && u[at + 1] == 0x80) return u[at + 2] <= 0x8B && u[at + 2] != 0x87;
  if (u[at] == 0xE3 && at + 2 < s.size() && u[at + 1] == 0x80 && u[at + 2] == 0x80) return true;
  return false;
}

// A line may also break after a hyphen or a dash that follows a letter.
bool isBreakAfter(std::string_view s, uint32_t at) {
  if (at >= s.size()) return false;
  // "a/b" may break after the slash, but a hyphen at the start or after a space stays with what
  // follows, as in "x -5".
  if (s[at] == '-' || s[at] == '/') return at > 0 && s[at - 1] != ' ';
  auto u = reinterpret_cast<const unsigned char*>(s.data());
  // U+2013 EN DASH, U+2014 EM DASH
  return u[at] == 0xE2 && at + 2 < s.size() && u[at + 1] == 0x80 && (u[at + 2] == 0x93 || u[at + 2] == 0x94);
}

}  // namespace

ScaledFont::ScaledFont(const FontFace& face, float sizePx) : size_(sizePx) {
  cairo_matrix_t fm, ctm;
  cairo_matrix_init_scale(&fm, sizePx, sizePx);
  cairo_matrix_init_identity(&ctm);
  cairo_font_options_t* o = cairo_font_options_create();
  cairo_font_options_set_antialias(o, CAIRO_ANTIALIAS_GRAY);
  cairo_font_options_set_hint_style(o, CAIRO_HINT_STYLE_SLIGHT);
  // Advances come from the shaper, unhinted, so that measured and drawn
  // text agree at every size.
  cairo_font_options_set_hint_metrics(o, CAIRO_HINT_METRICS_OFF);
  font_ = cairo_scaled_font_create(face.cairo(), &fm, &ctm, o);
  cairo_font_options_destroy(o);
}

ScaledFont::~ScaledFont() {
  cairo_scaled_font_destroy(font_);
}

// Key hashes through this same function, so a lookup by KeyView finds stored entries without
// building a std::string first.
size_t Shaper::KeyHash::operator()(const KeyView& k) const noexcept {
  return std::hash<std::string_view>()(k.text) ^ (std::hash<const void*>()(k.face) * 0x9e3779b97f4a7c15ull);
}

size_t Shaper::SizedHash::operator()(const SizedKey& k) const noexcept {
  return std::hash<const void*>()(k.face) ^ std::hash<float>()(k.size);
}

Shaper::Shaper(std::shared_ptr<const FontCollection> fonts) : fonts_(std::move(fonts)), buf_(hb_buffer_create()) {
  if (!fonts_ || fonts_->faces().empty()) throw std::invalid_argument("gui: a shaper needs a font collection");
  cache_.reserve(256);
}

Shaper::~Shaper() {
  hb_buffer_destroy(buf_);
}

void Shaper::evict() {
  // Drops the least recently used half.
  std::vector<uint64_t> stamps;
  stamps.reserve(cache_.size());
  for (auto& [k, v] : cache_) stamps.push_back(v.used);
  // With stamps 3, 9, 5, 7 the middle one in order is 7, so 3 and 5 go. The dereference below
  // needs a non-empty cache, which holds because shape() evicts only when the cache is full.
  auto mid = stamps.begin() + stamps.size() / 2;
  std::nth_element(stamps.begin(), mid, stamps.end());
  uint64_t cut = *mid;
  // Stamps are distinct and the newest is never below the cut. layoutParagraph() relies on that:
  // it still holds its paragraph's entry, the latest one used, when shaping the truncator triggers
  // an eviction.
  std::erase_if(cache_, [cut](const auto& kv) { return kv.second.used < cut; });
}

const Shaper::Shaped& Shaper::shape(const FontFace& face, std::string_view para) {
  ++clock_;
  auto it = cache_.find(KeyView{&face, para});
  if (it != cache_.end()) {
    it->second.used = clock_;
    return it->second;
  }
  // Evicting before the insertion means the entry about to be returned cannot be among those
  // dropped.
  if (cache_.size() >= kMaxParagraphs) evict();
  ++shaped_;
  hb_buffer_clear_contents(buf_);
  // HarfBuzz numbers clusters by byte offset for UTF-8 input, which is what lets clusters index
  // the paragraph and serve as caret positions.
  hb_buffer_add_utf8(buf_, para.data(), int(para.size()), 0, int(para.size()));
  hb_buffer_guess_segment_properties(buf_);
  hb_shape(face.hb(), buf_, nullptr, 0);
  unsigned n = 0;
  const hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, &n);
  const hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, &n);
  Shaped sh;
  sh.used = clock_;
  sh.glyphs.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    ShapedGlyph& g = sh.glyphs[i];
    g.id = info[i].codepoint;
    g.cluster = info[i].cluster;
    g.advance = pos[i].x_advance;
    g.dx = pos[i].x_offset;
    g.dy = pos[i].y_offset;
    g.flags = isSpace(para, g.cluster) ? kSpace : 0;
    // Only the first glyph of a cluster can start a line, and a space never does, so a run of
    // spaces stays with the line before it. In "a  b" just the b is marked.
    if (i > 0 && g.cluster != sh.glyphs[i - 1].cluster && !(g.flags & kSpace)) {
      const ShapedGlyph& prev = sh.glyphs[i - 1];
      if ((prev.flags & kSpace) || isBreakAfter(para, prev.cluster)) g.flags |= kBreakBefore;
    }
  }
  auto [ins, ok] = cache_.emplace(Key{&face, std::string(para)}, std::move(sh));
  return ins->second;
}

std::shared_ptr<const ScaledFont> Shaper::scaled(const FontFace& face, float sizePx) {
  SizedKey k{&face, sizePx};
  auto it = scaled_.find(k);
  if (it != scaled_.end()) return it->second;
  // Clearing drops only the map's references; a layout that still holds one of these fonts keeps
  // it alive.
  if (scaled_.size() >= kMaxScaled) scaled_.clear();
  auto f = std::make_shared<const ScaledFont>(face, sizePx);
  scaled_.emplace(k, f);
  return f;
}

// Adds up whole font units and converts once, so rounding does not build up: 1200 units at 16 px
// and 1000 units per em give 19.2. Trailing spaces count here, unlike in TextLine::width.
float Shaper::measure(const Font& font, float sizePx, std::string_view text) {
  const FontFace& face = fonts_->match(font);
  const Shaped& sh = shape(face, text);
  int64_t units = 0;
  for (auto& g : sh.glyphs) units += g.advance;
  return float(units) * sizePx / float(face.unitsPerEm());
}

void Shaper::appendLine(const Shaped& sh, size_t from, size_t to, std::string_view para, uint32_t paraOffset,
                        float scale, const Shaped* trunc, std::string_view truncText) {
  TextLine line;
  line.glyphBegin = uint32_t(out_.glyphs.size());
  // Rounding the full product rather than adding a rounded height keeps lines from drifting:
  // ascent 15.2 and height 19.5 give baselines 15, 35 and 54.
  line.baseline = int(std::lround(ascent_ + float(lineIndex_) * lineHeight_));
  line.caretBegin = uint32_t(out_.carets.size());
  {
    float cx = 0;
    for (size_t i = from; i < to; ++i) {
      // Glyphs sharing a cluster get one stop, so a caret cannot land inside a ligature or between
      // a base and its mark.
      if (i == from || sh.glyphs[i].cluster != sh.glyphs[i - 1].cluster)
        out_.carets.push_back({paraOffset + sh.glyphs[i].cluster, cx});
      cx += float(sh.glyphs[i].advance) * scale;
    }
    uint32_t endByte = to < sh.glyphs.size() ? sh.glyphs[to].cluster : uint32_t(para.size());
    if (!trunc) out_.carets.push_back({paraOffset + endByte, cx});
  }
  line.caretEnd = uint32_t(out_.carets.size());
  // Trailing spaces are trimmed only after the carets are recorded, so a caret can still stand
  // among them. On a cut line this also puts the truncator straight after the last visible glyph.
  size_t visibleEnd = to;
  while (visibleEnd > from && (sh.glyphs[visibleEnd - 1].flags & kSpace)) --visibleEnd;
  float x = 0;
  float base = float(line.baseline);
  for (size_t i = from; i < visibleEnd; ++i) {
    const ShapedGlyph& g = sh.glyphs[i];
    // HarfBuzz offsets point up while Cairo's y axis points down, hence the subtraction.
    out_.glyphs.push_back({g.id, x + float(g.dx) * scale, base - float(g.dy) * scale});
    x += float(g.advance) * scale;
  }
  if (trunc) {
    for (const ShapedGlyph& g : trunc->glyphs) {
      out_.glyphs.push_back({g.id, x + float(g.dx) * scale, base - float(g.dy) * scale});
      x += float(g.advance) * scale;
    }
    line.truncated = true;
  }
  line.glyphEnd = uint32_t(out_.glyphs.size());
  line.width = x;
  uint32_t tb = from < sh.glyphs.size() ? sh.glyphs[from].cluster : uint32_t(para.size());
  uint32_t te = visibleEnd < sh.glyphs.size() ? sh.glyphs[visibleEnd].cluster : uint32_t(para.size());
  // Keeps the unsigned length te - tb from wrapping around when cluster values do not increase
  // along the line.
  if (te < tb) te = tb;
  line.textBegin = paraOffset + tb;
  line.textEnd = paraOffset + te;
  // The separator goes in before the start is recorded, so "ab" and "cd" start at 0 and 3. paint()
  // takes one off the next start to leave it out.
  if (!out_.lines.empty()) out_.shown.push_back('\n');
  out_.shownBegin.push_back(uint32_t(out_.shown.size()));
  out_.shown.append(para.substr(tb, te - tb));
  if (trunc) out_.shown.append(truncText);
  out_.lines.push_back(line);
  ++lineIndex_;
  --linesLeft_;
}

void Shaper::layoutParagraph(const TextParams& p, const FontFace& face, std::string_view para, uint32_t paraOffset,
                             bool moreAfter, float scale) {
  const Shaped& sh = shape(face, para);
  const size_t n = sh.glyphs.size();
  const float maxW = float(std::max(p.maxWidth, 0));
  auto adv = [&](size_t i) { return float(sh.glyphs[i].advance) * scale; };
  size_t start = 0;
  // The test comes at the end so that an empty paragraph, with no glyphs, still produces a line.
  do {
    if (linesLeft_ == 1) {
      // The last line allowed: does all that is left fit on it?
      float w = 0, visible = 0;
      for (size_t i = start; i < n; ++i) {
        w += adv(i);
        if (!(sh.glyphs[i].flags & kSpace)) visible = w;
      }
      // More paragraphs to come force a truncator even when this one fits. Trailing spaces do not
      // count against the width.
      if (!moreAfter && visible <= maxW + kEps) {
        appendLine(sh, start, n, para, paraOffset, scale, nullptr, {});
        return;
      }
      // Cut it and end with the truncator.
      const Shaped& tr = shape(face, p.truncator);
      // shape() may have rehashed the cache; sh stays valid (node-based map).
      float trW = 0;
      for (auto& g : tr.glyphs) trW += float(g.advance) * scale;
      // With maxW 100, a truncator of 12 and glyphs of 10, avail is 88 and eight glyphs stay. If
      // the truncator alone is too wide, no text is kept. The second loop below then backs up so
      // that no cluster is split.
      float avail = maxW - trW, x = 0;
      size_t end = start;
      while (end < n && x + adv(end) <= avail + kEps) x += adv(end++);
      while (end > start && end < n && sh.glyphs[end].cluster == sh.glyphs[end - 1].cluster) --end;
      appendLine(sh, start, end, para, paraOffset, scale, &tr, p.truncator);
      out_.truncated = true;
      return;
    }
    float x = 0;
    size_t lastBreak = 0, i = start;
    for (; i < n; ++i) {
      const ShapedGlyph& g = sh.glyphs[i];
      // Noted before the width test, so a glyph that overflows can itself begin the next line.
      if (i > start && (g.flags & kBreakBefore)) lastBreak = i;
      float a = adv(i);
      // Spaces never overflow, and the first glyph is always taken, so each line makes progress.
      // For "aaa bbb" at 10 px a glyph and maxW 55, the second b would reach 60; the line ends at
      // the break before the first b.
      if (!(g.flags & kSpace) && i > start && x + a > maxW + kEps) break;
      x += a;
    }
    // Backing up to a cluster start stops at start + 1, because an empty line would make the outer
    // loop run forever.
    size_t end;
    if (i >= n) {
      end = n;
    } else if (lastBreak > start) {
      end = lastBreak;
    } else {
      // One word longer than the line: break inside it, between clusters.
      end = i;
      while (end > start + 1 && sh.glyphs[end].cluster == sh.glyphs[end - 1].cluster) --end;
    }
    appendLine(sh, start, end, para, paraOffset, scale, nullptr, {});
    start = end;
  } while (start < n);
}

const TextLayout& Shaper::layout(const TextParams& p, std::string_view text) {
  out_.glyphs.clear();
  out_.lines.clear();
  out_.shown.clear();
  out_.shownBegin.clear();
  out_.carets.clear();
  out_.truncated = false;
  const FontFace& face = fonts_->match(p.font);
  out_.face = &face;
  const float size = std::max(p.sizePx, 0.f);
  const float scale = size / float(face.unitsPerEm());
  const float ascent = float(face.ascender()) * scale, descent = float(face.descender()) * scale;
  const float natural = ascent + descent + float(face.lineGap()) * scale;
  // The scale applies to the pixel size, not to the natural height: 16 px at 1.5 gives 24. With
  // ascent 15 and descent 4, half of the spare 5 goes on top, and the baseline at 17.5 rounds to
  // 18.
  lineHeight_ = p.lineHeightScale > 0 ? size * p.lineHeightScale : natural;
  // Extra line spacing is shared evenly above and below the glyphs.
  ascent_ = ascent + (lineHeight_ - (ascent + descent)) / 2;
  linesLeft_ = p.maxLines > 0 ? p.maxLines : INT_MAX;
  lineIndex_ = 0;

  // Text ending in a newline yields a final empty paragraph. The line limit cannot be overrun:
  // reaching it with paragraphs left sets out_.truncated, which ends the loop.
  size_t at = 0;
  while (true) {
    size_t nl = text.find('\n', at);
    bool last = nl == std::string_view::npos;
    std::string_view para = text.substr(at, last ? std::string_view::npos : nl - at);
    // Drops the carriage return of a CRLF ending; offsets stay right because `at` still counts
    // bytes of the whole text.
    if (!para.empty() && para.back() == '\r') para.remove_suffix(1);
    layoutParagraph(p, face, para, uint32_t(at), !last, scale);
    if (last || out_.truncated) break;
    at = nl + 1;
  }

  float widest = 0;
  for (auto& l : out_.lines) widest = std::max(widest, l.width);
  // The slack makes 40.004 come out as 40, not 41. The cap below is applied last, so maxWidth wins
  // over minWidth.
  int w = std::max(p.minWidth, int(std::ceil(widest - kEps)));
  w = std::min(w, std::max(p.maxWidth, 0));
  for (auto& l : out_.lines) {
    float dx = 0;
    if (p.align == TextAlign::Middle)
      dx = std::round((float(w) - l.width) / 2);
    else if (p.align == TextAlign::End)
      dx = float(w) - l.width;
    l.x = dx;
    if (dx != 0) {
      // Glyphs and carets were placed from x = 0, so both must move by the same amount.
      for (uint32_t g = l.glyphBegin; g < l.glyphEnd; ++g) out_.glyphs[g].x += dx;
      for (uint32_t c = l.caretBegin; c < l.caretEnd; ++c) out_.carets[c].x += dx;
    }
  }
  int h = int(std::ceil(float(out_.lines.size()) * lineHeight_ - kEps));
  out_.size = {w, h};
  out_.firstBaseline = out_.lines.empty() ? 0 : out_.lines.front().baseline;
  out_.font = scaled(face, size);
  return out_;
}

void Shaper::paint(Ops& ops, const TextLayout& l, Color color) const {
  if (color.transparent() || l.glyphs.empty() || !l.font) return;
  // The operations carry only a raw pointer in op.tag; the list's shared reference keeps the font
  // valid even after scaled() empties its map.
  ops.keep(l.font);
  for (size_t i = 0; i < l.lines.size(); ++i) {
    const TextLine& line = l.lines[i];
    if (line.glyphEnd == line.glyphBegin) continue;
    uint32_t sb = l.shownBegin[i];
    uint32_t se = i + 1 < l.lines.size() ? l.shownBegin[i + 1] - 1 : uint32_t(l.shown.size());
    Op& op = ops.append(OpKind::Glyphs);
    op.color = color;
    op.f = l.font->sizePx();
    op.tag = l.font.get();
    ops.appendGlyphs(op, std::span<const GlyphPos>(l.glyphs.data() + line.glyphBegin, line.glyphEnd - line.glyphBegin),
                     std::string_view(l.shown).substr(sb, se - sb));
    // The ink box of the run: its advance by the line's height.
    float top = float(line.baseline) - float(l.face->ascender()) * l.font->sizePx() / float(l.face->unitsPerEm());
    float bottom = float(line.baseline) + float(l.face->descender()) * l.font->sizePx() / float(l.face->unitsPerEm());
    op.rect = {{line.x, top}, {line.x + line.width, bottom}};
  }
}

}  // namespace gui
