// The embedded font family and text: coverage, the 92 % narrowing, weight
// matching, wrapping, the line limit with its truncator, labels, and the
// stop on a broken face.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

#include <hb.h>

#include "gui/label.hpp"
#include "gui/vyr_sans.hpp"
#include "util.hpp"

using namespace gui;
using namespace guitest;

namespace {

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    char32_t v = n == 1 ? c : c & (0x7F >> n);
    for (int k = 1; k < n; ++k) v = (v << 6) | (s[i + k] & 0x3F);
    out.push_back(v);
    i += n;
  }
  return out;
}

// The symbols the views draw: the pill's "⇅", the shelf's expanders "▾" and
// "▸", the close and refusal "✕" among them.
const char* kSamples[] = {"Поврзи се", "Anslut", "…", "●", "—", "→", "− · • … ↑ ↓ ‹ › « → ● — ×", "✕ ▾ ▸ ⇅"};

}  // namespace

TEST(VyrSans, CollectionHasThreeEmbeddedFaces) {
  auto fonts = vyrsans::Collection();
  ASSERT_EQ(fonts->faces().size(), 3u);
  int weights[] = {weight::Normal, weight::Medium, weight::Bold};
  for (size_t i = 0; i < 3; ++i) {
    const FontFace& f = *fonts->faces()[i];
    EXPECT_EQ(f.description().typeface, "VYR Sans");
    EXPECT_EQ(f.description().weight, weights[i]);
    EXPECT_FALSE(f.description().italic);
    EXPECT_EQ(f.unitsPerEm(), 2048);
    EXPECT_GT(f.glyphCount(), 800u);
    for (const char* s : kSamples)
      for (char32_t c : decode(s)) {
        if (c != ' ') {
          EXPECT_TRUE(f.hasGlyph(c)) << "face " << i << " lacks U+" << std::hex << uint32_t(c);
        }
      }
  }
  // The faces are TrueType-flavoured OpenType ("\0\1\0\0"), not CFF.
  for (auto& src : vyrsans::embeddedFaces()) {
    ASSERT_GT(src.data.size(), 4u);
    EXPECT_EQ(src.data[0], 0);
    EXPECT_EQ(src.data[1], 1);
  }
  EXPECT_EQ(vyrsans::Collection(), fonts);  // parsed once
}

TEST(VyrSans, ConcurrentFirstCallersShareOneParse) {
  // A fresh process would race here; in this one the parse may already be
  // done, which the same assertion covers.
  std::vector<std::shared_ptr<const FontCollection>> got(8);
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; ++i) ts.emplace_back([&, i] { got[i] = vyrsans::Collection(); });
  for (auto& t : ts) t.join();
  for (auto& g : got) EXPECT_EQ(g.get(), got[0].get());
}

TEST(VyrSans, ApplyTypographySetsFaceAndAFreshShaper) {
  Theme a, b;
  vyrsans::ApplyTypography(a);
  vyrsans::ApplyTypography(b);
  EXPECT_EQ(a.face, "VYR Sans");
  ASSERT_TRUE(a.shaper);
  EXPECT_NE(a.shaper, b.shaper);  // one shaper per theme
  EXPECT_EQ(&a.shaper->fonts(), vyrsans::Collection().get());
}

TEST(VyrSans, WeightsWithoutAFaceUseTheNearestHeavierOnTies) {
  auto fonts = vyrsans::Collection();
  struct Case {
    int weight;
    int face;
  };
  for (auto c : {Case{0, 0}, Case{100, 100}, Case{300, 300}, Case{200, 300}, Case{650, 300}, Case{-100, 0},
                 Case{50, 100}, Case{40, 0}, Case{150, 100}, Case{160, 100}, Case{250, 300}}) {
    EXPECT_EQ(fonts->match(Font{"VYR Sans", c.weight}).description().weight, c.face) << "weight " << c.weight;
  }
  // An unknown typeface falls back to the family, the weight still counts.
  EXPECT_EQ(fonts->match(Font{"No Such Face", 300}).description().weight, 300);
  EXPECT_EQ(fonts->match(Font{"vyr sans", 100}).description().weight, 100);
}

// The narrowing: the same text in Debian's Inter and in VYR Sans, measured
// with HarfBuzz at the same size, differs by the factor 0.92.
TEST(VyrSans, WidthsAreNarrowedTo92Percent) {
  std::ifstream in("/usr/share/fonts/opentype/inter/Inter-Regular.otf", std::ios::binary);
  if (!in) GTEST_SKIP() << "Inter source face not installed";
  std::string inter((std::istreambuf_iterator<char>(in)), {});
  hb_blob_t* blob = hb_blob_create(inter.data(), unsigned(inter.size()), HB_MEMORY_MODE_READONLY, nullptr, nullptr);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  unsigned upem = hb_face_get_upem(face);
  auto width = [&](std::string_view text) {
    hb_buffer_t* b = hb_buffer_create();
    hb_buffer_add_utf8(b, text.data(), int(text.size()), 0, int(text.size()));
    hb_buffer_guess_segment_properties(b);
    hb_shape(font, b, nullptr, 0);
    unsigned n;
    auto* pos = hb_buffer_get_glyph_positions(b, &n);
    double w = 0;
    for (unsigned i = 0; i < n; ++i) w += pos[i].x_advance;
    hb_buffer_destroy(b);
    return w / upem;  // in ems
  };
  Shaper shaper(vyrsans::Collection());
  for (std::string_view text : {"Anslut", "Поврзи се", "The quick brown fox jumps over the lazy dog",
                                "Connect — 0123456789 → ●"}) {
    double ours = shaper.measure(Font{"VYR Sans"}, 100, text) / 100;
    double ratio = ours / width(text);
    EXPECT_NEAR(ratio, 0.92, 0.004) << text;
  }
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
}

