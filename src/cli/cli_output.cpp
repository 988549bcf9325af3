#include "cli/cli_output.h"

#include <numeric>

#include "platform/console_output.h"

namespace quarvex {

CancellableWriter::CancellableWriter(int handle, const std::atomic<bool>& cancel)
    : handle_(handle), cancel_(cancel) {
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
    const WriteSome step = write_some(handle_, bytes.substr(sent));
    if (step.interrupted) {
      if (cancel_.load(std::memory_order_relaxed)) return fail(CANCELLED_MESSAGE);
      continue;
    }
    if (step.error) return fail(step.error->text());
    if (step.written == 0) return fail("failed to write whole buffer");
    sent += step.written;
  }
  return ok_status();
}

Status CancellableWriter::write_out_buffer(bool check_cancel) {
  std::size_t sent = 0;
  Status status = send_all(buffer_, check_cancel, sent);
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
    Status out = write_out_buffer(true);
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
  return write_out_buffer(true);
}

void CancellableWriter::close() {
  if (closed_) return;
  closed_ = true;
  if (cancel_.load(std::memory_order_relaxed)) {
    write_within(handle_, buffer_, CANCELLED_RELEASE_BUDGET);
  } else {
    (void)write_out_buffer(false);
  }
  buffer_.clear();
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
