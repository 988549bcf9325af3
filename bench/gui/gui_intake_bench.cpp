// The windowed program's per-frame pass while result rows arrive in 128-row batches through the
// bounded search channel, beside the console program's stream writer taking the same rows.
// Prints frame times, total intake time, the ratio to the console program and the heap bytes the
// window holds per row; last, the same while most passes only take rows between whole frames, as
// the window does while rows come faster than it draws. Asserts nothing.
//
//   gui_intake_bench [ROWS [PATHS]]   ROWS defaults to 1000000 (run it with 3000000 too). PATHS, a
//                                     file of paths one a line (quarvex-cli --path / > PATHS),
//                                     gives real names and folders instead of made-up ones; a
//                                     list shorter than ROWS is repeated under /copy-N.
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "cli/cli_output.h"
#include "engine/unicode_text.h"
#include "gui/app.h"
#include "gui/app_frame.h"

namespace quarvex {
namespace {

using Clock = std::chrono::steady_clock;

class NullFrame final : public FrameServices {
 public:
  void request_repaint() override {}
  void request_repaint_after(std::chrono::milliseconds) override {}
  std::function<void()> repaint_handle() const override {
    return [] {};
  }
  void close_main_window() override {}
  bool begin_child_window(const ChildWindowSpec& spec, bool&) override { return ImGui::Begin(spec.title.c_str()); }
  void end_child_window() override { ImGui::End(); }
};

ResultRow bench_row(std::uint64_t i) {
  // Paths about as long as those of a search of / (81 bytes on average there), names in a
  // scrambled order so that every batch merges all over the view, and some upper-case names
  // and folders, whose keys differ from their texts.
  const std::uint64_t scrambled = (i * 2654435761ull) % 1'000'003ull;
  std::string name = (i % 5 == 0 ? "Component_" : "component_") + std::to_string(scrambled) +
                     (i % 3 == 0 ? ".txt" : ".log");
  std::string location = "/usr/share/" + std::string(i % 7 == 0 ? "Projects" : "projects") + "/package_" +
                         std::to_string(i / 500 % 997) + "/include/subsystem_" + std::to_string(i / 50 % 10);
  // Made as the search worker makes its rows.
  ResultRow row = ResultRow::from_walk(location + "/" + name, location.size() + 1, false);
  row.size = scrambled * 13 % 100'000;
  row.modified = FILETIME_UNIX_EPOCH + static_cast<FileTime>(scrambled) * FILETIME_TICKS_PER_SECOND;
  return row;
}

std::vector<std::string> real_paths;

ResultRow real_row(std::uint64_t i) {
  std::string path = real_paths[i % real_paths.size()];
  if (i >= real_paths.size()) path = "/copy-" + std::to_string(i / real_paths.size()) + path;
  const std::size_t slash = path.rfind('/');
  ResultRow row = ResultRow::from_walk(std::move(path), slash + 1, i % 9 == 0);
  const std::uint64_t scrambled = (i * 2654435761ull) % 1'000'003ull;
  if (!row.is_dir) row.size = scrambled * 13 % 100'000;
  row.modified = FILETIME_UNIX_EPOCH + static_cast<FileTime>(scrambled) * FILETIME_TICKS_PER_SECOND;
  return row;
}

// The batches of `total_rows` rows and the final event, made before any clock starts.
std::vector<SearchEvent> make_events(std::size_t total_rows) {
  std::vector<SearchEvent> events;
  for (std::size_t start = 0; start < total_rows; start += MAX_BATCH_ROWS) {
    SearchBatch batch;
    for (std::size_t i = start; i < std::min(total_rows, start + MAX_BATCH_ROWS); ++i) {
      batch.rows.push_back(real_paths.empty() ? bench_row(i) : real_row(i));
    }
    events.emplace_back(std::move(batch));
  }
  events.emplace_back(SearchCompleted{});
  return events;
}

std::size_t heap_in_use() { return mallinfo2().uordblks; }

std::thread start_producer(std::vector<SearchEvent>& events, Sender<SearchEvent> sender) {
  return std::thread([&events, tx = std::move(sender)]() mutable {
    for (auto& e : events) {
      if (!tx.send(std::move(e))) return;
    }
  });
}

// The console program streaming the same rows: its receive loop and per-row line (the path as
// UTF-8 and a line end) through its buffered writer, into /dev/null.
double console_stream_seconds(std::size_t total_rows) {
  std::vector<SearchEvent> events = make_events(total_rows);
  auto [sender, receiver] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
  const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::atomic<bool> never{false};
  const auto begin = Clock::now();
  std::thread producer = start_producer(events, std::move(sender));
  {
    CancellableWriter out(null_fd, never);
    for (;;) {
      SearchEvent event;
      const RecvStatus status = receiver.recv_timeout(event, std::chrono::milliseconds(100));
      if (status == RecvStatus::Empty) continue;
      if (status == RecvStatus::Disconnected || std::holds_alternative<SearchCompleted>(event)) break;
      for (const ResultRow& row : std::get<SearchBatch>(event).rows) {
        std::string line = lossy_utf8(row.full_path());
        line.push_back('\n');
        if (!out.write(line).ok()) break;
      }
    }
    (void)out.flush();
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
  producer.join();
  ::close(null_fd);
  return seconds;
}

// `between_frames`: as the window takes rows that come faster than it draws them, catch-up
// passes that only take rows, and a whole frame once a display interval (16 ms) has passed.
void run(const char* label, SortColumn column, std::size_t total_rows, const std::string& filter,
         double console_seconds, bool between_frames = false) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1120, 760);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);

