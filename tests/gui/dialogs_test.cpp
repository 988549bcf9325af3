// What the folder picker may answer: a folder that exists, also through a link to one; never a
// name that names nothing (the chooser would make a folder of it) or a file.
#include "platform/dialogs.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/desktop_open.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

TEST(FolderPickerAnswer, OnlyAnExistingFolderIsChosen) {
  test_support::TempFolder tree;
  const std::string folder = tree.folder("pk/abc1");
  const std::string file = tree.file("pk/plain", "x");
  ASSERT_EQ(symlink(folder.c_str(), (tree.path() + "/to-folder").c_str()), 0);
  ASSERT_EQ(symlink(file.c_str(), (tree.path() + "/to-file").c_str()), 0);
  ASSERT_EQ(symlink("nowhere", (tree.path() + "/dangling").c_str()), 0);
  struct Case {
    const char* why;
    std::string path;
    bool chosen;
  };
  const Case cases[] = {
      {"a folder", folder, true},
      {"a link to a folder", tree.path() + "/to-folder", true},
      {"the start of folders' names", tree.path() + "/pk/abc", false},
      {"a file", file, false},
      {"a link to a file", tree.path() + "/to-file", false},
      {"a dangling link", tree.path() + "/dangling", false},
      {"below a file", file + "/sub", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_existing_folder(c.path), c.chosen) << c.why;
}

}  // namespace
}  // namespace quarvex
