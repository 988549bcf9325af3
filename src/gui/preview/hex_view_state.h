// The HEX view's state and everything about it that needs no window: the block reader and the
// HEX find workers with their channels, the change check, row and scroll maths, the go-to parser
// and the copy texts. hex_view draws it; this module never touches ImGui.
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
#include "engine/hex_search.h"
#include "engine/search_options.h"
#include "gui/task_handle.h"
#include "platform/file_time.h"

namespace quarvex {

inline constexpr std::uint64_t HEX_BLOCK_ALIGN = 65536;
inline constexpr std::size_t HEX_BLOCK_MAX_BYTES = 73728;  // one aligned block plus 512 rows
inline constexpr std::uint64_t HEX_ROW_BYTES = 16;

inline constexpr const char* HEX_CHANGED_MESSAGE = "File changed. Close and reopen the preview.";
inline constexpr const char* HEX_READER_GONE_MESSAGE = "HEX reader ended unexpectedly.";
inline constexpr const char* HEX_FINDER_GONE_MESSAGE = "HEX search worker ended unexpectedly.";
inline constexpr const char* HEX_FIND_STOPPED_MESSAGE = "HEX search stopped.";
inline constexpr const char* HEX_NO_MATCH_MESSAGE = "No matching bytes found.";
inline constexpr const char* HEX_GOTO_INVALID_MESSAGE = "Enter a valid hexadecimal offset within the file.";
inline constexpr const char* HEX_CLIPBOARD_MESSAGE = "Clipboard unavailable.";

// Any thread may call it at any time; asks the window to draw again.
using RepaintRequest = std::function<void()>;

// Size and last-write time as the readers saw them on their open file.
struct FileIdentity {
  std::uint64_t size = 0;
  std::optional<FileTime> last_write_time;
  // A file replaced by another of the same size and time is still another file here.
  std::uint64_t device = 0, inode = 0;
  FileTime change_time = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct HexBlock {
  std::vector<std::uint8_t> data;  // at most HEX_BLOCK_MAX_BYTES
  FileIdentity identity;
  std::uint64_t offset = 0;        // a multiple of HEX_BLOCK_ALIGN
};
using HexBlockResult = std::variant<HexBlock, std::string>;  // the block or an error text

// True when the block holds all `length` bytes from file offset `start`.
bool hex_block_covers(const HexBlock& block, std::uint64_t start, std::uint64_t length);

struct HexFindResult {
  std::vector<std::uint64_t> offsets;  // ascending, non-overlapping, at most HEX_FIND_MAX_MATCHES
  std::uint64_t pattern_len = 0;
  FileIdentity identity;
  bool truncated = false;              // a match beyond the cap existed
};
using HexFindMessage = std::variant<HexFindResult, std::string>;

struct HexViewState {
  std::string path;
  std::string search_pattern;  // the search's HEX pattern, restored by "Original search"
  std::string find_text;
  std::string goto_text;
  std::optional<HexBlock> block;
  std::optional<Receiver<HexBlockResult>> block_receiver;  // a block read runs
  std::optional<TaskHandle<HexFindMessage>> find_job;      // a find runs
  std::optional<HexFindResult> find_result;
  std::string message;
  std::optional<std::size_t> current_match;
  std::optional<std::uint64_t> selected_offset;  // a row start
  std::optional<float> scrollbar_drag;           // grab offset inside the thumb
  std::optional<FileIdentity> identity;          // the first accepted one
  std::uint64_t top_row = 0;
  std::uint64_t visible_rows = 1;
  float wheel_remainder = 0.0f;
  bool stopped = false;  // never cleared: the file changed or the reader failed
};

// The search's HEX pattern when that search was an enabled HEX content search, else empty.
std::string hex_search_pattern(const ContentOptions& search_content);

// Creates the view in `slot` when it is empty (starting the read of the first block and, with a
// pattern, the find); an existing view is left exactly as it is.
HexViewState& open_hex_view_state(std::optional<HexViewState>& slot, const std::string& path,
                                  const ContentOptions& search_content, const RepaintRequest& repaint);

// Teardown: a running find's flag goes up before its channel is let go; a block read finishes on
// its own and its send fails.
void drop_hex_view_state(HexViewState& state);

// Where the next block read must start, or none when the cached block covers the view (or a read
// runs, or the view stopped). Never more than one block is asked for: with more visible rows
// than a block holds, the view needs only what one block from the aligned offset can give.
std::optional<std::uint64_t> hex_block_to_read(const HexViewState& state);
void start_hex_block_reader(HexViewState& state, const RepaintRequest& repaint);

// The body of the "quarvex-hex-block" thread, without the thread: the block at `offset`.
HexBlockResult load_hex_block(const std::string& path, std::uint64_t offset);

// Records the first identity; on a mismatch stops the view for good and answers false.
bool check_hex_file_unchanged(HexViewState& state, const FileIdentity& identity);

// Starts a find of `find_text` (or clears the find when it is empty).
void start_hex_find(HexViewState& state, const RepaintRequest& repaint);
// The body of the "quarvex-hex-find" thread, without the thread.
HexFindMessage run_hex_find(const std::string& path, HexPattern pattern, const std::atomic<bool>& cancel,
                            std::size_t read_bytes = HEX_FIND_READ_BYTES);

// Takes what the two workers delivered, without waiting. Answers whether a job still runs.
bool poll_hex_view(HexViewState& state);

// Derived values; 0 while no identity is recorded.
std::uint64_t hex_row_count(const HexViewState& state);
std::uint64_t hex_max_top_row(const HexViewState& state);
// Keeps top_row within hex_max_top_row; 0 while no identity is recorded.
void limit_hex_top_row(HexViewState& state);
void scroll_hex_to_match(HexViewState& state, std::size_t index);

// Scrolling; each limits top_row to hex_max_top_row and puts it at 0 while no identity exists.
void hex_page_up(HexViewState& state);
void hex_page_down(HexViewState& state);
void hex_scroll_by(HexViewState& state, std::int64_t rows);
// Wheel delta in points (positive = up) to whole rows, carrying the fraction between frames.
std::int64_t hex_wheel_rows(HexViewState& state, float delta);

// Rows that fit a rows area of this height (header row included).
std::uint64_t hex_visible_rows_for(float region_height);

struct HexScrollbar {
  float track_top = 0, track_height = 0;
  float thumb_top = 0, thumb_height = 0;
  float free = 0;  // track height the thumb can travel
};
HexScrollbar hex_scrollbar_geometry(const HexViewState& state, float region_top, float region_bottom);
// top_row for the pointer at `pointer_y` with `grab` points of the thumb above it.
std::uint64_t hex_top_row_for_pointer(const HexViewState& state, const HexScrollbar& bar, float pointer_y, float grab);

// "0x1F", " +1f ", "001F": the offset, or none for anything that is not a 64-bit HEX number.
std::optional<std::uint64_t> parse_hex_offset(std::string_view text);
// Applies a go to `goto_text`; on failure only `message` changes.
void hex_go_to(HexViewState& state);

// The bytes the copy buttons copy (the selected row, else the current match), when they are in
// the cached block.
std::optional<std::vector<std::uint8_t>> hex_copy_source(const HexViewState& state);
std::string hex_pairs_text(const std::vector<std::uint8_t>& bytes);  // "50 4B 03 04"
std::string hex_ascii_text(const std::vector<std::uint8_t>& bytes);  // printable or "."

// Where a byte stands among the find's matches.
enum class HexByteMark { None, Match, CurrentMatch };
HexByteMark hex_byte_mark(const HexViewState& state, std::uint64_t offset);

// "OFFSET" column text: 16 upper-case digits.
std::string hex_offset_text(std::uint64_t offset);
// "{} bytes | Offset 0x{} | Read-only"
std::string hex_status_text(const HexViewState& state);

}  // namespace quarvex
