#include "gui/frame/fonts.h"

#include <cmath>
#include <cstring>
#include <filesystem>

#include <GLFW/glfw3.h>
#include <imgui.h>

#include "gui/frame/frame.h"

namespace quarvex {

namespace {

constexpr const char* SANS_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* MONO_FONT = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";
// The atlas knows each font of ours by its family tag (ImFontConfig::Name) and its size.
constexpr const char* REGULAR_TAG = "quarvex-regular";
constexpr const char* MONO_TAG = "quarvex-mono";

// Latin with its extensions, Greek, Cyrillic, General Punctuation (dashes, ellipsis), arrows,
// geometric shapes (sort triangles) and the replacement character shown for undecodable names.
const ImWchar GLYPH_RANGES[] = {
    0x0020, 0x024F, 0x0370, 0x03FF, 0x0400, 0x052F, 0x2000, 0x206F,
    0x2190, 0x21FF, 0x25A0, 0x25FF, 0xFFFD, 0xFFFD, 0,
};

void add_font(ImFontAtlas& atlas, const char* file, const char* tag, float size) {
  ImFontConfig config;
  config.OversampleH = 2;
  config.OversampleV = 1;
  std::strncpy(config.Name, tag, sizeof config.Name - 1);
  atlas.AddFontFromFileTTF(file, size, &config, GLYPH_RANGES);
}

ImFont* nearest_tagged(const char* tag, float size) {
  if (size <= 0) size = NORMAL_TEXT_SIZE;
  ImFont* best = nullptr;
  for (ImFont* font : ImGui::GetIO().Fonts->Fonts) {
    if (font->ConfigData == nullptr || std::strcmp(font->ConfigData->Name, tag) != 0) continue;
    if (best == nullptr || std::fabs(font->FontSize - size) < std::fabs(best->FontSize - size)) best = font;
  }
  return best;
}

}  // namespace

void load_frame_fonts(ImFontAtlas& atlas) {
  if (std::filesystem::exists(SANS_FONT)) {
    add_font(atlas, SANS_FONT, REGULAR_TAG, NORMAL_TEXT_SIZE);
    for (float size : REGULAR_FONT_SIZES) {
      if (size != NORMAL_TEXT_SIZE) add_font(atlas, SANS_FONT, REGULAR_TAG, size);
    }
  }
  if (atlas.Fonts.empty()) atlas.AddFontDefault();
  if (std::filesystem::exists(MONO_FONT)) {
    for (float size : MONO_FONT_SIZES) add_font(atlas, MONO_FONT, MONO_TAG, size);
  }
  atlas.Build();
}

ImFont* baked_regular_font(float size) {
  if (ImFont* font = nearest_tagged(REGULAR_TAG, size)) return font;
  return ImGui::GetIO().Fonts->Fonts.empty() ? nullptr : ImGui::GetIO().Fonts->Fonts[0];
}

ImFont* baked_mono_font(float size) {
  if (ImFont* font = nearest_tagged(MONO_TAG, size)) return font;
  return baked_regular_font(size);
}

void set_window_icons(GLFWwindow* window, const std::vector<IconImage>& icons) {
  if (icons.empty()) return;
  std::vector<GLFWimage> images;
  for (const IconImage& icon : icons) {
    images.push_back(GLFWimage{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())});
  }
  glfwSetWindowIcon(window, static_cast<int>(images.size()), images.data());
}

}  // namespace quarvex
