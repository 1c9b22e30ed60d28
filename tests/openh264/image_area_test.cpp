// A picture's area is bounded as well as its sides: a host's announced size
// never makes us allocate more than the largest H.264 picture.
#include <gtest/gtest.h>

#include "openh264/image.hpp"

TEST(RGBAImage, AreaOverTheLargestVideoPictureIsRefusedBeforeAllocating) {
  openh264::RGBAImage img;
  ASSERT_TRUE(img.resize(7680, 4320).has_value());  // 8K fits
  EXPECT_EQ(img.pix.size(), std::size_t(7680) * 4320 * 4);
  auto st = img.resize(16384, 16384);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().code(), base::Code::TooLarge);
  EXPECT_EQ(img.width, 7680);  // left as it was
  EXPECT_TRUE(img.resize(16384, 2000).has_value());
}
