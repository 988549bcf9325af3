/*
 * Tests how dropped paths become search locations: path_key trims trailing separators,
 * desktop_link_target turns a link entry's text into a local path, and handle_dropped_files
 * updates the app's locations text, status, scroll flag and repaint count. DropFixture builds one
 * temporary tree per test in SetUp, and drop() builds a new app before each call, so cases do not
 * see one another's state. With the advanced section closed, a drop replaces the locations with
 * one folder. With it open, new folders are appended.
 */
#include "gui/main_window/dropped_folders.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gui/app.h"
#include "support/gui_test_support.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::RecordingFrame;
using test_support::TempFolder;

// Only separators at the end are removed, however many there are: "/data/logs//" loses both
// slashes, and the root "/" becomes the empty string.
TEST(PathKey, OnlyTrailingSeparatorsGo) {
  EXPECT_EQ(path_key("/data/logs/"), "/data/logs");
  EXPECT_EQ(path_key("/data/logs//"), "/data/logs");
  EXPECT_EQ(path_key("/Data/Logs"), "/Data/Logs");  // paths are case-sensitive here
  EXPECT_EQ(path_key("/"), "");
}

// A target comes only from Type=Link in the [Desktop Entry] group, with a file URL whose host is
// empty or localhost. Percent escapes are decoded to raw bytes. A malformed escape, a cut-off
// escape or an escaped NUL gives nullopt.
TEST(DesktopLinkTarget, OnlyALinkEntryWithALocalFileUrl) {
  struct Case {
    const char* why;
    std::string text;
    std::optional<std::string> target;
  };
  const std::vector<Case> cases = {
      {"plain link", "[Desktop Entry]\nType=Link\nURL=file:///srv/data\n", "/srv/data"},
      {"spaces, CR and other keys", "# c\n[Desktop Entry]\r\nName=Data\r\nType = Link\r\nURL = file:///srv/data\r\n",
       "/srv/data"},
      {"localhost and escapes", "[Desktop Entry]\nType=Link\nURL=file://localhost/srv/my%20data%3Bx\n",
       "/srv/my data;x"},
      {"raw bytes through escapes", "[Desktop Entry]\nType=Link\nURL=file:///srv/caf%E9\n", "/srv/caf\xE9"},
      {"an application is never a link", "[Desktop Entry]\nType=Application\nExec=rm -rf /\nURL=file:///srv\n",
       std::nullopt},
      {"no type", "[Desktop Entry]\nURL=file:///srv/data\n", std::nullopt},
      {"web URL", "[Desktop Entry]\nType=Link\nURL=https://example.org/\n", std::nullopt},
      {"other host", "[Desktop Entry]\nType=Link\nURL=file://server/srv\n", std::nullopt},
      {"key in another group", "[Desktop Action x]\nType=Link\nURL=file:///srv\n", std::nullopt},
      {"bad escape", "[Desktop Entry]\nType=Link\nURL=file:///srv/%G1\n", std::nullopt},
      {"cut escape", "[Desktop Entry]\nType=Link\nURL=file:///srv/%4\n", std::nullopt},
      {"NUL through an escape", "[Desktop Entry]\nType=Link\nURL=file:///srv/%00x\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(desktop_link_target(c.text), c.target) << c.why;
}

// A tree of dropped things: folders, a file, links and link files.
class DropFixture : public ::testing::Test {
 protected:
  // The link file's extension is in capitals to check that the extension is matched without regard
  // to case. fifo_link is a FIFO with a .desktop name, which the tests expect to count as
  // unusable.
  void SetUp() override {
    a = tree.folder("a");
    b = tree.folder("b");
    semi = tree.folder("semi;colon");
    file = tree.file("file.txt", "x");
    fs::create_directory_symlink(b, tree.path() + "/link-to-b");
    fs::create_symlink(tree.path() + "/missing", tree.path() + "/link-to-nowhere");
    link_file = tree.file("Data.DESKTOP", "[Desktop Entry]\nType=Link\nURL=file://" + a + "\n");
    file_link = tree.file("file.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + file + "\n");
    missing_link = tree.file("gone.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + tree.path() + "/gone\n");
    fifo_link = tree.path() + "/fifo.desktop";
    ASSERT_EQ(mkfifo(fifo_link.c_str(), 0600), 0);
  }

  // Drops `items` on a fresh app whose locations text is `text`.
  void drop(const std::vector<std::string>& items, bool advanced, const std::string& text) {
    // scroll_to_top is forced to false so the tests can see whether the drop sets it.
    app = new_search_app("/start", true);
    app.form.advanced_expanded = advanced;
    app.form.locations_text = text;
    app.view.scroll_to_top = false;
    handle_dropped_files(app, frame, items);
  }

  TempFolder tree;
  std::string a, b, semi, file, link_file, file_link, missing_link, fifo_link;
  SearchApp app;
  RecordingFrame frame;
};

TEST_F(DropFixture, ClosedSectionTakesTheFirstUsableFolder) {
  struct Case {
    const char* why;
    std::vector<std::string> items;
    std::string text;  // the locations text after the drop
  };
  const std::vector<Case> cases = {
      {"a file and two folders: the first folder", {file, a, b}, a},
      {"a relative path is skipped", {"a", b}, b},
      {"the root", {"/"}, "/"},
      {"a link to a folder is taken as dropped", {tree.path() + "/link-to-b"}, tree.path() + "/link-to-b"},
      {"a link file names its folder, extension in capitals", {file_link, link_file}, a},
      {"a name with a semicolon is quoted", {semi}, "\"" + semi + "\""},
  };
  // Each case starts from "/old". The first usable item wins, and relative paths and files before
  // it are skipped.
  for (const Case& c : cases) {
    drop(c.items, false, "/old");
    EXPECT_EQ(app.form.locations_text, c.text) << c.why;
    EXPECT_EQ(app.status_text, DROP_FOLDER_SET) << c.why;
    EXPECT_TRUE(app.view.scroll_to_top) << c.why;
  }
}

TEST_F(DropFixture, NothingUsableOrASearchRunningChangesOnlyTheStatus) {
  // A file, a link to nowhere, link files to a file, to a missing folder and one that is a FIFO.
  for (bool advanced : {false, true}) {
    // All six items are unusable in both section states, so only the status changes.
    drop({file, tree.path() + "/link-to-nowhere", file_link, missing_link, fifo_link, "relative"}, advanced, "/old");
    EXPECT_EQ(app.form.locations_text, "/old");
    EXPECT_EQ(app.status_text, DROP_NOTHING_USABLE);
    EXPECT_FALSE(app.view.scroll_to_top);
  }

  app = new_search_app("/start", true);
  // Emplacing a search task is enough to make handle_dropped_files refuse the drop. tx stays alive
  // until the end of the test.
  auto [tx, rx] = make_channel<SearchEvent>(0);
  app.search_task.emplace(std::move(rx), app.cancel_flag);
  handle_dropped_files(app, frame, {a});
  EXPECT_EQ(app.form.locations_text, "/start");
  EXPECT_EQ(app.status_text, DROP_DURING_SEARCH);

  // A running export does not block a drop.
  app = new_search_app("/start", true);
  // The export task is built the same way, but the drop still replaces the locations with a.
  auto [etx, erx] = make_channel<ExportOutcome>(0);
  app.export_task.emplace(std::move(erx), nullptr);
  handle_dropped_files(app, frame, {a});
  EXPECT_EQ(app.form.locations_text, a);
}

TEST_F(DropFixture, OpenSectionAddsEachNewFolderOnce) {
  struct Case {
    const char* why;
    std::string before;
    std::vector<std::string> items;
    std::string after;
    std::string_view status;
  };
  // The existing entries are rewritten joined by "; ". Duplicates are compared after trailing
  // separators, doubled separators and "." segments are removed. A relative entry already in the
  // list stops any adding, and the status names that entry.
  const std::vector<Case> cases = {
      {"appended, the list rewritten joined", a + ";" + b, {semi}, a + "; " + b + "; \"" + semi + "\"",
       DROP_LOCATIONS_UPDATED},
      {"only separators and blanks: the drops are the list", " ; ;  ", {a, b}, a + "; " + b, DROP_LOCATIONS_UPDATED},
      {"the same new folder twice in one drop", "", {b, b + "/"}, b, DROP_LOCATIONS_UPDATED},
      {"trailing and doubled separators and dots do not count", a,
       {a + "/", tree.path() + "//a", tree.path() + "/./a"}, a, DROP_ALREADY_LISTED},
      {"a link file to a listed folder", a, {link_file}, a, DROP_ALREADY_LISTED},
      {"a relative entry blocks adding", "relative; " + a, {b}, "relative; " + a,
       "Enter an absolute folder path: relative"},
  };
  for (const Case& c : cases) {
    drop(c.items, true, c.before);
    EXPECT_EQ(app.form.locations_text, c.after) << c.why;
    EXPECT_EQ(app.status_text, c.status) << c.why;
    // scroll_to_top is set only in the cases where a folder was added.
    EXPECT_EQ(app.view.scroll_to_top, c.status == DROP_LOCATIONS_UPDATED) << c.why;
  }
}

// The invalid byte is replaced in the shown text, while raw_locations keeps the original bytes for
// searching.
TEST_F(DropFixture, FolderNamesThatAreNotUtf8AreShownLossilyAndSearchedByTheirBytes) {
  const std::string raw = tree.folder("caf\xE9");
  const std::string shown = tree.path() + "/caf\xEF\xBF\xBD";
  drop({raw}, false, "/old");
  EXPECT_EQ(app.form.locations_text, shown);
  EXPECT_EQ(app.form.raw_locations, std::vector<std::string>{raw});

  // Added to a list that already holds it (by its bytes): nothing new; another one joins.
  app.form.advanced_expanded = true;
  // Calling handle_dropped_files directly keeps the app from the drop above. raw_locations still
  // holds only the non-UTF-8 folder after a joins.
  handle_dropped_files(app, frame, {raw + "/"});
  EXPECT_EQ(app.status_text, DROP_ALREADY_LISTED);
  handle_dropped_files(app, frame, {a});
  EXPECT_EQ(app.form.locations_text, shown + "; " + a);
  EXPECT_EQ(app.form.raw_locations, std::vector<std::string>{raw});
}

TEST_F(DropFixture, EveryDropAsksForARepaintAndNoDropChangesNothing) {
  // frame is a fixture member, so repaints add up across drops: the empty drop leaves the count at
  // 0, and the file drop brings it to 1.
  drop({}, false, "/old");
  EXPECT_EQ(frame.repaints, 0);
  EXPECT_EQ(app.status_text, READY_STATUS);
  drop({file}, false, "/old");
  EXPECT_EQ(frame.repaints, 1);
}

}  // namespace
}  // namespace quarvex
