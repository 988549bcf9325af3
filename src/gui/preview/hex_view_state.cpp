/*
 * Models the HEX view. It reads one aligned block around the top row in the background, runs a
 * byte-pattern search in the background, and does the row, scrollbar and paging arithmetic the
 * view draws from. Each worker runs on its own thread, sends one result over a channel and calls
 * the repaint handle; poll_hex_view takes results on the UI thread. The file identity from the
 * first accepted result becomes the reference, and every later result is checked against it. A
 * mismatch clears the block and the matches and stops further reads. Offset arithmetic saturates
 * at the 64-bit maximum instead of wrapping.
 */
#include "gui/preview/hex_view_state.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/unicode_text.h"
#include "platform/file_read.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr const char* NOT_REGULAR_TEXT = "Only regular files can be shown.";
constexpr const char* FIND_STOPPED_TEXT = "HEX search stopped";

// Both helpers saturate: saturating_mul(2^62, 16) gives U64_MAX rather than wrapping around.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }
std::uint64_t saturating_mul(std::uint64_t a, std::uint64_t b) {
  return (b != 0 && a > U64_MAX / b) ? U64_MAX : a * b;
}

FileIdentity identity_of(const FileInfo& info) {
  // Packs the major and minor device numbers into one 64-bit value, with the major number in the
  // high 32 bits.
  const std::uint64_t device = (std::uint64_t{info.dev_major} << 32) | info.dev_minor;
  return FileIdentity{info.size, info.modified, device, info.inode, info.changed};
}

// Opens the file for one worker; the error text when it cannot be read.
std::optional<std::string> open_for_worker(const std::string& path, ReadableFile& file) {
  OpenedFile opened = open_regular_file(path);
  // A path that is not a regular file gets a fixed message; any other failure carries the error's
  // own text.
  if (opened.status == OpenStatus::NotRegular) return std::string(NOT_REGULAR_TEXT);
  if (opened.status == OpenStatus::Failed) return opened.error.text();
  file = std::move(opened.file);
  return std::nullopt;
}


void take_find_result(HexViewState& state, HexFindResult result) {
  // A result from a changed file is dropped; check_hex_file_unchanged has already cleared the view
  // and set the message.
  if (!check_hex_file_unchanged(state, result.identity)) return;
  const bool found = !result.offsets.empty();
  state.current_match = found ? std::optional<std::size_t>(0) : std::nullopt;
  if (!found) {
    state.message = HEX_NO_MATCH_MESSAGE;
  } else if (result.truncated) {
    state.message = "Showing the first " + std::to_string(HEX_FIND_MAX_MATCHES) +
                    " matches. Refine the pattern for more specific results.";
  } else {
    state.message.clear();
  }
  state.find_result = std::move(result);
  // Brings the first match into view as soon as the result is taken.
  if (state.current_match) scroll_hex_to_match(state, *state.current_match);
}

}  // namespace

bool hex_block_covers(const HexBlock& block, std::uint64_t start, std::uint64_t length) {
  if (start < block.offset) return false;
  const std::uint64_t from = start - block.offset;
  // Written as subtractions so that start + length can never overflow. A zero length exactly at
  // the block's end still counts as covered.
  return from <= block.data.size() && length <= block.data.size() - from;
}

std::string hex_search_pattern(const ContentOptions& search_content) {
  // Only a content search in Hex mode seeds the view; any other search leaves the find field
  // empty.
  return search_content.enabled && search_content.mode == ContentMode::Hex ? search_content.pattern : std::string();
}

HexViewState& open_hex_view_state(std::optional<HexViewState>& slot, const std::string& path,
                                  const ContentOptions& search_content, const RepaintRequest& repaint) {
  // An existing state is returned unchanged, so reopening the view keeps its scroll position,
  // search and cached block.
  if (slot) return *slot;
  HexViewState& state = slot.emplace();
  state.path = path;
  state.search_pattern = hex_search_pattern(search_content);
  state.find_text = state.search_pattern;
  // The first block read starts immediately, and the search starts too when the original pattern
  // is non-empty.
  start_hex_block_reader(state, repaint);
  if (!state.find_text.empty()) start_hex_find(state, repaint);
  return state;
}

void drop_hex_view_state(HexViewState& state) {
  state.path = {};
  state.search_pattern = {};
  state.find_text = {};
  state.goto_text = {};
  state.block.reset();
  state.block_receiver.reset();
  state.find_job.reset();  // the flag goes up before the receiver is let go
  state.find_result.reset();
  state.message = {};
}

// ---- block reader ----------------------------------------------------------------------------

