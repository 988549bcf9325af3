// Frame, start-up, theme and logo rules that need no window.
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/app.h"
#include "gui/brand.h"
#include "gui/frame.h"
#include "gui/frame_fonts.h"
#include "gui/frame_update.h"
#include "gui/start_up.h"
#include "gui/window_theme.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::ScopedEnv;

// The default tolerance, 0.002, is under half of one byte step (1/255 is about 0.0039), so a
// colour one byte off fails. Callers comparing rounded bytes pass a wider tolerance.
void expect_colour(const ImVec4& c, float r, float g, float b, float a, const char* what, float tolerance = 0.002f) {
  EXPECT_NEAR(c.x, r, tolerance) << what;
  EXPECT_NEAR(c.y, g, tolerance) << what;
  EXPECT_NEAR(c.z, b, tolerance) << what;
  EXPECT_NEAR(c.w, a, tolerance) << what;
}

TEST(ThemeColours, PremultipliedBytesBecomeStraightAlpha) {
  // The selection fills are royal blue #4169E1 at 65 % (dark) and at 22 % (light), given as
  // premultiplied bytes; taken as straight alpha they would be a dark navy. The bytes are rounded,
  // so the straight colour is #4169E1 within about 1 %.
  const ImVec4 royal_blue = opaque_colour(0x4169E1);
  // Each straight channel is the byte divided by the alpha byte. For red, 42/166 = 0.253 against
  // 0x41/255 = 0.255, and alpha is 166/255 = 0.651. Rounded premultiplied bytes shift a channel by
  // up to about 0.011 (light blue: 50/56 = 0.893 against 0.882), hence the 0.012 tolerance.
  expect_colour(premultiplied_colour(42, 68, 146, 166), royal_blue.x, royal_blue.y, royal_blue.z, 0.65f,
                "dark selection", 0.012f);
  expect_colour(premultiplied_colour(14, 23, 50, 56), royal_blue.x, royal_blue.y, royal_blue.z, 0.22f,
                "light selection", 0.012f);
  // Zero alpha must give all zeros, not the NaN that a division by a zero alpha would make.
  expect_colour(premultiplied_colour(0, 0, 0, 0), 0, 0, 0, 0, "fully transparent");
  expect_colour(premultiplied_colour(255, 255, 255, 255), 1, 1, 1, 1, "opaque white");
}

// The palette is the look's colour table written out: this catches a role given the other look's
// colour or a neighbour's, and a role the themed style forgets to set.
TEST(ThemeColours, PaletteReplacesTheToolkitStyleForEachLook) {
  struct Case {
    ImGuiCol role;
    std::uint32_t dark;
    std::uint32_t light;
  };
  // Each role's dark and light value is given as opaque 0xRRGGBB.
  const Case cases[] = {
      {ImGuiCol_WindowBg, 0x1D2128, 0xFFFFFF},      {ImGuiCol_ChildBg, 0x1D2128, 0xF5F7FA},
      {ImGuiCol_FrameBg, 0x171B21, 0xF5F7FA},       {ImGuiCol_TableRowBgAlt, 0x252A32, 0xE7ECF2},
      {ImGuiCol_Button, 0x2B313A, 0xE1E7ED},        {ImGuiCol_ButtonHovered, 0x373C46, 0xD6E0EA},
      {ImGuiCol_ButtonActive, 0x464B55, 0xC3D2E1},  {ImGuiCol_NavHighlight, 0xFFFFFF, 0x4169E1},
  };
  // themed_style returns a whole style by value for one look, so both looks can be compared side
  // by side.
  const ImGuiStyle dark = themed_style(true);
  const ImGuiStyle light = themed_style(false);
  for (const Case& c : cases) {
    const ImVec4 d = opaque_colour(c.dark);
    const ImVec4 l = opaque_colour(c.light);
    expect_colour(dark.Colors[c.role], d.x, d.y, d.z, 1, ImGui::GetStyleColorName(c.role));
    expect_colour(light.Colors[c.role], l.x, l.y, l.z, 1, ImGui::GetStyleColorName(c.role));
  }
  // The dark text selection must be the premultiplied selection colour converted, alpha included,
  // not an opaque palette entry.
  const ImVec4 sel = premultiplied_colour(42, 68, 146, 166);
  expect_colour(dark.Colors[ImGuiCol_TextSelectedBg], sel.x, sel.y, sel.z, sel.w, "dark text selection");
  // Roles outside the palette keep the toolkit's own value for that look.
  ImGuiStyle stock_light;
  ImGui::StyleColorsLight(&stock_light);
  const ImVec4 t = stock_light.Colors[ImGuiCol_Text];
  expect_colour(light.Colors[ImGuiCol_Text], t.x, t.y, t.z, t.w, "light text");
}