  NullFrame frame;
  {
    SearchApp app = start_search_app(frame, "/data", true);
    app.view.sort_column = column;
    // One frame before the clock: the toolkit's own first-frame allocations are not the rows'.
    ImGui::NewFrame();
    update_frame(app, frame);
    ImGui::Render();

    const std::size_t heap_before = heap_in_use();
    std::vector<SearchEvent> events = make_events(total_rows);
    auto [sender, receiver] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
    app.search_task.emplace(std::move(receiver), app.cancel_flag);
    app.view.filter_text = filter;

    // A headless frame is the whole per-frame pass without painting: its time is what the rows
    // cost the UI thread.
    std::vector<double> frame_ms;
    std::size_t passes = 0;
    const auto begin = Clock::now();
    auto last_whole = begin;
    std::thread producer = start_producer(events, std::move(sender));
    while (app.search_task) {
      const auto t0 = Clock::now();
      if (between_frames && t0 - last_whole < std::chrono::milliseconds(16)) {
        catch_up_frame(app, frame);
        ++passes;
      } else {
        last_whole = t0;
        ImGui::NewFrame();
        update_frame(app, frame);
        ImGui::Render();
      }
      frame_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
    const double total = std::chrono::duration<double>(Clock::now() - begin).count();
    producer.join();
    events = {};
    const double bytes_per_row =
        (static_cast<double>(heap_in_use()) - static_cast<double>(heap_before)) / static_cast<double>(total_rows);

    double busy_ms = 0;
    for (double ms : frame_ms) busy_ms += ms;
    std::sort(frame_ms.begin(), frame_ms.end());
    auto pct = [&](double p) { return frame_ms[std::min(frame_ms.size() - 1, static_cast<std::size_t>(p * frame_ms.size()))]; };
    std::printf("%-24s rows %zu shown %zu frames %zu (%zu only taking rows) | frame ms p50 %.3f p99 %.3f max %.3f | total %.2f s "
                "(UI thread busy %.2f s, %.0f ns/row) = %.2fx console | %.0f bytes/row\n",
                label, app.results->size(), app.view.order.size(), frame_ms.size(), passes, pct(0.5), pct(0.99),
                frame_ms.back(), total, busy_ms / 1000, busy_ms * 1e6 / static_cast<double>(total_rows),
                total / console_seconds, bytes_per_row);
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace quarvex

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
  if (argc > 2) {
    std::FILE* list = std::fopen(argv[2], "rb");
    if (list == nullptr) return 1;
    char* line = nullptr;
    std::size_t capacity = 0;
    for (ssize_t n; (n = ::getline(&line, &capacity, list)) > 0;) {
      if (line[n - 1] == '\n') --n;
      if (n > 1 && line[0] == '/') quarvex::real_paths.emplace_back(line, static_cast<std::size_t>(n));
    }
    std::free(line);
    std::fclose(list);
    std::printf("rows from %zu paths of %s\n", quarvex::real_paths.size(), argv[2]);
  }
  double console = quarvex::console_stream_seconds(rows);
  std::printf("console program streaming %zu rows: %.2f s\n", rows, console);
  quarvex::run("sorted by name", quarvex::SortColumn::Name, rows, "", console);
  quarvex::run("sorted by size", quarvex::SortColumn::Size, rows, "", console);
  quarvex::run("by name, filter \"txt\"", quarvex::SortColumn::Name, rows, "txt", console);
  quarvex::run("by location, filter \"7\"", quarvex::SortColumn::Location, rows, "7", console);
  quarvex::run("by name, between frames", quarvex::SortColumn::Name, rows, "", console, true);
  return 0;
}
