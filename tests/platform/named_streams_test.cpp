// The named streams of one file read from its extended attributes.
#include "platform/named_streams.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::EntryAt;
using test_support::folder_with_user_xattrs;

// The listing of the entry at `path`, named as the walk names it.
std::optional<OsError> list_named_streams(const std::string& path, std::vector<NamedStream>& out) {
  // Splits the path into a folder and a name, so the listing below is called the way the walk
  // calls it rather than with a whole path.
  const EntryAt entry(path);
  return list_named_streams(entry.folder(), entry.name(), out);
}

TEST(NamedStreams, ListLongerThanTheFirstReadBuffer) {
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  const std::string path = dir->file("many");
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    // Each name is "stream-", the number and 60 x's, so with the "user." prefix it takes about 70
    // bytes; forty of them come to roughly 2900 bytes of listing.
    const std::string name = "stream-" + std::to_string(i) + std::string(60, 'x');
    // Stops at the first refusal, so a file system with little attribute space still runs the test
    // with the names it did take.
    if (setxattr(path.c_str(), ("user." + name).c_str(), "v", 1, 0) != 0) break;
    expected.push_back(name);
  }
  // At about 70 bytes a name, 30 names give 2100 and pass, while 29 give 2030 and fail; at least
  // 30 names must have been set for the listing to exceed 2048 bytes.
  ASSERT_GE(expected.size() * 70, 2048u) << "the file system takes too few attributes for this test";
  // Adds one attribute in the stream form, so the long listing also holds a name that is mapped
  // rather than taken after "user.".
  ASSERT_EQ(setxattr(path.c_str(), "user.DosStream.Zone.Identifier:$DATA", "3", 1, 0), 0);
  expected.push_back("Zone.Identifier");

  std::vector<NamedStream> streams;
  ASSERT_FALSE(list_named_streams(path, streams).has_value());
  std::vector<std::string> names;
  for (const NamedStream& s : streams) names.push_back(s.name);
  // Both sides are sorted because the test does not rely on the order in which the listing returns
  // names.
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
}

TEST(NamedStreams, NamesFromExtendedAttributes) {
  struct Case {
    const char* xattr;
    std::optional<std::string> stream;
    bool mark;
  } cases[] = {
      {"user.DosStream.Zone.Identifier:$DATA", "Zone.Identifier", true},
      {"user.DosStream.ZONE.IDENTIFIER:$DATA", "ZONE.IDENTIFIER", true},
      {"user.DosStream.a:b:$DATA", "a:b", false},
      {"user.DosStream.:$DATA", std::nullopt, false},
      {"user.DosStream.notes:$data", std::nullopt, false},  // the type compares exactly
      {"user.xdg.origin.url", "xdg.origin.url", true},
      {"user.xdg.referrer.url", "xdg.referrer.url", false},
      {"user.DOSATTRIB", std::nullopt, false},
      {"user.dosattrib", "dosattrib", false},
      {"user.SAMBA_PAI", std::nullopt, false},
      {"security.selinux", std::nullopt, false},
      {"trusted.x", std::nullopt, false},
      {"user.", std::nullopt, false},
  };
  // From these cases, only the trailing ":$DATA" is cut ("a:b:$DATA" gives "a:b"), "DOSATTRIB" is
  // dropped only in that exact case, and Zone.Identifier marks in any case.
  for (const Case& c : cases) {
    const auto got = stream_from_xattr_name(c.xattr);
    // ASSERT rather than EXPECT, so a missing value stops the loop before it is dereferenced.
    ASSERT_EQ(got.has_value(), c.stream.has_value()) << c.xattr;
    if (!got) continue;
    EXPECT_EQ(got->name, *c.stream) << c.xattr;
    EXPECT_EQ(got->mark_of_the_web, c.mark) << c.xattr;
  }
}

TEST(NamedStreams, ListsTheFilesStreamsNotTheLinkTarget) {
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  const std::string target = dir->file("target");
  ASSERT_EQ(setxattr(target.c_str(), "user.DosStream.Zone.Identifier:$DATA", "[ZoneTransfer]", 14, 0), 0);
  // The attribute is set to show that the listing leaves it out: only one stream is expected from
  // the target.
  ASSERT_EQ(setxattr(target.c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
  const std::string link = dir->path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  std::vector<NamedStream> streams;
  ASSERT_FALSE(list_named_streams(target, streams).has_value());
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].name, "Zone.Identifier");
  EXPECT_TRUE(streams[0].mark_of_the_web);

  // The vector still holds the target's stream here, so expecting it empty requires the listing to
  // replace what `out` held; the link, listed as itself, carries no user streams.
  ASSERT_FALSE(list_named_streams(link, streams).has_value());
  EXPECT_TRUE(streams.empty());
}

}  // namespace
}  // namespace quarvex
