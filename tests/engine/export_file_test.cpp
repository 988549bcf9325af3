#include "engine/export_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using test_support::names_in;
using test_support::read_file;

void write_file(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// The names in a folder, sorted: listing order is the file system's.
bool run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

class ExportFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(folder_.ok());
    dir_ = folder_.path();
    rows_ = {{"a.txt", "/d", "/d/a.txt", false, 5, std::nullopt},
             {"b", "/d", "/d/b", true, std::nullopt, std::nullopt}};
  }

  Status export_txt(const fs::path& dest, const std::vector<std::size_t>& indices = {0, 1}) {
    return export_to_file(dest.string(), ExportFormat::Txt, U',', rows_, indices);
  }

  static std::string expected_txt() {
    return "\xEF\xBB\xBFName\tType\tLocation\tSize (bytes)\tModified\tFull path\r\n"
           "a.txt\tTXT\t/d\t5\t\t/d/a.txt\r\n"
           "b\tFolder\t/d\t\t\t/d/b\r\n";
  }

  const test_support::TempFolder folder_;
  fs::path dir_;
  std::vector<ResultRow> rows_;
};

TEST_F(ExportFile, WritesANewDestinationAndReplacesAnOldOneKeepingItsPermissionBits) {
  const fs::path dest = dir_ / "out.txt";
  ASSERT_TRUE(export_txt(dest).ok());
  EXPECT_EQ(read_file(dest), expected_txt());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.txt"});

  write_file(dest, "old content");
  fs::permissions(dest, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  const Status replaced = export_txt(dest);
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  EXPECT_EQ(read_file(dest), expected_txt());
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFile, AFailureHalfWayLeavesTheDestinationAsItWasAndNoTemporaryFile) {
  const fs::path existing = dir_ / "kept.txt";
  write_file(existing, "old content");
  const Status failed = export_txt(existing, {0, 7, 1});
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Invalid result index");
  EXPECT_EQ(read_file(existing), "old content");

  const Status missing = export_txt(dir_ / "new.txt", {9});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"kept.txt"});
}

TEST_F(ExportFile, ADestinationThatIsAFolderFailsAtTheRename) {
  const fs::path folder = dir_ / "folder.txt";
  fs::create_directory(folder);
  write_file(folder / "inside", "x");
  const Status status = export_txt(folder);
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find(" (os error "), std::string::npos) << status.error();
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"inside"});
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"folder.txt"});
}

TEST_F(ExportFile, ALeftoverTemporaryNameIsSkippedAndNumbersRise) {
  const std::uint64_t next = next_export_temp_number();
  const std::string leftover = export_temp_file_name(next);
  EXPECT_EQ(leftover, ".quarvex-export-" + std::to_string(getpid()) + "-" +
                          std::to_string(next) + ".tmp");
  write_file(dir_ / leftover, "someone else's");
  ASSERT_TRUE(export_txt(dir_ / "out.txt").ok());
  EXPECT_EQ(read_file(dir_ / leftover), "someone else's");
  EXPECT_EQ(next_export_temp_number(), next + 2);  // the taken name and the one used
  std::vector<std::string> expected = {leftover, "out.txt"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names_in(dir_), expected);
}

// Rows whose reader is killed (as by kill -9) when it reaches the second row.
struct RowsThatKillTheReader {
  const std::vector<ResultRow>* rows;
  std::size_t size() const { return rows->size(); }
  const ResultRow& operator[](std::size_t i) const {
    if (i == 1) ::raise(SIGKILL);
    return (*rows)[i];
  }
};

TEST_F(ExportFile, AProgramKilledWhileWritingLeavesNoFileBehind) {
  write_file(dir_ / "old.txt", "old content");
  for (const char* name : {"new.txt", "old.txt"}) {
    SCOPED_TRACE(name);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const RowsThatKillTheReader rows{&rows_};
      (void)export_to_file((dir_ / name).string(), ExportFormat::Txt, U',', rows, {0, 1});
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"old.txt"});
    EXPECT_EQ(read_file(dir_ / "old.txt"), "old content");
  }
}

