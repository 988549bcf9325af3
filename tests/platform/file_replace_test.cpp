// The export file that appears only whole under its name and never replaces one, and the
// existence check the console program makes before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/console_output.h"
#include "platform/file_replace.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;

class ExportFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    dir_ = folder_.path();
  }
  const test_support::TempFolder folder_;
  fs::path dir_;
};

std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string content_of(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The export is written where nobody sees it and shows under its name only when complete.
TEST_F(ExportFileFixture, APendingFileAppearsOnlyWholeAndNeverReplaces) {
  const std::string out = (dir_ / "out.csv").string();
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for(out).has_value());
    EXPECT_EQ(folder.destination_name(), "out.csv");
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder)).has_value());
    ASSERT_FALSE(file.file().write_all("a,b\r\n").has_value());
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{}) << "nothing is visible while writing";
    ASSERT_FALSE(file.publish().has_value());
  }
  EXPECT_EQ(content_of(out), "a,b\r\n");
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.csv"});

  // A name taken by the time the export is complete stays as it is, also a dangling link.
  const std::string link = (dir_ / "link.csv").string();
  fs::create_symlink(dir_ / "target-that-does-not-exist", link);
  for (const std::string& taken : {out, link}) {
    SCOPED_TRACE(taken);
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for(taken).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder)).has_value());
    ASSERT_FALSE(file.file().write_all("new").has_value());
    auto refused = file.publish();
    ASSERT_TRUE(refused.has_value());
    EXPECT_EQ(refused->text(), "File exists (os error 17)");
  }
  EXPECT_EQ(content_of(out), "a,b\r\n");
  EXPECT_FALSE(fs::exists(dir_ / "target-that-does-not-exist"));
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"link.csv", "out.csv"}));
}

TEST_F(ExportFileFixture, AnUnpublishedFileLeavesNothingBehind) {
  {
    DestinationFolder folder;
    ASSERT_FALSE(folder.open_for((dir_ / "never.json").string()).has_value());
    PendingFile file;
    ASSERT_FALSE(file.create(std::move(folder)).has_value());
    ASSERT_FALSE(file.file().write_all("[").has_value());
    EXPECT_FALSE(file.discard().has_value());
  }
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{});
  DestinationFolder missing;
  auto error = missing.open_for((dir_ / "no-such-folder" / "x.txt").string());
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->text(), "No such file or directory (os error 2)");
  EXPECT_FALSE(path_entry_exists((dir_ / "nothing").string()));
}

}  // namespace
}  // namespace quarvex
