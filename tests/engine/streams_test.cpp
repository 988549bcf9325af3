#include "engine/streams.h"

#include <sys/xattr.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/temp_folder.h"
#include "platform/named_streams.h"

namespace quarvex {
namespace {

using testing_support::folder_with_user_xattrs;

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
  testing_support::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string missing = dir.path() + "/gone";
  EXPECT_EQ(probe_streams(missing, false, AttributeRule::Any), StreamProbe::Pass) << "the file is not read";
  for (std::size_t i = 1; i < std::size(SETTINGS); ++i)
    EXPECT_EQ(probe_streams(missing, SETTINGS[i].ads, SETTINGS[i].motw), StreamProbe::Error) << i;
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
