/*
 * Compares rendered pixels with expected colours, allowing a small difference in each channel so
 * that rounding does not fail a test. Both EXPECT_PIXEL and countNot decide through near, and a
 * failed EXPECT_PIXEL prints the two colours through str.
 */
#pragma once
// Helpers shared by the toolkit's tests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "gui/headless.hpp"

namespace guitest {

inline bool near(gui::Color a, gui::Color b, int tol = 6) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol &&
         std::abs(a.a - b.a) <= tol;
}

inline std::string str(gui::Color c) {
  char buf[32];
  snprintf(buf, sizeof buf, "#%02x%02x%02x/%d", c.r, c.g, c.b, c.a);
  return buf;
}

// The arguments are expanded again in the failure message, so pass expressions without side
// effects. The tolerance is near's default of 6.
#define EXPECT_PIXEL(px, x, y, want)                                                                           \
  EXPECT_TRUE(::guitest::near((px).at((x), (y)), (want))) << "at (" << (x) << "," << (y) << ") got "           \
                                                          << ::guitest::str((px).at((x), (y))) << " want " \
                                                          << ::guitest::str(want)

constexpr gui::Color kWhite = gui::Color::rgb(0xffffff);
constexpr gui::Color kRed = gui::Color::rgb(0xff0000);
constexpr gui::Color kGreen = gui::Color::rgb(0x00ff00);
constexpr gui::Color kBlue = gui::Color::rgb(0x0000ff);
constexpr gui::Color kBlack = gui::Color::rgb(0x000000);

// Counts the pixels that differ from a colour within a rectangle.
inline int countNot(const gui::Pixels& px, gui::Rect r, gui::Color c, int tol = 6) {
  // The rectangle's max edges are exclusive, and it must lie within the picture.
  int n = 0;
  for (int y = r.min.y; y < r.max.y; ++y)
    for (int x = r.min.x; x < r.max.x; ++x)
      if (!near(px.at(x, y), c, tol)) ++n;
  return n;
}

}  // namespace guitest
