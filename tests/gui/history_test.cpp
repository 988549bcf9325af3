/*
 * These tests cover the search-history and appearance persistence. They check how the history text
 * is parsed into root ("R") and pattern ("P") lists from TAB-separated lines, and how
 * push_history_entry keeps most-recent-first order under HISTORY_LIMIT. They also check the exact
 * saved format, and how the app folder is resolved from XDG_CONFIG_HOME, then HOME. Each file test
 * points these variables at a TempFolder through ScopedEnv, so reads and writes stay inside it.
 * Unusual files (FIFOs, links, folders, oversized content) must give the defaults: dark appearance
 * and an empty history.
 */
#include "gui/main_window/history.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "support/gui_test_support.h"

namespace quarvex {
namespace {

using test_support::read_file;
using test_support::ScopedEnv;
using test_support::TempFolder;
using Lines = std::vector<std::string>;

// One parse case: the file text, the root and pattern lists expected from it, and a label for
// failures.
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

// Builds twelve root lines, /r1 to /r12, two more than ten. Both the parse table and the save test
// use it.
std::string twelve_roots() {
  std::string text;
  for (int i = 1; i <= 12; ++i) text += "R\t/r" + std::to_string(i) + "\n";
  return text;
}

// In "upper of two equal entries", "/a, /b, /a" gives "/a, /b": the earlier /a wins. The
// byte-order mark makes the first line's kind differ from "R", so only /b is read.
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

// Pushing an existing entry moves it to the front, so "b" turns a, b, c into b, a, c. Text that is
// blank after whitespace (including U+3000), or that holds CR or LF, is ignored. Other text is
// stored untrimmed and compared case-sensitively. After pushing n0 to n19, n19 to n10 remain, so
// HISTORY_LIMIT keeps ten.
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

// Roots are written before patterns, each as kind, TAB, text, LF. A TAB inside a pattern is
// written as it is and read back intact. An empty history writes an empty file.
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

// Loading keeps the first ten roots, and saving rewrites the file with /r10 last and /r11 gone.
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

// XDG_CONFIG_HOME is used only when it holds an absolute path. If it is unset, relative or empty,
// HOME/.config is used instead.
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

// With neither variable set there is no path, and writing fails with that message. Loading still
// yields defaults: an empty history and dark appearance.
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

// The folder cannot be created where a regular file stands, and the error text carries "(os error
// " with the system's code.
TEST(AppDataFolder, SystemErrorsAreReported) {
  TempFolder temp;
  temp.file("blocker", "x");  // a file where the folder should be
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path() + "/blocker");
  Status status = write_app_file("search-history.txt", "R\t/a\n");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find("(os error "), std::string::npos) << status.error();
}

// Only "light" after trimming whitespace (including a no-break space and CR LF) selects light.
// Other case, extra words, invalid UTF-8 or empty text stay dark.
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

// The file holds exactly "dark" or "light" with no newline, and a missing file reads as dark.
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

// Runs `fn` on a thread of its own. When it is still blocked after 20 s (in the open of a
// FIFO), opens the FIFO at both ends for a moment so that it can finish, and answers none.
template <typename Fn>
auto unless_blocked(const std::string& fifo, Fn fn) -> std::optional<decltype(fn())> {
  // std::async with launch::async runs fn on its own thread. Its future waits for that thread on
  // destruction, so a blocked open would hang the test.
  auto result = std::async(std::launch::async, fn);
  if (result.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return result.get();
  // On Linux, opening a FIFO read-write does not block, and it supplies both a reader and a
  // writer, which releases an open blocked on either end. The sleep gives that thread time to get
  // through before the ends close again.
  const int both_ends = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::close(both_ends);
  // Waits for the released call to finish and discards its result.
  result.get();
  return std::nullopt;
}

// Both own files are made FIFOs. Each load must return its default without waiting for a writer.
// Saving must fail at once rather than wait for a reader.
TEST(OwnFiles, FifoAsEitherFileIsUnreadableAndNeverBlocks) {
  TempFolder temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path());
  temp.folder("Quarvex");
  for (std::string_view name : {APPEARANCE_FILE, SEARCH_HISTORY_FILE}) {
    const std::string path = temp.path() + "/Quarvex/" + std::string(name);
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  }
  const std::string appearance = temp.path() + "/Quarvex/appearance.txt";
  const std::string history = temp.path() + "/Quarvex/search-history.txt";
  EXPECT_EQ(unless_blocked(appearance, [] { return load_appearance_dark(); }), std::optional<bool>(true))
      << "a FIFO appearance file blocks the start";
  EXPECT_EQ(unless_blocked(history, [] { return load_search_history(); }), std::optional<SearchHistory>(SearchHistory{}))
      << "a FIFO history file blocks the start";
  // Saving never waits for a reader either: without one, the write fails at once.
  const auto saved = unless_blocked(appearance, [] { return save_appearance(false).ok(); });
  ASSERT_TRUE(saved.has_value()) << "saving into a FIFO blocks the window";
  EXPECT_FALSE(*saved);
}

