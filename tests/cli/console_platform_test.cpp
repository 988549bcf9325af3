// The platform pieces the console program stands on: thread names, the export file's creation,
// the existence check and the removal that touches only our own file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "engine/temp_folder.h"
#include "platform/console_output.h"
#include "platform/threads.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;

TEST(ThreadNames, CutToFifteenBytesOnACharacterBoundary) {
  EXPECT_EQ(os_thread_name("quarvex-cli-worker"), "quarvex-cli-wor");
  EXPECT_EQ(os_thread_name("quarvex-export"), "quarvex-export");
  EXPECT_EQ(os_thread_name("quarvex-hex-find"), "quarvex-hex-fin");
  // "é" would straddle the limit: it is dropped whole.
  EXPECT_EQ(os_thread_name("abcdefghijklmn\xc3\xa9z"), "abcdefghijklmn");
  set_current_thread_name("quarvex-cli-worker");  // longer than the limit: must not fail
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  EXPECT_STREQ(name, "quarvex-cli-wor");
}

class ExportFileFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    dir_ = folder_.path();
  }
  const testing_support::TempFolder folder_;
  fs::path dir_;
};

TEST_F(ExportFileFixture, CreateNewRefusesAnythingInThePlace) {
  const std::string file = (dir_ / "out.csv").string();
  CreatedFile created;
  ASSERT_FALSE(create_new_file(file, created).has_value());
  ::close(created.handle);
  EXPECT_TRUE(path_entry_exists(file));
  CreatedFile again;
  auto refused = create_new_file(file, again);
  ASSERT_TRUE(refused.has_value());
  EXPECT_EQ(refused->text(), "File exists (os error 17)");

  // A dangling link counts as existing and is never followed by the creation.
  const std::string link = (dir_ / "link.csv").string();
  fs::create_symlink(dir_ / "target-that-does-not-exist", link);
  EXPECT_TRUE(path_entry_exists(link));
  EXPECT_TRUE(create_new_file(link, again).has_value());
  EXPECT_FALSE(fs::exists(dir_ / "target-that-does-not-exist"));
  EXPECT_FALSE(path_entry_exists((dir_ / "nothing").string()));
}

TEST_F(ExportFileFixture, RemovalTouchesOnlyTheFileWeCreated) {
  const std::string file = (dir_ / "out.json").string();
  CreatedFile created;
  ASSERT_FALSE(create_new_file(file, created).has_value());

  // Someone replaced our half-written, still open export with a file of their own: it stays.
  fs::remove(file);
  std::ofstream(file) << "theirs";
  EXPECT_FALSE(remove_file_if_same(file, created.identity).has_value());
  EXPECT_TRUE(fs::exists(file));
  ::close(created.handle);

  // Our own file goes; a path that names nothing any more is no failure.
  CreatedFile ours;
  const std::string second = (dir_ / "second.json").string();
  ASSERT_FALSE(create_new_file(second, ours).has_value());
  EXPECT_FALSE(remove_file_if_same(second, ours.identity).has_value());
  EXPECT_FALSE(fs::exists(second));
  ::close(ours.handle);
  EXPECT_FALSE(remove_file_if_same(second, ours.identity).has_value());
}

}  // namespace
}  // namespace quarvex
