// The windowed program's start: the command line, the first folder and the start locations.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gui/app.h"
#include "gui/app_frame.h"
#include "gui/start_up.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::ScopedEnv;

// Each case passes a path through normalise_path_components: repeated slashes, "." parts and a
// trailing slash drop out, but ".." is kept, so "/tmp/../a" comes back unchanged and "///" shrinks
// to "/".
TEST(StartUp, PathIsRebuiltFromItsComponents) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"/tmp/a", "/tmp/a"},         {"/tmp//a/", "/tmp/a"},     {"/tmp/./a/.", "/tmp/a"},
      {"/tmp/../a", "/tmp/../a"},   {"/", "/"},                 {"///", "/"},
      {"./a//b/", "./a/b"},         {"a/./b", "a/b"},           {"/tmp/x;y/", "/tmp/x;y"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalise_path_components(c.in), c.out) << c.in;
}

TEST(StartUp, SearchInMustBeTheFirstTwoArguments) {
  // HOME is fixed so that the fallback folder is known in every case.
  ScopedEnv home("HOME", "/home/someone");
  struct Case {
    std::vector<std::string> args;
    std::string folder;
    bool given;
    const char* why;
  };
  // Only "--search-in" as the very first argument, followed by a folder, counts. Any other form
  // falls back to HOME with location_given false; for example {"/data/x", "--search-in", "/other"}
  // gives "/home/someone".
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
    ScopedEnv home("HOME", "/some/home/");
    EXPECT_EQ(default_search_location(), "/some/home/");
  }
  // With HOME unset the current directory is expected, while a set HOME comes back unchanged,
  // trailing slash and all.
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(default_search_location(), std::filesystem::current_path().string());
}

TEST(StartUp, NewestHistoryEntryReplacesTheDefaultOnlyWhenItParses) {
  const std::string start = "/home/u";
  // The two params differ only in their last flag, which decides whether the command line's folder
  // beats the history.
  StartParams defaulted{start, true, false};
  StartParams given{"/data/x", true, true};
  EXPECT_EQ(start_locations_text(defaulted, {"/srv/a; /srv/b", "/old"}, start), "/srv/a; /srv/b")
      << "kept exactly as stored";
  // Only the front entry is tried: "relative/folder" fails to parse, so start is kept even though
  // "/old" would parse.
  EXPECT_EQ(start_locations_text(defaulted, {"relative/folder", "/old"}, start), start) << "unparsable entry";
  EXPECT_EQ(start_locations_text(defaulted, {}, start), start) << "no history";
  EXPECT_EQ(start_locations_text(given, {"/srv/a"}, "/data/x"), "/data/x") << "command line wins";
}

TEST(StartUp, SearchInFolderNotValidUtf8IsSearchedByItsBytes) {
  test_support::TempFolder config, tree;
  ScopedEnv xdg("XDG_CONFIG_HOME", config.path());
  // The folder name holds bytes that are not valid UTF-8, so the text shown in the form and the
  // path searched on disk differ.
  const std::string folder = tree.path() + "/caf\xE9 \xFF";
  tree.file("caf\xE9 \xFF/hit.txt", "x");
  const StartParams params = start_params_from_args({"--search-in", folder + "/"});
  SearchApp app = new_search_app(params.start_folder, true);
  EXPECT_EQ(app.form.locations_text, tree.path() + "/caf\uFFFD \uFFFD") << "shown with U+FFFD";
  app.form.name_pattern = "hit";
  test_support::RecordingFrame frame;
  start_search(app, frame);
  // The search runs on a worker. Its events are drained every 2 ms until search_task clears or 30
  // seconds pass, so a hang fails the test instead of blocking it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (app.search_task && std::chrono::steady_clock::now() < deadline) {
    drain_search_events(app);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(app.status_text, "Search completed.");
  ASSERT_EQ(app.results->size(), 1u);
  // The found path must carry the raw bytes, while the history stores the U+FFFD text from the
  // form.
  EXPECT_EQ(app.results->front().full_path(), folder + "/hit.txt") << "the raw bytes were searched";
  EXPECT_EQ(app.history.roots_history.front(), app.form.locations_text) << "the history keeps the shown text";
}

}  // namespace
}  // namespace quarvex
