// The HEX view without a window: which block the view asks for, the block reader and the find
// worker on real files (sparse, empty, truncated, changed), the change check, go to, copy texts,
// scroll maths up to 100 GB, and a few frames of the view itself.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/preview/hex_view.h"
#include "gui/preview/hex_view_state.h"
#include "support/gui_test_support.h"
#include "support/polling.h"

namespace quarvex {
namespace {

using namespace std::chrono_literals;
using test_support::TempFolder;

// Decimal gigabytes, so 100 * GB is 10^11 bytes, and every size and offset below stays well inside
// 64 bits.
constexpr std::uint64_t GB = 1000ull * 1000 * 1000;

// Polls until neither worker runs (at most 20 s).
void settle(HexViewState& state) {
  // The deadline keeps a worker that never finishes from hanging the test; the checks after settle
  // then fail instead.
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (poll_hex_view(state) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(2ms);
}

// A view of `path` whose find of `find_text` has run to its end.
HexViewState finished_find(const std::string& path, const std::string& find_text) {
  HexViewState state;
  state.path = path;
  state.find_text = find_text;
  // The last argument is left empty; settle's polling alone carries the find's result into the
  // state.
  start_hex_find(state, {});
  settle(state);
  return state;
}

std::string sparse_file(const TempFolder& dir, const std::string& name, std::uint64_t size) {
  const std::string path = dir.file(name);
  // truncate grows the file to size without writing anything, so the 100 GB and 3 GB files cost
  // almost no disk space on file systems with sparse files, and their unwritten bytes read as
  // zero.
  EXPECT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
  return path;
}

void write_at(const std::string& path, std::uint64_t offset, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // pwrite puts the bytes at offset without a seek; a failed ASSERT here only leaves this helper,
  // so the calling test goes on.
  ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)), static_cast<ssize_t>(bytes.size()));
  ::close(fd);
}

ContentOptions hex_search(const std::string& pattern) {
  ContentOptions content;
  content.enabled = true;
  // Hex mode makes the pattern a byte pattern; a default ContentOptions gives an empty pattern, as
  // the first view test checks.
  content.mode = ContentMode::Hex;
  content.pattern = pattern;
  return content;
}

HexViewState view_of_size(std::uint64_t size, std::uint64_t visible_rows) {
  HexViewState state;
  // Only an identity and a row count are set, with no path or block, so the scroll, go-to and
  // block-decision functions run without touching the disk.
  state.identity = FileIdentity{size, 1};
  state.visible_rows = visible_rows;
  return state;
}

HexBlock block_at(std::uint64_t offset, std::size_t length, std::uint64_t size) {
  HexBlock block;
  block.offset = offset;
  // Zero bytes are enough for the block decisions, which look at offset, length and identity; the
  // copy test fills the bytes in itself.
  block.data.assign(length, 0);
  block.identity = FileIdentity{size, 1};
  return block;
}

// ---- block decisions --------------------------------------------------------------------------

