// The console program's output side: the buffered, cancellable writer over standard output or
// the export file, and the final sort of kept rows.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "engine/export.h"
#include "platform/result.h"
#include "engine/result_row.h"
#include "engine/row_order.h"
#include "platform/console_output.h"
#include "platform/console_signals.h"

namespace quarvex {

inline constexpr std::size_t CLI_WRITE_BUFFER_BYTES = 8192;
inline constexpr char CANCELLED_MESSAGE[] = "Cancelled";
// After a cancel, what is still buffered gets this long to leave; a reader that takes nothing
// must not keep a cancelled program alive.
inline constexpr std::chrono::milliseconds CANCELLED_RELEASE_BUDGET{500};

// An 8 KiB buffer in front of one output handle (standard output or the export file; the
// handle stays its opener's to close). Once `cancel` is up every write and flush fails with
// "Cancelled"; close() still writes out what was accepted before. A piece larger than the
// buffer goes through it as well, a buffer's worth at a time: the kernel takes bytes from a small
// buffer just filled several times faster than from a large one filled long before (a deep
// folder's batch of lines runs to hundreds of kilobytes).
// The handle is given whole lines, so that neither a signal that breaks a write nor the time
// limit after a cancel leaves a reader with part of a line (a prefix of a path names another
// file): lines go in writes the handle takes whole or not at all, and a longer line waits until
// the handle has room for all of it, so that it never waits inside the write. What room a kind
// of output has is the platform's to tell (OutputRoom); what a line is, this writer's. A terminal
// does not tell its room: one whose reader stops while a line is written keeps that line cut,
// and after a cancel it gets no line that was not begun.
class CancellableWriter final : public ExportOutput {
 public:
  explicit CancellableWriter(int handle, const std::atomic<bool>& cancel = console_cancel_flag);
  ~CancellableWriter() override;
  CancellableWriter(const CancellableWriter&) = delete;
  CancellableWriter& operator=(const CancellableWriter&) = delete;

  Status write(std::string_view bytes) override;
  Status flush() override;
  // Writes out the buffer without looking at the cancel flag and ignores any failure; once the
  // flag is up it waits at most CANCELLED_RELEASE_BUDGET for the handle, which then gets only
  // lines known to go out whole (a line begun before is finished first). Later writes fail;
  // later closes do nothing.
  void close();

 private:
  Status send_all(std::string_view bytes, bool check_cancel, std::size_t& sent);
  Status write_out_buffer(bool check_cancel, bool lines_only);
  void release_whole_lines_within(std::chrono::milliseconds budget);

  bool cancelled() const { return cancel_.load(std::memory_order_relaxed); }

  bool closed_ = false;
  bool mid_line_ = false;  // the last byte the handle took was not a line feed
  OutputRoom room_;
  const std::atomic<bool>& cancel_;
  std::string buffer_;
};

// The text as a terminal should show it: C0 controls and DEL as \xHH, C1 controls as \u00HH,
// so that a name cannot move the cursor, recolour the screen or set the window title, and a
// backslash as \\, so that every escape reads one way. Everything else, invalid UTF-8 included,
// is kept byte for byte.
std::string show_control_characters(std::string_view text);

// Positions 0..n-1 of the kept rows in their final order: by compare_rows, ties by the position
// the search gave the row. Once `cancel` is up the work stops within a few milliseconds and the
// order is unfinished: the caller looks at the flag before using it.
std::vector<std::size_t> sorted_row_order(const std::vector<ResultRow>& rows, bool ascending,
                                          SortColumn column,
                                          const std::atomic<bool>& cancel = console_cancel_flag);

}  // namespace quarvex
