// Where the frame keeps its state file.
#include <string>

#include <gtest/gtest.h>

#include "gui/frame/frame.h"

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
