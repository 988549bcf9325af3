// FileTime: the engine's time stamp, signed 100-nanosecond units since 1601-01-01 UTC.
// Every time the engine stores, compares or exports is in this unit.
#pragma once
#include <cstdint>

namespace quarvex {

using FileTime = std::int64_t;

// 100-ns units between 1601-01-01 and 1970-01-01 UTC.
inline constexpr FileTime FILETIME_UNIX_EPOCH = 116'444'736'000'000'000LL;
inline constexpr FileTime FILETIME_TICKS_PER_SECOND = 10'000'000LL;

}  // namespace quarvex
