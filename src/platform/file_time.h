// FileTime: signed 100-nanosecond units since 1601-01-01 UTC, the one unit of every file time:
// the platform layer reads times in it; the engine stores, compares and exports them in it.
#pragma once
#include <cstdint>

namespace quarvex {

using FileTime = std::int64_t;

// 100-ns units between 1601-01-01 and 1970-01-01 UTC.
inline constexpr FileTime FILETIME_UNIX_EPOCH = 116'444'736'000'000'000LL;
inline constexpr FileTime FILETIME_TICKS_PER_SECOND = 10'000'000LL;

}  // namespace quarvex
