#pragma once
// Icon images as 32-bit RGBA pixels, decoded from image files that the program
// carries (PNG, through gdk-pixbuf).

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/result/result.h"

namespace platform::icon {

struct RgbaImage {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;  // top row first, 4 bytes a pixel, no padding
};

// An image file held in memory; one without an alpha channel becomes opaque.
[[nodiscard]] base::Result<RgbaImage> decode(std::span<const std::uint8_t> file);

// An image file in this process's resource namespace (a GResource path).
[[nodiscard]] base::Result<RgbaImage> load_resource(const std::string& path);

}  // namespace platform::icon