TEST(HexBlockDecision, AsksForTheAlignedBlockOnlyWhenTheViewLeavesTheCachedOne) {
  // block is the cached block; expected is the offset hex_block_to_read should ask for, or nullopt
  // when no read is needed.
  struct Case {
    const char* why;
    std::uint64_t size, visible, top_row;
    std::optional<HexBlock> block;
    std::optional<std::uint64_t> expected;
  };
  // Blocks start at multiples of 65,536, and a read takes up to 73,728 bytes. Block 0 holds rows 0
  // to 4,607, so top row 4,578 with 30 rows ends exactly at byte 73,728. Top row 4,579 needs bytes
  // up to 73,744, and its first byte, 73,264, rounds down to 65,536. In the last case the top sits
  // 30 rows, or 480 bytes, before the end of 100 GB.
  const Case cases[] = {
      {"first block of a 100,000-byte file", 100000, 30, 0, std::nullopt, 0},
      {"block 0 serves top row 4,578", 100000, 30, 4578, block_at(0, 73728, 100000), std::nullopt},
      {"top row 4,579 needs the block at 65,536", 100000, 30, 4579, block_at(0, 73728, 100000), 65536},
      {"the last rows need only the bytes to the end", 100000, 30, 6220, block_at(65536, 34464, 100000), std::nullopt},
      {"an empty file's empty block covers it", 0, 30, 0, block_at(0, 0, 0), std::nullopt},
      {"more rows than a block holds: one block, no re-read", 10 * GB, 5000, 100, block_at(0, 73728, 10 * GB),
       std::nullopt},
      {"last row of 100 GB", 100 * GB, 30, 100 * GB / 16 - 30, std::nullopt, (100 * GB - 480) / 65536 * 65536},
  };
  for (const Case& c : cases) {
    HexViewState state = view_of_size(c.size, c.visible);
    state.top_row = c.top_row;
    state.block = c.block;
    // Top row 6,220 shows bytes 99,520 to 99,999, all inside the block at 65,536 that runs to the
    // end. With 5,000 rows the view needs 80,000 bytes, more than a block holds, yet the cached
    // block covering the top row is not read again.
    EXPECT_EQ(hex_block_to_read(state), c.expected) << c.why;
  }

  HexViewState fresh;  // no identity yet: only the first byte is needed
  fresh.top_row = 0;
  EXPECT_EQ(hex_block_to_read(fresh), std::optional<std::uint64_t>(0));
  HexViewState stopped = view_of_size(100, 30);
  // A stopped view asks for no block, whatever its rows and identity.
  stopped.stopped = true;
  EXPECT_EQ(hex_block_to_read(stopped), std::nullopt);
}

TEST(HexBlockReader, ReadsBlocksOfRealFilesWithTheirTexts) {
  TempFolder dir;
  std::string bytes(100000, '\0');
  // Each byte is its offset times seven, cut to 8 bits; the check on the second block's first byte
  // relies on this.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
  const std::string file = dir.file("data.bin", bytes);

  const HexBlockResult first = load_hex_block(file, 0);
  ASSERT_TRUE(std::holds_alternative<HexBlock>(first));
  // From offset 0 the read takes 73,728 of the 100,000 bytes; from 65,536 it takes the 34,464
  // bytes left.
  EXPECT_EQ(std::get<HexBlock>(first).data.size(), 73728u);
  EXPECT_EQ(std::get<HexBlock>(first).identity.size, 100000u);
  const HexBlockResult second = load_hex_block(file, 65536);
  ASSERT_TRUE(std::holds_alternative<HexBlock>(second));
  EXPECT_EQ(std::get<HexBlock>(second).data.size(), 34464u);
  EXPECT_EQ(std::get<HexBlock>(second).data[0], static_cast<std::uint8_t>(65536 * 7));

  // An offset equal to the size gives an empty block, not an error. 131,072 lies past the end and
  // is reported as a change in size, the same text the truncated file produces further down.
  const HexBlockResult at_end = load_hex_block(file, 100000);
  ASSERT_TRUE(std::holds_alternative<HexBlock>(at_end));
  EXPECT_TRUE(std::get<HexBlock>(at_end).data.empty());
  EXPECT_EQ(std::get<std::string>(load_hex_block(file, 131072)), "File size changed. Reopen preview.");
  // Errors come back as the result's string alternative; a missing file's text carries the OS
  // error number.
  EXPECT_EQ(std::get<std::string>(load_hex_block(dir.path() + "/missing", 0)),
            "No such file or directory (os error 2)");
  // A directory and a FIFO are both refused with the same text.
  EXPECT_EQ(std::get<std::string>(load_hex_block(dir.path(), 0)), "Only regular files can be shown.");
  const std::string fifo = dir.path() + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(std::get<std::string>(load_hex_block(fifo, 0)), "Only regular files can be shown.");

  const std::string huge = sparse_file(dir, "huge.bin", 100 * GB);
  // The last aligned block of the 100 GB sparse file is 10^11 - 1 rounded down to 65,536. Its
  // identity must carry the full size, which needs more than 32 bits.
  const HexBlockResult last = load_hex_block(huge, (100 * GB - 1) / 65536 * 65536);
  ASSERT_TRUE(std::holds_alternative<HexBlock>(last));
  EXPECT_EQ(std::get<HexBlock>(last).identity.size, 100 * GB);
}

// ---- the view's state through its workers ----------------------------------------------------

