// One file under several names: the number of its names, and the comparison of files (device and
// inode), not of the paths that reach them.
#include "platform/file_info.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"

namespace quarvex {
namespace {

TEST(FileInfo, CountsAFilesNamesAndComparesTheFilesNotTheirPaths) {
  test_support::TempFolder tree;
  const std::string first = tree.file("first", "hello"), copy = tree.file("copy", "hello");
  const std::string second = tree.path() + "/second", alias = tree.path() + "/alias";
  FileInfo one, other;
  ASSERT_FALSE(read_file_info(first, one));
  EXPECT_EQ(one.links, 1u);
  ASSERT_EQ(link(first.c_str(), second.c_str()), 0);
  ASSERT_EQ(symlink("first", alias.c_str()), 0);
  ASSERT_FALSE(read_file_info(first, one));
  EXPECT_EQ(one.links, 2u);
  ASSERT_FALSE(read_file_info(second, other));
  EXPECT_TRUE(same_file(one, other)) << "a hard link";
  ASSERT_FALSE(read_file_info(copy, other));
  EXPECT_FALSE(same_file(one, other)) << "a copy";
  ASSERT_FALSE(read_file_info(alias, other));
  EXPECT_FALSE(same_file(one, other)) << "the link itself";
  ASSERT_FALSE(read_file_info_following(alias, other));
  EXPECT_TRUE(same_file(one, other)) << "the file the link names";
}

}  // namespace
}  // namespace quarvex