TEST(ThemeColours, ApplyThemeSetsFlagStyleAndClearColour) {
  // apply_theme writes to the current context's style, so a context must exist first. It is
  // destroyed at the end so no context is left behind for later tests.
  ImGuiContext* context = ImGui::CreateContext();
  apply_theme(false);
  // apply_theme sets the dark_mode flag as well as the style, so both follow the last call.
  EXPECT_FALSE(dark_mode);
  expect_colour(ImGui::GetStyle().Colors[ImGuiCol_Button], 0xE1 / 255.0f, 0xE7 / 255.0f, 0xED / 255.0f, 1,
                "light button");
  // In each look the clear colour equals the window background: white for light, and 0x1D2128 (29,
  // 33, 40) for dark.
  expect_colour(app_clear_colour(), 1, 1, 1, 1, "light clear");
  apply_theme(true);
  EXPECT_TRUE(dark_mode);
  expect_colour(app_clear_colour(), 29 / 255.0f, 33 / 255.0f, 40 / 255.0f, 1, "dark clear");
  expect_colour(panel_fill(), 0x1D / 255.0f, 0x21 / 255.0f, 0x28 / 255.0f, 1, "dark panel");
  ImGui::DestroyContext(context);
}

// XDG_CONFIG_HOME counts only when it is absolute and not empty. Otherwise the path is built under
// HOME's ".config", and with neither set the empty result means no state file is kept.
TEST(FrameStatePath, FollowsTheConfigFolderRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
    const char* why;
  };
  const Case cases[] = {
      {"/cfg", "/home/u", "/cfg/Quarvex/data/imgui.ini", "absolute XDG_CONFIG_HOME wins"},
      {"/cfg/", "/home/u", "/cfg/Quarvex/data/imgui.ini", "trailing separator"},
      {"relative/cfg", "/home/u", "/home/u/.config/Quarvex/data/imgui.ini", "relative XDG is ignored"},
      {"", "/home/u", "/home/u/.config/Quarvex/data/imgui.ini", "empty XDG is ignored"},
      {nullptr, "/home/u", "/home/u/.config/Quarvex/data/imgui.ini", "no XDG"},
      {nullptr, nullptr, "", "neither: no state file"},
      {"rel", "", "", "empty HOME"},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_state_path("Quarvex", c.xdg, c.home), c.expected) << c.why;
}

TEST(ChildPlacement, CentresOnTheMainWindowCountingTheTitleBar) {
  // Main window at (100, 100), outer size 1120 x 792; the Settings window is 440 x 365.
  const auto corner = centred_child_position(FrameRect{100, 100, 1120, 792}, 440, 365);
  EXPECT_FLOAT_EQ(corner[0], 440.0f);
  EXPECT_FLOAT_EQ(corner[1], 297.5f);
}