// A symlink to /dev/zero has no end, and the default result shows that such content is refused
// rather than read whole. A symlink to a regular file is read like the file itself.
TEST(OwnFiles, OnlyRegularFilesOfSaneSizeAreRead) {
  TempFolder temp;
  ScopedEnv xdg("XDG_CONFIG_HOME", temp.path());
  const std::string folder = temp.folder("Quarvex");
  const std::string appearance = folder + "/appearance.txt";
  const std::string history = folder + "/search-history.txt";
  struct Case {
    const char* why;
    std::function<void()> make;
    bool dark;
    SearchHistory history;
  };
  const Case cases[] = {
      {"linked to /dev/zero: never read to the end",
       [&] {
         std::filesystem::create_symlink("/dev/zero", appearance);
         std::filesystem::create_symlink("/dev/zero", history);
       },
       true, {}},
      {"folders", [&] {
         std::filesystem::create_directory(appearance);
         std::filesystem::create_directory(history);
       },
       true, {}},
      {"a link to a regular file is read (kept settings elsewhere)", [&] {
         temp.file("elsewhere/appearance", "light");
         temp.file("elsewhere/history", "R\t/a\n");
         std::filesystem::create_symlink(temp.path() + "/elsewhere/appearance", appearance);
         std::filesystem::create_symlink(temp.path() + "/elsewhere/history", history);
       },
       false, {{"/a"}, {}}},
      {"longer than the cap: unreadable appearance; the history's whole lines before the cut are read",
       [&] {
         // "light" followed by OWN_FILE_SIZE_CAP spaces is cap + 5 bytes, which is over the cap,
         // so the appearance stays dark. In the history, the lines before the long one are kept,
         // and /b past the cut is never reached.
         temp.file("Quarvex/appearance.txt", "light" + std::string(OWN_FILE_SIZE_CAP, ' '));
         temp.file("Quarvex/search-history.txt",
                   "R\t/a\nP\tp\nR\t" + std::string(OWN_FILE_SIZE_CAP, 'x') + "\nR\t/b\n");
       },
       true, {{"/a"}, {"p"}}},
      {"a history cut inside its first line gives nothing",
       [&] { temp.file("Quarvex/search-history.txt", "R\t/" + std::string(2 * OWN_FILE_SIZE_CAP, 'x')); },
       true, {}},
      {"exactly the cap is whole",
       [&] {
         const std::string line = "R\t/a\n";
         // "light" plus cap − 5 newlines is exactly cap bytes, and it trims to light. The history
         // is 5 bytes ("R\t/a\n"), 2 bytes ("P\t") and cap − 7 y's, also cap bytes. Its last line
         // has no LF and is read whole as a pattern of cap − 7 y's.
         temp.file("Quarvex/appearance.txt", "light" + std::string(OWN_FILE_SIZE_CAP - 5, '\n'));
         temp.file("Quarvex/search-history.txt",
                   line + "P\t" + std::string(OWN_FILE_SIZE_CAP - line.size() - 2, 'y'));
       },
       false, {{"/a"}, {std::string(OWN_FILE_SIZE_CAP - 7, 'y')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // The folder is rebuilt for every case, so links, folders and files from the previous case
    // don't collide with this one's creations.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    c.make();
    EXPECT_EQ(load_appearance_dark(), c.dark);
    EXPECT_EQ(load_search_history(), c.history);
  }
}

}  // namespace
}  // namespace quarvex