// Rows that swap a link in the destination's path while the export reads them.
struct RowsThatSwapALink {
  const std::vector<ResultRow>* rows;
  fs::path link;
  fs::path new_target;
  mutable bool swapped = false;

  std::size_t size() const { return rows->size(); }
  const ResultRow& operator[](std::size_t i) const {
    if (i == 1 && !swapped) {
      swapped = true;
      const fs::path fresh = link.string() + ".new";
      fs::create_directory_symlink(new_target, fresh);
      fs::rename(fresh, link);
    }
    return (*rows)[i];
  }
};

TEST_F(ExportFile, AFolderLinkSwappedDuringTheWriteChangesNothing) {
  const fs::path first = dir_ / "first";
  const fs::path second = dir_ / "second";
  fs::create_directory(first);
  fs::create_directory(second);
  fs::create_directory_symlink(first, dir_ / "via");
  const RowsThatSwapALink rows{&rows_, dir_ / "via", second};
  const Status status =
      export_to_file((dir_ / "via" / "out.txt").string(), ExportFormat::Txt, U',', rows, {0, 1});
  ASSERT_TRUE(rows.swapped);
  ASSERT_TRUE(status.ok()) << status.error();
  // Everything happened in the folder the link named when the export began.
  EXPECT_EQ(read_file(first / "out.txt"), expected_txt());
  EXPECT_EQ(names_in(first), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(names_in(second), std::vector<std::string>{});
}

TEST_F(ExportFile, ABareFileNameIsWrittenThroughTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(dir_);
  const Status status = export_to_file("bare.txt", ExportFormat::Txt, U',', rows_, {0, 1});
  fs::current_path(before);
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(read_file(dir_ / "bare.txt"), expected_txt());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"bare.txt"});
}

TEST_F(ExportFile, AnUnwritableFolderFailsAtCreationAndChangesNothing) {
  const fs::path locked = dir_ / "locked";
  fs::create_directory(locked);
  write_file(locked / "out.txt", "old content");
  // Root ignores permission bits; an immutable folder refuses even root.
  if (!run("chattr +i '" + locked.string() + "'")) GTEST_SKIP() << "chattr +i is not available";
  const Status status = export_txt(locked / "out.txt");
  run("chattr -i '" + locked.string() + "'");
  ASSERT_FALSE(status.ok());
  EXPECT_NE(status.error().find(" (os error "), std::string::npos) << status.error();
  EXPECT_EQ(read_file(locked / "out.txt"), "old content");
  EXPECT_EQ(names_in(locked), std::vector<std::string>{"out.txt"});
}

TEST_F(ExportFile, AFullFileSystemFailsAndLeavesTheOldFileAndNoTemporaryFile) {
  const fs::path mnt = dir_ / "small";
  fs::create_directory(mnt);
  if (!run("mount -t tmpfs -o size=64k tmpfs '" + mnt.string() + "'"))
    GTEST_SKIP() << "mounting a tmpfs is not allowed here";
  write_file(mnt / "out.txt", "old content");
  std::vector<ResultRow> big(2000, ResultRow{std::string(200, 'n'), "/d", "/d/x", false, 1, {}});
  std::vector<std::size_t> indices(big.size());
  for (std::size_t i = 0; i < indices.size(); ++i) indices[i] = i;
  const Status status =
      export_to_file((mnt / "out.txt").string(), ExportFormat::Csv, U',', big, indices);
  const std::string old = read_file(mnt / "out.txt");
  const std::vector<std::string> left = names_in(mnt);
  run("umount '" + mnt.string() + "'");
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error(), "No space left on device (os error 28)");
  EXPECT_EQ(old, "old content");
  EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
}

}  // namespace
}  // namespace quarvex