std::optional<std::uint64_t> hex_block_to_read(const HexViewState& state) {
  // At most one read is in flight at a time, and none after the view has stopped.
  if (state.block_receiver || state.stopped) return std::nullopt;
  const std::uint64_t start = saturating_mul(state.top_row, HEX_ROW_BYTES);
  // Reads begin on a HEX_BLOCK_ALIGN boundary at or below the top row's first byte.
  const std::uint64_t offset = start - start % HEX_BLOCK_ALIGN;
  // Before the size is known, needing one byte is enough to request the first block.
  std::uint64_t needed = 1;
  if (state.identity) {
    needed = std::min(saturating_mul(state.visible_rows, HEX_ROW_BYTES),
                      start < state.identity->size ? state.identity->size - start : 0);
    // One block from the aligned offset is all a view can get; rows past it stay empty rather
    // than asking for the same block again in every frame.
    needed = std::min<std::uint64_t>(needed, HEX_BLOCK_MAX_BYTES - (start - offset));
  }
  // No read is started when the cached block already covers every visible byte.
  if (state.block && hex_block_covers(*state.block, start, needed)) return std::nullopt;
  return offset;
}

void start_hex_block_reader(HexViewState& state, const RepaintRequest& repaint) {
  const std::optional<std::uint64_t> offset = hex_block_to_read(state);
  if (!offset) return;
  // The worker owns the sender and its own copy of the path and offset, so the state may change
  // while it reads.
  auto [sender, receiver] = make_channel<HexBlockResult>(0);
  std::optional<std::string> failed =
      start_job_thread("quarvex-hex-block", [sender = std::move(sender), path = state.path, offset = *offset,
                                         repaint]() mutable {
        sender.send(load_hex_block(path, offset));
        sender.close();
        if (repaint) repaint();
      });
  if (failed) {
    state.message = std::move(*failed);
    // Setting stopped prevents a failed thread start from being retried on every frame.
    state.stopped = true;
    return;
  }
  state.block_receiver.emplace(std::move(receiver));
}

HexBlockResult load_hex_block(const std::string& path, std::uint64_t offset) {
  ReadableFile file;
  if (auto error = open_for_worker(path, file)) return std::move(*error);
  FileInfo before;
  if (auto error = read_open_file_info(file.fd(), before)) return error->text();
  // An offset past the end means the file has shrunk since the offset was computed.
  if (before.size < offset) return std::string("File size changed. Reopen preview.");
  HexBlock block;
  block.offset = offset;
  block.identity = identity_of(before);
  // The block holds the smaller of the bytes left after the offset and HEX_BLOCK_MAX_BYTES.
  block.data.assign(static_cast<std::size_t>(std::min<std::uint64_t>(before.size - offset, HEX_BLOCK_MAX_BYTES)), 0);
  const FillOutcome read =
      read_exact_at(file, offset, reinterpret_cast<char*>(block.data.data()), block.data.size());
  if (read.status == FillStatus::EndedEarly) return std::string("failed to fill whole buffer");
  if (read.status == FillStatus::Failed) return read.error.text();
  FileInfo after;
  if (auto error = read_open_file_info(file.fd(), after)) return error->text();
  // The identity is taken before and after the read. If it changed, the bytes may mix two versions
  // of the file, so the block is refused.
  if (identity_of(after) != block.identity) return std::string("File changed while reading. Reopen preview.");
  return block;
}

bool check_hex_file_unchanged(HexViewState& state, const FileIdentity& identity) {
  if (!state.identity || *state.identity == identity) {
    // The first identity to arrive becomes the reference for every later result.
    if (!state.identity) state.identity = identity;
    return true;
  }
  state.block.reset();
  state.find_result.reset();
  state.current_match.reset();
  state.find_job.reset();
  // Setting stopped keeps the block reader from starting again on a file that has changed.
  state.stopped = true;
  state.message = HEX_CHANGED_MESSAGE;
  return false;
}

// ---- find ------------------------------------------------------------------------------------