TEST(Text, SamplesShapeWithRealGlyphsAndRender) {
  Theme th;
  vyrsans::ApplyTypography(th);
  for (const char* s : kSamples) {
    for (int w : {weight::Normal, weight::Medium, weight::Bold}) {
      const TextLayout& l = th.shaper->layout({th.font(w), 24}, s);
      ASSERT_EQ(l.lines.size(), 1u) << s;
      for (auto& g : l.glyphs) EXPECT_NE(g.id, 0u) << s << ": a glyph is missing (.notdef)";
    }
    test::Frame f({300, 40});
    f.layout([&](Context& ctx) { return Label(ctx, *th.shaper, {th.font(), 24, kBlack}, s); });
    auto px = f.render();
    EXPECT_GT(countNot(*px, Rect::fromSize(px->size()), kWhite), 20) << s << " drew nothing";
    EXPECT_EQ(f.texts(), std::vector<std::string>{s});
  }
}

TEST(Text, LabelSizeBaselineAndMetricScale) {
  Theme th;
  vyrsans::ApplyTypography(th);
  Dimensions d1, d2;
  test::Frame f1({500, 100}, Metric{1, 1}), f2({500, 100}, Metric{2, 2});
  d1 = f1.layout({{0, 0}, {500, 100}}, [&](Context& ctx) { return Label(ctx, *th.shaper, {th.font(), 16}, "Anslut"); });
  d2 = f2.layout({{0, 0}, {500, 100}}, [&](Context& ctx) { return Label(ctx, *th.shaper, {th.font(), 16}, "Anslut"); });
  // The face's line spacing: (ascender + descender) / em of 16 px.
  EXPECT_NEAR(d1.size.h, 16 * 1.21, 1.0);
  EXPECT_NEAR(d2.size.w, 2 * d1.size.w, 2);
  EXPECT_NEAR(d2.size.h, 2 * d1.size.h, 2);
  EXPECT_GT(d1.baseline, 0);
  EXPECT_LT(d1.baseline, d1.size.h / 2);
  float measured = th.shaper->measure(th.font(), 16, "Anslut");
  EXPECT_EQ(d1.size.w, int(std::ceil(measured - 0.01f)));
}

TEST(Text, LongLabelWrapsAtSpaces) {
  Theme th;
  vyrsans::ApplyTypography(th);
  std::string text = "Поврзи се со компјутерот и продолжи со работа Anslut till datorn och fortsätt";
  test::Frame f({400, 400});
  Dimensions d = f.layout({{0, 0}, {150, 400}},
                          [&](Context& ctx) { return Label(ctx, *th.shaper, {th.font(), 14, kBlack}, text); });
  auto lines = f.texts();
  ASSERT_GT(lines.size(), 3u);
  std::string joined;
  for (auto& l : lines) {
    EXPECT_FALSE(l.empty());
    EXPECT_NE(l.front(), ' ');
    EXPECT_NE(l.back(), ' ');
    EXPECT_LE(th.shaper->measure(th.font(), 14, l), 150.01f) << l;
    joined += (joined.empty() ? "" : " ") + l;
  }
  EXPECT_EQ(joined, text);  // broken only at its spaces, nothing lost
  EXPECT_LE(d.size.w, 150);
  for (auto& r : f.inspect()) EXPECT_LE(r.bounds.max.x, 150.5f);

  // Hard line breaks start new lines; an empty paragraph still takes one.
  const TextLayout& l = th.shaper->layout({th.font(), 14}, "one\n\nthree");
  EXPECT_EQ(l.lines.size(), 3u);
  EXPECT_EQ(l.shown, "one\n\nthree");
}

