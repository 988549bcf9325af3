// The property and stream filters as the search walk applies them to a small folder tree.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/properties.h"
#include "engine/search_worker.h"
#include "support/search_worker_run.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::TempFolder;

// Holds one run's results: the rows, sorted by full path so that expected name lists have a fixed
// order, plus the message and counters of the completed event.
struct Outcome {
  std::vector<ResultRow> rows;  // sorted by full path
  std::optional<std::string> message;
  SearchCounters counters;
};

// Runs the worker to the end with a default setup and a fresh cancel flag. Message and counters
// come from the SearchCompleted event; if several come, the last one wins, and if none comes both
// keep their defaults.
Outcome run_search(SearchOptions options) {
  const test_support::WorkerEvents run =
      test_support::run_worker_collecting(std::move(options), WorkerSetup{}, make_cancel_flag());
  Outcome out;
  out.rows = run.rows();
  for (const SearchEvent& event : run.events) {
    if (const auto* done = std::get_if<SearchCompleted>(&event)) {
      out.message = done->message;
      out.counters = done->progress.counters;
    }
  }
  // Sorting by full-path bytes puts the root's files (".hidden", "large.bin", "small.txt") before
  // everything under "sub/", because '.', 'l' and 'm' sort before 'u'.
  std::sort(out.rows.begin(), out.rows.end(),
            [](const ResultRow& a, const ResultRow& b) { return a.full_path() < b.full_path(); });
  return out;
}

std::vector<std::string> names_of(const Outcome& o) {
  std::vector<std::string> names;
  for (const ResultRow& r : o.rows) names.push_back(std::string(r.name()));
  return names;
}

// The fixture holds small.txt (10 bytes), large.bin (5000), sub/medium.txt (1500), an empty
// sub/deeper, a read-only sub/locked.txt and .hidden. The size expectations below rest on these
// byte counts.
class SearchFilters : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    dir_.file("small.txt", std::string(10, 'a'));
    dir_.file("large.bin", std::string(5000, 'b'));
    ASSERT_EQ(mkdir((dir_.path() + "/sub").c_str(), 0755), 0);
    dir_.file("sub/medium.txt", std::string(1500, 'c'));
    ASSERT_EQ(mkdir((dir_.path() + "/sub/deeper").c_str(), 0755), 0);
    ASSERT_EQ(chmod(dir_.file("sub/locked.txt").c_str(), 0444), 0);
    dir_.file(".hidden");
  }

  // Searches only the fixture root with the default property options, so each test turns on just
  // the filter it checks.
  SearchOptions options() const {
    SearchOptions o;
    o.roots = {dir_.path()};
    o.properties = default_property_options();
    return o;
  }

  TempFolder dir_;
};

TEST_F(SearchFilters, SizeFilterYieldsFilesOnly) {
  SearchOptions o = options();
  // At least 1 KB keeps large.bin (5000) and medium.txt (1500) and drops small.txt (10). Folders
  // have no size, so they drop out too.
  o.properties.size_mode = SizeMode::AtLeast;
  o.properties.size_text = "1";
  o.properties.size_unit = SizeUnit::KB;
  const Outcome got = run_search(o);
  ASSERT_FALSE(got.message) << *got.message;
  EXPECT_EQ(names_of(got), (std::vector<std::string>{"large.bin", "medium.txt"}));
  for (const ResultRow& r : got.rows) {
    EXPECT_FALSE(r.is_dir);
    EXPECT_TRUE(r.size.has_value());
  }

  // 1.5 KB is 1536 bytes, so medium.txt's 1500 bytes are in the range and large.bin's 5000 are
  // not.
  o.properties.size_mode = SizeMode::Between;
  o.properties.size_text = "0";
  o.properties.size_max_text = "1.5";  // 1536 bytes
  EXPECT_EQ(names_of(run_search(o)), (std::vector<std::string>{".hidden", "small.txt", "locked.txt", "medium.txt"}));
}

