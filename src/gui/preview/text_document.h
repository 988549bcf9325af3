// The text preview's document and its loader: numbered decoded lines with the find's match spans,
// the view's limits, the open-time binary probe and the body of the "quarvex-preview" worker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/channel.h"
#include "engine/content_query.h"
#include "engine/search_options.h"
#include "platform/file_read.h"
#include "platform/result.h"

namespace quarvex {

inline constexpr std::size_t PREVIEW_PROBE_BYTES = 8192;
inline constexpr std::size_t PREVIEW_READ_BYTES = 65536;
inline constexpr std::uint64_t PREVIEW_MAX_FILE_BYTES = 33554432;
inline constexpr std::size_t PREVIEW_MAX_LINE_BYTES = 65536;
inline constexpr std::size_t PREVIEW_MAX_LINES = 500000;
inline constexpr std::uint64_t PREVIEW_MAX_DECODED_BYTES = 33554432;
inline constexpr std::size_t PREVIEW_MAX_MATCHES = 250000;

inline constexpr std::string_view PREVIEW_CANCELLED = "Preview cancelled";
inline constexpr std::string_view PREVIEW_HEX_FIND = "Select HEX view for raw byte preview.";
inline constexpr std::string_view PREVIEW_MULTI_LINE_FIND =
    "Preview matching is line-oriented. Use a single-line text pattern.";
inline constexpr std::string_view PREVIEW_FILE_TOO_LARGE =
    "File too large for full text preview (32 MiB limit). The main search is not affected.";
inline constexpr std::string_view PREVIEW_BINARY_REFUSED =
    "Binary file detected. Switch to HEX to inspect raw bytes, or disable Skip binary files to "
    "inspect decoded text.";
inline constexpr std::string_view PREVIEW_LINE_TOO_LONG =
    "Text preview: a decoded line exceeds the 64 KiB display limit.";
inline constexpr std::string_view PREVIEW_TOO_MANY_LINES = "Text preview exceeds the 500,000-line limit.";
inline constexpr std::string_view PREVIEW_DECODED_TOO_LARGE = "Decoded text exceeds the 32 MiB preview limit.";
inline constexpr std::string_view PREVIEW_TOO_MANY_MATCHES =
    "More than 250,000 matches. Refine the pattern or clear Find to view the document.";
inline constexpr std::string_view PREVIEW_FILE_CHANGED = "File changed while loading. Click Find to reload.";
inline constexpr std::string_view PREVIEW_NOT_REGULAR =
    "Only regular files can be previewed; this is a device, pipe, socket or folder.";

// A find match inside one line: byte offsets into the line's text (start == end: zero width).
struct PreviewSpan {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const PreviewSpan&) const = default;
  auto operator<=>(const PreviewSpan&) const = default;
};

// One match of the document: its line and the index of its span within that line.
struct PreviewMatch {
  std::uint64_t line = 0;
  std::uint64_t span = 0;
  bool operator==(const PreviewMatch&) const = default;
};

struct PreviewLine {
  std::string text;  // UTF-8, without its LF and one CR before it
  std::vector<PreviewSpan> spans;  // sorted, no duplicates
  std::uint64_t line_number = 0;   // 1-based
};

struct PreviewDocument {
  std::vector<PreviewLine> lines;
  std::vector<PreviewMatch> match_list;      // document order
  std::vector<std::uint64_t> matching_lines;  // ascending line indexes
  std::uint64_t file_size = 0;
  std::uint64_t max_columns = 0;  // widest line: TAB 4, ASCII 1, anything else 2
  TextEncoding encoding = TextEncoding::Utf8;
};

struct PreviewLoaded {
  PreviewDocument document;
};
struct PreviewBinary {};
struct PreviewFailed {
  std::string message;
};
using PreviewLoadResult = std::variant<PreviewLoaded, PreviewBinary, PreviewFailed>;

// The loader's working state while lines arrive.
struct PreviewDocumentBuilder {
  std::vector<PreviewLine> lines;
  std::vector<PreviewMatch> match_list;
  std::vector<std::uint64_t> matching_lines;
  std::uint64_t max_columns = 0;
  std::uint64_t decoded_bytes = 0;
  std::optional<ContentQuery> query;
  std::optional<std::string> limit_message;  // set once, by the limit that stopped the load
};

// Stores one decoded line with its spans; false (stop) when a limit refuses it.
bool add_preview_line(PreviewDocumentBuilder& builder, std::uint64_t line_number, std::string_view text);

// The decoder's sink: splits characters into lines at LF, one CR before the LF dropped.
struct PreviewLineSink {
  explicit PreviewLineSink(PreviewDocumentBuilder& b) : builder(b) {}

  // Both answer true to stop the decoding.
  bool accept_char(char32_t c);
  bool accept_ascii_run(std::string_view run);

  PreviewDocumentBuilder& builder;
  std::string line_buffer;
  std::uint64_t line_number = 1;
  bool line_too_long = false;
  bool stopped = false;
};

// True when the probe begins with one of the known binary file signatures.
bool has_binary_signature(std::string_view probe);
// The open-time test: signatures (only without a byte-order mark; "MZ" only with a NUL among its
// bytes 2 to 63), else the engine's binary heuristic after the mark.
bool probe_looks_binary(std::string_view probe);

// Decodes the open file (at most PREVIEW_MAX_FILE_BYTES + 1 bytes) into the builder; the encoding
// used, or the failure text. Closes the file in every case. `already_read` holds the bytes a caller
// has read from the file's start; reading goes on after them.
Result<TextEncoding> decode_preview_text(ReadableFile file, bool skip_binary, TextEncoding requested,
                                         const CancelFlag& cancel, PreviewDocumentBuilder& builder,
                                         std::string already_read = {});

// What one text load needs; the worker owns its copy.
struct PreviewLoadRequest {
  std::string path;
  ContentOptions find;  // `enabled` exactly when the pattern is not empty
  bool detect_binary = false;
};

// The whole load without the channel: the one result the worker will send.
PreviewLoadResult build_preview_result(const PreviewLoadRequest& request, const CancelFlag& cancel);

// The worker's body: builds the result, sends it (a refused send is dropped silently), then asks
// for the repaints.
void load_text_preview(Sender<PreviewLoadResult> sender, PreviewLoadRequest request, CancelFlag cancel,
                       std::function<void()> repaint);

}  // namespace quarvex
