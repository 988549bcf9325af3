#include "engine/result_row.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quarvex {
namespace {

// The name and location a walked path gives, as texts: what the window shows and exports.
TEST(ResultRowFromWalk, NameAndLocationAreThePathsPartsShownAsUtf8) {
  struct Case {
    const char* why;
    std::string path;
    std::size_t name_offset;
    std::string name;
    std::string location;
  };
  const std::vector<Case> cases = {
      {"a plain file", "/data/notes.txt", 6, "notes.txt", "/data"},
      {"an entry of the root folder", "/etc", 1, "etc", "/"},
      {"separators before the name are dropped", "/data//x", 7, "x", "/data"},
      {"a location given with a trailing separator", "/alias/y", 7, "y", "/alias"},
      {"an invalid name byte shows as U+FFFD", "/d/bad\xff.txt", 3, "bad\xEF\xBF\xBD.txt", "/d"},
      {"an invalid folder byte shows in the location", "/d\xfe/ok", 4, "ok", "/d\xEF\xBF\xBD"},
      {"both invalid", "/\xC3/\xE2\x82", 3, "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},
      {"valid UTF-8 stays as it is", "/caf\xC3\xA9/\xC3\xA4.md", 7, "\xC3\xA4.md", "/caf\xC3\xA9"},
  };
  for (const Case& c : cases) {
    const ResultRow row = ResultRow::from_walk(c.path, c.name_offset, false);
    EXPECT_EQ(row.full_path(), c.path) << c.why << ": the raw bytes stay";
    // Whoever writes the path out may skip its own check only where the path is valid.
    EXPECT_EQ(row.path_known_utf8(), row.name() == row.full_path().substr(c.name_offset) &&
                                         row.location() == row.full_path().substr(0, row.location().size()))
        << c.why;
    EXPECT_EQ(row.name(), c.name) << c.why;
    EXPECT_EQ(row.location(), c.location) << c.why;
    const ResultRow copy = row;  // copies keep their own texts
    EXPECT_EQ(copy, row) << c.why;
    EXPECT_EQ(copy.name(), c.name) << c.why;
    EXPECT_EQ(copy.location(), c.location) << c.why;
  }
}

TEST(ResultRowFromWalk, OnlyAWalkedRowIsKnownToHoldAValidPath) {
  EXPECT_TRUE(ResultRow::from_walk("/e/f", 3, true).path_known_utf8());
  EXPECT_FALSE(ResultRow::from_walk("/e/\xff", 3, true).path_known_utf8());
  // Rows made from given texts are not known to hold a valid path, even where they do.
  EXPECT_FALSE(ResultRow("f", "/e", "/e/f").path_known_utf8());
}

TEST(ResultRowFromTexts, KeepsGivenTextsWhetherOrNotThePathHoldsThem) {
  const ResultRow same("a.txt", "/d", "/d/a.txt", false, 4, 7);
  EXPECT_EQ(same.name(), "a.txt");
  EXPECT_EQ(same.location(), "/d");
  EXPECT_EQ(same.full_path(), "/d/a.txt");
  EXPECT_EQ(same.size, 4u);
  EXPECT_EQ(same.modified, 7);

  const ResultRow other("renamed", "/elsewhere", "/d/a.txt", true);
  EXPECT_EQ(other.name(), "renamed");
  EXPECT_EQ(other.location(), "/elsewhere");
  EXPECT_EQ(other.full_path(), "/d/a.txt");
  EXPECT_TRUE(other.is_dir);
  EXPECT_NE(other, same);

  const ResultRow empty;
  EXPECT_EQ(empty.name(), "");
  EXPECT_EQ(empty.location(), "");
  EXPECT_EQ(empty.full_path(), "");
  EXPECT_EQ(ResultRow("", "", ""), empty);
}

}  // namespace
}  // namespace quarvex