TEST(ChildPlacement, StaysOnTheScreenBesideASmallerMainWindow) {
  // A 1000 x 640 preview centred on a 900 x 732 main window in the screen's top-left corner would
  // start 50 points left of the screen; it opens at the screen's edge instead.
  const FrameRect screen{0, 0, 1400, 900};
  // Centred, x = (900 - 1000) / 2 = -50, which is clamped to the screen's left edge 0. y = (732 -
  // 640 - 32) / 2 = 30 needs no clamp.
  const auto corner = centred_child_position(FrameRect{0, 0, 900, 732}, 1000, 640, screen);
  EXPECT_FLOAT_EQ(corner[0], 0.0f);
  EXPECT_FLOAT_EQ(corner[1], 30.0f);
  // Near the far corner the window moves back in; larger than the screen, its title bar shows.
  const auto far = centred_child_position(FrameRect{900, 600, 900, 732}, 1000, 640, screen);
  EXPECT_FLOAT_EQ(far[0], 400.0f);
  EXPECT_FLOAT_EQ(far[1], 900.0f - 640.0f - 32.0f);
  // At 2000 x 1200 neither axis fits the 1400 x 900 screen, so both go to the screen's origin,
  // which keeps the title bar on screen.
  const auto huge = centred_child_position(FrameRect{0, 0, 900, 732}, 2000, 1200, screen);
  EXPECT_FLOAT_EQ(huge[0], 0.0f);
  EXPECT_FLOAT_EQ(huge[1], 0.0f);
}

TEST(StartUp, PathIsRebuiltFromItsComponents) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Empty and "." parts are dropped and a leading "." is kept. ".." stays as it is, unresolved,
  // and a run of separators alone becomes "/". ";" is an ordinary character inside a part.
  const Case cases[] = {
      {"/tmp/a", "/tmp/a"},         {"/tmp//a/", "/tmp/a"},     {"/tmp/./a/.", "/tmp/a"},
      {"/tmp/../a", "/tmp/../a"},   {"/", "/"},                 {"///", "/"},
      {"./a//b/", "./a/b"},         {"a/./b", "a/b"},           {"/tmp/x;y/", "/tmp/x;y"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_path_components(c.in), c.out) << c.in;
}

TEST(StartUp, SearchInMustBeTheFirstTwoArguments) {
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    bool given;
    const char* why;
  };
  // Only "--search-in" in first place with a folder in second counts: the folder is normalised and
  // later arguments are ignored. In every other case the folder falls back to HOME and
  // location_given stays false.
  const Case cases[] = {
      {{"--search-in", "/data//x/./"}, "/data/x", true, "folder given"},
      {{"--search-in", "/data/x", "--search-in", "/other"}, "/data/x", true, "later arguments ignored"},
      {{}, "/home/someone", false, "no arguments"},
      {{"--search-in"}, "/home/someone", false, "option without folder"},
      {{"/data/x", "--search-in", "/other"}, "/home/someone", false, "option not first"},
      {{"--SEARCH-IN", "/data/x"}, "/home/someone", false, "case matters"},
      {{"--search-in=/data/x"}, "/home/someone", false, "no joined form"},
  };
  for (const Case& c : cases) {
    const StartParams p = start_params_from_args(c.args);
    EXPECT_EQ(p.start_folder, c.folder) << c.why;
    EXPECT_EQ(p.location_given, c.given) << c.why;
  }
}

TEST(StartUp, DefaultLocationIsHomeAsSetElseTheCurrentDirectory) {
  {
    // HOME is returned as set, trailing separator included, with no normalising.
    ScopedEnv home("HOME", "/some/home/");
    EXPECT_EQ(default_search_location(), "/some/home/");
  }
  // With HOME unset, the current directory is used.
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(default_search_location(), std::filesystem::current_path().string());
}

