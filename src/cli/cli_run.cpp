#include "cli/cli_run.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <ranges>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "cli/cli_options.h"
#include "cli/cli_output.h"
#include "engine/channel.h"
#include "engine/export.h"
#include "engine/result_row.h"
#include "engine/search_worker.h"
#include "engine/unicode_text.h"
#include "platform/console_output.h"
#include "platform/console_signals.h"
#include "platform/file_info.h"
#include "platform/file_replace.h"
#include "platform/threads.h"

namespace quarvex {

namespace {

using Clock = std::chrono::steady_clock;

// Messages quote paths and system texts: a terminal shows their control characters as escapes.
std::string shown_on_standard_error(std::string_view text) {
  static const bool terminal = is_terminal(STANDARD_ERROR_HANDLE);
  return terminal ? show_control_characters(text) : std::string(text);
}

void print_info_line(std::string_view text) {
  std::string line = shown_on_standard_error(text);
  line.push_back('\n');
  write_standard_error(line);
}

void print_error_line(std::string_view text) { print_info_line("Quarvex: " + std::string(text)); }

// Appends a path's line as standard output carries it: its bytes as UTF-8, with control
// characters shown as escapes when a terminal is reading. Most paths go in as they are, with
// no copy of their own.
void append_path_line(std::string& lines, const ResultRow& row, bool terminal) {
  if (!terminal) {
    append_utf8_line(lines, row.full_path(), row.path_known_utf8());
    return;
  }
  lines.append(show_control_characters(lossy_utf8(row.full_path())));
  lines.push_back('\n');
}

// The paths of the rows at the positions `order` gives, in that order, written in blocks of
// about CLI_WRITE_BUFFER_BYTES rather than one write per path; `lines` lends its room.
template <typename Rows, typename Order>
Status write_path_lines(CancellableWriter& out, const Rows& rows, const Order& order, bool terminal,
                        std::string& lines) {
  lines.clear();
  for (const auto& position : order) {
    append_path_line(lines, rows[position], terminal);
    if (lines.size() >= CLI_WRITE_BUFFER_BYTES) {
      Status written = out.write(lines);
      lines.clear();
      if (!written.ok()) return written;
    }
  }
  Status written = out.write(lines);
  lines.clear();
  return written;
}

// Output gathered before the console thread is woken for it, at most.
constexpr std::size_t GATHERED_OUTPUT_BYTES = 64 * 1024;

// How many batches of `bytes` of lines the console takes per wake-up while it streams to a pipe
// or file.
std::size_t batches_per_wake_for(std::size_t bytes) {
  return std::clamp<std::size_t>(GATHERED_OUTPUT_BYTES / (bytes + 1), 1, EVENT_CHANNEL_CAPACITY / 2);
}

// The one message for an export that cannot be made at `path`, before the search or after it.
std::string cannot_create_message(const std::string& path, const OsError& error) {
  return "Cannot create " + path + ": " + error.text();
}

// Every fatal path after the signal handlers are in place ends here.
int report_fatal(std::string_view message) {
  if (console_cancel_flag.load(std::memory_order_relaxed)) {
    print_error_line("cancelled.");
    return console_cancel_exit_code();
  }
  print_error_line(message);
  return EXIT_FATAL;
}

// Takes the text by value so that a converted path is extended in place, not copied per row.
Status write_stdout_line(CancellableWriter& out, std::string line) {
  line.push_back('\n');
  return out.write(line);
}

// Standard output is written straight to its handle, so writing out the buffer is the whole
// flush.
Status flush_stdout_checked(CancellableWriter& out) { return out.flush(); }

std::string system_error_text(const std::system_error& error) {
  return OsError{error.code().value()}.text();
}

std::string summary_line(const SearchCompleted& done) {
  const SearchCounters& c = done.progress.counters;
  char seconds[64];
  std::snprintf(seconds, sizeof seconds, "%.2f", done.progress.elapsed.as_seconds());
  return "Search completed. " + std::to_string(c.matches) + " matches | " + seconds + "s | " +
         std::to_string(c.scanned) + " scanned | " + std::to_string(c.skipped_links) +
         " skipped links | " + std::to_string(c.errors) + " errors";
}

// Writes the export out of sight in the destination's folder through the shared format writer
// and gives it the destination's name only when it is complete, so no death of the program
// leaves a partial file there. Answers the exit code of a failure, nothing on success.
std::optional<int> write_export(const CliOptions& options, const std::vector<ResultRow>& rows,
                                const std::vector<std::size_t>& order,
                                const SearchCompleted& done) {
  const std::string& path = *options.export_path;
  DestinationFolder folder;
  PendingFile file;
  std::optional<OsError> created = folder.open_for(path);
  if (!created) created = file.create(std::move(folder));
  if (created) return report_fatal(cannot_create_message(path, *created));

  Status written = ok_status();
  {
    CancellableWriter writer(file.file().handle());
    const char32_t delimiter = resolve_delimiter(options.delimiter);
    written = write_export_file(writer, *options.export_format, delimiter, rows, order);
  }
  // A cancel that came after the last write still keeps the file from being published.
  if (written.ok() && console_cancel_flag.load(std::memory_order_relaxed)) {
    written = fail(CANCELLED_MESSAGE);
  }
  if (written.ok()) {
    // The name is only taken now: something that appeared there meanwhile is refused here.
    if (auto error = file.publish()) {
      if (error->code == EEXIST) {
        return report_fatal(cannot_create_message(path, *error));
      }
      written = fail(error->text());
    }
  }
  if (!written.ok()) {
    const std::string hidden = file.hidden_path();
    if (auto error = file.discard()) {
      print_error_line("cannot remove incomplete export " + hidden + ": " + error->text());
    }
    return report_fatal(written.error());
  }
  if (!options.silent) {
    print_info_line("Exported " + std::to_string(done.progress.counters.matches) +
                    " results to " + path);
  }
  return std::nullopt;
}

// The search worker's thread and the word it sets as its very last step.
struct WorkerThread {
  static constexpr std::uint32_t RUNNING = 0, ENDED = 1, FAILED = 2;
  std::thread thread;
  std::atomic<std::uint32_t> state{RUNNING};
};

// What the receive loop brings back: the kept rows (sorted orders only), the error of a failed
// write of streamed paths, and the completion, if one came.
struct ReceivedSearch {
  std::vector<ResultRow> rows;
  std::optional<std::string> write_error;
  std::optional<SearchCompleted> completion;
};

// How the receive loop treats the batches of one run.
struct Intake {
  Intake(const CliOptions& run_options, SpareLineBuffers& spare)
      : options(run_options),
        spare_lines(spare),
        terminal(is_terminal(STANDARD_OUTPUT_HANDLE)),
        batches_per_wake(!options.count_only && options.order == OutputOrder::Stream ? 1
                                                                                      : EVENT_CHANNEL_CAPACITY / 2) {}

