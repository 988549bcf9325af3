/*
 * Checks how read_file_attributes derives DOS-style attribute bits for an entry. The bits come
 * from its name and metadata, from inode flags reported by statx, or from the user.DOSATTRIB
 * extended attribute, which replaces them when it can be parsed. A read is two steps:
 * read_file_info_at fills a FileInfo, then read_file_attributes takes a folder descriptor, a name
 * and that FileInfo. Each step returns an optional error that is empty on success. Cases needing
 * extended attributes or flag rights skip when the file system or user lacks them.
 */
#include "platform/file_attributes.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "support/temp_folder.h"

namespace quarvex {
namespace {

using test_support::folder_with_user_xattrs;
using test_support::TempFolder;

// Runs both steps on one path and returns whatever bits the second wrote. A failing step records a
// test failure but still returns.
std::uint32_t attributes_of(const std::string& path) {
  FileInfo info;
  EXPECT_FALSE(read_file_info_at(AT_FDCWD, path.c_str(), info).has_value()) << path;
  const test_support::EntryAt entry(path);
  // No case expects this start value, so a read that reports success without writing the bits
  // fails the comparison.
  std::uint32_t bits = 0xDEADBEEF;
  EXPECT_FALSE(read_file_attributes(entry.folder(), entry.name(), info, bits).has_value()) << path;
  return bits;
}

// Sets or clears an inode flag (what chattr does); false when the file system refuses it.
bool set_inode_flag(const std::string& path, int flag, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  // The current flags are read first so that only the given bit changes and the rest are written
  // back as they were.
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = on ? flags | flag : flags & ~flag;
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

TEST(FileAttributes, SynthesisedFromNameAndMetadata) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string plain = dir.file("plain.txt");
  const std::string dotted = dir.file(".profile");
  const std::string read_only = dir.file("locked.txt");
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);
  const std::string owner_cannot_write = dir.file("group-writable.txt");
  // The owner may only read while the group may write. The expected read-only bit shows that only
  // the owner's write bit is looked at.
  ASSERT_EQ(chmod(owner_cannot_write.c_str(), 0464), 0);
  const std::string folder = dir.path() + "/sub";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  const std::string hidden_folder = dir.path() + "/.git";
  ASSERT_EQ(mkdir(hidden_folder.c_str(), 0755), 0);
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
  const std::string link = dir.path() + "/link";
  // The link's own entry has none of the bits its target has, so the expected value is 0.
  ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);

  struct Case {
    std::string path;
    std::uint32_t expected;
    const char* why;
  } cases[] = {
      {plain, FILE_ATTR_ARCHIVE, "a regular file is archive only"},
      {dotted, FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE, "a dot-file is hidden"},
      {read_only, FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE, "no write bits"},
      {owner_cannot_write, FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE, "only the owner's write bit counts"},
      {folder, FILE_ATTR_DIRECTORY, "a folder"},
      {hidden_folder, FILE_ATTR_DIRECTORY | FILE_ATTR_HIDDEN, "a dot-folder"},
      {fifo, FILE_ATTR_SYSTEM, "a FIFO is a system entry and not archive"},
      {link, 0, "the link itself, not its target"},
  };
  for (const Case& c : cases) EXPECT_EQ(attributes_of(c.path), c.expected) << c.why;
}

TEST(FileAttributes, InodeFlagsCompressedAndImmutable) {
  TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string compressed = dir.file("packed.bin");
  if (!set_inode_flag(compressed, FS_COMPR_FL, true)) GTEST_SKIP() << "file system refuses the compression flag";
  FileInfo info;
  ASSERT_FALSE(read_file_info_at(AT_FDCWD, compressed.c_str(), info).has_value());
  // The flag being set is not enough: statx must also say it knows the compressed attribute, or
  // there is nothing to check.
  if ((info.statx_attributes_mask & STATX_ATTR_COMPRESSED) == 0) GTEST_SKIP() << "statx reports no compression";
  EXPECT_EQ(attributes_of(compressed), FILE_ATTR_COMPRESSED | FILE_ATTR_ARCHIVE);

  const std::string immutable = dir.file("frozen.txt");
  if (!set_inode_flag(immutable, FS_IMMUTABLE_FL, true)) GTEST_SKIP() << "no right to set the immutable flag";
  const std::uint32_t got = attributes_of(immutable);
  // Cleared before the check, since an immutable file would keep the temporary folder from being
  // removed.
  set_inode_flag(immutable, FS_IMMUTABLE_FL, false);  // or the folder cannot be removed
  EXPECT_EQ(got, FILE_ATTR_READONLY | FILE_ATTR_ARCHIVE) << "immutable with the write bit set";
}

