// The headless harness: a demo frame of the kinds of things views draw,
// written as PNGs at 1x and 2x for a person to look at, and redraw requests.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "gui/layout.hpp"
#include "gui/label.hpp"
#include "gui/picture.hpp"
#include "gui/vyr_sans.hpp"
#include "util.hpp"

using namespace gui;
using namespace guitest;

namespace {

// The content determines the card's size and the background is painted behind it at that size,
// which is why the two are separate functions handed to Background.
Dimensions card(Context& ctx, Theme& th, std::string_view title, std::string_view body, Color accent) {
  auto content = [&](Context& c) {
    return Inset::uniform(12).layout(c, [&](Context& c2) {
      return Flex{Axis::Vertical}.layout(
          c2, {Rigid([&](Context& c3) {
                 return Label(c3, *th.shaper, {th.font(weight::Bold), 15, Color::rgb(0x0b2238), 1}, title);
               }),
               Rigid([&](Context& c3) { return Spacer(c3, 0, 6); }),
               Rigid([&](Context& c3) {
                 // The 2 limits the body to two lines; the demo test relies on the longer body
                 // being cut here with an ellipsis.
                 return Label(c3, *th.shaper, {th.font(), 12, Color::rgb(0x4a5a6a), 2}, body);
               }),
               Rigid([&](Context& c3) { return Spacer(c3, 0, 8); }),
               Rigid([&](Context& c3) {
                 return Flex{Axis::Horizontal, Spacing::SpaceEnd, Alignment::Middle}.layout(
                     c3, {Rigid([&](Context& c4) {
                            int s = c4.dp(10);
                            Path dot;
                            // Halving in floating point keeps the circle centred when s is odd:
                            // for s = 15 both centre and radius are 7.5.
                            dot.circle({s / 2.f, s / 2.f}, s / 2.f);
                            fill(c4.ops, dot, accent);
                            return Dimensions{{s, s}};
                          }),
                          Rigid([&](Context& c4) { return Spacer(c4, 6, 0); }),
                          Rigid([&](Context& c4) {
                            return Label(c4, *th.shaper, {th.font(weight::Medium), 12, accent}, "Поврзи се →");
                          })});
               })});
    });
  };
  auto bg = [&](Context& c) {
    Size s = c.constraints.min;
    RectF r(Rect::fromSize(s));
    float rad = float(c.dp(14));
    // A faint shadow, alpha 0x1c or 28 of 255. It is shifted down by 2 dp and so reaches 2 dp
    // below the size the card reports; the gap under a card has to leave room for it.
    fillRRect(c.ops, RectF({0, float(c.dp(2))}, {float(s.w), float(s.h + c.dp(2))}), Radii::all(rad),
              Color::argb(0x1c000000));
    fillRRect(c.ops, r, Radii::all(rad), Color::rgb(0xd7dde4));
    // Covers all but a one-pixel rim of the fill before it, and that rim is the card's border. The
    // radius shrinks by the same pixel to keep the rim even around the corners.
    fillRRect(c.ops, RectF({1, 1}, {float(s.w - 1), float(s.h - 1)}), Radii::all(rad - 1), Color::rgb(0xffffff));
    return Dimensions{s};
  };
  return Background(ctx, bg, content);
}

// Two cards in a fixed column on the left, the picture in whatever width remains. The margins, the
// column and the gap used here are repeated in the test's computation of the picture size, so
// change them together.
Dimensions demo(Context& ctx, Theme& th, const Image& pic) {
  paint(ctx.ops, Color::rgb(0xf3f5f8));
  return Inset::uniform(16).layout(ctx, [&](Context& c) {
    return Flex{Axis::Horizontal}.layout(
        c, {Rigid([&](Context& c2) {
              Constraints cs = c2.constraints;
              // Setting both limits makes the column exactly 240 dp wide, however short or long
              // the texts are.
              cs.min.w = cs.max.w = c2.dp(240);
              Context cc = c2.with(cs);
              return Flex{Axis::Vertical}.layout(
                  cc, {Rigid([&](Context& c3) {
                         return card(c3, th, "Anslut", "Anslut till datorn och fortsätt där du slutade.",
                                     Color::rgb(0x1096d7));
                       }),
                       Rigid([&](Context& c3) { return Spacer(c3, 0, 12); }),
                       Rigid([&](Context& c3) {
                         return card(c3, th, "Поврзи се",
                                     "Поврзи се со компјутерот • продолжи со работа — без чекање, без прекини, "
                                     "без да го губиш она што веќе го започна.",
                                     Color::rgb(0xd94c4c));
                       })});
            }),
            Rigid([&](Context& c2) { return Spacer(c2, 16, 0); }),
            Flexed(1, [&](Context& c2) {
              Size s = c2.constraints.max;
              // Stays in force until the lambda returns, so it rounds off the corners of both the
              // picture and the line across it.
              ScopedClip clip(c2.ops, RectF(Rect::fromSize(s)), Radii::all(float(c2.dp(10))));
              // Only a position is given, no target size, so the picture must already have been
              // scaled to fit this area.
              picture(c2.ops, pic, {0, 0});
              Path p;
              p.moveTo({10, 10}).lineTo({float(s.w) - 10, float(s.h) - 10});
              stroke(c2.ops, p, {float(c2.dp(3)), Cap::Round}, Color::rgb(0xffd300));
              return Dimensions{s};
            })});
  });
}

}  // namespace

