// What the search form keeps between frames apart from the search options themselves.
#pragma once
#include <cstdint>

namespace quarvex {

// Which tab the advanced section shows.
enum class FilterTab : std::uint8_t { FileProperties = 0, FileContent = 1 };

}  // namespace quarvex
