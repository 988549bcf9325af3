#include "gui/history.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using testing::read_file;
using testing::ScopedEnv;
using testing::TempFolder;
using Lines = std::vector<std::string>;

struct ParseCase {
  const char* why;
  std::string file;
  Lines roots;
  Lines patterns;
};

class ParseHistory : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseHistory, ReadsTheFileByItsRules) {
  const ParseCase& c = GetParam();
  SearchHistory history = parse_search_history(c.file);
  EXPECT_EQ(history.roots_history, c.roots) << c.why;
  EXPECT_EQ(history.pattern_history, c.patterns) << c.why;
}

std::string twelve_roots() {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "R\t/r" + std::to_string(i) + "\n";
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseHistory,
    ::testing::Values(
        ParseCase{"file order kept", "R\t/a\nR\t/b\nP\t*.log\nP\treport\n", {"/a", "/b"}, {"*.log", "report"}},
        ParseCase{"CR LF reads as LF", "R\t/a\r\nP\tx\r\n", {"/a"}, {"x"}},
        ParseCase{"last line without LF counts", "R\t/a\nP\tx", {"/a"}, {"x"}},
        ParseCase{"empty and blank texts add nothing", "R\t\nR\t   \nP\t\t\n", {}, {}},
        ParseCase{"further TABs stay in the text", "P\ta\tb\n", {}, {"a\tb"}},
        ParseCase{"first ten of twelve", twelve_roots(),
                  {"/r1", "/r2", "/r3", "/r4", "/r5", "/r6", "/r7", "/r8", "/r9", "/r10"}, {}},
        ParseCase{"upper of two equal entries keeps its place", "R\t/a\nR\t/b\nR\t/a\n", {"/a", "/b"}, {}},
        ParseCase{"byte-order mark spoils the first line", "\xEF\xBB\xBFR\t/a\nR\t/b\n", {"/b"}, {}},
        ParseCase{"invalid UTF-8 drops the whole file", "R\t/a\nR\t/\xFF\n", {}, {}},
        ParseCase{"leading spaces make another entry", "R\t /a\nR\t/a\n", {" /a", "/a"}, {}},
        ParseCase{"other kinds and TAB-less lines ignored", "r\t/a\nRR\t/b\nR /c\nX\t/d\nR\t/e\n", {"/e"}, {}},
        ParseCase{"empty file", "", {}, {}}));

TEST(PushHistoryEntry, MostRecentFirstWithoutDuplicatesOrLineBreaks) {
  std::vector<std::string> list = {"a", "b", "c"};
  push_history_entry(list, "b");
  EXPECT_EQ(list, (Lines{"b", "a", "c"}));
  push_history_entry(list, "  d ");  // kept as given, not trimmed
  EXPECT_EQ(list.front(), "  d ");
  for (const char* ignored : {"", " \t", "\u3000", "x\ny", "x\ry"}) {
    Lines before = list;
    push_history_entry(list, ignored);
    EXPECT_EQ(list, before) << ignored;
  }
  push_history_entry(list, "B");  // case counts
  EXPECT_EQ(list.front(), "B");
  for (int i = 0; i < 20; ++i) push_history_entry(list, "n" + std::to_string(i));
  ASSERT_EQ(list.size(), HISTORY_LIMIT);
  EXPECT_EQ(list.front(), "n19");
  EXPECT_EQ(list.back(), "n10");
}

TEST(SearchHistoryFile, WrittenInItsExactFormatAndReadBack) {
  TempFolder temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path());
  SearchHistory history{{"D:\\Work"}, {"*.log", "report\twith tab"}};
  ASSERT_TRUE(save_search_history(history).ok());
  std::string path = temp.path() + "/Quarvex/search-history.txt";
  EXPECT_EQ(read_file(path), "R\tD:\\Work\nP\t*.log\nP\treport\twith tab\n");
  EXPECT_EQ(app_file_path("search-history.txt"), path);
  EXPECT_EQ(load_search_history(), history);

  ASSERT_TRUE(save_search_history(SearchHistory{}).ok());
  EXPECT_EQ(read_file(path), "");
}

TEST(SearchHistoryFile, TwelveEntriesAreCutToTenByTheNextSave) {
  TempFolder temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path());
  temp.file("Quarvex/search-history.txt", twelve_roots());
  SearchHistory history = load_search_history();
  ASSERT_TRUE(save_search_history(history).ok());
  std::string text = read_file(temp.path() + "/Quarvex/search-history.txt");
  EXPECT_EQ(text.find("/r11"), std::string::npos);
  EXPECT_NE(text.find("R\t/r10\n"), std::string::npos);
}

TEST(AppDataFolder, FollowsXdgConfigHomeThenHome) {
  TempFolder temp;
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", temp.path() + "/xdg");
    ScopedEnv home("HOME", temp.path() + "/home");
    EXPECT_EQ(app_data_folder(), temp.path() + "/xdg/Quarvex");
  }
  for (std::optional<std::string> xdg_value : {std::optional<std::string>(), std::optional<std::string>("relative/dir"),
                                               std::optional<std::string>("")}) {
    ScopedEnv xdg("XDG_CONFIG_HOME", xdg_value);
    ScopedEnv home("HOME", temp.path() + "/home");
    EXPECT_EQ(app_data_folder(), temp.path() + "/home/.config/Quarvex");
  }
}

TEST(AppDataFolder, MissingGivesNoPathAndTheWriteFails) {
  ScopedEnv xdg("XDG_CONFIG_HOME", std::nullopt);
  ScopedEnv home("HOME", std::nullopt);
  EXPECT_EQ(app_file_path("appearance.txt"), std::nullopt);
  Status status = write_app_file("appearance.txt", "dark");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "APPDATA is not available");
  EXPECT_EQ(load_search_history(), SearchHistory{});
  EXPECT_TRUE(load_appearance_dark());
}

TEST(AppDataFolder, SystemErrorsAreReported) {
  TempFolder temp;
  temp.file("blocker", "x");  // a file where the folder should be
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path() + "/blocker");
  Status status = write_app_file("search-history.txt", "R\t/a\n");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("(os error "), std::string::npos) << status.error();
}

TEST(Appearance, OnlyTrimmedLightIsLight) {
  struct Case {
    std::string text;
    bool dark;
  };
  for (const Case& c : {Case{"light", false}, Case{" light\n", false}, Case{"\u00A0light\r\n", false},
                        Case{"Light", true}, Case{"LIGHT", true}, Case{"dark", true}, Case{"", true},
                        Case{"light\xFF", true}, Case{"light light", true}}) {
    EXPECT_EQ(appearance_is_dark(c.text), c.dark) << c.text;
  }
}

TEST(Appearance, WrittenWithoutLineBreak) {
  TempFolder temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path());
  std::string path = temp.path() + "/Quarvex/appearance.txt";
  EXPECT_TRUE(load_appearance_dark());  // no file yet
  ASSERT_TRUE(save_appearance(true).ok());
  EXPECT_EQ(read_file(path), "dark");
  ASSERT_TRUE(save_appearance(false).ok());
  EXPECT_EQ(read_file(path), "light");
  EXPECT_FALSE(load_appearance_dark());
}

}  // namespace
}  // namespace quarvex