TEST(Harness, DemoFrameRendersAndIsWrittenAsPNG) {
  Theme th;
  vyrsans::ApplyTypography(th);
  for (float scale : {1.f, 2.f}) {
    // The frame grows with the scale and so does the metric, so both passes show the same layout
    // at different pixel densities.
    Size size{int(640 * scale), int(300 * scale)};
    // A striped test picture, already at its target size.
    std::vector<uint32_t> src(64 * 64);
    // Squares of 8 by 8 pixels in two colours: pixel (8, 0) gives 1 + 0, which is odd, and (8, 8)
    // gives 1 + 1, which is even.
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) src[y * 64 + x] = ((x / 8 + y / 8) % 2) ? 0xff2a4d69 : 0xff4b86b4;
    PictureScaler sc;
    // Width left beside the left margin, the card column, the gap and the right margin: 640 - 288
    // = 352 at scale 1 and 1280 - 576 = 704 at scale 2. The height loses the two margins: 268 and
    // 536.
    Size picSize{size.w - int(scale * (16 + 240 + 16 + 16)), size.h - int(scale * 32)};
    // 256 is the length of a source row in bytes: 64 pixels of 4 bytes.
    Image pic = sc.fromARGB(reinterpret_cast<const uint8_t*>(src.data()), 256, {64, 64}, picSize);

    test::Frame f(size, Metric{scale, scale});
    f.layout([&](Context& ctx) { return demo(ctx, th, pic); });
    auto px = f.render();
    auto texts = f.texts();
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Anslut"), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Поврзи се"), texts.end());
    // The long body is cut at two lines.
    bool cut = false;
    for (auto& t : texts) cut |= t.ends_with("…");
    EXPECT_TRUE(cut);
    // Picture pixels reach the right part of the frame, inside its rounded clip.
    EXPECT_NE(px->at(size.w - int(40 * scale), size.h / 2), Color::rgb(0xf3f5f8));
    // The top right pixel of the picture area, (623, 16) at scale 1. The rounded clip cuts it off,
    // so the window background must show; with a square clip the picture would be there.
    EXPECT_EQ(px->at(size.w - int(16 * scale) - 1, int(16 * scale)), Color::rgb(0xf3f5f8));

    std::string path = test::shotDir() + "/demo-x" + std::to_string(int(scale)) + ".png";
    ASSERT_TRUE(writePNG(*px, path)) << path;
    // A file that was created but left empty or nearly so would fail here.
    EXPECT_GT(std::filesystem::file_size(path), 1000u);
  }
  // An output file that cannot be created has to be reported through the return value.
  EXPECT_FALSE(writePNG(*Pixels::make({2, 2}), "/nonexistent-dir/x.png"));
}

