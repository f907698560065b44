/*
 * Checks decoding on a small embedded image without alpha, on an icon file with alpha, and on
 * input that must be refused. The expected values pin down the layout callers rely on: rows from
 * the top, four bytes a pixel, no padding.
 */
#include "platform/icon/icon.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <iterator>

namespace {

namespace icon = platform::icon;

// Two pixels, red then blue, with no alpha channel.
constexpr std::array<std::uint8_t, 70> kRgbPng = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
    0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x08, 0x02, 0x00, 0x00, 0x00, 0x7b, 0x40, 0xe8, 0xdd, 0x00, 0x00, 0x00,
    0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0xda, 0x63, 0xf8, 0xcf, 0x00, 0x04, 0xff, 0x01, 0x07, 0x00, 0x01, 0xff,
    0x3d, 0x7d, 0x8c, 0x49, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};

TEST(IconDecode, AnImageWithoutAlphaBecomesOpaqueRgba) {
  auto image = icon::decode(kRgbPng);
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 2);
  EXPECT_EQ(image->height, 1);
  // Each pixel gains a fourth byte of 255, so two pixels give eight bytes, red first.
  EXPECT_EQ(image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 255}));
}

TEST(IconDecode, KeepsTheImagesOwnAlphaRowByRow) {
  // The build must define TAV_ICON_DIR. If the file cannot be opened, the vector is empty and the
  // decode assertion below fails.
  std::ifstream in(std::string(TAV_ICON_DIR) + "/16x16.png", std::ios::binary);
  const std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto image = icon::decode(file);
  ASSERT_TRUE(image) << image.error();
  // This has to be an ASSERT, since the lookups below index the pixels without a bounds check.
  ASSERT_EQ(image->pixels.size(), 16u * 16u * 4u);
  // The alpha byte is the fourth of its pixel: (1, 8) is pixel 129 and byte 519, and (15, 15) is
  // byte 1023, the last of 1024.
  const auto alpha = [&](int x, int y) { return image->pixels[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
  EXPECT_EQ(alpha(0, 0), 0) << "the rounded corner is transparent";
  EXPECT_EQ(alpha(1, 8), 255) << "the square's edge is opaque";
  EXPECT_EQ(alpha(15, 15), 0);
}

TEST(IconDecode, RefusesWhatIsNoImage) {
  const std::vector<std::vector<std::uint8_t>> rows = {
      {},
      {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'},
      std::vector<std::uint8_t>(kRgbPng.begin(), kRgbPng.begin() + 40),  // cut short
  };
  for (const auto& row : rows) {
    // The size in the message tells the cases apart: 0, 12 or 40 bytes.
    EXPECT_FALSE(icon::decode(row)) << row.size() << " bytes";
  }
  auto missing = icon::load_resource("/com/tavrenhold/desktop/no-such-icon.png");
  ASSERT_FALSE(missing);
  // The error must name the path, so that a failed lookup shows which resource was wanted.
  EXPECT_NE(missing.error().find("/com/tavrenhold/desktop/no-such-icon.png"), std::string::npos) << missing.error();
}

}  // namespace