TEST_F(SearchFilters, FoldersOnlyWithDateFilterGivesFoldersWithTimeAndNoSize) {
  SearchOptions o = options();
  // Only sub and deeper come back, not the root itself. As folders, their rows carry a modified
  // time but no size.
  o.object_type = ObjectType::FoldersOnly;
  o.properties.date_field = DateField::Modified;
  o.properties.date_mode = DateMode::WithinLast;
  o.properties.within_days_text = "7";
  const Outcome got = run_search(o);
  ASSERT_FALSE(got.message) << *got.message;
  EXPECT_EQ(names_of(got), (std::vector<std::string>{"sub", "deeper"}));
  for (const ResultRow& r : got.rows) {
    EXPECT_TRUE(r.is_dir);
    EXPECT_TRUE(r.modified.has_value());
    EXPECT_FALSE(r.size.has_value());
  }

  o.properties.date_mode = DateMode::Before;
  o.properties.date_text = "2000-01-01";
  EXPECT_TRUE(run_search(o).rows.empty()) << "nothing in the fixture is that old";
}

TEST_F(SearchFilters, AttributeRulesAndInvalidProperties) {
  SearchOptions o = options();
  o.object_type = ObjectType::FilesOnly;
  // Mode 0444 on locked.txt is what makes it the only match for a required read-only attribute.
  o.properties.attribute_rules[ATTR_READ_ONLY] = AttributeRule::Required;
  EXPECT_EQ(names_of(run_search(o)), (std::vector<std::string>{"locked.txt"}));

  // Read-only goes back to Any first because the rules combine. Otherwise no file would be both
  // read-only and hidden.
  o.properties.attribute_rules[ATTR_READ_ONLY] = AttributeRule::Any;
  o.properties.attribute_rules[ATTR_HIDDEN] = AttributeRule::Required;
  EXPECT_EQ(names_of(run_search(o)), (std::vector<std::string>{".hidden"}));

  // A negative size is refused: the run gives no rows and exactly this message.
  o.properties.size_mode = SizeMode::AtLeast;
  o.properties.size_text = "-1";
  const Outcome refused = run_search(o);
  EXPECT_TRUE(refused.rows.empty());
  EXPECT_EQ(refused.message, "Invalid file size: -1. Enter a non-negative number (e.g. 1.5).");
}

TEST_F(SearchFilters, AttributeRuleKeepsFilesTheUserCannotReadWhenNotPrivileged) {
  // Root passes permission checks, so mode 0 would not make secret.txt unreadable.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ASSERT_EQ(chmod(dir_.file("secret.txt").c_str(), 0), 0);
  SearchOptions o = options();
  o.object_type = ObjectType::FilesOnly;
  o.properties.attribute_rules[ATTR_HIDDEN] = AttributeRule::Excluded;
  const Outcome out = run_search(o);
  // secret.txt, which cannot be read, still passes the Excluded hidden rule and adds no error.
  EXPECT_EQ(names_of(out), (std::vector<std::string>{"large.bin", "secret.txt", "small.txt", "locked.txt",
                                                      "medium.txt"}));
  EXPECT_EQ(out.counters.errors, 0u);
}

TEST_F(SearchFilters, MarkOfTheWebRule) {
  // Looks under the build folder for a file system that takes user.* attributes, and skips the
  // test when there is none.
  auto dir = test_support::folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  const std::string downloaded = dir->file("downloaded.zip");
  // The 20 is the byte length of the URL value that marks downloaded.zip.
  ASSERT_EQ(setxattr(downloaded.c_str(), "user.xdg.origin.url", "https://example.org/", 20, 0), 0);
  dir->file("local.txt");
  ASSERT_EQ(mkdir((dir->path() + "/folder").c_str(), 0755), 0);

  SearchOptions o = options();
  o.roots = {dir->path()};
  o.properties.motw_rule = AttributeRule::Required;
  EXPECT_EQ(names_of(run_search(o)), (std::vector<std::string>{"downloaded.zip"}));
  o.properties.motw_rule = AttributeRule::Excluded;
  // Neither setting of the rule returns the folder named "folder".
  EXPECT_EQ(names_of(run_search(o)), (std::vector<std::string>{"local.txt"})) << "folders are no results";
}

}  // namespace
}  // namespace quarvex
