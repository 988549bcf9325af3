// The walk's listing buffers on their own: whole buffers reused once given back, a folder the walk
// goes below keeping only its few records left (in a block of their own), and a chain of folders
// one in another served by one buffer.
#include "platform/listing_pool.h"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

namespace quarvex::walk_detail {
namespace {

constexpr std::size_t BYTES = 64;

// A whole buffer of the pool holding "abcdef..." with `pos` and `len` set as after a read.
RecordBuffer read_into_whole(ListingPool& pool, std::size_t pos, std::size_t len) {
  RecordBuffer records;
  pool.ensure_whole_listing(records);
  for (std::size_t i = 0; i < BYTES; ++i) records.bytes[i] = static_cast<char>('a' + i % 26);
  records.pos = pos;
  records.len = len;
  return records;
}

TEST(ListingPool, WholeBuffersComeBackAndAreTakenAgain) {
  ListingPool pool(BYTES);
  RecordBuffer first = read_into_whole(pool, 0, 10);
  const char* buffer = first.bytes.get();
  EXPECT_TRUE(first.whole);
  EXPECT_EQ(pool.spares(), 0u);

  pool.ensure_whole_listing(first);
  EXPECT_EQ(first.bytes.get(), buffer) << "a whole buffer is kept for the next read";

  pool.give_back_listing(first);
  EXPECT_EQ(first.bytes, nullptr);
  EXPECT_FALSE(first.whole);
  EXPECT_EQ(first.pos + first.len, 0u);
  EXPECT_EQ(pool.spares(), 1u);

  RecordBuffer second;
  pool.ensure_whole_listing(second);
  EXPECT_EQ(second.bytes.get(), buffer) << "the spare is reused, not a new one made";
  EXPECT_EQ(pool.spares(), 0u);
  EXPECT_NE(pool.take_listing(), nullptr) << "a new buffer when no spare is left";
}

TEST(ListingPool, GoingBelowAFolderKeepsOnlyItsFewRecordsLeft) {
  struct Case {
    const char* why;
    std::size_t pos, len;
    bool whole_kept;  // the whole buffer stays with the folder
  };
  const Case cases[] = {
      {"nothing left: no memory held at all", 40, 40, false},
      {"one byte left", 39, 40, false},
      {"a quarter of a buffer left, copied", 48, 64, false},
      {"more than a quarter left: the whole buffer stays", 47, 64, true},
      {"nothing read yet of a full buffer", 0, 64, true},
  };
  for (const Case& c : cases) {
    ListingPool pool(BYTES);
    RecordBuffer records = read_into_whole(pool, c.pos, c.len);
    const std::string waiting(records.bytes.get() + c.pos, c.len - c.pos);
    pool.keep_only_records_left(records);
    EXPECT_EQ(records.whole, c.whole_kept) << c.why;
    EXPECT_EQ(pool.spares(), c.whole_kept ? 0u : 1u) << c.why;
    EXPECT_EQ(records.left(), waiting.size()) << c.why;
    if (waiting.empty()) {
      EXPECT_EQ(records.bytes, nullptr) << c.why;
    } else {
      EXPECT_EQ(std::string(records.bytes.get() + records.pos, records.left()), waiting) << c.why;
    }
  }
}

TEST(ListingPool, ABlockOfRecordsLeftIsNeverTakenForASpare) {
  ListingPool pool(BYTES);
  RecordBuffer records = read_into_whole(pool, 60, 64);
  pool.keep_only_records_left(records);
  ASSERT_FALSE(records.whole);
  ASSERT_EQ(pool.spares(), 1u);
  pool.keep_only_records_left(records);  // a block stays as it is
  EXPECT_EQ(std::string(records.bytes.get(), records.left()), "ijkl");

  // Delivered and given back, the small block is freed: a later read must get a whole buffer.
  records.pos = records.len;
  pool.give_back_listing(records);
  EXPECT_EQ(records.bytes, nullptr);
  EXPECT_EQ(pool.spares(), 1u);
  pool.ensure_whole_listing(records);
  EXPECT_TRUE(records.whole);
  EXPECT_EQ(pool.spares(), 0u);
}

TEST(ListingPool, AChainOfFoldersOneInAnotherUsesOneBuffer) {
  ListingPool pool(BYTES);
  RecordBuffer levels[8];
  const char* first = nullptr;
  for (RecordBuffer& level : levels) {
    // Each folder reads its listing, has a record or none left, and the walk goes below it.
    pool.ensure_whole_listing(level);
    if (first == nullptr) first = level.bytes.get();
    EXPECT_EQ(level.bytes.get(), first);
    level.len = 24;
    level.pos = 20;
    pool.keep_only_records_left(level);
  }
  EXPECT_EQ(pool.spares(), 1u);
  for (RecordBuffer& level : levels) EXPECT_EQ(level.left(), 4u);
}

}  // namespace
}  // namespace quarvex::walk_detail
