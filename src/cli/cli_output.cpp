#include "cli/cli_output.h"

#include <algorithm>
#include <numeric>
#include <thread>

#include "platform/console_output.h"

namespace quarvex {

namespace {

// The length of the next write to a pipe: as many whole lines as go in one write a pipe takes
// whole, or else the one line that is longer (all of `bytes` when no line feed ends it).
std::size_t next_line_piece(std::string_view bytes) {
  const std::size_t last = bytes.substr(0, PIPE_WHOLE_WRITE_BYTES).rfind('\n');
  if (last != std::string_view::npos) return last + 1;
  const std::size_t end = bytes.find('\n');
  return end == std::string_view::npos ? bytes.size() : end + 1;
}

// How often a line that needs more room than the pipe has looks again.
constexpr std::chrono::milliseconds ROOM_POLL{1};

std::size_t slots_for(std::size_t bytes, std::size_t slot_bytes) { return (bytes + slot_bytes - 1) / slot_bytes; }

}  // namespace

void PipeRoom::wrote(std::size_t bytes) {
  // A pipe that tells nothing of its size is never asked about its room.
  if (bytes == 0 || !size_ || size_->slot_bytes == 0) return;
  written_ += bytes;
  const std::size_t slots = slots_for(bytes, size_->slot_bytes);
  writes_.push_back({written_, slots});
  our_slots_ += slots;
  // Lines that all fit one write never ask for room: forget what the reader took now and then.
  constexpr std::size_t WRITES_KEPT = 4096;
  if (writes_.size() > WRITES_KEPT) (void)look_at_pipe();
}

bool PipeRoom::look_at_pipe() {
  const std::optional<std::size_t> unread = pipe_unread_bytes(handle_);
  if (!unread) return false;
  // Our bytes come after any the reader has not taken yet: counting all the unread as ours keeps
  // a write longer, never shorter, than it stays.
  const std::uint64_t ours_unread = std::min<std::uint64_t>(*unread, written_);
  taken_ = std::max(taken_, written_ - ours_unread);
  while (!writes_.empty() && writes_.front().end <= taken_) {
    our_slots_ -= writes_.front().slots;
    writes_.pop_front();
  }
  others_slots_ = *unread > ours_unread ? slots_for(*unread - ours_unread, size_->slot_bytes) + 1 : 0;
  return true;
}

bool PipeRoom::takes_now(std::size_t bytes) {
  if (!size_ || size_->slot_bytes == 0) return true;
  const std::size_t needed = slots_for(bytes, size_->slot_bytes);
  if (needed > size_->slots) return true;
  // What the reader had taken when last looked at is a bound on what it has taken by now.
  if (slots_in_use() + needed <= size_->slots) return true;
  return !look_at_pipe() || slots_in_use() + needed <= size_->slots;
}

CancellableWriter::CancellableWriter(int handle, const std::atomic<bool>& cancel)
    : handle_(handle), whole_lines_(is_waiting_pipe(handle)), room_(handle), cancel_(cancel) {
  buffer_.reserve(CLI_WRITE_BUFFER_BYTES);
}

CancellableWriter::~CancellableWriter() { close(); }

// Writes every byte to the handle, counting in `sent` what went out. An interrupted write is
// retried unless the cancel flag went up meanwhile: a Ctrl+C that breaks a write blocked on a
// full pipe ends it as cancelled.
Status CancellableWriter::send_all(std::string_view bytes, bool check_cancel, std::size_t& sent) {
  sent = 0;
  while (sent < bytes.size()) {
    if (check_cancel && cancel_.load(std::memory_order_relaxed)) return fail(CANCELLED_MESSAGE);
    std::string_view piece = bytes.substr(sent);
    if (whole_lines_) {
      // All the whole lines go in one write where the pipe has room for them now (then the
      // write waits for nothing a signal could break), else as many as one whole write takes.
      const std::size_t whole = piece.rfind('\n') + 1;  // npos + 1 == 0
      const std::size_t first = next_line_piece(piece);
      piece = piece.substr(0, whole > first && room_.takes_now(whole) ? whole : first);
      // A line too long for one whole write is begun only once the pipe can take all of it.
      while (piece.size() > PIPE_WHOLE_WRITE_BYTES && !mid_line_ && !room_.takes_now(piece.size())) {
        if (cancel_.load(std::memory_order_relaxed)) return fail(CANCELLED_MESSAGE);
        std::this_thread::sleep_for(ROOM_POLL);
      }
    }
    const WriteSome step = write_some(handle_, piece);
    if (whole_lines_) room_.wrote(step.written);
    if (step.interrupted) {
      if (cancel_.load(std::memory_order_relaxed)) return fail(CANCELLED_MESSAGE);
      continue;
    }
    if (step.error) return fail(step.error->text());
    if (step.written == 0) return fail("failed to write whole buffer");
    sent += step.written;
    mid_line_ = bytes[sent - 1] != '\n';
  }
  return ok_status();
}

// With `lines_only` a pipe's buffer keeps a line it holds only the beginning of (unless that
// line fills it), so that the line leaves in one piece once its end has come.
Status CancellableWriter::write_out_buffer(bool check_cancel, bool lines_only) {
  std::string_view out = buffer_;
  if (lines_only && whole_lines_) {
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
  if (cancel_.load(std::memory_order_relaxed)) return fail(CANCELLED_MESSAGE);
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
  if (cancel_.load(std::memory_order_relaxed)) return fail(CANCELLED_MESSAGE);
  if (closed_) return ok_status();
  return write_out_buffer(true, false);
}

void CancellableWriter::close() {
  if (closed_) return;
  closed_ = true;
  if (!cancel_.load(std::memory_order_relaxed)) {
    (void)write_out_buffer(false, false);
  } else if (whole_lines_) {
    release_whole_lines_within(CANCELLED_RELEASE_BUDGET);
  } else {
    write_within(handle_, buffer_, CANCELLED_RELEASE_BUDGET);
  }
  buffer_.clear();
}

// After a cancel: the rest of a line the pipe took only part of, then whole lines in writes the
// pipe takes whole, while the budget lasts. A line that would have to go out in parts is not
// begun, nor one whose end never came.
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
    const std::size_t sent = write_within(handle_, line_end, left());
    room_.wrote(sent);
    if (sent < line_end.size()) return;
    rest.remove_prefix(line_end.size());
  }
  while (!rest.empty() && left().count() > 0) {
    const std::size_t piece = next_line_piece(rest);
    if (rest[piece - 1] != '\n') return;
    if (piece > PIPE_WHOLE_WRITE_BYTES && !room_.takes_now(piece)) return;
    const std::size_t sent = write_within(handle_, rest.substr(0, piece), left());
    room_.wrote(sent);
    if (sent < piece) return;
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