TEST(HexViewState, OpensWithTheSearchPatternFindsItAndCentresTheFirstMatch) {
  TempFolder dir;
  std::string bytes(1 << 20, '\0');
  // Matches at 0x1000 and 0x9000 sit on rows 256 and 2,304. With 30 rows visible, centring the
  // first match puts the top at 256 - 15 = 241.
  bytes.replace(0x1000, 2, "\xDE\xAD");
  bytes.replace(0x9000, 2, "\xDE\xAD");
  const std::string file = dir.file("two.bin", bytes);

  std::optional<HexViewState> slot;
  // Opening with a hex search copies the pattern into the find text and starts both workers at
  // once: the block reader and the find.
  HexViewState& state = open_hex_view_state(slot, file, hex_search("DE AD"), {});
  EXPECT_EQ(state.find_text, "DE AD");
  EXPECT_TRUE(state.block_receiver.has_value());
  EXPECT_TRUE(state.find_job.has_value());
  // This is set before the results are polled in, because centring on the first match uses half of
  // this count.
  state.visible_rows = 30;
  settle(state);
  ASSERT_TRUE(state.find_result.has_value()) << state.message;
  EXPECT_EQ(state.find_result->offsets, (std::vector<std::uint64_t>{0x1000, 0x9000}));
  EXPECT_EQ(state.current_match, std::optional<std::size_t>(0));
  EXPECT_EQ(state.top_row, 256u - 15u);
  EXPECT_EQ(state.message, "");
  // Both bytes of the current match are marked, the byte after it is not, and the second match
  // gets the plain match mark.
  EXPECT_EQ(hex_byte_mark(state, 0x1000), HexByteMark::CurrentMatch);
  EXPECT_EQ(hex_byte_mark(state, 0x1001), HexByteMark::CurrentMatch);
  EXPECT_EQ(hex_byte_mark(state, 0x1002), HexByteMark::None);
  EXPECT_EQ(hex_byte_mark(state, 0x9001), HexByteMark::Match);

  // Opening again keeps the view as it is and starts nothing.
  state.top_row = 7;
  open_hex_view_state(slot, file, hex_search("00"), {});
  EXPECT_EQ(slot->top_row, 7u);
  EXPECT_FALSE(slot->find_job.has_value());

  // A text search gives no pattern; an empty find text clears the find.
  EXPECT_EQ(hex_search_pattern(ContentOptions{}), "");
  state.find_text.clear();
  start_hex_find(state, {});
  EXPECT_FALSE(state.find_result.has_value());
  EXPECT_FALSE(state.current_match.has_value());
}

TEST(HexViewState, FindMessagesForNoMatchTheCapAndABadPattern) {
  TempFolder dir;
  // Every 0xAA byte matches "AA", so 250,001 bytes give one match past the 250,000 cap. The
  // 250,000-byte file fills the cap exactly without being flagged as truncated.
  const std::string many = dir.file("many.bin", std::string(250001, '\xAA'));
  const std::string exact = dir.file("exact.bin", std::string(250000, '\xAA'));

  HexViewState state = finished_find(many, "AA");
  ASSERT_TRUE(state.find_result.has_value());
  EXPECT_TRUE(state.find_result->truncated);
  EXPECT_EQ(state.find_result->offsets.size(), 250000u);
  EXPECT_EQ(state.message, "Showing the first 250000 matches. Refine the pattern for more specific results.");
  state.current_match = 2;
  state.find_result->offsets.resize(2);  // the counter's "+" is the truncated flag, not the count
  EXPECT_TRUE(state.find_result->truncated);

  HexViewState capped_not = finished_find(exact, "AA");
  ASSERT_TRUE(capped_not.find_result.has_value());
  EXPECT_FALSE(capped_not.find_result->truncated);
  EXPECT_EQ(capped_not.message, "");

  // "BB" never occurs among 0xAA bytes, so there is no match and no current match to select.
  HexViewState none = finished_find(exact, "BB");
  EXPECT_EQ(none.message, "No matching bytes found.");
  EXPECT_FALSE(none.current_match.has_value());

  // A bad pattern leaves the result and any running find alone.
  none.find_text = "5";
  // A lone "5" is half a byte pair, so the pattern is refused before any worker starts, and the
  // old result stays.
  start_hex_find(none, {});
  EXPECT_EQ(none.message, "HEX pattern requires complete byte pairs (e.g. 50 4B ?? 04).");
  EXPECT_TRUE(none.find_result.has_value());
}