TEST(StartUp, NewestHistoryEntryReplacesTheDefaultOnlyWhenItParses) {
  const std::string start = "/home/u";
  // defaulted and given differ in their last field: false for a location from the default, true
  // for one from the command line.
  StartParams defaulted{start, true, false};
  StartParams given{"/data/x", true, true};
  // The newest entry comes first in the list. It replaces the start only when the location is not
  // from the command line and the entry parses, and it is then returned exactly as stored.
  EXPECT_EQ(start_locations_text(defaulted, {"/srv/a; /srv/b", "/old"}, start), "/srv/a; /srv/b")
      << "kept exactly as stored";
  // A relative folder does not parse, so the default start stays; the older entry "/old" is not
  // tried.
  EXPECT_EQ(start_locations_text(defaulted, {"relative/folder", "/old"}, start), start) << "unparsable entry";
  EXPECT_EQ(start_locations_text(defaulted, {}, start), start) << "no history";
  EXPECT_EQ(start_locations_text(given, {"/srv/a"}, "/data/x"), "/data/x") << "command line wins";
}

TEST(StartUp, SearchInFolderNotValidUtf8IsSearchedByItsBytes) {
  // XDG_CONFIG_HOME points at a temporary folder, so the search history is written there.
  test_support::TempFolder config, tree;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  // The name holds the lone bytes 0xE9 and 0xFF, and neither begins a valid UTF-8 sequence here.
  const std::string folder = tree.path() + "/caf\xE9 \xFF";
  tree.file("caf\xE9 \xFF/hit.txt", "x");
  const StartParams params = start_params_from_args({"--search-in", folder + "/"});
  SearchApp app = new_search_app(params.start_folder, true);
  // Each invalid byte is shown as one U+FFFD in the locations text.
  EXPECT_EQ(app.locations_text, tree.path() + "/caf\uFFFD \uFFFD") << "shown with U+FFFD";
  app.name_pattern = "hit";
  test_support::RecordingFrame frame;
  start_search(app, frame);
  // Events are drained until search_task is cleared, polling every 2 ms. The 30-second limit makes
  // a hung search fail instead of blocking the run.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.search_task && std::chrono::steady_clock::now() < deadline) {
    drain_search_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(app.status_text, "Search completed.");
  ASSERT_EQ(app.results->size(), 1u);
  // The path found carries the original bytes, so the search walked the real folder and not the
  // U+FFFD text.
  EXPECT_EQ(app.results->front().full_path(), folder + "/hit.txt") << "the raw bytes were searched";
  EXPECT_EQ(app.history.roots_history.front(), app.locations_text) << "the history keeps the shown text";
}

// Whether the frame's draw data holds the glyph `c` of the font baked at `size`, drawn at exactly
// the size it was baked at (a scaled font shows its glyph with another quad height).
bool draws_baked_glyph(float size, ImWchar c) {
  const ImFont* font = baked_regular_font(size);
  const ImFontGlyph* glyph = font->FindGlyphNoFallback(c);
  if (glyph == nullptr) return false;
  const ImDrawData* data = ImGui::GetDrawData();
  for (int l = 0; l < data->CmdListsCount; ++l) {
    const ImVector<ImDrawVert>& v = data->CmdLists[l]->VtxBuffer;
    // In the toolkit's textured rectangles, vertex i is the top-left corner with UV (U0, V0) and
    // vertex i + 2 the bottom-right with (U1, V1). The loop bound keeps i + 2 inside the buffer.
    for (int i = 0; i + 2 < v.Size; ++i) {
      if (v[i].uv.x != glyph->U0 || v[i].uv.y != glyph->V0 || v[i + 2].uv.x != glyph->U1 ||
          v[i + 2].uv.y != glyph->V1) {
        continue;
      }
      // Matching UVs would also find this atlas entry drawn scaled, so the quad's height must also
      // equal the glyph's baked height, Y1 - Y0, within 0.01.
      if (std::fabs((v[i + 2].pos.y - v[i].pos.y) - (glyph->Y1 - glyph->Y0)) < 0.01f) return true;
    }
  }
  return false;
}

