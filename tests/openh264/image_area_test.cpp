// A picture's sides are bounded, its area is not: a desktop of several
// monitors side by side (three 5K screens make 15360 x 2880) is a picture
// like any other.
#include <gtest/gtest.h>

#include "openh264/image.hpp"

TEST(RGBAImage, AnyAreaWithinTheSideLimitIsTakenSidesOverItAreNot) {
  openh264::RGBAImage img;
  ASSERT_TRUE(img.resize(15360, 2880).has_value());
  EXPECT_EQ(img.pix.size(), std::size_t(15360) * 2880 * 4);
  for (auto [w, h] : {std::pair{16385, 10}, {10, 16385}, {0, 10}, {10, -1}}) {
    auto st = img.resize(w, h);
    ASSERT_FALSE(st.has_value()) << w << "x" << h;
    EXPECT_EQ(st.error().code(), base::Code::TooLarge);
    EXPECT_EQ(img.width, 15360);  // left as it was
  }
  EXPECT_TRUE(img.resize(16384, 2000).has_value());
}
