/*
 * Computes one test frame purely from its size and frame number. Every pixel first takes the
 * colour of its band, then the square is painted over the bars, so that loop has to come last.
 */
#include "cmd/demo-host/demo_picture.hpp"

#include <array>
#include <cstdint>

namespace demohost {

namespace {

struct rgb {
  std::uint8_t r, g, b;
};

void put(openh264::RGBAImage& img, int x, int y, rgb c) {
  std::uint8_t* p = img.row(y) + std::size_t(x) * 4;
  p[0] = c.r;
  p[1] = c.g;
  p[2] = c.b;
  p[3] = 255;
}

}  // namespace

openh264::RGBAImage demoPicture(int width, int height, int frame) {
  static constexpr std::array<rgb, 7> bars = {
      rgb{235, 235, 235}, {235, 235, 16}, {16, 235, 235}, {16, 235, 16}, {235, 16, 235}, {235, 16, 16}, {16, 16, 235}};
  openh264::RGBAImage img;
  (void)img.resize(width, height);
  const int barsEnd = height * 2 / 3;
  const int stripesEnd = height * 5 / 6;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      rgb c;
      if (y < barsEnd) {
        // x stays below width, so the index ends at 6: at width 1280, 1279 * 7 / 1280 is 6.
        c = bars[std::size_t(x * int(bars.size()) / width)];
      } else if (y < stripesEnd) {
        // Diagonal stripes that move left by 6 px per frame.
        c = ((x + y + frame * 6) / 24) % 2 ? rgb{40, 40, 48} : rgb{200, 200, 210};
      } else {
        // A grey ramp.
        auto v = static_cast<std::uint8_t>(16 + x * 219 / width);
        c = {v, v, v};
      }
      put(img, x, y, c);
    }
  }
  // The travelling square, with a dark border.
  const int side = height / 6;
  const int span = width - side;
  // Runs to the right edge and back: at 1280x720 span is 1160 and pos wraps at 2320, so frame 146
  // gives pos 1168 and sx 1152. The modulo needs width to differ from side.
  const int pos = (frame * 8) % (2 * span);
  const int sx = pos < span ? pos : 2 * span - pos;
  const int sy = barsEnd / 2 - side / 2;
  for (int y = sy; y < sy + side; ++y)
    for (int x = sx; x < sx + side; ++x) {
      bool border = y < sy + 4 || y >= sy + side - 4 || x < sx + 4 || x >= sx + side - 4;
      put(img, x, y, border ? rgb{20, 20, 20} : rgb{255, 140, 0});
    }
  return img;
}

}  // namespace demohost
