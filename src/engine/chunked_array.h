// ChunkedArray<T>: a growing array of default-constructible T in chunks of 4096 that never
// move, so appending causes no pause and views into it stay valid; an element is found through
// one small table of chunks (a std::deque's chunks hold only 512 bytes, so at a million rows
// its table alone no longer stays in the cache).
#pragma once
#include <cstddef>
#include <memory>
#include <vector>

namespace quarvex {

template <typename T>
class ChunkedArray {
 public:
  static constexpr std::size_t CHUNK = 4096;

  void push_back(const T& value) {
    if (size_ % CHUNK == 0 && size_ / CHUNK == chunks_.size()) chunks_.push_back(std::make_unique<T[]>(CHUNK));
    chunks_[size_ / CHUNK][size_ % CHUNK] = value;
    ++size_;
  }
  const T& operator[](std::size_t i) const { return chunks_[i / CHUNK][i % CHUNK]; }
  const T& back() const { return (*this)[size_ - 1]; }
  std::size_t size() const { return size_; }

 private:
  std::vector<std::unique_ptr<T[]>> chunks_;
  std::size_t size_ = 0;
};

}  // namespace quarvex