TEST(HexViewState, CancelledFindsDeliverNothing) {
  TempFolder dir;
  const std::string huge = sparse_file(dir, "huge.bin", 100 * GB);
  HexViewState state;
  state.path = huge;
  state.find_text = "01 02";
  start_hex_find(state, {});
  ASSERT_TRUE(state.find_job.has_value());
  // The flag is copied out first, since dropping find_job leaves nothing else to read it from;
  // dropping the job is what raises it.
  const CancelFlag flag = state.find_job->cancel_flag();
  state.find_job.reset();  // what "Stop" does
  EXPECT_TRUE(flag->load());
  // With the job gone, a poll has nothing to take a result from, so find_result stays empty.
  poll_hex_view(state);
  EXPECT_FALSE(state.find_result.has_value());

  // The worker itself answers the stop text once its flag is up.
  const std::atomic<bool> raised{true};
  auto pattern = parse_hex_pattern("01");
  ASSERT_TRUE(pattern.ok());
  // The flag is up before the call, so the worker answers with the stop text as its string
  // alternative instead of offsets.
  EXPECT_EQ(std::get<std::string>(run_hex_find(huge, *pattern, raised)), "HEX search stopped");
}

TEST(HexViewState, FindReportsAMatchNearTheEndOfASparseFile) {
  TempFolder dir;
  const std::string path = sparse_file(dir, "tail.bin", 3 * GB);
  write_at(path, 3 * GB - 70000, "\x50\x4B\x03\x04");
  auto pattern = parse_hex_pattern("50 4B ?? 04");
  ASSERT_TRUE(pattern.ok());
  const std::atomic<bool> never{false};
  const HexFindMessage found = run_hex_find(path, *pattern, never);
  ASSERT_TRUE(std::holds_alternative<HexFindResult>(found)) << std::get<std::string>(found);
  EXPECT_EQ(std::get<HexFindResult>(found).offsets, std::vector<std::uint64_t>{3 * GB - 70000});
  EXPECT_EQ(std::get<HexFindResult>(found).pattern_len, 4u);
}