TEST(FileAttributes, SambaAttributeIsAuthoritative) {
  // Looks for a folder under the build directory on a file system that takes user.* attributes,
  // and yields nothing when none does.
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  // The size is passed with the value, so embedded zero bytes and long values are stored exactly.
  auto with_dosattrib = [&](const std::string& name, const std::string& value) {
    const std::string path = dir->file(name);
    EXPECT_EQ(setxattr(path.c_str(), "user.DOSATTRIB", value.data(), value.size(), 0), 0);
    return path;
  };
  // Binary record version 5: empty hex text, a pad byte, version, switch, two pad bytes (the
  // record is 4-aligned from the value's start), valid flags, attributes, a time.
  const std::string binary_v5 = std::string("\0\0", 2) + std::string("\x05\x00\x05\x00", 4) + std::string(2, '\0') +
                                std::string("\x01\x00\x00\x00", 4) + std::string("\x06\x00\x00\x00", 4) +
                                std::string(8, '\0');
  struct Case {
    std::string path;
    std::uint32_t expected;
    const char* why;
  } cases[] = {
      {with_dosattrib("text.txt", "0x22"), 0x22, "text form: hidden and archive without a dot"},
      {with_dosattrib("terminated.txt", std::string("0x1\0", 4)), 0x1, "text with its terminator"},
      {with_dosattrib(".visible", "0x20"), 0x20, "a dot-file the attribute says is not hidden"},
      {with_dosattrib("binary.txt", binary_v5), 0x6, "binary form"},
      {with_dosattrib("garbage.txt", "hello"), FILE_ATTR_ARCHIVE, "an unreadable value is ignored"},
      {with_dosattrib("long.txt", std::string("0x2\0", 4) + std::string(3000, 'x')), 0x2,
       "a value longer than the first read buffer is read whole"},
  };
  // A parsed value stands alone: the dot-file keeps no hidden bit and no archive bit is added.
  // Only the unparsable value falls back to the bits from name and metadata.
  for (const Case& c : cases) EXPECT_EQ(attributes_of(c.path), c.expected) << c.why;

  const std::string folder = dir->path() + "/folder";
  ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
  // The attribute holds only the hidden bit, yet the folder's result also has the directory bit.
  ASSERT_EQ(setxattr(folder.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  EXPECT_EQ(attributes_of(folder), FILE_ATTR_HIDDEN | FILE_ATTR_DIRECTORY);
}

TEST(FileAttributes, ReadRelativeToTheFolderAndNeverGuessedOnFailure) {
  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  const std::string file = dir->file("f.txt");
  ASSERT_EQ(setxattr(file.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  FileInfo info;
  ASSERT_FALSE(read_file_info_at(AT_FDCWD, file.c_str(), info).has_value());
  const test_support::EntryAt entry(file);
  ASSERT_GE(entry.folder(), 0);

  // The folder is named by its descriptor: moving it (and putting another file of the same name
  // where it was) changes nothing for the read.
  ASSERT_EQ(rename(dir->path().c_str(), (dir->path() + "-moved").c_str()), 0);
  ASSERT_EQ(mkdir(dir->path().c_str(), 0755), 0);
  // The new file of the same name has no attribute, so a read that went by path would not yield
  // the hidden bit.
  dir->file("f.txt");
  std::uint32_t bits = 0;
  EXPECT_FALSE(read_file_attributes(entry.folder(), entry.name(), info, bits).has_value());
  // The moved file's attribute is read through the kept descriptor, and its bits alone are
  // returned, with no archive bit added.
  EXPECT_EQ(bits, FILE_ATTR_HIDDEN);
  std::filesystem::remove_all(dir->path() + "-moved");

  // An entry whose attributes cannot be read is an error, not bits made up from its name.
  const auto error = read_file_attributes(entry.folder(), "gone.txt", info, bits);
  // The name no longer exists in the folder, so the read fails with ENOENT and leaves no bits to
  // use.
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->code, ENOENT);
}

TEST(FileAttributes, UnreadableFileHasItsBitsUnlessItsAttributeCannotBeReadWhenNotPrivileged) {
  // Permission checks do not stop root, so the EACCES case below could not happen.
  if (geteuid() == 0) GTEST_SKIP() << "root reads every attribute";
  // Without read permission no user.* value can be read, but the list of names can.
  TempFolder plain_dir;
  ASSERT_TRUE(plain_dir.ok());
  const std::string secret = plain_dir.file(".secret");
  ASSERT_EQ(chmod(secret.c_str(), 0), 0);
  // With no attribute stored, the bits come from the name and the mode. The dot gives hidden, and
  // mode 0 gives read-only.
  EXPECT_EQ(attributes_of(secret), FILE_ATTR_HIDDEN | FILE_ATTR_ARCHIVE | FILE_ATTR_READONLY);

  auto dir = folder_with_user_xattrs(QUARVEX_BUILD_DIR);
  if (!dir) GTEST_SKIP() << "no file system here takes user.* extended attributes";
  const std::string tagged = dir->file("tagged.txt");
  ASSERT_EQ(setxattr(tagged.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0);
  ASSERT_EQ(chmod(tagged.c_str(), 0), 0);
  FileInfo info;
  ASSERT_FALSE(read_file_info_at(AT_FDCWD, tagged.c_str(), info).has_value());
  const test_support::EntryAt entry(tagged);
  std::uint32_t bits = 0;
  // The list of names shows the attribute exists but its value cannot be read. The call then fails
  // with EACCES rather than fall back to bits from the name.
  const auto error = read_file_attributes(entry.folder(), entry.name(), info, bits);
  ASSERT_TRUE(error.has_value()) << "the bits are the attribute's, and it cannot be read";
  EXPECT_EQ(error->code, EACCES);
}

TEST(FileAttributes, SambaValueForms) {
  // Builds a value from raw bytes, zeros included, which a string literal would cut at the first
  // zero.
  auto le = [](std::initializer_list<unsigned char> bytes) {
    return std::string(reinterpret_cast<const char*>(std::data(bytes)), bytes.size());
  };
  struct Case {
    std::string value;
    std::optional<std::uint32_t> expected;
    const char* why;
  } cases[] = {
      {"0x20", 0x20, "text"},
      {"0X4020", 0x4020, "upper-case prefix"},
      {"0xa1", 0xa1, "lower-case digits"},
      {"0x", std::nullopt, "no digits"},
      {"0x123456789", std::nullopt, "more than 32 bits"},
      {"0x2g", std::nullopt, "not hex"},
      // Binary records as Samba writes them: the 16-bit header aligned to 2 and the record to 4,
      // counted from the start of the value.
      {le({0, 0, 1, 0, 1, 0, 0, 0, 0x21, 0, 0, 0}), 0x21, "version 1: attributes first"},
      {le({0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0x10, 0, 0, 0}), 0x10, "compatibility record"},
      {le({0, 0, 3, 0, 3, 0, 0, 0, 0x11, 0, 0, 0, 0x02, 0x01, 0, 0}), 0x102, "version 3: flags, then attributes"},
      {le({'0', 'x', 0, 0, 4, 0, 4, 0, 0x11, 0, 0, 0, 0x22, 0, 0, 0}), 0x22, "unreadable text, header at 4"},
      {le({'a', 'b', 'c', 0, 3, 0, 3, 0, 0x11, 0, 0, 0, 0x20, 0, 0, 0}), 0x20, "header right after the text"},
      {le({0, 0, 4, 0, 4, 0, 0, 0, 1, 0}), std::nullopt, "record cut short"},
      {le({0, 0, 4, 0, 4}), std::nullopt, "header cut short"},
      {le({0, 0, 9, 0, 9, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0}), std::nullopt, "unknown version"},
      {"", std::nullopt, "empty"},
  };
  // nullopt means the value is not a form the parser reads, which is the case where
  // read_file_attributes falls back to synthesised bits.
  for (const Case& c : cases) EXPECT_EQ(parse_samba_dos_attributes(c.value), c.expected) << c.why;
}

}  // namespace
}  // namespace quarvex
