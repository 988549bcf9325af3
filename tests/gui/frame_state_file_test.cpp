// Where the frame keeps its state file, what of it the toolkit may read, and the main window's
// geometry in it.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>

#include "gui/frame/frame.h"
#include "gui/frame/host.h"

namespace quarvex {
namespace {

// The cases show the folder rule: XDG_CONFIG_HOME counts only when it is absolute, and a trailing
// separator on it adds no second one. Otherwise "/.config" is put after HOME. With no usable
// folder the path is empty, which means no state file is kept.
TEST(FrameStatePath, FollowsTheConfigFolderRules) {
  struct Case {
    const char* xdg;
    const char* home;
    std::string expected;
    const char* why;
  };
  // "relative/cfg" with HOME "/home/u" falls through to "/home/u/.config/Quarvex/data/imgui.ini".
  // "rel" with an empty HOME leaves nothing to fall back on, so the result is "".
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

}  // namespace
}  // namespace quarvex

namespace quarvex {
namespace {

// Each line is applied to the same geometry in turn, so a rejected line must leave every field as
// it was. The cases where every line is rejected expect the default-constructed geometry, with
// known still false.
TEST(StoredGeometry, LinesWithNumbersThatDoNotFitAreIgnored) {
  struct Case {
    const char* why;
    std::vector<const char*> lines;
    WindowGeometry expected;
  };
  // The fields run x, y, w, h, maximized, known. A Size line alone is enough to make the geometry
  // known, as the carriage-return case shows with x and y left at 0.
  const Case cases[] = {
      {"plain", {"Pos=40,-20", "Size=1200,800", "Maximized=1"}, {40, -20, 1200, 800, true, true}},
      {"huge numbers overflow nothing", {"Pos=99999999999,5", "Size=99999999999,800"}, {}},
      {"a size of zero or below is no size", {"Size=0,800", "Size=-5,-5"}, {}},
      {"trailing rubbish and missing parts", {"Pos=1,2x", "Size=300", "Size=,5", "Maximized=yes"}, {}},
      {"a carriage return is allowed", {"Size=700,500\r"}, {0, 0, 700, 500, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    WindowGeometry g;
    for (const char* line : c.lines) read_geometry_line(g, line);
    EXPECT_EQ(g.x, c.expected.x);
    EXPECT_EQ(g.y, c.expected.y);
    EXPECT_EQ(g.w, c.expected.w);
    EXPECT_EQ(g.h, c.expected.h);
    EXPECT_EQ(g.maximized, c.expected.maximized);
    EXPECT_EQ(g.known, c.expected.known);
  }
}

// Fitting clamps the size to the work area but never below the minimum, then moves the corner so
// the window lies inside the area where it can.
TEST(StoredGeometry, IsFittedToTheWorkAreaKeepingTheMinimumSize) {
  // The work area is x 0, y 24, 1920 by 1056, so its far edges are at 1920 and 1080.
  const FrameRect work{0, 24, 1920, 1056};
  struct Case {
    const char* why;
    WindowGeometry stored;
    int x, y, w, h;
  };
  // A 1120 x 760 window stored at (5000, 3000) is pulled back to x = 1920 - 1120 = 800 and y = 24
  // + 1056 - 760 = 320. One at (-4000, -4000) is pushed to the area's corner (0, 24). A 100 x 50
  // window grows to the 900 x 600 minimum and keeps its corner, which still fits.
  const Case cases[] = {
      {"fits as it is", {100, 100, 1120, 760, false, true}, 100, 100, 1120, 760},
      {"larger than the screen", {0, 0, 16384, 16384, false, true}, 0, 24, 1920, 1056},
      {"off to the right and below", {5000, 3000, 1120, 760, false, true}, 800, 320, 1120, 760},
      {"above and left of the screen", {-4000, -4000, 1120, 760, false, true}, 0, 24, 1120, 760},
      {"below the minimum", {10, 30, 100, 50, false, true}, 10, 30, 900, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // 900 and 600 are the minimum width and height handed to the fit.
    const WindowGeometry g = fit_to_work_area(c.stored, work, 900, 600);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.h, c.h);
  }
  // A work area smaller than the minimum size: the minimum wins, the corner stays on it.
  const WindowGeometry small = fit_to_work_area({50, 50, 2000, 2000, false, true}, FrameRect{0, 0, 800, 480}, 900, 600);
  // The 800 x 480 area cannot hold 900 x 600, so the size stays at the minimum and the corner goes
  // to the area's origin rather than being pushed off it.
  EXPECT_EQ(small.w, 900);
  EXPECT_EQ(small.h, 600);
  EXPECT_EQ(small.x, 0);
  EXPECT_EQ(small.y, 0);
}

}  // namespace
}  // namespace quarvex

namespace quarvex {
namespace {

// What the frame itself writes: the toolkit's fallback window, then our geometry.
const std::string OWN_FILE =
    "[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n\n"
    "[QuarvexMainWindow][Main]\nPos=-8,24\nSize=1120,760\nMaximized=0\n\n";
// The checked text puts a blank line before every header and drops the input's blank lines, so
// even a file that passes whole comes back in this reshaped form rather than byte for byte.
const std::string OWN_FILE_CHECKED =
    "\n[Window][Debug##Default]\nPos=60,60\nSize=400,400\nCollapsed=0\n"
    "\n[QuarvexMainWindow][Main]\nPos=-8,24\nSize=1120,760\nMaximized=0\n";

// An empty expected text means no section survived. Lines belong to the header above them only
// while the check accepts that header. An unknown or rejected header drops every line up to the
// next header, which is why "Size=5,5" under [Docking] is not kept under [Window][W].
TEST(StateFileText, OnlyTheSectionsAndKeysTheFrameWritesPass) {
  struct Case {
    const char* why;
    std::string file;
    std::string checked;
  };
  // Window sections keep Pos and Size only when both parts are whole numbers the toolkit can hold
  // (40000 is out) and Size is above zero; Collapsed must be 0 or 1. The main-window section,
  // [QuarvexMainWindow][Main] spelled exactly, takes any int position, including both int limits.
  const Case cases[] = {
      {"the frame's own file", OWN_FILE, OWN_FILE_CHECKED},
      {"CR LF line ends and trailing blanks", "[Window][W]\r\nPos=1,2  \r\nSize=3,4\r\n", "\n[Window][W]\nPos=1,2\nSize=3,4\n"},
      {"a table with a negative column count", "[Table][0x00000001,-5]\nColumn 0 Width=100\n", ""},
      {"a table with two billion columns", "[Table][0x00000001,2000000000]\nColumn 0 Width=100\n", ""},
      {"the lines of an unknown section stay out of the one before",
       "[Window][W]\nPos=1,2\n[Docking][Data]\nSize=5,5\n[Table][0xAB,3]\nCollapsed=1\n", "\n[Window][W]\nPos=1,2\n"},
      {"numbers the toolkit cannot hold or that mean nothing",
       "[Window][W]\nPos=40000,0\nPos=0,-40000\nSize=0,5\nSize=5,40000\nCollapsed=2\nCollapsed=-1\n", "\n[Window][W]\n"},
      {"anything but whole numbers", "[Window][W]\nPos=1.5,2\nPos= 1,2\nSize=3,4,5\nSize=3\nCollapsed=1x\nCollapsed=\n",
       "\n[Window][W]\n"},
      {"keys the frame never writes", "[Window][W]\nDockId=0x1\nViewportPos=1,2\nColumn 0 Width=5\n; Pos=1,2\n",
       "\n[Window][W]\n"},
      {"window names that are not plain text", "[Window][a\x01" "b]\nPos=1,2\n[Window][]\nPos=1,2\n[Window][a][b]\nPos=1,2\n", ""},
      {"headers cut short", "[Window]\nPos=1,2\n[Window][W\nPos=1,2\n[][W]\nPos=1,2\n[Window]W]\nPos=1,2\n", ""},
      {"our section under another name or type", "[QuarvexMainWindow][Other]\nSize=5,5\n[quarvexmainwindow][Main]\nSize=5,5\n",
       ""},
      {"our geometry: any position, a positive size, 0 or 1",
       "[QuarvexMainWindow][Main]\nPos=-2147483648,2147483647\nSize=0,5\nSize=1,1\nMaximized=5\nMaximized=1\n",
       "\n[QuarvexMainWindow][Main]\nPos=-2147483648,2147483647\nSize=1,1\nMaximized=1\n"},
      {"the toolkit stops at a NUL, and so does the check",
       std::string("[Window][W]\nPos=1,2\n\0[Table][0x1,-5]\nSize=3,4\n", 39), "\n[Window][W]\nPos=1,2\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(checked_state_text(c.file), c.checked) << c.why;
}

// A fresh headless context with the frame's geometry handler, the state loaded as the frame loads it.
class LoadedState {
 public:
  // The new context becomes the current one, so the handler registration and the load below act on
  // it and not on any other context.
  explicit LoadedState(std::string_view file) : context_(ImGui::CreateContext()) {
    ImGui::GetIO().IniFilename = nullptr;  // nothing written to the current folder at the end
    // settings_ is already built here: members are initialised in declaration order before the
    // body runs, and loaded_ and none_ come before it.
    add_geometry_settings_handler(settings_);
    // The bytes take the same loading path the frame uses, so the handler fills loaded_ from the
    // [QuarvexMainWindow][Main] section.
    load_state_bytes(file);
  }
  // Each state owns its context, so every test case starts and ends without settings left over
  // from another.
  ~LoadedState() { ImGui::DestroyContext(context_); }
  // Copies are deleted because two objects would destroy the same context.
  LoadedState(const LoadedState&) = delete;
  LoadedState& operator=(const LoadedState&) = delete;

  const WindowGeometry& geometry() const { return loaded_; }
  ImGuiContext& context() { return *context_; }
  // What a save would write now.
  std::string saved() {
    std::size_t size = 0;
    // The returned buffer belongs to the context and may change on the next save, so its size
    // bytes are copied into a string at once.
    const char* text = ImGui::SaveIniSettingsToMemory(&size);
    return std::string(text, size);
  }

 private:
  // Declared first, so the context exists before the handler is added.
  ImGuiContext* context_;
  WindowGeometry loaded_;
  // none_ stays default-constructed and never known. The tests expect a save then to write no
  // main-window section, as the empty save of a table-only file shows.
  const WindowGeometry none_;
  // Holds pointers to this object's own fields, another reason copying is deleted: a copy would
  // point at the old object's fields.
  GeometrySettings settings_{&loaded_, &none_};
};

TEST(StateFileLoad, TheFramesOwnFileComesBackAndATableSectionIsDropped) {
  {
    // OWN_FILE's main-window section lands in the geometry, not in the toolkit's window list.
    LoadedState state(OWN_FILE);
    EXPECT_TRUE(state.geometry().known);
    EXPECT_EQ(state.geometry().x, -8);
    EXPECT_EQ(state.geometry().w, 1120);
    // SettingsWindows is a chunk stream: begin() gives the first entry or null, and next_chunk()
    // gives the next or null. Exactly one entry is expected: the toolkit's Debug##Default window,
    // 400 wide.
    ImGuiWindowSettings* window = state.context().SettingsWindows.begin();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->Size.x, 400);
    EXPECT_EQ(state.context().SettingsWindows.next_chunk(window), nullptr);
  }
  // Both headers carry a column count the check rejects, one negative and one of two billion. The
  // section must not reach the toolkit's table settings, and a save afterwards writes nothing.
  for (const char* file : {"[Table][0x00000001,-5]\nColumn 0 Width=100\n",
                           "[Table][0x00000001,2000000000]\nColumn 0 Width=100\n"}) {
    LoadedState state(file);
    EXPECT_EQ(state.context().SettingsTables.size(), 0) << file;
    EXPECT_EQ(state.saved(), "") << file;
  }
}

// Random and mutated state files, made the same way at every run, through the frame's loader into
// a headless context: none may crash it, and what a save then writes holds only the sections and
// values that the check passes.
class StateFileMaker {
 public:
  // The seed fixes the sequence, so a failing file number names the same file on every run built
  // with the same standard library.
  explicit StateFileMaker(std::uint32_t seed) : rng_(seed) {}

  // A file holds 0 to 8 sections of 0 to 6 lines each, so both an empty file and header-only
  // sections occur.
  std::string random_file() {
    std::string file;
    for (int sections = pick(0, 8); sections > 0; --sections) {
      file += header();
      for (int lines = pick(0, 6); lines > 0; --lines) file += line();
    }
    return file;
  }

  // The frame's own file with bytes flipped, put in, taken out or copied from elsewhere in it.
  std::string mutated(std::string file) {
    // One to eight edits, each of five kinds with equal weight.
    for (int edits = pick(1, 8); edits > 0; --edits) {
      // The bound is size - 1, so `at` indexes an existing byte. On an empty file it is 0, and
      // only the inserting edits act there.
      const std::size_t at = file.empty() ? 0 : static_cast<std::size_t>(pick(0, static_cast<int>(file.size()) - 1));
      switch (pick(0, 4)) {
        // Flips one of the eight bits of the byte at `at`.
        case 0: if (!file.empty()) file[at] = static_cast<char>(file[at] ^ (1 << pick(0, 7))); break;
        case 1: file.insert(at, 1, byte()); break;
        // erase stops at the end of the string, so cutting up to 8 bytes near the end cannot run
        // past it.
        case 2: if (!file.empty()) file.erase(at, static_cast<std::size_t>(pick(1, 8))); break;
        // The source may start at size(), which gives an empty piece. substr stops at the end, so
        // a copy taken near it is shorter than 12 bytes.
        case 3: file.insert(at, file.substr(static_cast<std::size_t>(pick(0, static_cast<int>(file.size()))), 12)); break;
        default: file.insert(at, line()); break;
      }
    }
    return file;
  }

 private:
  // Both bounds are inclusive: pick(0, 4) returns one of five values.
  int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(rng_); }
  // Any of the 256 byte values, including NUL and the line-end bytes.
  char byte() { return static_cast<char>(pick(0, 255)); }

  std::string number() {
    static const char* const SPECIAL[] = {"0", "-1", "-5", "1", "64", "65", "32767", "32768", "-32768",
                                          "2000000000", "2147483647", "2147483648", "-2147483649",
                                          "99999999999999999999", "", "x", "1.5", "+3", "0x10", " 7"};
    // One time in three this is a raw 32-bit engine output converted to int, so large outputs come
    // out negative. Otherwise it is one of the listed edge values or malformed number texts.
    if (pick(0, 2) == 0) return std::to_string(static_cast<int>(rng_()));
    return SPECIAL[pick(0, static_cast<int>(std::size(SPECIAL)) - 1)];
  }

  std::string header() {
    // The empty and lower-case types check that a section type is matched exactly.
    static const char* const TYPES[] = {"Window", "Table", "QuarvexMainWindow", "Docking", "", "window"};
    const std::string type = TYPES[pick(0, static_cast<int>(std::size(TYPES)) - 1)];
    std::string name;
    // A name is a table-style id and count, one of the two names the frame writes, random bytes,
    // or a "###" id.
    switch (pick(0, 4)) {
      case 0: name = "0x" + std::to_string(pick(0, 99999)) + "," + number(); break;  // a table's id and count
      case 1: name = "Main"; break;
      case 2: name = "Debug##Default"; break;
      case 3: for (int n = pick(0, 12); n > 0; --n) name += byte(); break;
      default: name = "###" + number(); break;
    }
    // One header in four ends in CR LF.
    return "[" + type + "][" + name + "]" + (pick(0, 3) == 0 ? "\r\n" : "\n");
  }

  std::string line() {
    static const char* const KEYS[] = {"Pos=", "Size=", "Collapsed=", "Maximized=", "Column 0 Width=", "Column 63 ",
                                       "RefScale=", "Column 1  UserID=0x1 Width=", "Sort=", "DockId="};
    // Some keys are ones the check rejects. Half the time a second number follows, and one line in
    // ten then gets a random byte.
    std::string line = KEYS[pick(0, static_cast<int>(std::size(KEYS)) - 1)] + number();
    if (pick(0, 1) == 0) line += "," + number();
    if (pick(0, 9) == 0) line += byte();
    // One line in six ends in a bare CR with no LF, so it runs into the next line of the file.
    return line + (pick(0, 5) == 0 ? "\r" : "\n");
  }

  std::mt19937 rng_;
};

// The sections a saved text holds, each header with its lines, for looking at them one by one.
std::vector<std::string> headers_in(const std::string& text) {
  std::vector<std::string> headers;
  std::size_t at = 0;
  while (at < text.size()) {
    // find gives npos on a last line with no line end. The min turns that into the text's end, so
    // `at` then passes the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // Only lines starting with '[' are kept, so the result lists the header lines alone.
    if (text[at] == '[') headers.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return headers;
}

TEST(StateFileLoad, RandomAndMutatedFilesNeitherCrashTheToolkitNorSurviveUnchecked) {
  // A fixed seed makes all 2000 files the same on every run, so a reported file number can be
  // rebuilt.
  StateFileMaker maker(20261217);
  for (int i = 0; i < 2000; ++i) {
    // Even rounds build files from scratch. Odd rounds mutate the frame's own file, which stays
    // close to valid and so gets further into the parsing.
    const std::string file = i % 2 == 0 ? maker.random_file() : maker.mutated(OWN_FILE);
    LoadedState state(file);
    // ASSERT stops at the first failing file, whose number i identifies it.
    ASSERT_EQ(state.context().SettingsTables.size(), 0) << "file " << i;
    // Every window entry the toolkit kept must have a size of zero or more, whatever bytes it was
    // given.
    for (ImGuiWindowSettings* w = state.context().SettingsWindows.begin(); w != nullptr;
         w = state.context().SettingsWindows.next_chunk(w)) {
      ASSERT_GE(w->Size.x, 0) << "file " << i;  // 0: none given
      ASSERT_GE(w->Size.y, 0) << "file " << i;
    }
    const std::string saved = state.saved();
    for (const std::string& header : headers_in(saved)) {
      // Only window sections may be saved: tables never reach the toolkit, and none_ keeps the
      // main-window section out.
      ASSERT_TRUE(header.starts_with("[Window][")) << "file " << i << ": " << header;
    }
    // What survived passes the check unchanged.
    ASSERT_EQ(headers_in(checked_state_text(saved)), headers_in(saved)) << "file " << i;
  }
}

}  // namespace
}  // namespace quarvex
