#include "engine/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/named_streams.h"
#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::EntryAt;
using test_support::folder_with_user_xattrs;

// The probe and the listing of the entry at `path`, named as the walk names it.
StreamProbe probe_streams(const std::string& path, bool ads_required, AttributeRule motw_rule) {
  const EntryAt entry(path);
  return probe_streams(entry.folder(), entry.name(), ads_required, motw_rule);
}
std::optional<OsError> list_named_streams(const std::string& path, std::vector<NamedStream>& out) {
  const EntryAt entry(path);
  return list_named_streams(entry.folder(), entry.name(), out);
}

struct Setting {
  bool ads;
  AttributeRule motw;
};
// The six combinations, in the order of the expectation strings below.
constexpr Setting SETTINGS[] = {
    {false, AttributeRule::Any},      {true, AttributeRule::Any},      {false, AttributeRule::Required},
    {false, AttributeRule::Excluded}, {true, AttributeRule::Required}, {true, AttributeRule::Excluded},
};

TEST(ProbeStreams, OutcomeForEveryCombination) {
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";

  struct Fixture {
    const char* name;
    std::vector<std::string> xattrs;
    const char* outcomes;  // P or F per SETTINGS entry
  } fixtures[] = {
      {"none", {}, "PFFPFF"},
      {"zone", {"user.DosStream.Zone.Identifier:$DATA"}, "PPPFPF"},
      {"zone-case", {"user.DosStream.zONE.iDENTIFIER:$DATA"}, "PPPFPF"},
      {"zone-plain", {"user.Zone.Identifier"}, "PPPFPF"},
      {"origin-url", {"user.xdg.origin.url"}, "PPPFPF"},
      {"other", {"user.DosStream.notes:$DATA"}, "PPFPFP"},
      {"user-comment", {"user.comment"}, "PPFPFP"},
      {"both", {"user.DosStream.notes:$DATA", "user.DosStream.Zone.Identifier:$DATA"}, "PPPFPF"},
      {"both-plain", {"user.Zone.Identifier", "user.checksum"}, "PPPFPF"},
      {"samba-bookkeeping", {"user.DOSATTRIB", "user.DosEAs", "user.DosStreams", "user.SAMBA_PAI"}, "PFFPFF"},
      {"samba-non-data", {"user.DosStream.x:$INDEX_ALLOCATION"}, "PFFPFF"},
      {"zone-lookalike", {"user.DosStream.Zone.Identifier2:$DATA"}, "PPFPFP"},
  };
  for (const auto& f : fixtures) {
    const std::string path = dir->file(f.name);
    for (const std::string& name : f.xattrs)
      ASSERT_EQ(setxattr(path.c_str(), name.c_str(), "v", 1, 0), 0) << name;
    for (std::size_t i = 0; i < std::size(SETTINGS); ++i) {
      const StreamProbe expected = f.outcomes[i] == 'P' ? StreamProbe::Pass : StreamProbe::Fail;
      EXPECT_EQ(probe_streams(path, SETTINGS[i].ads, SETTINGS[i].motw), expected)
          << f.name << " ads=" << SETTINGS[i].ads << " motw=" << static_cast<int>(SETTINGS[i].motw);
    }
  }
}

TEST(ProbeStreams, UnreadableFileIsAnErrorUnlessNothingIsAsked) {
  test_support::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string missing = dir.path() + "/gone";
  EXPECT_EQ(probe_streams(missing, false, AttributeRule::Any), StreamProbe::Pass) << "the file is not read";
  for (std::size_t i = 1; i < std::size(SETTINGS); ++i)
    EXPECT_EQ(probe_streams(missing, SETTINGS[i].ads, SETTINGS[i].motw), StreamProbe::Error) << i;
}

// A file below a chain of folders whose full path is longer than one system call takes, made
// and removed through descriptors.
class DeepFile {
 public:
  explicit DeepFile(const std::string& root) : path_(root) {
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && path_.size() <= PATH_MAX) {
      if (mkdirat(fd, PART.c_str(), 0755) != 0) break;
      folders_.push_back(fd);
      fd = openat(fd, PART.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      path_ += "/" + PART;
    }
    leaf_ = fd;
    const int file = leaf_ >= 0 ? openat(leaf_, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644) : -1;
    ok_ = file >= 0 && path_.size() > PATH_MAX;
    if (file >= 0) {
      ok_ = ok_ && fsetxattr(file, "user.DosStream.Zone.Identifier:$DATA", "3", 1, 0) == 0;
      close(file);
    }
    path_ += "/f";
  }
  ~DeepFile() {
    if (leaf_ >= 0) {
      unlinkat(leaf_, "f", 0);
      close(leaf_);
    }
    for (auto it = folders_.rbegin(); it != folders_.rend(); ++it) {
      unlinkat(*it, PART.c_str(), AT_REMOVEDIR);
      close(*it);
    }
  }
  DeepFile(const DeepFile&) = delete;
  DeepFile& operator=(const DeepFile&) = delete;

  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }

 private:
  inline static const std::string PART = std::string(200, 'd');
  std::string path_;
  std::vector<int> folders_;  // each folder's parent descriptor, outermost first
  int leaf_ = -1;
  bool ok_ = false;
};

TEST(ProbeStreams, PathLongerThanOneSystemCallTakes) {
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  DeepFile deep(dir->path());
  ASSERT_TRUE(deep.ok());
  ASSERT_GT(deep.path().size(), static_cast<std::size_t>(PATH_MAX));
  EXPECT_EQ(probe_streams(deep.path(), false, AttributeRule::Required), StreamProbe::Pass);
  EXPECT_EQ(probe_streams(deep.path(), false, AttributeRule::Excluded), StreamProbe::Fail);
  EXPECT_EQ(probe_streams(deep.path() + "-missing", true, AttributeRule::Any), StreamProbe::Error);
}

TEST(NamedStreams, ListLongerThanTheFirstReadBuffer) {
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  const std::string path = dir->file("many");
  std::vector<std::string> expected;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "stream-" + std::to_string(i) + std::string(60, 'x');
    if (setxattr(path.c_str(), ("user." + name).c_str(), "v", 1, 0) != 0) break;
    expected.push_back(name);
  }
  ASSERT_GE(expected.size() * 70, 2048u) << "the file system takes too few attributes for this test";
  ASSERT_EQ(setxattr(path.c_str(), "user.DosStream.Zone.Identifier:$DATA", "3", 1, 0), 0);
  expected.push_back("Zone.Identifier");

  std::vector<NamedStream> streams;
  ASSERT_FALSE(list_named_streams(path, streams).has_value());
  std::vector<std::string> names;
  for (const NamedStream& s : streams) names.push_back(s.name);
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
  for (const Case& c : cases) {
    const auto got = stream_from_xattr_name(c.xattr);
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
  ASSERT_EQ(setxattr(target.c_str(), "user.DOSATTRIB", "0x20", 4, 0), 0);
  const std::string link = dir->path() + "/link";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);

  std::vector<NamedStream> streams;
  ASSERT_FALSE(list_named_streams(target, streams).has_value());
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].name, "Zone.Identifier");
  EXPECT_TRUE(streams[0].mark_of_the_web);

  ASSERT_FALSE(list_named_streams(link, streams).has_value());
  EXPECT_TRUE(streams.empty());
}

}  // namespace
}  // namespace quarvex
