// ChunkedArray<T>: a growing array of default-constructible T in chunks of 4096 that never
// move, so appending causes no pause and views into it stay valid; an element is found through
// one small table of chunks (a std::deque's chunks hold only 512 bytes, so at a million rows
// its table alone no longer stays in the cache).
//
// One thread appends; any thread may read the first size() elements at the same time, through
// the array or through a Prefix of it. The count is published after each element (release), and
// a table of chunks outgrown is kept until the array goes, so a reader never sees one freed.
#pragma once
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <utility>
#include <vector>

namespace quarvex {

template <typename T>
class ChunkedArray {
  struct Storage;

 public:
  static constexpr std::size_t CHUNK = 4096;

  // The first `size()` elements as they were when it was taken, readable from any thread while
  // the array grows; it keeps them alive after the array is gone.
  class Prefix {
   public:
    Prefix() = default;
    const T& operator[](std::size_t i) const { return storage_->at(i); }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // The same elements with those appended since, up to `limit` of them.
    Prefix grown(std::size_t limit = SIZE_MAX) const {
      return Prefix(storage_, std::min(limit, storage_->size.load(std::memory_order_acquire)));
    }
    // Nothing else holds the elements (the array has let go of them).
    bool sole_holder() const { return storage_.use_count() == 1; }

   private:
    friend class ChunkedArray;
    Prefix(std::shared_ptr<const Storage> storage, std::size_t size) : storage_(std::move(storage)), size_(size) {}
    std::shared_ptr<const Storage> storage_;
    std::size_t size_ = 0;
  };

  // Walks the elements present when begin() was called.
  class const_iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    const_iterator() = default;
    const T& operator*() const { return (*array_)[i_]; }
    const T* operator->() const { return &(*array_)[i_]; }
    const_iterator& operator++() {
      ++i_;
      return *this;
    }
    const_iterator operator++(int) {
      const_iterator before = *this;
      ++i_;
      return before;
    }
    bool operator==(const const_iterator& other) const { return i_ == other.i_; }

   private:
    friend class ChunkedArray;
    const_iterator(const ChunkedArray* array, std::size_t i) : array_(array), i_(i) {}
    const ChunkedArray* array_ = nullptr;
    std::size_t i_ = 0;
  };

  ChunkedArray() : storage_(std::make_shared<Storage>()) {}
  ChunkedArray(const ChunkedArray& other) : ChunkedArray() {
    for (std::size_t i = 0; i < other.size(); ++i) push_back(other[i]);
  }
  ChunkedArray& operator=(const ChunkedArray& other) {
    if (this != &other) *this = ChunkedArray(other);
    return *this;
  }
  ChunkedArray(ChunkedArray&&) noexcept = default;
  ChunkedArray& operator=(ChunkedArray&&) noexcept = default;

  void push_back(const T& value) {
    own().slot() = value;
    storage_->publish();
  }
  void push_back(T&& value) {
    own().slot() = std::move(value);
    storage_->publish();
  }
  const T& operator[](std::size_t i) const { return storage_->at(i); }
  const T& front() const { return (*this)[0]; }
  const T& back() const { return (*this)[size() - 1]; }
  std::size_t size() const { return storage_ ? storage_->size.load(std::memory_order_acquire) : 0; }
  bool empty() const { return size() == 0; }
  // Lets go of every element: a Prefix taken before keeps its own.
  void clear() { storage_ = std::make_shared<Storage>(); }
  Prefix prefix() const { return Prefix(storage_, size()); }
  const_iterator begin() const { return const_iterator(this, 0); }
  const_iterator end() const { return const_iterator(this, size()); }

 private:
  // A moved-from array starts anew.
  Storage& own() {
    if (!storage_) storage_ = std::make_shared<Storage>();
    return *storage_;
  }

  struct Table {
    explicit Table(std::size_t n) : capacity(n), chunks(std::make_unique<T*[]>(n)) {}
    std::size_t capacity;
    std::unique_ptr<T*[]> chunks;
  };

  struct Storage {
    Storage() = default;
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;
    ~Storage() {
      const std::size_t n = size.load(std::memory_order_relaxed);
      const Table* t = table.load(std::memory_order_relaxed);
      for (std::size_t c = 0; t != nullptr && c < (n + CHUNK - 1) / CHUNK; ++c) delete[] t->chunks[c];
    }

    const T& at(std::size_t i) const { return table.load(std::memory_order_acquire)->chunks[i / CHUNK][i % CHUNK]; }

    // The place of the next element, its chunk (and a larger table) made first where needed.
    T& slot() {
      const std::size_t n = size.load(std::memory_order_relaxed);
      Table* t = table.load(std::memory_order_relaxed);
      if (n % CHUNK == 0) {
        const std::size_t c = n / CHUNK;
        if (t == nullptr || c == t->capacity) {
          auto grown = std::make_unique<Table>(t == nullptr ? 16 : t->capacity * 2);
          if (t != nullptr) std::copy(t->chunks.get(), t->chunks.get() + c, grown->chunks.get());
          t = grown.get();
          tables.push_back(std::move(grown));
        }
        t->chunks[c] = new T[CHUNK]();
        table.store(t, std::memory_order_release);
      }
      return t->chunks[n / CHUNK][n % CHUNK];
    }
    void publish() { size.store(size.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

    std::atomic<Table*> table{nullptr};
    std::atomic<std::size_t> size{0};
    std::vector<std::unique_ptr<Table>> tables;  // every table made, the current one last
  };

  std::shared_ptr<Storage> storage_;
};

}  // namespace quarvex