  const CliOptions& options;
  // Written batches' line buffers go back to the worker, which fills later batches in them.
  SpareLineBuffers& spare_lines;
  // A person at a terminal sees each batch's paths as it arrives; pipes and files get blocks.
  bool terminal;
  // Pipes and files take small batches a few at a time, as each wake-up of ours costs the worker
  // a system call; large ones as they come, so that little is left to write once the walk ends.
  // A person at a terminal sees each as it comes. Counted or kept rows are wanted only at the
  // end (and by the progress line, which the receive timeout keeps on time).
  std::size_t batches_per_wake;
  Clock::time_point last_progress = Clock::now();
  std::string lines;  // the lines of the paths being written, kept for its room
};

// Looked at after a cancel while the worker winds down: often enough to end within the second.
constexpr std::chrono::milliseconds WORKER_END_POLL{20};

void print_progress_line(Intake& intake, const SearchCounters& c) {
  if (intake.options.silent) return;
  const auto now = Clock::now();
  if (now - intake.last_progress < std::chrono::seconds(CLI_PROGRESS_INTERVAL_SECS)) return;
  print_info_line("Searching... " + std::to_string(c.scanned) + " scanned | " + std::to_string(c.matches) +
                  " matches | " + std::to_string(c.errors) + " errors");
  intake.last_progress = now;
}

// Streams the batch's paths to standard output; a failed write cancels the search and is kept
// for the end checks.
void stream_batch(Intake& intake, SearchBatch& batch, const CancelFlag& cancel, CancellableWriter& out,
                  ReceivedSearch& received) {
  Status written = ok_status();
  if (intake.terminal) {
    written = write_path_lines(out, batch.rows, std::views::iota(std::size_t{0}, batch.rows.size()), true,
                               intake.lines);
    if (written.ok() && !batch.rows.empty()) written = out.flush();
  } else {
    // To a pipe or a file the worker sends the lines as they are written.
    written = out.write(batch.path_lines);
    intake.batches_per_wake = batches_per_wake_for(batch.path_lines.size());
    intake.spare_lines.give_back(std::move(batch.path_lines));
  }
  if (!written.ok()) {
    received.write_error = written.error();
    cancel->store(true);
  }
}

// Receives the worker's events until its completion or the closed channel. A cancelling signal
// is passed on to the worker at the top of every pass; the loop then waits for the worker's
// cancelled completion.
void receive_events(Intake& intake, Receiver<SearchEvent>& events, const CancelFlag& cancel,
                    CancellableWriter& out, ReceivedSearch& received) {
  const CliOptions& options = intake.options;
  for (;;) {
    if (console_cancel_flag.load(std::memory_order_relaxed)) cancel->store(true);
    SearchEvent event;
    const RecvStatus status = events.recv_gathered(event, std::chrono::milliseconds(CLI_RECEIVE_TIMEOUT_MS),
                                                   intake.batches_per_wake);
    if (status == RecvStatus::Empty) continue;
    if (status == RecvStatus::Disconnected) return;
    if (auto* done = std::get_if<SearchCompleted>(&event)) {
      received.completion = std::move(*done);
      return;
    }
    auto& batch = std::get<SearchBatch>(event);
    print_progress_line(intake, batch.progress.counters);
    if (options.count_only || cancel->load()) continue;
    if (options.order == OutputOrder::Stream) {
      stream_batch(intake, batch, cancel, out, received);
    } else {
      for (ResultRow& row : batch.rows) received.rows.push_back(std::move(row));
    }
  }
}

// Joins the worker once it has ended; false when it failed. After a cancelling signal its own
// clean-up (at millions of rows, seconds of freeing on a loaded machine) is not waited for: the
// process ends without it, and a worker that has not ended counts as one that did not fail.
bool worker_failed(WorkerThread& worker) {
  for (;;) {
    const std::uint32_t state = worker.state.load();
    if (state != WorkerThread::RUNNING) {
      worker.thread.join();
      return state == WorkerThread::FAILED;
    }
    if (console_cancel_flag.load(std::memory_order_relaxed)) return false;
    wait_while_word_is(worker.state, WorkerThread::RUNNING, WORKER_END_POLL);
  }
}

// The end checks, in their order; the exit code when the run ends here.
std::optional<int> end_checks(bool failed, const ReceivedSearch& received) {
  if (failed) return report_fatal("Search worker panicked.");
  if (received.write_error) return report_fatal(*received.write_error);
  if (!received.completion) return report_fatal("Search worker ended without a completion event.");
  const SearchCompleted& done = *received.completion;
  if (done.progress.cancelled || console_cancel_flag.load(std::memory_order_relaxed)) {
    print_error_line("search cancelled.");
    return console_cancel_exit_code();
  }
  if (done.message) {
    if (done.progress.counters.errors == 0) return report_fatal(*done.message);
    print_error_line(*done.message);
  }
  return std::nullopt;
}

// The count, or the kept rows in their order as paths or as the export; the exit code of a
// failure.
std::optional<int> write_results(Intake& intake, CancellableWriter& out, const ReceivedSearch& received) {
  const CliOptions& options = intake.options;
  const SearchCompleted& done = *received.completion;
  if (options.count_only) {
    Status line = write_stdout_line(out, std::to_string(done.progress.counters.matches));
    if (!line.ok()) return report_fatal(line.error());
    return std::nullopt;
  }
  if (options.order == OutputOrder::Stream) return std::nullopt;
  const std::vector<std::size_t> order =
      sorted_row_order(received.rows, options.order == OutputOrder::Ascending, options.sort_column);
  if (console_cancel_flag.load(std::memory_order_relaxed)) return report_fatal(CANCELLED_MESSAGE);
  if (options.export_path) return write_export(options, received.rows, order, done);
  Status written = write_path_lines(out, received.rows, order, intake.terminal, intake.lines);
  if (!written.ok()) return report_fatal(written.error());
  return std::nullopt;
}

// The flush, the summary and the incomplete line; the exit code.
int finish(const CliOptions& options, CancellableWriter& out, const SearchCompleted& done) {
  Status flushed = flush_stdout_checked(out);
  if (!flushed.ok()) return report_fatal(flushed.error());
  if (!options.silent) print_info_line(summary_line(done));
  const SearchCounters& counters = done.progress.counters;
  if (counters.errors > 0 || done.message) {
    print_error_line("search incomplete (" + std::to_string(counters.errors) + " errors); results may be partial.");
    return EXIT_INCOMPLETE;
  }
  return counters.matches > 0 ? EXIT_MATCHES : EXIT_NO_MATCHES;
}

// Steps after the worker has started: receive, join, end checks, output and summary. The rows
// are the caller's, so that nothing has to free them before the process ends.
int receive_and_finish(const CliOptions& options, Receiver<SearchEvent>& events, const CancelFlag& cancel,
                       WorkerThread& worker, CancellableWriter& out, ReceivedSearch& received,
                       SpareLineBuffers& spare_lines) {
  Intake intake(options, spare_lines);
  receive_events(intake, events, cancel, out, received);
  const bool failed = worker_failed(worker);
  if (std::optional<int> code = end_checks(failed, received)) return *code;
  if (std::optional<int> code = write_results(intake, out, received)) return *code;
  return finish(options, out, *received.completion);
}

// The command, or nothing once the refusal of the command line is printed (with the usage hint).
std::optional<CliCommand> parsed_command(int argc, const char* const* argv) {
  auto args = collect_arguments(argc, argv);
  std::optional<Result<CliCommand>> parsed;
  if (args.ok()) parsed.emplace(parse_cli_arguments(args.value()));
  const std::string* refusal = !args.ok() ? &args.error() : !parsed->ok() ? &parsed->error() : nullptr;
  if (refusal != nullptr) {
    print_error_line(*refusal);
    write_standard_error("Use --help for usage.\n");
    return std::nullopt;
  }
  return std::move(parsed->value());
}

// The help text or the version line on standard output; the exit code.
int print_help_or_version(CliCommand::Kind kind) {
  CancellableWriter out(STANDARD_OUTPUT_HANDLE);
  const std::string text = kind == CliCommand::Kind::Help ? cli_help_text() + "\n" : cli_version_line();
  Status written = out.write(text);
  if (written.ok()) written = out.flush();
  if (!written.ok()) {
    print_error_line(written.error());
    return EXIT_FATAL;
  }
  return EXIT_MATCHES;
}

// A destination that is taken or cannot take the file is told now, not after a whole search.
// Answers the exit code of a refusal, nothing when the run may go on.
std::optional<int> refused_destination(const CliOptions& options) {
  if (!options.export_path) return std::nullopt;
  const std::string& path = *options.export_path;
  if (path_entry_exists(path)) {
    print_error_line("Export destination already exists: " + path);
    return EXIT_FATAL;
  }
  if (auto error = check_new_file_destination(path)) {
    print_error_line(cannot_create_message(path, *error));
    return EXIT_FATAL;
  }
  return std::nullopt;
}

// Starts the search worker's thread on `options.search` (moved into it), which sends its events
// to `events`; the rows' form follows what the run writes. Answers the system's error when the
// thread cannot start.
std::optional<std::system_error> start_worker(WorkerThread& worker, CliOptions& options,
                                              Sender<SearchEvent> events, const CancelFlag& cancel,
                                              std::shared_ptr<SpareLineBuffers> spare_lines) {
  // Streamed paths and counts read nothing but the path; a sort or an export reads the rest.
  options.search.rows_need_metadata = options.order != OutputOrder::Stream;
  // Paths streamed to a pipe or a file (or only counted) come as lines, ready to be written.
  options.search.rows_as_lines =
      options.order == OutputOrder::Stream && (options.count_only || !is_terminal(STANDARD_OUTPUT_HANDLE));
  options.search.rows_counted_only = options.count_only;
  try {
    worker.thread = start_named_thread(CLI_WORKER_THREAD_NAME, [search = std::move(options.search),
                                                                events = std::move(events), cancel,
                                                                spare_lines = std::move(spare_lines),
                                                                &state = worker.state]() mutable {
      block_console_signals_in_current_thread();
      bool ended_normally = false;
      try {
        WorkerSetup setup;
        setup.spare_lines = std::move(spare_lines);
        ended_normally = run_search_worker(std::move(search), std::move(events), cancel, {}, std::move(setup));
      } catch (...) {
        // The sender went down with the unwinding, which closes the channel.
      }
      state.store(ended_normally ? WorkerThread::ENDED : WorkerThread::FAILED);
      wake_word_waiters(state);
    });
  } catch (const std::system_error& error) {
    return error;
  }
  return std::nullopt;
}

// Ends the process with `code` once both outputs are written (they are written straight to their
// handles; nothing is buffered elsewhere). The kept rows, their keys and the worker's state are
// millions of small blocks: the system takes them back at once, where freeing them one by one
// would hold up the end by seconds on a loaded machine. A worker still winding down after a
// cancel simply ends with the process.
[[noreturn]] void end_process(int code) { std::_Exit(code); }

}  // namespace

int cli_main(int argc, const char* const* argv) {
  // Before the first line goes out: a reader that has gone is an output error, not the end.
  ignore_broken_pipe_signal();
  // While this is the only thread.
  reserve_descriptor_table();
  std::optional<CliCommand> command = parsed_command(argc, argv);
  if (!command) return EXIT_INVALID_ARGUMENTS;
  if (command->kind != CliCommand::Kind::Run) return print_help_or_version(command->kind);
  CliOptions& options = command->options;
  if (std::optional<int> code = refused_destination(options)) return *code;
  if (auto error = install_console_signal_handlers()) {
    print_error_line(error->text());
    return EXIT_FATAL;
  }

  auto spare_lines = std::make_shared<SpareLineBuffers>();
  CancelFlag cancel = make_cancel_flag();
  auto [sender, receiver] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  WorkerThread worker;
  if (auto error = start_worker(worker, options, std::move(sender), cancel, spare_lines)) {
    return report_fatal(system_error_text(*error));
  }

  CancellableWriter out(STANDARD_OUTPUT_HANDLE);
  ReceivedSearch received;
  const int code = receive_and_finish(options, receiver, cancel, worker, out, received, *spare_lines);
  // Paths accepted before a cancellation still go out.
  out.close();
  end_process(code);
}

}  // namespace quarvex
