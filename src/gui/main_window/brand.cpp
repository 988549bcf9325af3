// The built-in logo, decoded once with stb_image and resampled with stb_image_resize.
#include "gui/main_window/brand.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <stb_image.h>
#include <stb_image_resize.h>

namespace quarvex {
namespace assets {
extern const unsigned char logo_256_png[];
extern const std::size_t logo_256_png_size;
}  // namespace assets

// A view over the compiled-in bytes, with the length taken from the matching size symbol.
std::span<const unsigned char> logo_png() { return {assets::logo_256_png, assets::logo_256_png_size}; }

const IconImage& logo_image() {
  // A function-local static is built on the first call only; every later call returns the same
  // decoded image.
  static const IconImage image = [] {
    IconImage out;
    int channels = 0;
    const auto bytes = logo_png();
    // Asking for 4 channels converts any stored layout to 8-bit RGBA.
    unsigned char* pixels = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &out.width,
                                                  &out.height, &channels, 4);
    if (pixels == nullptr) {
      std::fputs("Error: the built-in logo cannot be decoded\n", stderr);
      std::abort();
    }
    // The copy takes width × height × 4 bytes, so the 256 × 256 logo gives 262144 bytes.
    out.rgba.assign(pixels, pixels + static_cast<std::size_t>(out.width) * out.height * 4);
    stbi_image_free(pixels);
    return out;
  }();
  return image;
}

IconImage resized_logo(int size) {
  const IconImage& logo = logo_image();
  // A size equal to the logo's own returns a copy of the decoded image, with no resampling.
  if (size == logo.width && size == logo.height) return logo;
  IconImage out;
  out.width = size;
  out.height = size;
  out.rgba.resize(static_cast<std::size_t>(size) * size * 4);
  // A stride of 0 means tightly packed rows; the 4 channels are resampled as sRGB, with alpha at
  // channel index 3 and no flags.
  stbir_resize_uint8_srgb(logo.rgba.data(), logo.width, logo.height, 0, out.rgba.data(), size, size, 0, 4, 3, 0);
  return out;
}

std::vector<IconImage> logo_icons() {
  std::vector<IconImage> icons;
  // One icon is made per ICON_SIZES entry, in that order, so seven icons from 16 up to 256.
  for (int size : ICON_SIZES) icons.push_back(resized_logo(size));
  return icons;
}

}  // namespace quarvex
