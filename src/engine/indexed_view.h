// IndexedView<T>: a read-only view of the elements of any random-access container (a vector, or
// a deque that grows without moving what it holds), so one function serves both.
#pragma once
#include <concepts>
#include <cstddef>
#include <type_traits>

namespace quarvex {

template <typename T>
class IndexedView {
 public:
  template <typename Container>
    requires(!std::same_as<std::remove_cvref_t<Container>, IndexedView> &&
             requires(const Container& c, std::size_t i) {
               { c[i] } -> std::convertible_to<const T&>;
               { c.size() } -> std::convertible_to<std::size_t>;
             })
  IndexedView(const Container& container)  // NOLINT: implicit by design
      : object_(&container), size_(container.size()), at_(&element<Container>) {}

  const T& operator[](std::size_t i) const { return at_(object_, i); }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }

 private:
  template <typename Container>
  static const T& element(const void* object, std::size_t i) {
    return (*static_cast<const Container*>(object))[i];
  }

  const void* object_;
  std::size_t size_;
  const T& (*at_)(const void*, std::size_t);
};

}  // namespace quarvex
