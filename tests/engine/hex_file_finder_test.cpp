// The whole-file HEX finder fed in reads of several sizes (matches across read edges, overlaps,
// the cap, cancel) and exact reads at an offset of an open file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/hex_search.h"
#include "support/temp_folder.h"
#include "platform/file_read.h"

namespace quarvex {
namespace {

// Holds the scan's listed offsets, whether the cap was passed, and the last step; last starts as
// More, so empty input ends with More.
struct Scan {
  std::vector<std::uint64_t> offsets;
  bool truncated = false;
  HexFileFinder::Step last = HexFileFinder::Step::More;
};

// Feeds `bytes` to a finder in reads of at most `read_bytes`, as the find worker does.
Scan scan(const std::string& pattern_text, const std::string& bytes, std::size_t read_bytes,
          std::size_t cap = HEX_FIND_MAX_MATCHES, const std::atomic<bool>* cancel = nullptr) {
  // An always-false flag, so take gets a reference even when the caller passes no cancel flag.
  static const std::atomic<bool> never{false};
  auto pattern = parse_hex_pattern(pattern_text);
  EXPECT_TRUE(pattern.ok());
  HexFileFinder finder(std::move(*pattern), cap, read_bytes);
  Scan out;
  // Reads stop once the input is used up or a step returns Capped or Cancelled, as the worker
  // stops.
  for (std::size_t at = 0; at < bytes.size() && out.last == HexFileFinder::Step::More;) {
    const std::size_t n = std::min(finder.read_capacity(), bytes.size() - at);
    // Bytes are written straight into the finder's own buffer; take then learns how many arrived.
    bytes.copy(finder.read_space(), n, at);
    at += n;
    out.last = finder.take(n, cancel ? *cancel : never);
  }
  out.truncated = finder.truncated();
  out.offsets = finder.release_offsets();
  return out;
}

TEST(HexFileFinder, FindsEveryNonOverlappingMatchWhateverTheReadSize) {
  struct Case {
    const char* why;
    std::string pattern;
    std::string bytes;
    std::vector<std::uint64_t> offsets;
  };
  // 65,546 zero bytes with the four pattern bytes at 65534 to 65537, so the match spans offset
  // 65536.
  std::string edge(65536 + 10, '\0');
  edge.replace(65534, 4, "\x50\x4B\x03\x04");
  const Case cases[] = {
      {"three bytes of AA hold one AA AA", "AA AA", "\xAA\xAA\xAA", {0}},
      {"four bytes of AA hold two", "AA AA", "\xAA\xAA\xAA\xAA", {0, 2}},
      {"a wildcard takes zero and line breaks", "01 ?? 02", std::string("\x01\x00\x02\x01\n\x02", 6), {0, 3}},
      {"one-byte pattern", "7F", "a\x7F" "b\x7F", {1, 3}},
      {"match across the 65,536-byte read edge", "50 4B 03 04", edge, {65534}},
      {"empty input", "00", "", {}},
  };
  for (const Case& c : cases) {
    // Tiny reads force every match in these cases to arrive spread over several calls to take.
    for (std::size_t read : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7}, HEX_FIND_READ_BYTES}) {
      EXPECT_EQ(scan(c.pattern, c.bytes, read).offsets, c.offsets) << c.why << ", reads of " << read;
    }
  }
}

TEST(HexFileFinder, CapCountsTheMatchAfterTheLastListedOne) {
  const Scan exact = scan("AA", std::string(250000, '\xAA'), HEX_FIND_READ_BYTES);
  EXPECT_EQ(exact.offsets.size(), 250000u);
  EXPECT_FALSE(exact.truncated);
  EXPECT_EQ(exact.last, HexFileFinder::Step::More);

  // The 250,001st match sets truncated and Capped but is not added to the 250,000 listed.
  const Scan over = scan("AA", std::string(250001, '\xAA'), HEX_FIND_READ_BYTES);
  EXPECT_EQ(over.offsets.size(), 250000u);
  EXPECT_EQ(over.offsets.back(), 249999u);
  EXPECT_TRUE(over.truncated);
  EXPECT_EQ(over.last, HexFileFinder::Step::Capped);
}

TEST(HexFileFinder, StopsAtTheFirstMatchOnceCancelled) {
  // Cancellation is already set, so the scan stops at the first match before listing it.
  const std::atomic<bool> cancel{true};
  const Scan stopped = scan("AA", std::string(100, '\xAA'), 16, HEX_FIND_MAX_MATCHES, &cancel);
  EXPECT_EQ(stopped.last, HexFileFinder::Step::Cancelled);
  EXPECT_TRUE(stopped.offsets.empty());
}

TEST(FileBlocks, ReadsExactlyAtAnOffsetAndTellsAnEarlyEnd) {
  test_support::TempFolder dir;
  ASSERT_TRUE(dir.ok());
  const std::string path = dir.file("bytes", "0123456789");
  OpenedFile opened = open_regular_file(path);
  ASSERT_EQ(opened.status, OpenStatus::Opened);
  FileInfo stamp;
  // The test expects a false result together with a filled stamp: ten bytes and a nonzero
  // modification time.
  ASSERT_FALSE(read_open_file_info(opened.file.fd(), stamp));
  EXPECT_EQ(stamp.size, 10u);
  EXPECT_NE(stamp.modified, 0);

  char buffer[4] = {};
  EXPECT_EQ(read_exact_at(opened.file, 6, buffer, 4).status, FillStatus::Filled);
  EXPECT_EQ(std::string(buffer, 4), "6789");
  // From offset 8 only "89" remains of the four bytes asked for, so the read ends early.
  EXPECT_EQ(read_exact_at(opened.file, 8, buffer, 4).status, FillStatus::EndedEarly);
  // Asking for zero bytes at the end of the file counts as filled.
  EXPECT_EQ(read_exact_at(opened.file, 10, buffer, 0).status, FillStatus::Filled);
}

}  // namespace
}  // namespace quarvex
