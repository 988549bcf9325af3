/*
 * Lends the walk whole listing buffers from a spare list, takes them back for reuse, and moves a
 * folder's few unread records into a block of their own.
 */
#include "platform/listing_pool.h"

#include <cstring>
#include <utility>

namespace quarvex::walk_detail {

std::unique_ptr<char[]> ListingPool::take_listing() {
  if (spares_.empty()) return std::make_unique_for_overwrite<char[]>(buffer_bytes_);
  auto buffer = std::move(spares_.back());
  spares_.pop_back();
  return buffer;
}

void ListingPool::give_back_listing(RecordBuffer& records) {
  // A block made by keep_only_records_left is not whole, so it is freed here, not kept as a spare.
  if (records.whole) spares_.push_back(std::move(records.bytes));
  records.bytes.reset();
  records.whole = false;
  records.pos = records.len = 0;
}

void ListingPool::ensure_whole_listing(RecordBuffer& records) {
  if (records.whole) return;
  records.bytes = take_listing();
  records.whole = true;
}

void ListingPool::keep_only_records_left(RecordBuffer& records) {
  if (!records.whole) return;
  const std::size_t left = records.left();
  // With 4096-byte buffers, 1024 bytes left are copied; 1025 keep the whole buffer.
  if (left > buffer_bytes_ / 4) return;
  std::unique_ptr<char[]> kept;
  if (left > 0) {
    kept = std::make_unique_for_overwrite<char[]>(left);
    std::memcpy(kept.get(), records.bytes.get() + records.pos, left);
  }
  give_back_listing(records);
  // give_back_listing zeroed pos and len, so the copied records now run from 0 to left.
  records.bytes = std::move(kept);
  records.len = left;
}

}  // namespace quarvex::walk_detail
