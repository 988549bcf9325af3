#include "cli/cli_output.h"

#include <algorithm>
#include <numeric>

#include "platform/console_output.h"

namespace quarvex {

// The writer's states, and what moves it from one to the next (the signal handler raises the
// cancel flag; everything else is the writing thread's own call):
//
//   state                  moved by                                  to
//   ---------------------  ----------------------------------------  ------------------------------
//   open, at a line end    write/flush hands the handle whole lines  the same, or inside a line when
//                                                                    a signal or a full reader cut
//                                                                    a write short
//   open, inside a line    the next write: the rest of that line     at a line end
//   open (either)          the cancel flag going up (Ctrl+C, or      cancelled
//                          another cancelling signal)
//   cancelled              write and flush: fail "Cancelled", keep   cancelled
//                          what they were given
//   open                   close: everything buffered goes out       closed
//   cancelled              close: the line begun is finished, then   closed
//                          whole lines the handle is known to take
//                          whole, within CANCELLED_RELEASE_BUDGET
//   closed                 write fails; flush and close do nothing   closed
//
// "Inside a line" is mid_line_; the buffer always begins where the handle's bytes end.

namespace {

// The length of the next write: as many whole lines as go in one write the handle takes whole
// (at most `whole_write` bytes), or else the one line that is longer (all of `bytes` when no
// line feed ends it).
std::size_t next_line_piece(std::string_view bytes, std::size_t whole_write) {
  const std::size_t last = bytes.substr(0, whole_write).rfind('\n');
  if (last != std::string_view::npos) return last + 1;
  const std::size_t end = bytes.find('\n');
  return end == std::string_view::npos ? bytes.size() : end + 1;
}

}  // namespace

CancellableWriter::CancellableWriter(int handle, const std::atomic<bool>& cancel)
    : room_(handle), cancel_(cancel) {
  buffer_.reserve(CLI_WRITE_BUFFER_BYTES);
}

CancellableWriter::~CancellableWriter() { close(); }

// Writes every byte to the handle, counting in `sent` what went out. An interrupted write is
// retried unless the cancel flag went up meanwhile: a Ctrl+C that breaks a write blocked on a
// full reader ends it as cancelled.
Status CancellableWriter::send_all(std::string_view bytes, bool check_cancel, std::size_t& sent) {
  sent = 0;
  const std::size_t whole_write = room_.whole_write_bytes();
  while (sent < bytes.size()) {
    if (check_cancel && cancelled()) return fail(CANCELLED_MESSAGE);
    std::string_view piece = bytes.substr(sent);
    // All the whole lines go in one write where the handle has room for them now (then the
    // write waits for nothing a signal could break), else as many as one whole write takes.
    const std::size_t whole = piece.rfind('\n') + 1;  // npos + 1 == 0
    const std::size_t first = next_line_piece(piece, whole_write);
    const bool all_lines = whole > first && room_.room_for(whole) != Room::Full;
    piece = piece.substr(0, all_lines ? whole : first);
    // A line too long for one whole write is begun only once the handle can take all of it (a
    // room just asked for all the lines is not asked again).
    while (!all_lines && piece.size() > whole_write && !mid_line_ && room_.room_for(piece.size()) == Room::Full) {
      if (cancelled()) return fail(CANCELLED_MESSAGE);
      room_.wait_for_more_room();
    }
    const WriteSome step = room_.write_some(piece);
    if (step.interrupted) {
      if (cancelled()) return fail(CANCELLED_MESSAGE);
      continue;
    }
    if (step.error) return fail(step.error->text());
    if (step.written == 0) return fail("failed to write whole buffer");
    sent += step.written;
    mid_line_ = bytes[sent - 1] != '\n';
  }
  return ok_status();
}

// With `lines_only` the buffer keeps a line it holds only the beginning of (unless that line
// fills it), so that the line leaves in one piece once its end has come.
Status CancellableWriter::write_out_buffer(bool check_cancel, bool lines_only) {
  std::string_view out = buffer_;
  if (lines_only) {
    const std::size_t last = out.rfind('\n');
    if (last != std::string_view::npos) out = out.substr(0, last + 1);
  }
  std::size_t sent = 0;
  Status status = send_all(out, check_cancel, sent);
  // What did not go out stays buffered, so a later close() can still deliver it.
  buffer_.erase(0, sent);
  return status;
}

Status CancellableWriter::write(std::string_view bytes) {
  if (closed_) return fail("failed to write whole buffer");
  if (bytes.empty()) return ok_status();
  if (cancelled()) return fail(CANCELLED_MESSAGE);
  // Once part of the piece is taken, a cancel is seen by the writes below, which keep the rest.
  while (true) {
    const std::size_t room = buffer_.size() < CLI_WRITE_BUFFER_BYTES ? CLI_WRITE_BUFFER_BYTES - buffer_.size() : 0;
    if (bytes.size() <= room) {
      buffer_.append(bytes);
      return ok_status();
    }
    buffer_.append(bytes.substr(0, room));
    bytes.remove_prefix(room);
    Status out = write_out_buffer(true, true);
    if (!out.ok()) {
      // The rest is kept for close() with what did not go out, or a cancelled run's output would
      // end inside a line.
      buffer_.append(bytes);
      return out;
    }
  }
}

Status CancellableWriter::flush() {
  if (cancelled()) return fail(CANCELLED_MESSAGE);
  if (closed_) return ok_status();
  return write_out_buffer(true, false);
}

void CancellableWriter::close() {
  if (closed_) return;
  closed_ = true;
  if (cancelled()) {
    release_whole_lines_within(CANCELLED_RELEASE_BUDGET);
  } else {
    (void)write_out_buffer(false, false);
  }
  buffer_.clear();
}

// After a cancel: the rest of a line the handle took only part of, then whole lines in writes
// the handle is known to take whole, while the budget lasts. A line that might go out in part is
// not begun (on a terminal, which never tells its room, none is), nor one whose end never came.
void CancellableWriter::release_whole_lines_within(std::chrono::milliseconds budget) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + budget;
  auto left = [&] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  };
  std::string_view rest = buffer_;
  if (mid_line_) {
    const std::size_t end = rest.find('\n');
    const std::string_view line_end = rest.substr(0, end == std::string_view::npos ? rest.size() : end + 1);
    if (room_.write_within(line_end, left()) < line_end.size()) return;
    rest.remove_prefix(line_end.size());
  }
  const std::size_t whole_write = room_.whole_write_bytes();
  while (!rest.empty() && left().count() > 0) {
    const std::size_t piece = next_line_piece(rest, whole_write);
    if (rest[piece - 1] != '\n') return;
    if (piece > whole_write) {
      Room room = room_.room_for(piece);
      for (; room == Room::Full && left().count() > 0; room = room_.room_for(piece)) room_.wait_for_more_room();
      if (room != Room::Takes) return;
    }
    if (room_.write_within(rest.substr(0, piece), left()) < piece) return;
    rest.remove_prefix(piece);
  }
}

