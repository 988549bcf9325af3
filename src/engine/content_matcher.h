// Matching one file's content against a ContentQuery.
#pragma once
#include <atomic>
#include <string>

#include "engine/content_query.h"

namespace quarvex {

enum class ContentMatch { Matched, NotMatched, Error };

// Opens a regular file read-only and matches it; NotMatched without touching the file when
// `cancel` is already raised; Error for an open or read failure.
ContentMatch open_and_match_content(const ContentQuery& query, const std::string& path,
                                    const std::atomic<bool>& cancel);

}  // namespace quarvex
