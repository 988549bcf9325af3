// The font atlas baked from the characters met on screen: its texture's size and bytes, the met
// characters it holds and the time its bake takes (on its own thread, not the UI's), for the
// fixed ranges alone, for every name a search of a folder (default /) finds, as if each had been shown, and
// for a 32 MiB text of CJK ideographs noted whole. Also the cost of noting a shown text per byte.
// Prints figures; asserts nothing.
#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>

#include <imgui.h>

#include "engine/unicode_text.h"
#include "gui/frame/fonts.h"
#include "platform/fs_walk.h"

namespace quarvex {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void print_atlas(const char* label, const ImFontAtlas& atlas, double bake_ms) {
  const FontAtlasFigures f = font_atlas_figures(atlas);
  const double alpha_mib = static_cast<double>(f.width) * f.height / (1 << 20);
  std::printf("%-34s %5d x %5d px | %6.1f MiB RGBA + %5.1f MiB alpha | %5zu met characters | %6zu glyphs | bake %7.1f ms\n",
              label, f.width, f.height, alpha_mib * 4, alpha_mib, f.met_characters, f.glyphs, bake_ms);
}

// Takes the atlas the notes asked for, waiting for its bake.
void bake_noted(const char* label) {
  const auto t0 = Clock::now();
  ImFontAtlas* atlas = nullptr;
  while ((atlas = take_rebuilt_font_atlas({})) == nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  print_atlas(label, *atlas, ms_since(t0));
  IM_DELETE(atlas);
}

int run(int argc, char** argv) {
  const std::string root = argc > 1 ? argv[1] : "/";
  {
    ImFontAtlas atlas;
    const auto t0 = Clock::now();
    load_frame_fonts(atlas);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    atlas.GetTexDataAsRGBA32(&pixels, &w, &h);
    print_atlas("fixed ranges only (start-up)", atlas, ms_since(t0));
  }

  std::size_t names = 0, bytes = 0;
  const auto t_walk = Clock::now();
  double note_ms = 0;
  // The search's own walk: mounted file systems (/proc, /sys) are skipped as the window skips them.
  FsWalker walker(root, WalkLimits{});
  while (const WalkItem* item = walker.next()) {
    if (item->is_error) continue;
    if (item->mount_point) walker.skip_current();
    const std::string name = lossy_utf8(item->name());
    const auto t0 = Clock::now();
    note_shown_text(name);
    note_ms += ms_since(t0);
    ++names;
    bytes += name.size();
  }
  std::printf("names under %s: %zu (%.1f MiB) walked in %.0f ms, noted in %.1f ms\n", root.c_str(), names,
              static_cast<double>(bytes) / (1 << 20), ms_since(t_walk), note_ms);
  const std::string label = "every name under " + root;
  bake_noted(label.c_str());

  // 32 MiB of ideographs from the whole unified block, lines of 40.
  std::string text;
  std::mt19937 random(7);
  std::uniform_int_distribution<std::uint32_t> ideograph(0x4E00, 0x9FFF);
  for (std::size_t n = 0; text.size() < (std::size_t{32} << 20); ++n) {
    append_utf8(text, ideograph(random));
    if (n % 40 == 39) text += '\n';
  }
  const auto t0 = Clock::now();
  note_shown_text(text);
  const double ms = ms_since(t0);
  std::printf("32 MiB CJK text noted whole in %.1f ms (%.0f MB/s)\n", ms, static_cast<double>(text.size()) / 1e3 / ms);
  bake_noted("32 MiB CJK text (capped)");
  return 0;
}

}  // namespace
}  // namespace quarvex

int main(int argc, char** argv) { return quarvex::run(argc, argv); }