void start_hex_find(HexViewState& state, const RepaintRequest& repaint) {
  // An empty field clears the search and its results without starting a worker.
  if (state.find_text.empty()) {
    state.find_job.reset();
    state.find_result.reset();
    state.current_match.reset();
    state.message.clear();
    return;
  }
  Result<HexPattern> pattern = parse_hex_pattern(state.find_text);
  // A pattern that does not parse leaves the previous search and its results in place and shows
  // only the parse error.
  if (!pattern) {
    state.message = pattern.error();
    return;
  }
  // The old job is dropped before the new one starts, so its result is never taken.
  state.find_job.reset();
  state.find_result.reset();
  state.current_match.reset();
  state.message.clear();

  auto [sender, receiver] = make_channel<HexFindMessage>(0);
  // The flag is shared between the worker and find_job.
  CancelFlag cancel = make_cancel_flag();
  std::optional<std::string> failed =
      start_job_thread("quarvex-hex-find", [sender = std::move(sender), path = state.path,
                                        pattern = std::move(*pattern), cancel, repaint]() mutable {
        sender.send(run_hex_find(path, std::move(pattern), *cancel));
        sender.close();
        if (repaint) repaint();
      });
  if (failed) {
    state.message = std::move(*failed);
    return;
  }
  state.find_job.emplace(std::move(receiver), std::move(cancel));
}

HexFindMessage run_hex_find(const std::string& path, HexPattern pattern, const std::atomic<bool>& cancel,
                            std::size_t read_bytes) {
  ReadableFile file;
  if (auto error = open_for_worker(path, file)) return std::move(*error);
  FileInfo before;
  if (auto error = read_open_file_info(file.fd(), before)) return error->text();
  HexFileFinder finder(std::move(pattern), HEX_FIND_MAX_MATCHES, read_bytes);
  for (;;) {
    // Cancellation is checked before each read and again inside take.
    if (cancel.load()) return std::string(FIND_STOPPED_TEXT);
    const ReadOutcome read = read_retrying(file, finder.read_space(), finder.read_capacity());
    if (read.error) return read.error->text();
    // A zero count means end of file.
    if (read.count == 0) break;
    const HexFileFinder::Step step = finder.take(read.count, cancel);
    if (step == HexFileFinder::Step::Cancelled) return std::string(FIND_STOPPED_TEXT);
    // Capped means the finder reached its match limit, so reading stops early.
    if (step == HexFileFinder::Step::Capped) break;
  }
  FileInfo after;
  if (auto error = read_open_file_info(file.fd(), after)) return error->text();
  // A file that changed during the scan makes the offsets unreliable, so no result is returned.
  if (identity_of(after) != identity_of(before)) {
    return std::string("File changed during HEX search. Reopen preview.");
  }
  HexFindResult result;
  result.pattern_len = finder.pattern_len();
  result.truncated = finder.truncated();
  result.offsets = finder.release_offsets();
  result.identity = identity_of(before);
  return result;
}

bool poll_hex_view(HexViewState& state) {
  if (state.block_receiver) {
    HexBlockResult result;
    const RecvStatus status = state.block_receiver->try_recv(result);
    // The receiver is released on any status other than Empty, so each read delivers exactly one
    // block or one message.
    if (status != RecvStatus::Empty) {
      state.block_receiver.reset();
      if (status == RecvStatus::Disconnected) {
        state.stopped = true;
        state.message = HEX_READER_GONE_MESSAGE;
      } else if (auto* error = std::get_if<std::string>(&result)) {
        state.message = std::move(*error);
        state.stopped = true;
      } else {
        HexBlock& block = std::get<HexBlock>(result);
        // A block is kept only if its identity matches the reference, or becomes the first
        // reference.
        if (check_hex_file_unchanged(state, block.identity)) state.block = std::move(block);
      }
    }
  }
  if (state.find_job) {
    HexFindMessage result;
    const RecvStatus status = state.find_job->try_recv(result);
    if (status != RecvStatus::Empty) {
      state.find_job.reset();
      if (status == RecvStatus::Disconnected) {
        state.message = HEX_FINDER_GONE_MESSAGE;
      } else if (auto* error = std::get_if<std::string>(&result)) {
        state.message = std::move(*error);
      } else {
        take_find_result(state, std::move(std::get<HexFindResult>(result)));
      }
    }
  }
  // True while either worker still owes a result; the view then asks for a repaint in 50 ms to
  // poll again.
  return state.block_receiver.has_value() || state.find_job.has_value();
}

// ---- rows and scrolling ----------------------------------------------------------------------

std::uint64_t hex_row_count(const HexViewState& state) {
  if (!state.identity) return 0;
  const std::uint64_t size = state.identity->size;
  // Rows round up. For example, 33 bytes with 16-byte rows make 3 rows.
  return size / HEX_ROW_BYTES + (size % HEX_ROW_BYTES != 0 ? 1 : 0);
}

std::uint64_t hex_max_top_row(const HexViewState& state) {
  const std::uint64_t rows = hex_row_count(state);
  // The last row sits at the bottom of the view; a file shorter than the view has a maximum top
  // row of 0.
  return rows > state.visible_rows ? rows - state.visible_rows : 0;
}

