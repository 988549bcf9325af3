// The logo and the window icons made from it.
#include <array>
#include <cstddef>
#include <iterator>
#include <vector>

#include <gtest/gtest.h>

#include "gui/main_window/brand.h"

namespace quarvex {
namespace {

// Each pixel takes four bytes, in row-major order. The lambda indexes (y * 256 + x) * 4, so
// pixel(2, 2) starts at byte 2056.
TEST(Brand, LogoIsTheEmblemInRgbaAtEveryIconSize) {
  const IconImage& logo = logo_image();
  ASSERT_EQ(logo.width, LOGO_SIZE);
  ASSERT_EQ(logo.height, LOGO_SIZE);
  ASSERT_EQ(logo.rgba.size(), 256u * 256u * 4u);
  auto pixel = [&](int x, int y) {
    const unsigned char* p = &logo.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(128, 128), (std::array<int, 4>{0x1A, 0x25, 0x2D, 255})) << "centre disc";
  EXPECT_EQ(pixel(128, 128 + 70), (std::array<int, 4>{0x41, 0x69, 0xE1, 255})) << "outer disc";
  // Index 3 of a pixel is its alpha byte, and 0 means fully transparent.
  EXPECT_EQ(pixel(2, 2)[3], 0) << "transparent corner";
  EXPECT_EQ(pixel(128, 8)[3], 0) << "outside radius 112";

  const std::vector<IconImage> icons = logo_icons();
  // Icons come in the same order as ICON_SIZES, each a square of that size in RGBA.
  ASSERT_EQ(icons.size(), std::size(ICON_SIZES));
  for (std::size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].width, ICON_SIZES[i]);
    EXPECT_EQ(icons[i].rgba.size(), static_cast<std::size_t>(ICON_SIZES[i]) * ICON_SIZES[i] * 4);
  }
  // The 16-pixel icon still shows the dark centre on the blue disc.
  const IconImage& small = icons.front();
  // (8 * 16 + 8) * 4 = 544 is the first byte of pixel (8, 8). centre[2] is that pixel's blue byte.
  const unsigned char* centre = &small.rgba[(8 * 16 + 8) * 4];
  EXPECT_LT(centre[2], 0x80);
  // Bytes 0 to 3 are pixel (0, 0), so byte 3 is the top-left corner's alpha.
  EXPECT_EQ(small.rgba[3], 0) << "corner stays transparent";
}

}  // namespace
}  // namespace quarvex
