// The product's name, version and one-line tagline, shared by both programs (help, version line,
// the window's brand block).
#pragma once
#include <string_view>

namespace quarvex {

inline constexpr std::string_view PRODUCT_NAME = "Quarvex";
inline constexpr std::string_view PRODUCT_VERSION = "1.0.0";
inline constexpr std::string_view PRODUCT_TAGLINE = "Fast file and folder search";

}  // namespace quarvex