TEST(Harness, RedrawRequestsAreCollectedPerFrame) {
  // The clock starts at 100 seconds, so the expected redraw time below is a fixed number.
  test::Frame f({10, 10}, {}, Time{} + std::chrono::seconds(100));
  f.layout([&](Context& ctx) {
    ctx.invalidateAt(ctx.now + std::chrono::seconds(5));
    ctx.invalidateAt(ctx.now + std::chrono::seconds(2));
    Context child = ctx.with(Constraints::loose({5, 5}));
    // A request made through a derived context lands in the same frame state as those of its
    // parent.
    child.invalidateAt(ctx.now + std::chrono::seconds(3));
    return Dimensions{};
  });
  ASSERT_TRUE(f.state().redrawAt);
  // Of the requests for 5, 2 and 3 seconds ahead the earliest is kept, whatever the order they
  // came in: 100 + 2.
  EXPECT_EQ(*f.state().redrawAt, Time{} + std::chrono::seconds(102));
  // A timed request does not also ask for an immediate redraw.
  EXPECT_FALSE(f.state().redraw);
  f.layout([&](Context& ctx) {
    // Disabling a context does not silence its redraw requests.
    ctx.disabled().invalidate();
    return Dimensions{};
  });
  EXPECT_TRUE(f.state().redraw);
  EXPECT_FALSE(f.state().redrawAt);  // a new frame starts clean
}

// The samples in the three faces, a wrapped paragraph and a cut one, for a
// person to look at.
TEST(Harness, TextSheetIsWrittenAsPNG) {
  Theme th;
  vyrsans::ApplyTypography(th);
  const char* samples = "Поврзи се · Anslut · … ● — → − • ↑ ↓ ‹ › « ×";
  const char* para =
      "Поврзи се со компјутерот и продолжи со работа. Anslut till datorn och fortsätt där du slutade, "
      "utan att vänta.";
  // At scale 1.5 the 900 pixels of width are 600 dp, less the 12 dp margins on either side.
  test::Frame f({900, 460}, Metric{1.5f, 1.5f});
  f.layout([&](Context& ctx) {
    paint(ctx.ops, kWhite);
    return Inset::uniform(12).layout(ctx, [&](Context& c) {
      auto line = [&](int w, float size, int maxLines, std::string_view text) {
        // The returned function runs after line has returned, so it copies line's parameters;
        // capturing them by reference would leave them dangling. Only the theme, which outlives
        // the layout, is held by reference. The text is a view, so its characters must outlive the
        // layout too, as these literals do.
        return [&th, w, size, maxLines, text](Context& c2) {
          return Inset{0, 0, 8, 0}.layout(c2, [&](Context& c3) {
            return Label(c3, *th.shaper, {th.font(w), size, Color::rgb(0x0b2238), maxLines}, text);
          });
        };
      };
      // A line limit of 0 means no limit, so g wraps the paragraph in full while h cuts the same
      // text to one line.
      auto a = line(weight::Normal, 18, 0, samples), b = line(weight::Medium, 18, 0, samples),
           d = line(weight::SemiBold, 18, 0, samples), e = line(weight::Bold, 18, 0, samples),
           g = line(weight::Normal, 14, 0, para), h = line(weight::Normal, 14, 1, para);
      // The cut paragraph must stay last, because the check below looks for the ellipsis at the
      // end of the last text.
      return Flex{Axis::Vertical}.layout(c, {Rigid(a), Rigid(b), Rigid(d), Rigid(e), Rigid(g), Rigid(h)});
    });
  });
  auto texts = f.texts();
  // Six labels give at least seven texts only if one of them takes more than one line, so this
  // also checks that the paragraph wrapped.
  ASSERT_GE(texts.size(), 7u);
  EXPECT_TRUE(texts.back().ends_with("…"));
  std::string path = test::shotDir() + "/text-x1.5.png";
  ASSERT_TRUE(writePNG(*f.render(), path));
}