void limit_hex_top_row(HexViewState& state) {
  // Without a known size, the view stays on row 0.
  state.top_row = state.identity ? std::min(state.top_row, hex_max_top_row(state)) : 0;
}

void scroll_hex_to_match(HexViewState& state, std::size_t index) {
  if (!state.identity || !state.find_result || index >= state.find_result->offsets.size()) {
    state.top_row = 0;
    return;
  }
  const std::uint64_t row = state.find_result->offsets[index] / HEX_ROW_BYTES;
  const std::uint64_t half = state.visible_rows / 2;
  // Centres the match's row. For example, row 100 with 30 visible rows gives top row 85, then
  // limited to the maximum top row.
  state.top_row = std::min(hex_max_top_row(state), row > half ? row - half : 0);
}

void hex_page_up(HexViewState& state) {
  state.top_row = state.top_row > state.visible_rows ? state.top_row - state.visible_rows : 0;
  limit_hex_top_row(state);
}

void hex_page_down(HexViewState& state) {
  state.top_row = saturating_add(state.top_row, state.visible_rows);
  limit_hex_top_row(state);
}

void hex_scroll_by(HexViewState& state, std::int64_t rows) {
  if (rows < 0) {
    // Negating rows + 1 before adding 1 keeps INT64_MIN in range: the result is 2^63 as an
    // unsigned value.
    const auto up = static_cast<std::uint64_t>(-(rows + 1)) + 1;
    state.top_row = state.top_row > up ? state.top_row - up : 0;
  } else {
    state.top_row = saturating_add(state.top_row, static_cast<std::uint64_t>(rows));
  }
  limit_hex_top_row(state);
}

std::int64_t hex_wheel_rows(HexViewState& state, float delta) {
  // One row per 21 points of delta, with a positive delta (wheel up) moving toward row 0. For
  // example, one 50-point notch gives −2.38: 2 rows up now, with −0.38 carried in wheel_remainder.
  const float v = delta / -21.0f + state.wheel_remainder;
  std::int64_t n = 0;
  // A NaN or infinite delta scrolls nothing and leaves the remainder unchanged.
  if (std::isfinite(v)) {
    constexpr float LIMIT = 9.2e18f;  // inside the 64-bit range
    // The clamp keeps the float-to-integer cast within range.
    n = static_cast<std::int64_t>(std::clamp(std::trunc(v), -LIMIT, LIMIT));
    state.wheel_remainder = v - static_cast<float>(n);
  }
  return n;
}

std::uint64_t hex_visible_rows_for(float region_height) {
  // One 21-point band is the header. For example, 400 points give floor(379 / 21) = 18 rows, and
  // there is never fewer than 1.
  const float rows = std::floor((region_height - 21.0f) / 21.0f);
  return rows >= 1.0f ? static_cast<std::uint64_t>(rows) : 1;
}

HexScrollbar hex_scrollbar_geometry(const HexViewState& state, float region_top, float region_bottom) {
  HexScrollbar bar;
  bar.track_top = region_top + 21.0f;
  bar.track_height = std::max(region_bottom - bar.track_top, 0.0f);
  double fraction = 1.0;
  if (state.identity) {
    fraction = std::min(1.0, static_cast<double>(state.visible_rows) /
                                 static_cast<double>(std::max<std::uint64_t>(hex_row_count(state), 1)));
  }
  // The thumb height is proportional to visible rows over total rows, at least 20 points but never
  // taller than the track.
  bar.thumb_height = std::min(std::max(static_cast<float>(fraction) * bar.track_height, 20.0f), bar.track_height);
  bar.free = std::max(bar.track_height - bar.thumb_height, 0.0f);
  const std::uint64_t max_top = hex_max_top_row(state);
  bar.thumb_top = bar.track_top;
  if (max_top > 0) {
    const double at = static_cast<double>(std::min(state.top_row, max_top)) / static_cast<double>(max_top);
    // The thumb moves linearly over the free track; a top row at half of max_top puts it in the
    // middle of the free space.
    bar.thumb_top = bar.track_top + static_cast<float>(bar.free * at);
  }
  return bar;
}

std::uint64_t hex_top_row_for_pointer(const HexViewState& state, const HexScrollbar& bar, float pointer_y, float grab) {
  const std::uint64_t max_top = hex_max_top_row(state);
  if (max_top == 0 || bar.free <= 0) return state.top_row;
  // The inverse of the geometry above: the pointer minus the grab offset, as a fraction of the
  // free track, clamped, scaled to max_top and rounded.
  const double p = std::clamp((static_cast<double>(pointer_y) - bar.track_top - grab) / bar.free, 0.0, 1.0);
  const double row = std::round(static_cast<double>(max_top) * p);
  return row >= static_cast<double>(max_top) ? max_top : static_cast<std::uint64_t>(row);
}

