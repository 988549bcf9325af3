// Where the frame keeps its state file.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "gui/frame/frame.h"
#include "gui/frame/host.h"

namespace quarvex {
namespace {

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

}  // namespace
}  // namespace quarvex

namespace quarvex {
namespace {

TEST(StoredGeometry, LinesWithNumbersThatDoNotFitAreIgnored) {
  struct Case {
    const char* why;
    std::vector<const char*> lines;
    WindowGeometry expected;
  };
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

TEST(StoredGeometry, IsFittedToTheWorkAreaKeepingTheMinimumSize) {
  const FrameRect work{0, 24, 1920, 1056};
  struct Case {
    const char* why;
    WindowGeometry stored;
    int x, y, w, h;
  };
  const Case cases[] = {
      {"fits as it is", {100, 100, 1120, 760, false, true}, 100, 100, 1120, 760},
      {"larger than the screen", {0, 0, 16384, 16384, false, true}, 0, 24, 1920, 1056},
      {"off to the right and below", {5000, 3000, 1120, 760, false, true}, 800, 320, 1120, 760},
      {"above and left of the screen", {-4000, -4000, 1120, 760, false, true}, 0, 24, 1120, 760},
      {"below the minimum", {10, 30, 100, 50, false, true}, 10, 30, 900, 600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    const WindowGeometry g = fit_to_work_area(c.stored, work, 900, 600);
    EXPECT_EQ(g.x, c.x);
    EXPECT_EQ(g.y, c.y);
    EXPECT_EQ(g.w, c.w);
    EXPECT_EQ(g.h, c.h);
  }
  // A work area smaller than the minimum size: the minimum wins, the corner stays on it.
  const WindowGeometry small = fit_to_work_area({50, 50, 2000, 2000, false, true}, FrameRect{0, 0, 800, 480}, 900, 600);
  EXPECT_EQ(small.w, 900);
  EXPECT_EQ(small.h, 600);
  EXPECT_EQ(small.x, 0);
  EXPECT_EQ(small.y, 0);
}

}  // namespace
}  // namespace quarvex