TEST(Text, LineLimitEndsInTruncator) {
  Theme th;
  vyrsans::ApplyTypography(th);
  std::string text = "Anslut till datorn och fortsätt arbeta där du slutade senast";
  struct Case {
    int maxLines;
    size_t lines;
    bool truncated;
  };
  for (auto c : {Case{1, 1, true}, Case{2, 2, true}, Case{0, 4, false}, Case{10, 4, false}}) {
    TextParams p{th.font(), 14};
    p.maxWidth = 120;
    p.maxLines = c.maxLines;
    const TextLayout& l = th.shaper->layout(p, text);
    EXPECT_EQ(l.lines.size() >= c.lines, true) << c.maxLines;
    if (c.maxLines > 0) {
      EXPECT_LE(int(l.lines.size()), c.maxLines);
    }
    EXPECT_EQ(l.truncated, c.truncated) << c.maxLines;
    if (c.truncated) {
      EXPECT_TRUE(l.lines.back().truncated);
      std::string_view last = std::string_view(l.shown).substr(l.shownBegin.back());
      EXPECT_TRUE(last.ends_with("…")) << last;
      EXPECT_LE(l.lines.back().width, 120.01f);
      // The cut line is filled as far as it goes, not just to a word end.
      EXPECT_GT(l.lines.back().width, 120 - 14);
    }
    EXPECT_LE(l.size.w, 120);
  }
  // Text that fits gets no truncator; a second paragraph past the limit does.
  TextParams p{th.font(), 14};
  p.maxLines = 1;
  EXPECT_FALSE(th.shaper->layout(p, "Anslut").truncated);
  const TextLayout& two = th.shaper->layout(p, "Anslut\nmore");
  EXPECT_TRUE(two.truncated);
  EXPECT_EQ(two.shown, "Anslut…");
  // A label with maxLines draws the truncator.
  test::Frame f({400, 100});
  f.layout({{0, 0}, {100, 100}}, [&](Context& ctx) {
    return Label(ctx, *th.shaper, {th.font(), 14, kBlack, 1}, text);
  });
  auto texts = f.texts();
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_TRUE(texts[0].ends_with("…"));
}

TEST(Text, WordLongerThanTheLineBreaksInside) {
  Theme th;
  vyrsans::ApplyTypography(th);
  TextParams p{th.font(), 14};
  p.maxWidth = 60;
  const TextLayout& l = th.shaper->layout(p, "Supercalifragilisticexpialidocious");
  ASSERT_GT(l.lines.size(), 1u);
  for (auto& line : l.lines) EXPECT_LE(line.width, 60.01f);
  std::string joined = l.shown;
  std::erase(joined, '\n');
  EXPECT_EQ(joined, "Supercalifragilisticexpialidocious");
  // A width too small for one glyph still places one glyph a line.
  p.maxWidth = 1;
  const TextLayout& narrow = th.shaper->layout(p, "abc");
  EXPECT_EQ(narrow.lines.size(), 3u);
}

TEST(Text, AlignmentWithinMinimumWidth) {
  Theme th;
  vyrsans::ApplyTypography(th);
  float w = th.shaper->measure(th.font(), 14, "Anslut");
  for (auto [align, x] : {std::pair{TextAlign::Start, 0.f}, {TextAlign::Middle, std::round((200 - w) / 2)},
                          {TextAlign::End, 200 - w}}) {
    TextParams p{th.font(), 14};
    p.minWidth = 200;
    p.maxWidth = 300;
    p.align = align;
    const TextLayout& l = th.shaper->layout(p, "Anslut");
    EXPECT_EQ(l.size.w, 200);
    EXPECT_NEAR(l.lines[0].x, x, 0.01);
  }
}

TEST(Text, ShapingIsCachedPerParagraph) {
  Shaper s(vyrsans::Collection());
  s.layout({Font{"VYR Sans"}, 14}, "Anslut\nПоврзи се");
  uint64_t n = s.shapeCount();
  EXPECT_EQ(n, 2u);
  // Other sizes, widths and limits reuse the shaped paragraphs.
  TextParams p{Font{"VYR Sans"}, 30};
  p.maxWidth = 50;
  p.maxLines = 1;
  s.layout(p, "Anslut\nПоврзи се");
  s.layout({Font{"VYR Sans"}, 14}, "Anslut\nПоврзи се");
  EXPECT_EQ(s.shapeCount(), n + 1);  // only the truncator was new
  // Another face is shaped separately.
  s.layout({Font{"VYR Sans", weight::Bold}, 14}, "Anslut");
  EXPECT_EQ(s.shapeCount(), n + 2);
}

TEST(Fonts, BrokenFaceIsAnErrorWithTheParsersText) {
  std::vector<uint8_t> junk(1000, 0x5a);
  FontCollection::Source bad{junk, {"X", 0, false}, {}};
  auto r = FontCollection::parse({&bad, 1});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().message().empty());

  // A broken face among good ones still fails the whole collection.
  std::vector<FontCollection::Source> mixed(vyrsans::embeddedFaces().begin(), vyrsans::embeddedFaces().end());
  std::vector<uint8_t> truncated(mixed[1].data.begin(), mixed[1].data.begin() + 100);
  mixed[1].data = truncated;
  EXPECT_FALSE(FontCollection::parse(mixed));
  EXPECT_FALSE(FontCollection::parse({}));
}

TEST(FontsDeathTest, InvalidFaceStopsTheProgram) {
  std::vector<uint8_t> junk(64, 0x11);
  FontCollection::Source bad{junk, {"X", 0, false}, {}};
  auto r = FontCollection::parse({&bad, 1});
  ASSERT_FALSE(r);
  std::string want = "VYR font invalid: " + r.error().message();
  EXPECT_EXIT(vyrsans::fontInvalid(r.error()), ::testing::ExitedWithCode(2), ::testing::HasSubstr(want));
}
