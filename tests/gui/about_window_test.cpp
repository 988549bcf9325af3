/*
 * Tests how the guide PDF is found for a program path and how the about window's buttons act when
 * clicked on a headless ImGui frame. The window is drawn at a fixed place and size, so each click
 * point lands on a known footer button.
 */
#include "gui/windows/about_window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/frame/window_theme.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::HeadlessImGui;
using test_support::TempFolder;

// The guide is looked for beside the program first, then in docs two folders above a build/Release
// folder. Only a regular file counts, whether reached directly or through a working symlink.
TEST(FindGuide, BesideTheProgramElseInTheBuildTreesDocs) {
  const TempFolder tree;
  const std::string t = tree.path();
  tree.file("beside/quarvex");
  const std::string beside = tree.file("beside/Quarvex_Command_Line_Guide.pdf", "%PDF");
  tree.file("project/build/Release/quarvex");
  tree.file("project/docs/Quarvex_Command_Line_Guide.pdf", "%PDF");
  tree.file("other/Build/Release/quarvex");
  tree.file("other/docs/Quarvex_Command_Line_Guide.pdf", "%PDF");
  tree.folder("folder/Quarvex_Command_Line_Guide.pdf");
  tree.file("linked/quarvex");
  fs::create_symlink(beside, t + "/linked/Quarvex_Command_Line_Guide.pdf");
  tree.file("dangling/quarvex");
  fs::create_symlink(t + "/nothing.pdf", t + "/dangling/Quarvex_Command_Line_Guide.pdf");

  struct Case {
    std::string program;
    std::optional<std::string> guide;
  };
  const std::vector<Case> cases = {
      {t + "/beside/quarvex", beside},
      {t + "/project/build/Release/quarvex", t + "/project/build/Release/../../docs/Quarvex_Command_Line_Guide.pdf"},
      {t + "/other/Build/Release/quarvex", std::nullopt},  // the folder's name differs in case
      {t + "/folder/quarvex", std::nullopt},                // a folder of the guide's name
      {t + "/linked/quarvex", t + "/linked/Quarvex_Command_Line_Guide.pdf"},
      {t + "/dangling/quarvex", std::nullopt},
      {"quarvex", std::nullopt},  // no folder at all
  };
  // Streaming c.program names the failing case. The expected build-tree path keeps its ../..
  // parts, so the returned path is not normalised.
  for (const Case& c : cases) EXPECT_EQ(find_guide_pdf_for(c.program), c.guide) << c.program;
}

// The window's content on a 440 x 390 panel with the child windows' 16-point margin.
void draw_about(const std::optional<std::string>& guide, std::string& error, bool& close_pressed,
                const GuideOpener& opener) {
  // Pinning the window to the origin at the panel's full size makes the click coordinates in the
  // window test fall on fixed widgets.
  ImGui::SetNextWindowPos(ImVec2(0, 0));
  ImGui::SetNextWindowSize(ImVec2(440, 390));
  // Pushed before Begin so the padding applies to this window, and popped only after End so the
  // style stack stays balanced.
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(16, 16));
  ImGui::Begin("about", nullptr, ImGuiWindowFlags_NoDecoration);
  show_about_window(guide, error, close_pressed, opener);
  ImGui::End();
  ImGui::PopStyleVar();
}

TEST(AboutWindow, TheGuideButtonOpensTheGuideAndKeepsAFailureUntilItWorks) {
  HeadlessImGui ui(440, 390);
  apply_theme(true);
  std::vector<std::string> opened;
  std::optional<int> answer = 31;
  // Each call records the path it was given. A value in answer is reported back as a failure code,
  // while an emptied answer means the guide opened.
  const GuideOpener opener = [&](const std::string& path) {
    opened.push_back(path);
    return answer;
  };
  std::string error;
  bool close_pressed = false;
  const auto body = [&](const std::optional<std::string>& guide) {
    return [&, guide] { draw_about(guide, error, close_pressed, opener); };
  };

  // The footer row: the guide button at the left edge, Close at the right.
  ui.click(100, 359, body(std::string("/opt/guide.pdf")));
  EXPECT_EQ(opened, std::vector<std::string>{"/opt/guide.pdf"});
  EXPECT_EQ(error, "Unable to open PDF (Windows shell error 31).");
  EXPECT_FALSE(close_pressed);

  // With the opener now succeeding, the next click on the same button clears the error kept from
  // the first click.
  answer.reset();
  ui.click(100, 359, body(std::string("/opt/guide.pdf")));
  EXPECT_EQ(error, "");

  // Without a guide the button does nothing.
  ui.click(100, 359, body(std::nullopt));
  // Still two: with no guide, the click never reached the opener.
  EXPECT_EQ(opened.size(), 2u);

  // The right end of the footer row holds Close, so the same row at x 380 sets close_pressed.
  ui.click(380, 359, body(std::nullopt));
  EXPECT_TRUE(close_pressed);
}

}  // namespace
}  // namespace quarvex
