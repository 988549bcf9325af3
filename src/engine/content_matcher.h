// Matching one file's content against a ContentQuery: the probe, the decoded literal and line
// expression matchers, the HEX block search, a large file in parts at once, and the opening of
// regular files for it.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "engine/content_query.h"
#include "engine/decoding.h"
#include "platform/file_read.h"

namespace quarvex {

// Longest decoded line, in UTF-8 bytes, that the RegEx mode accepts.
inline constexpr std::size_t MAX_REGEX_LINE_BYTES = 8 * 1024 * 1024;
inline constexpr const char* REGEX_LINE_TOO_LONG = "RegEx content search: decoded line exceeds 8 MiB";

enum class ContentMatch { Matched, NotMatched, Error };

// Read sizes of the content search; only tests choose others, to put matches across reads.
struct ContentReadSizes {
  std::size_t probe = CONTENT_PROBE_BYTES;
  std::size_t chunk = CONTENT_CHUNK_BYTES;
};

// Fills up to `size` bytes of `buffer` from the content in file order; a count of 0 is the end.
using ContentReader = std::function<ReadOutcome(char* buffer, std::size_t size)>;

// Whether the content read through `read` satisfies the query: false also for a binary file
// skipped by the query and for a cancelled test; a failure is a read error (its text) or a line
// the RegEx mode cannot test. Stops reading at the first match. The read buffers are the
// thread's own, so `read` must not run a content match itself.
Result<bool> match_content_stream(const ContentQuery& query, const ContentReader& read,
                                  const std::atomic<bool>& cancel, ContentReadSizes sizes = {});

// Where a file's parts are read from: up to `size` bytes at `offset` (a count of 0 is the end).
using ContentPieceReader = std::function<ReadOutcome(std::uint64_t offset, char* buffer, std::size_t size)>;

// The least size of each part of a file read in parts, and the size of each read in them.
inline constexpr std::uint64_t CONTENT_PIECE_MIN_BYTES = 16 << 20;
inline constexpr std::size_t CONTENT_PIECE_CHUNK_BYTES = 256 * 1024;

// The answer match_content_stream gives over the whole file read from offset 0, found by
// `pieces` parts of it read and matched at once (every part but the first on a thread of its
// own), where that answer is exactly the parts' own: a HEX pattern, a literal of ASCII
// characters without whole words in UTF-8 or Windows-1252 text (parts overlapping so that a
// match begun in one ends in it), a line expression over UTF-8 or Windows-1252 text (parts cut
// at line ends). It is that of the first part in file order that matches or fails. `size`: the
// file's size when it was opened; a file that shrank since ends early, the last part reads on
// to wherever the file ends. Any other query, and a file too small for two parts, is one stream.
// `min_piece`: only tests choose another, to cut small files.
Result<bool> match_content_in_pieces(const ContentQuery& query, const ContentPieceReader& read_at, std::uint64_t size,
                                     std::size_t pieces, const std::atomic<bool>& cancel,
                                     std::uint64_t min_piece = CONTENT_PIECE_MIN_BYTES);

// The same over an open file, which is closed on return.
Result<bool> match_file_content(const ContentQuery& query, ReadableFile file,
                                const std::atomic<bool>& cancel, ContentReadSizes sizes = {});

// Opens the regular file `name` of the open folder `dir_fd` that listed it, relative to that
// descriptor, and matches it; NotMatched without touching the file when `cancel` is already
// raised, and without reading anything that is not a regular file (a FIFO, a device, a link);
// Error for an open or read failure. `known_regular`: the caller's own metadata says the entry
// is a regular file, which saves the check before the open (the open itself still refuses links
// and the check after it anything else).
ContentMatch open_and_match_content(const ContentQuery& query, int dir_fd, const char* name,
                                    const std::atomic<bool>& cancel, bool known_regular = false);

}  // namespace quarvex
