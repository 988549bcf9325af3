/*
 * Tests opening a regular file relative to a folder descriptor, refusing anything else, and
 * reading at an offset. open_regular_file_at returns an OpenedFile whose status says whether its
 * file is open. read_all reads through read_retrying, and read_exact_at reports whether the buffer
 * was filled or the file ended first.
 */
#include "platform/file_read.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/file_info.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::EntryAt;
using test_support::TempFolder;

// Reads in 256-byte chunks until a read gives zero bytes or an error, so an error only cuts the
// text short and the tests compare the text alone.
std::string read_all(const ReadableFile& file) {
  std::string out;
  char buffer[256];
  while (true) {
    const ReadOutcome r = read_retrying(file, buffer, sizeof buffer);
    if (r.error || r.count == 0) return out;
    out.append(buffer, r.count);
  }
}

TEST(OpenRegularFileAt, OpensRelativeToTheFolderNeverThroughALinkSwappedIn) {
  // The listed folder is replaced by a link to another folder holding a file of the same name:
  // the open still reaches the listed folder's file, with and without the type check before it.
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  ASSERT_EQ(mkdir((dir.path() + "/listed").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir.path() + "/elsewhere").c_str(), 0755), 0);
  dir.file("listed/f.txt", "inside");
  dir.file("elsewhere/f.txt", "outside");
  // The folder is taken before the rename and symlink turn "listed" into a link to "elsewhere", so
  // only an open relative to it can still read "inside".
  const EntryAt entry(dir.path() + "/listed/f.txt");
  ASSERT_GE(entry.folder(), 0);
  ASSERT_EQ(rename((dir.path() + "/listed").c_str(), (dir.path() + "/moved").c_str()), 0);
  ASSERT_EQ(symlink("elsewhere", (dir.path() + "/listed").c_str()), 0);

  for (bool known_regular : {false, true}) {
    OpenedFile opened = open_regular_file_at(entry.folder(), entry.name(), known_regular);
    ASSERT_EQ(opened.status, OpenStatus::Opened) << known_regular;
    EXPECT_EQ(read_all(opened.file), "inside") << known_regular;
  }
}

TEST(OpenRegularFileAt, AnythingButARegularFileIsNeverRead) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  dir.file("target.txt", "x");
  ASSERT_EQ(symlink("target.txt", (dir.path() + "/link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir.path() + "/fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir.path() + "/sub").c_str(), 0755), 0);
  const int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(folder, 0);
  struct Case {
    const char* name;
    bool known_regular;
    OpenStatus expected;
  } cases[] = {
      {"target.txt", false, OpenStatus::Opened},
      {"link", false, OpenStatus::NotRegular},
      {"link", true, OpenStatus::NotRegular},  // the open itself refuses the link
      {"fifo", false, OpenStatus::NotRegular},
      {"sub", false, OpenStatus::NotRegular},
      {"sub", true, OpenStatus::NotRegular},  // the check after the open
      {"missing", false, OpenStatus::Failed},
  };
  // Only an Opened status may leave the file open, so a refused or failed open leaves nothing
  // open.
  for (const Case& c : cases) {
    const OpenedFile opened = open_regular_file_at(folder, c.name, c.known_regular);
    EXPECT_EQ(opened.status, c.expected) << c.name << " " << c.known_regular;
    EXPECT_EQ(opened.file.is_open(), c.expected == OpenStatus::Opened) << c.name;
  }
  close(folder);
}

TEST(FileBlocks, ReadsExactlyAtAnOffsetAndTellsAnEarlyEnd) {
  test_support::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("bytes", "0123456789");
  OpenedFile opened = open_regular_file(path);
  ASSERT_EQ(opened.status, OpenStatus::Opened);
  FileInfo stamp;
  // A false return means success, as with every ASSERT_FALSE here.
  ASSERT_FALSE(read_open_file_info(opened.file.fd(), stamp));
  EXPECT_EQ(stamp.size, 10u);
  EXPECT_NE(stamp.modified, 0);

  char buffer[4] = {};
  // Offset 6 plus 4 bytes ends exactly at 10, so the buffer is filled; at offset 8 only two bytes
  // remain, so the read ends early; zero bytes at the end count as filled.
  EXPECT_EQ(read_exact_at(opened.file, 6, buffer, 4).status, FillStatus::Filled);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(read_exact_at(opened.file, 8, buffer, 4).status, FillStatus::EndedEarly);
  EXPECT_EQ(read_exact_at(opened.file, 10, buffer, 0).status, FillStatus::Filled);
}

}  // namespace
}  // namespace quarvex
