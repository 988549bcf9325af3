/*
 * Checks what probe_streams answers for a file, given the ads flag and the motw AttributeRule,
 * using files whose user.* extended attributes play the streams. A table gives each fixture's
 * expected Pass or Fail under all six settings. A missing file gives Error for every setting
 * except the one that asks nothing. DeepFile builds a path longer than PATH_MAX, and the probe
 * must still read it. Tests that need attributes skip where the build folder takes none.
 */
#include "engine/streams.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <climits>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::EntryAt;
using test_support::folder_with_user_xattrs;

// The probe of the entry at `path`, named as the walk names it.
StreamProbe probe_streams(const std::string& path, bool ads_required, AttributeRule motw_rule) {
  // The probe under test takes a folder and a name; this overload lets each test pass one full
  // path.
  const EntryAt entry(path);
  return probe_streams(entry.folder(), entry.name(), ads_required, motw_rule);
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

  // By the table, ads=true fails when the only attributes are the samba-bookkeeping names or a
  // stream that is not $DATA. Zone identifiers in any letter case, user.Zone.Identifier and
  // user.xdg.origin.url satisfy Required. The near-miss Zone.Identifier2 counts only as a stream.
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
      // The i-th letter answers SETTINGS[i]. For zone, PPPFPF has F at index 3, {false, Excluded},
      // and at index 5, {true, Excluded}.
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
  // Index 0, {false, Any}, is the one setting that needs no read, so it is skipped here.
  for (std::size_t i = 1; i < std::size(SETTINGS); ++i)
    EXPECT_EQ(probe_streams(missing, SETTINGS[i].ads, SETTINGS[i].motw), StreamProbe::Error) << i;
}

// A file below a chain of folders whose full path is longer than one system call takes, made
// and removed through descriptors.
class DeepFile {
 public:
  // Each pass makes a 200-character folder inside the last one opened and opens it, adding 201
  // characters to path_. It stops once path_ exceeds PATH_MAX or a call fails. With a 40-character
  // root and a PATH_MAX of 4096, twenty folders reach 4060 and the twenty-first reaches 4261.
  explicit DeepFile(const std::string& root) : path_(root) {
    int fd = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    while (fd >= 0 && path_.size() <= PATH_MAX) {
      if (mkdirat(fd, PART.c_str(), 0755) != 0) break;
      folders_.push_back(fd);
      fd = openat(fd, PART.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      path_ += "/" + PART;
    }
    // leaf_ is the innermost folder opened, or -1, and f is made relative to it, so the deep path
    // is never handed to a call.
    leaf_ = fd;
    const int file = leaf_ >= 0 ? openat(leaf_, "f", O_CREAT | O_WRONLY | O_CLOEXEC, 0644) : -1;
    // A chain cut short by a failing mkdirat leaves the path too short, so it never counts as
    // ready.
    ok_ = file >= 0 && path_.size() > PATH_MAX;
    if (file >= 0) {
      ok_ = ok_ && fsetxattr(file, "user.DosStream.Zone.Identifier:$DATA", "3", 1, 0) == 0;
      close(file);
    }
    path_ += "/f";
  }
  // Removes in reverse order: first the file, then each folder through its parent's descriptor
  // from the innermost out, since a folder must be empty before it can go.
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
  // The attribute set on f lets the motw rule decide. Pass for Required and Fail for Excluded show
  // that the probe read it through the long path.
  EXPECT_EQ(probe_streams(deep.path(), false, AttributeRule::Required), StreamProbe::Pass);
  EXPECT_EQ(probe_streams(deep.path(), false, AttributeRule::Excluded), StreamProbe::Fail);
  // A missing name at this depth still gives Error, not Pass or Fail.
  EXPECT_EQ(probe_streams(deep.path() + "-missing", true, AttributeRule::Any), StreamProbe::Error);
}

}  // namespace
}  // namespace quarvex