TEST(BakedFonts, EveryToolbarTextIsDrawnWithTheFontBakedAtItsSize) {
  test_support::HeadlessImGui ui(1120, 760, test_support::HeadlessFonts::Frame);
  // Without the fonts, the font returned for 23 is not a 23-pixel one. The test then skips rather
  // than fail for want of fonts.
  if (baked_regular_font(23)->FontSize != 23.0f) GTEST_SKIP() << "the DejaVu fonts are not installed";
  EXPECT_EQ(baked_regular_font(0)->FontSize, 14.0f) << "size 0 is the normal text";
  EXPECT_EQ(baked_mono_font(13)->FontSize, 13.0f);
  EXPECT_NE(baked_mono_font(13), baked_regular_font(13));
  struct Case {
    float width;
    float name_size;
    bool tagline;
  };
  // At 1120 wide the product name uses the 23-pixel font and the 11-pixel tagline shows. At 990
  // the name drops to 19 and the tagline is left out.
  for (const Case& c : {Case{1120, 23, true}, Case{990, 19, false}}) {
    SCOPED_TRACE(c.width);
    ui.set_size(c.width, 760);
    SearchApp app = new_search_app("/tmp", true);
    test_support::RecordingFrame frame;
    // Two frames are run, and the checks read the draw data left by the last one.
    for (int i = 0; i < 2; ++i) ui.frame([&] { update_frame(app, frame); });
    EXPECT_TRUE(draws_baked_glyph(c.name_size, 'Q')) << "product name";
    EXPECT_EQ(draws_baked_glyph(11, 'F'), c.tagline) << "tagline";
    EXPECT_TRUE(draws_baked_glyph(12, 'O')) << "the label of Open";
    EXPECT_TRUE(draws_baked_glyph(12, 'x')) << "the label of Exit";
  }
}

TEST(Brand, LogoIsTheEmblemInRgbaAtEveryIconSize) {
  const IconImage& logo = logo_image();
  ASSERT_EQ(logo.width, LOGO_SIZE);
  ASSERT_EQ(logo.height, LOGO_SIZE);
  // 256 x 256 pixels of four bytes each, stored row by row.
  ASSERT_EQ(logo.rgba.size(), 256u * 256u * 4u);
  auto pixel = [&](int x, int y) {
    // The byte offset of (x, y) is (y * 256 + x) * 4, red first.
    const unsigned char* p = &logo.rgba[(static_cast<std::size_t>(y) * 256 + x) * 4];
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  EXPECT_EQ(pixel(128, 128), (std::array<int, 4>{0x1A, 0x25, 0x2D, 255})) << "centre disc";
  // 70 pixels below the centre lies on the royal blue disc.
  EXPECT_EQ(pixel(128, 128 + 70), (std::array<int, 4>{0x41, 0x69, 0xE1, 255})) << "outer disc";
  EXPECT_EQ(pixel(2, 2)[3], 0) << "transparent corner";
  // (128, 8) is 120 pixels from the centre, past the 112 radius, so it must be transparent.
  EXPECT_EQ(pixel(128, 8)[3], 0) << "outside radius 112";

  const std::vector<IconImage> icons = logo_icons();
  // One icon per entry of ICON_SIZES, in the same order, each that wide and holding size * size *
  // 4 bytes.
  ASSERT_EQ(icons.size(), std::size(ICON_SIZES));
  for (std::size_t i = 0; i < icons.size(); ++i) {
    EXPECT_EQ(icons[i].width, ICON_SIZES[i]);
    EXPECT_EQ(icons[i].rgba.size(), static_cast<std::size_t>(ICON_SIZES[i]) * ICON_SIZES[i] * 4);
  }
  // The 16-pixel icon still shows the dark centre on the blue disc.
  const IconImage& small = icons.front();
  // This is pixel (8, 8) of the 16-pixel icon. A blue byte under 0x80 marks the dark centre, since
  // the disc's blue is 0xE1.
  const unsigned char* centre = &small.rgba[(8 * 16 + 8) * 4];
  EXPECT_LT(centre[2], 0x80);
  // Byte 3 is the alpha of pixel (0, 0).
  EXPECT_EQ(small.rgba[3], 0) << "corner stays transparent";
}

}  // namespace
}  // namespace quarvex