// ---- go to and copy --------------------------------------------------------------------------

std::optional<std::uint64_t> parse_hex_offset(std::string_view text) {
  text = trim_white_space(text);
  // Accepts an optional 0x prefix, then an optional '+', then hex digits only. For example, "0x1F"
  // and "+1f" both give 31.
  if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return std::nullopt;
    // Rejects the value before a shift that would lose high bits; leading zeros do not count.
    if (value > (U64_MAX >> 4)) return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

void hex_go_to(HexViewState& state) {
  const std::optional<std::uint64_t> offset = parse_hex_offset(state.goto_text);
  if (!offset || !state.identity || *offset >= state.identity->size) {
    state.message = HEX_GOTO_INVALID_MESSAGE;
    return;
  }
  // The target row goes to the top unless that is past the maximum top row. The row holding the
  // offset is selected: 0x25 gives row 2 and selected offset 0x20.
  state.top_row = std::min(hex_max_top_row(state), *offset / HEX_ROW_BYTES);
  state.selected_offset = *offset - *offset % HEX_ROW_BYTES;
  state.message.clear();
}

std::optional<std::vector<std::uint8_t>> hex_copy_source(const HexViewState& state) {
  if (!state.block) return std::nullopt;
  const HexBlock& block = *state.block;
  std::uint64_t start = 0, length = 0;
  // A selected row takes precedence over the current match.
  if (state.selected_offset) {
    start = *state.selected_offset;
    // The selected row's length is cut at the file end, using the size in the block's identity.
    length = block.identity.size > start ? std::min<std::uint64_t>(HEX_ROW_BYTES, block.identity.size - start) : 0;
  } else if (state.find_result && state.current_match && *state.current_match < state.find_result->offsets.size()) {
    start = state.find_result->offsets[*state.current_match];
    length = state.find_result->pattern_len;
  } else {
    return std::nullopt;
  }
  // Bytes are copied only when all of them are in the cached block; the file is never read for a
  // copy.
  if (length == 0 || !hex_block_covers(block, start, length)) return std::nullopt;
  const auto from = block.data.begin() + static_cast<std::ptrdiff_t>(start - block.offset);
  return std::vector<std::uint8_t>(from, from + static_cast<std::ptrdiff_t>(length));
}

std::string hex_pairs_text(const std::vector<std::uint8_t>& bytes) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    // Pairs are separated by single spaces with none at the end; bytes 0x0A and 0xFF give "0A FF".
    if (!out.empty()) out.push_back(' ');
    out.push_back(DIGITS[b >> 4]);
    out.push_back(DIGITS[b & 15]);
  }
  return out;
}

std::string hex_ascii_text(const std::vector<std::uint8_t>& bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) out.push_back(b >= 0x20 && b <= 0x7E ? static_cast<char>(b) : '.');
  return out;
}

HexByteMark hex_byte_mark(const HexViewState& state, std::uint64_t offset) {
  if (!state.find_result || state.find_result->offsets.empty()) return HexByteMark::None;
  const std::vector<std::uint64_t>& offsets = state.find_result->offsets;
  // upper_bound requires offsets sorted in ascending order. It finds the last match starting at or
  // before this byte.
  const auto k = static_cast<std::size_t>(std::upper_bound(offsets.begin(), offsets.end(), offset) - offsets.begin());
  // The byte is marked only when it lies within pattern_len bytes of that match's start.
  if (k == 0 || offset - offsets[k - 1] >= state.find_result->pattern_len) return HexByteMark::None;
  return state.current_match == k - 1 ? HexByteMark::CurrentMatch : HexByteMark::Match;
}

std::string hex_offset_text(std::uint64_t offset) {
  static constexpr char DIGITS[] = "0123456789ABCDEF";
  std::string out(16, '0');
  // Sixteen upper-case hex digits, zero-padded and filled from the right.
  for (int i = 15; i >= 0; --i, offset >>= 4) out[static_cast<std::size_t>(i)] = DIGITS[offset & 15];
  return out;
}

std::string hex_status_text(const HexViewState& state) {
  const std::uint64_t size = state.identity ? state.identity->size : 0;
  // The offset shown is the top row's first byte, saturated so a huge top row cannot wrap.
  return std::to_string(size) + " bytes | Offset 0x" + hex_offset_text(saturating_mul(state.top_row, HEX_ROW_BYTES)) +
         " | Read-only";
}

}  // namespace quarvex
