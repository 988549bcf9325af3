// The walk's listing buffers: the records of one folder read and not yet delivered, and the pool
// of whole buffers that folders take and give back, so that a walk reuses a few of them.
// Only fs_walk.cpp uses it.
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace quarvex::walk_detail {

// A folder's records read and not yet delivered, from `pos` to `len`. Held only while some wait:
// a whole buffer of the pool or, once the walk goes below the folder, a block of just those left.
struct RecordBuffer {
  std::unique_ptr<char[]> bytes;
  bool whole = false;  // `bytes` is one of the pool's whole buffers, to be given back
  std::size_t pos = 0;
  std::size_t len = 0;

  std::size_t left() const { return len - pos; }
};

// Whole buffers of `buffer_bytes` each, kept for reuse once given back.
class ListingPool {
 public:
  explicit ListingPool(std::size_t buffer_bytes) : buffer_bytes_(buffer_bytes) {}

  std::size_t buffer_bytes() const { return buffer_bytes_; }
  // The buffers given back and not taken again.
  std::size_t spares() const { return spares_.size(); }

  // A spare buffer, or a new one when none is left.
  std::unique_ptr<char[]> take_listing();
  // Empties `records`; a whole buffer goes back to the spares.
  void give_back_listing(RecordBuffer& records);
  // A whole buffer for the folder's next read (where it holds no records left).
  void ensure_whole_listing(RecordBuffer& records);
  // As the walk goes below a folder, its whole buffer keeps only the records left, if few or
  // none: a chain of folders one in another then reuses one buffer, not one a level. Up to a
  // quarter of a buffer is copied into a block of its own; more records keep the whole buffer.
  void keep_only_records_left(RecordBuffer& records);

 private:
  std::size_t buffer_bytes_;
  std::vector<std::unique_ptr<char[]>> spares_;
};

}  // namespace quarvex::walk_detail
