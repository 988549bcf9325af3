// The program's built-in emblem: the logo PNG compiled into the program, decoded to RGBA, and
// the window icon sizes.
#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "gui/frame/frame.h"

namespace quarvex {

inline constexpr int LOGO_SIZE = 256;
inline constexpr int ICON_SIZES[] = {16, 24, 32, 48, 64, 128, 256};

// The PNG bytes of the 256 x 256 logo as compiled in.
std::span<const unsigned char> logo_png();
// The logo decoded to 8-bit RGBA. A decoding failure is a build fault and ends the program.
const IconImage& logo_image();
// The logo at every icon size (the 256 one is the logo itself), for window icons.
std::vector<IconImage> logo_icons();
// The logo resampled to size x size pixels.
IconImage resized_logo(int size);

}  // namespace quarvex