TEST(HexViewState, AFileReplacedByOneOfTheSameSizeAndTimeIsSeenAsChanged) {
  TempFolder dir;
  HexViewState state;
  state.path = dir.file("same.bin", std::string(200000, 'a'));
  start_hex_block_reader(state, {});
  settle(state);
  ASSERT_TRUE(state.block.has_value()) << state.message;
  // Another file of the same size, given the same modification time, renamed over the first.
  struct stat first {};
  ASSERT_EQ(::stat(state.path.c_str(), &first), 0);
  const std::string other = dir.file("other.bin", std::string(200000, 'b'));
  // The access and modification times are copied from the first file and the sizes are equal, so
  // neither size nor time tells the two files apart.
  const timespec times[2] = {first.st_atim, first.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  ASSERT_EQ(::rename(other.c_str(), state.path.c_str()), 0);
  state.visible_rows = 30;
  // Row 9,375 starts at byte 150,000, beyond the first block's 73,728 bytes, so a second read must
  // run and compare identities.
  state.top_row = 150000 / 16;
  start_hex_block_reader(state, {});
  settle(state);
  EXPECT_TRUE(state.stopped);
  EXPECT_EQ(state.message, "File changed. Close and reopen the preview.");
}

TEST(HexViewState, AChangedFileStopsTheViewForGoodAndCancelsTheFind) {
  TempFolder dir;
  const std::string file = dir.file("grow.bin", std::string(1000, 'a'));
  std::optional<HexViewState> slot;
  // A default ContentOptions opens the view with the block reader only and no find.
  HexViewState& state = open_hex_view_state(slot, file, ContentOptions{}, {});
  settle(state);
  ASSERT_TRUE(state.block.has_value()) << state.message;
  ASSERT_EQ(state.identity->size, 1000u);

  state.find_text = "61";
  start_hex_find(state, {});
  ASSERT_TRUE(state.find_job.has_value());
  const CancelFlag flag = state.find_job->cancel_flag();
  // A copy of the identity with only the size changed acts as a fresh look at a file that has
  // shrunk.
  FileIdentity changed = *state.identity;
  changed.size = 10;
  // The failed check tears everything down in one call: it raises the find's flag, drops the job
  // and the block, and stops the view.
  EXPECT_FALSE(check_hex_file_unchanged(state, changed));
  EXPECT_TRUE(flag->load());
  EXPECT_FALSE(state.find_job.has_value());
  EXPECT_FALSE(state.block.has_value());
  EXPECT_TRUE(state.stopped);
  EXPECT_EQ(state.message, "File changed. Close and reopen the preview.");
  EXPECT_EQ(state.identity->size, 1000u);  // the first identity stays the reference
  state.top_row = 5;
  // Once the view is stopped, asking for a read starts no worker, whatever the top row is.
  start_hex_block_reader(state, {});
  EXPECT_FALSE(state.block_receiver.has_value());

  // A file truncated while viewed: the next block read fails with its text and stops the view.
  HexViewState other;
  other.path = dir.file("shrink.bin", std::string(200000, 'b'));
  start_hex_block_reader(other, {});
  settle(other);
  ASSERT_TRUE(other.block.has_value());
  // The file is cut to 1,000 bytes after its first block arrived. Row 9,375 needs the block at
  // 131,072 (150,000 rounded down to 65,536), which now lies past the end.
  ASSERT_EQ(::truncate(other.path.c_str(), 1000), 0);
  other.visible_rows = 30;
  other.top_row = 150000 / 16;
  start_hex_block_reader(other, {});
  settle(other);
  EXPECT_EQ(other.message, "File size changed. Reopen preview.");
  EXPECT_TRUE(other.stopped);
}

TEST(HexViewState, AnEmptyFileGetsOneEmptyBlockAndNoFurtherReads) {
  TempFolder dir;
  std::optional<HexViewState> slot;
  HexViewState& state = open_hex_view_state(slot, dir.file("empty", ""), ContentOptions{}, {});
  settle(state);
  ASSERT_TRUE(state.block.has_value()) << state.message;
  // A file of zero bytes has zero rows. Its empty block counts as covering the file, and the
  // status shows offset 0 padded to 16 hex digits.
  EXPECT_EQ(hex_row_count(state), 0u);
  EXPECT_EQ(hex_block_to_read(state), std::nullopt);
  EXPECT_EQ(hex_status_text(state), "0 bytes | Offset 0x0000000000000000 | Read-only");
}

// ---- scrolling, go to, copy -------------------------------------------------------------------

TEST(HexScroll, PagingKeysAndWheelStayWithinTheFile) {
  HexViewState state = view_of_size(1600 * 16, 30);
  // 1,600 rows with 30 visible: the top can go to 1,570, which puts the last row on the view's
  // bottom line.
  EXPECT_EQ(hex_max_top_row(state), 1570u);
  state.top_row = 1560;
  // Paging down from 1,560 would pass 1,570, so it is clamped there; paging up from 20 is clamped
  // at 0.
  hex_page_down(state);
  EXPECT_EQ(state.top_row, 1570u);
  state.top_row = 20;
  hex_page_up(state);
  EXPECT_EQ(state.top_row, 0u);

  // Each wheel delta of -10 adds 10/21 of a row to the remainder. A row comes out only once the
  // remainder reaches a whole row: 30/21 gives one row and keeps 9/21.
  for (float expected_rem : {10.0f / 21, 20.0f / 21}) {
    EXPECT_EQ(hex_wheel_rows(state, -10), 0);
    EXPECT_NEAR(state.wheel_remainder, expected_rem, 1e-5);
  }
  EXPECT_EQ(hex_wheel_rows(state, -10), 1);
  EXPECT_NEAR(state.wheel_remainder, 30.0f / 21 - 1, 1e-5);
  // A NaN delta moves no rows.
  EXPECT_EQ(hex_wheel_rows(state, std::nanf("")), 0);

  HexViewState unknown;  // no identity: everything stays at the top
  unknown.top_row = 0;
  hex_page_down(unknown);
  hex_scroll_by(unknown, 5);
  EXPECT_EQ(unknown.top_row, 0u);
  EXPECT_EQ(hex_status_text(unknown), "0 bytes | Offset 0x0000000000000000 | Read-only");
}

TEST(HexScroll, OneHundredGigabytesInSixtyFourBitRows) {
  // 100 GB + 5 bytes is 6,250,000,000 full rows plus one row for the last 5 bytes.
  const std::uint64_t size = 100 * GB + 5;
  HexViewState state = view_of_size(size, 30);
  const std::uint64_t rows = size / 16 + 1;
  EXPECT_EQ(hex_row_count(state), rows);
  EXPECT_EQ(hex_max_top_row(state), rows - 30);
  // 671 pixels (30 * 21 + 21 + 20) gives 30 rows; 10 pixels, too few for one row, still gives one.
  EXPECT_EQ(hex_visible_rows_for(30 * 21 + 21 + 20), 30u);
  EXPECT_EQ(hex_visible_rows_for(10), 1u);

  // The thumb falls to its 20-pixel minimum; at top row 0 it sits at the track's top, 121.
  const HexScrollbar bar = hex_scrollbar_geometry(state, 100, 751);
  EXPECT_FLOAT_EQ(bar.track_top, 121);
  EXPECT_FLOAT_EQ(bar.thumb_height, 20);  // the minimum
  EXPECT_FLOAT_EQ(bar.thumb_top, 121);
  // Pointers far below or above the track clamp to the last and first top rows.
  EXPECT_EQ(hex_top_row_for_pointer(state, bar, 10000, 10), hex_max_top_row(state));
  EXPECT_EQ(hex_top_row_for_pointer(state, bar, 0, 10), 0u);
  // The pointer sits 10 below the track top, matching the last argument, plus half the free
  // travel. It must land within 1,000 rows of half the roughly 6.25 billion rows.
  const std::uint64_t middle = hex_top_row_for_pointer(state, bar, bar.track_top + 10 + bar.free / 2, 10);
  EXPECT_NEAR(static_cast<double>(middle), static_cast<double>(hex_max_top_row(state)) / 2, 1e3);

  state.top_row = hex_max_top_row(state);
  // At the last top row the thumb has moved through all of free.
  EXPECT_FLOAT_EQ(hex_scrollbar_geometry(state, 100, 751).thumb_top, 121 + bar.free);
  EXPECT_EQ(hex_status_text(state),
            "100000000005 bytes | Offset 0x" + hex_offset_text((rows - 30) * 16) + " | Read-only");
  // Scrolling by the largest and smallest int64 clamps at the two ends instead of wrapping.
  hex_scroll_by(state, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(state.top_row, hex_max_top_row(state));
  hex_scroll_by(state, std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(state.top_row, 0u);

  // Centring on a match at the very end.
  state.find_result = HexFindResult{{size - 2}, 2, *state.identity, false};
  // A two-byte match at size - 2 cannot be centred, so the top clamps to the maximum.
  scroll_hex_to_match(state, 0);
  EXPECT_EQ(state.top_row, hex_max_top_row(state));
}

TEST(HexGoTo, AcceptsHexOffsetsWithinTheFile) {
  struct Case {
    const char* text;
    std::optional<std::uint64_t> selected;
  };
  // In a 100-byte file, "0x1f" is 31 and selects row start 16, and "63" is 0x63 = 99 and selects
  // 96. "64" is 100, the size itself, and is refused. A 17-digit text is refused when its value
  // exceeds 64 bits, but accepted when leading zeros keep the value small.
  const Case cases[] = {
      {"0x1f", 16}, {"1F", 16}, {"  +1f\t", 16}, {"0X001F", 16}, {"63", 96},
      {"64", std::nullopt},  // the size itself
      {"", std::nullopt}, {"0x", std::nullopt}, {"-1", std::nullopt}, {"+", std::nullopt}, {"1 2", std::nullopt},
      {"g", std::nullopt}, {"+-1", std::nullopt}, {"10000000000000000", std::nullopt},
      {"00000000000000001", 0},  // 17 digits, value 1
  };
  for (const Case& c : cases) {
    HexViewState state = view_of_size(100, 30);
    state.goto_text = c.text;
    state.message = "before";
    hex_go_to(state);
    EXPECT_EQ(state.selected_offset, c.selected) << '"' << c.text << '"';
    // Success clears the earlier message, and failure replaces it.
    EXPECT_EQ(state.message, c.selected ? "" : "Enter a valid hexadecimal offset within the file.") << c.text;
    // The file's 7 rows fit in 30, so go-to never moves the top here.
    EXPECT_EQ(state.top_row, 0u) << c.text;
  }
  // Sixteen Fs parse to the largest 64-bit value; the check against the file size happens in
  // hex_go_to, not in the parser.
  EXPECT_EQ(parse_hex_offset("FFFFFFFFFFFFFFFF"), std::optional<std::uint64_t>(~0ull));

  // "5000" is byte 20,480 on row 1,280, which becomes the top. "63FF" is byte 25,599 on row 1,599;
  // it is selected at its row start, 0x63F0, while the top clamps to 1,570.
  HexViewState big = view_of_size(1600 * 16, 30);
  big.goto_text = "5000";
  hex_go_to(big);
  EXPECT_EQ(big.top_row, 1280u);
  big.goto_text = "63FF";
  hex_go_to(big);
  EXPECT_EQ(big.top_row, 1570u);
  EXPECT_EQ(big.selected_offset, std::optional<std::uint64_t>(0x63F0));

  HexViewState unknown;  // no identity yet
  unknown.goto_text = "0";
  hex_go_to(unknown);
  EXPECT_EQ(unknown.message, "Enter a valid hexadecimal offset within the file.");
}

TEST(HexCopy, CopiesTheSelectedRowElseTheCurrentMatchFromTheCachedBlock) {
  const std::vector<std::uint8_t> sample = {0x48, 0x69, 0x00, 0x0A, 0x7E, 0x7F, 0x80};
  // Printable ASCII is kept, and NUL, newline, 0x7F and 0x80 each show as a dot.
  EXPECT_EQ(hex_ascii_text(sample), "Hi..~..");
  EXPECT_EQ(hex_pairs_text({0x50, 0x4B, 0x03, 0x04}), "50 4B 03 04");
  EXPECT_EQ(hex_pairs_text({}), "");

  // 17 bytes make one full row and a one-byte row; counting up from 0xA0 makes byte 16 equal 0xB0.
  HexViewState state = view_of_size(17, 30);
  state.block = block_at(0, 17, 17);
  for (std::size_t i = 0; i < 17; ++i) state.block->data[i] = static_cast<std::uint8_t>(0xA0 + i);
  // With no selection and no match there is nothing to copy.
  EXPECT_EQ(hex_copy_source(state), std::nullopt);
  state.selected_offset = 0;
  // A full row copies as 16 pairs joined by 15 spaces: 47 characters.
  EXPECT_EQ(hex_pairs_text(*hex_copy_source(state)).size(), 47u);
  state.selected_offset = 16;
  EXPECT_EQ(hex_pairs_text(*hex_copy_source(state)), "B0");

  // Match 1 covers offsets 10 and 11, whose bytes are 0xAA and 0xAB.
  state.find_result = HexFindResult{{3, 10}, 2, *state.identity, false};
  state.current_match = 1;
  EXPECT_EQ(hex_pairs_text(*hex_copy_source(state)), "B0");  // the selection wins
  state.selected_offset.reset();
  EXPECT_EQ(hex_pairs_text(*hex_copy_source(state)), "AA AB");

  // A block at 65,536 holds neither offset 10 nor row 0, so the copy finds nothing. Copy draws
  // only on the cached block, so with no block there is nothing to copy either.
  state.block = block_at(65536, 10, 17);  // the match is not in the cached block
  EXPECT_EQ(hex_copy_source(state), std::nullopt);
  state.block.reset();
  EXPECT_EQ(hex_copy_source(state), std::nullopt);
}

TEST(HexMarks, AMatchAcrossARowEndMarksBothRows) {
  HexViewState state = view_of_size(64, 30);
  // Match 0 covers bytes 15 and 16, the end of row 0 and the start of row 1. Match 1 covers 40 and
  // 41 and is the current one.
  state.find_result = HexFindResult{{15, 40}, 2, *state.identity, false};
  state.current_match = 1;
  EXPECT_EQ(hex_byte_mark(state, 14), HexByteMark::None);
  EXPECT_EQ(hex_byte_mark(state, 15), HexByteMark::Match);
  EXPECT_EQ(hex_byte_mark(state, 16), HexByteMark::Match);
  EXPECT_EQ(hex_byte_mark(state, 17), HexByteMark::None);
  EXPECT_EQ(hex_byte_mark(state, 41), HexByteMark::CurrentMatch);
  // The offset text is padded to 16 hex digits.
  EXPECT_EQ(hex_offset_text(0xABCDEF), "0000000000ABCDEF");
}

// ---- the view in frames -------------------------------------------------------------------------

TEST(HexViewFrames, DrawsRowsOnceTheBlockArrivesAndKeepsDrawingWhenNarrow) {
  TempFolder dir;
  const std::string file = dir.file("small.bin", std::string(17, 'x'));
  test_support::HeadlessImGui imgui(1000, 640);
  test_support::RecordingFrame frame;
  std::optional<HexViewState> slot;
  open_hex_view_state(slot, file, ContentOptions{}, {});
  bool closed = false;
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("hex");
    // A close request from any frame stays recorded in closed.
    closed |= show_hex_view(*slot, frame, {});
    ImGui::End();
  };
  const auto end = std::chrono::steady_clock::now() + 10s;
  int frames_waiting = 0;
  while (!slot->block && std::chrono::steady_clock::now() < end) {
    imgui.frame(draw);
    ++frames_waiting;
  }
  ASSERT_TRUE(slot->block.has_value()) << slot->message;
  imgui.frame(draw);
  // 17 bytes need two rows, and the 640-pixel window fits more than ten.
  EXPECT_EQ(hex_row_count(*slot), 2u);
  EXPECT_GT(slot->visible_rows, 10u);
  EXPECT_FALSE(closed);
  // A frame drawn while the read still ran (after the one that started it) asked for another.
  if (frames_waiting > 2) {
    EXPECT_FALSE(frame.timed_repaints.empty());
  }
  // After shrinking to 300 by 400, two frames are drawn, and the view must still keep at least one
  // row.
  imgui.set_size(300, 400);
  imgui.frame(draw);
  imgui.frame(draw);
  EXPECT_GE(slot->visible_rows, 1u);
}

TEST(HexViewFrames, AViewOpenedFromAHexSearchShowsTheMatchHalfAViewBelowTheTop) {
  TempFolder dir;
  std::string bytes(0x10000, '\0');
  bytes.replace(0x1000, 2, "\xDE\xAD");
  const std::string file = dir.file("match.bin", bytes);
  test_support::HeadlessImGui imgui(1000, 640);
  test_support::RecordingFrame frame;
  std::optional<HexViewState> slot;
  // The block reader and the find each ask for a repaint once their answer is sent.
  const auto answers = std::make_shared<std::atomic<int>>(0);
  open_hex_view_state(slot, file, hex_search("DE AD"), [answers] { ++*answers; });
  // The find is done before the first frame, which takes its result before measuring its rows.
  ASSERT_TRUE(test_support::wait_until([&] { return *answers == 2; }, 20s));
  const auto draw = [&] {
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
    ImGui::Begin("hex");
    show_hex_view(*slot, frame, {});
    ImGui::End();
  };
  const auto end = std::chrono::steady_clock::now() + 10s;
  while ((!slot->find_result || !slot->block) && std::chrono::steady_clock::now() < end) imgui.frame(draw);
  ASSERT_TRUE(slot->find_result.has_value()) << slot->message;
  imgui.frame(draw);
  ASSERT_GT(slot->visible_rows, 10u);
  // The match at 0x1000 is on row 0x100. The top sits half the visible rows above it, however many
  // rows the window measures.
  EXPECT_EQ(slot->top_row, 0x100u - slot->visible_rows / 2);
}

}  // namespace
}  // namespace quarvex