std::string show_control_characters(std::string_view text) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string shown;
  shown.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == '\\') {
      // Doubled, so that the four characters \x1b in a name never read like an escaped ESC.
      shown += "\\\\";
    } else if (byte < 0x20 || byte == 0x7f) {
      shown += "\\x";
      shown.push_back(HEX[byte >> 4]);
      shown.push_back(HEX[byte & 0xf]);
    } else if (byte == 0xc2 && i + 1 < text.size() &&
               static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      const auto code = static_cast<unsigned char>(text[++i]);
      shown += "\\u00";
      shown.push_back(HEX[code >> 4]);
      shown.push_back(HEX[code & 0xf]);
    } else {
      shown.push_back(text[i]);
    }
  }
  return shown;
}

std::vector<std::size_t> sorted_row_order(const std::vector<ResultRow>& rows, bool ascending,
                                          SortColumn column, const std::atomic<bool>& cancel) {
  // Lower-casing the keys costs about a microsecond a row: look at the flag every few thousand.
  constexpr std::size_t KEYS_PER_CHECK = 4096;
  RowKeyStore keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (i % KEYS_PER_CHECK == 0 && cancel.load(std::memory_order_relaxed)) return {};
    keys.push_back(rows[i]);
  }
  std::vector<std::size_t> indices(rows.size());
  std::iota(indices.begin(), indices.end(), std::size_t{0});
  if (!sort_row_indices(indices, ascending, column, rows, keys, cancel)) return {};
  return indices;
}

}  // namespace quarvex
