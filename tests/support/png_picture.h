// Screenshots for on-screen tests: a window taken in the look the script asks for, read back as
// the RGBA pixels of a PNG file, and which of them differ from a background.
#pragma once
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <stb_image.h>

#include "support/polling.h"
#include "support/preview_on_screen.h"
#include "support/test_servers.h"

namespace quarvex::test_support {

struct Picture {
  int width = 0, height = 0;
  std::vector<unsigned char> rgba;
  const unsigned char* at(int x, int y) const { return &rgba[(static_cast<std::size_t>(y) * width + x) * 4]; }
  // Whether a pixel differs from `background` enough to be ink.
  static bool is_ink(const unsigned char* p, const unsigned char* background) {
    return std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]) > 60;
  }
  // The pixels of [x0, x1) x [y0, y1) as a text of 0 (background) and 1 (ink) per pixel.
  std::string ink(int x0, int y0, int x1, int y1, const unsigned char* background) const {
    std::string out;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) out.push_back(is_ink(at(x, y), background) ? '1' : '0');
    }
    return out;
  }
};

// Empty (width 0) when the file cannot be read.
inline Picture read_png(const std::string& path) {
  Picture picture;
  int channels = 0;
  unsigned char* data = stbi_load(path.c_str(), &picture.width, &picture.height, &channels, 4);
  if (data != nullptr) {
    picture.rgba.assign(data, data + static_cast<std::size_t>(picture.width) * picture.height * 4);
    stbi_image_free(data);
  }
  return picture;
}

// Asks the frames for the dark or the light look; true once one has shown it. A moment more lets
// the window draw its next frames in it.
inline bool show_look(PreviewProbe& probe, bool dark) {
  probe.want_dark = dark ? 1 : 0;
  const bool shown = wait_until([&] { return probe.shown_dark == probe.want_dark; }, std::chrono::seconds(10), probe.wake);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  return shown;
}

// A screenshot of the X window `window` (its id as a number) saved as `path` and read back;
// empty (width 0) when it could not be taken.
inline Picture window_picture(const std::string& window, const std::string& path, const std::filesystem::path& scratch) {
  run_program({"import", "-window", window, path}, (scratch / "i.txt").string());
  return read_png(path);
}

}  // namespace quarvex::test_support
