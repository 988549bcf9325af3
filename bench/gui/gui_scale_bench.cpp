// The real window (GLFW, OpenGL, our frame) at millions of rows, driven the way a person drives it:
// xdotool clicks and keys sent to its X window from a second thread. For each search of a
// generated tree it prints how long each input took to show its answer: clicks on a row while
// the rows arrive, with the frame times of that phase, once on an idle machine and once crowded
// (the window's threads on two CPUs beside four busy loops); each filter keystroke and option
// toggle; a click on each column caption. And the process's resident memory: in the fresh window,
// after the big search, and after a small search that follows it. Needs an X display (run it
// under xvfb-run) and xdotool. Prints figures; asserts nothing.
//
//   gui_scale_bench [ROWS...]   trees of ROWS files (1000000 3000000) are made once under
//                               /dev/shm, or /var/tmp when tmpfs lacks the inodes (kept for the
//                               next run; remove them when done)
//   gui_scale_bench --arriving [ROWS]
//                               inputs while ROWS (2000000) made-up rows arrive at the pace of a
//                               fast search, idle and crowded: a click on the TYPE caption, a
//                               filter letter, Backspace clearing it; for each the longest pause
//                               between drawn frames until the asked view is shown, and the time
//                               until then; and the window's bytes per row
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "engine/channel.h"
#include "gui/results/table.h"
#include "gui/results/view.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr const char* TITLE = "Quarvex scale bench";
constexpr std::chrono::seconds STEP_GUARD{60};

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// ROWS files in folders of 500, names in a scrambled order, seven extensions; every seventh has
// bytes. Made once: a finished tree carries a mark. On tmpfs where it has the inodes, else on disk
// (read from the page cache after its first walk).
std::string tree_for(std::size_t rows) {
  const std::string name = "/quarvex-scale-tree-" + std::to_string(rows);
  for (const char* base : {"/dev/shm", "/var/tmp"}) {
    if (fs::exists(base + name + "/.complete")) return base + name;
  }
  struct statvfs shm {};
  const bool fits = ::statvfs("/dev/shm", &shm) == 0 && shm.f_favail > rows + rows / 10;
  const std::string root = (fits ? "/dev/shm" : "/var/tmp") + name;
  std::error_code ignored;
  fs::remove_all(root, ignored);
  const auto t0 = Clock::now();
  static const char* const EXTENSIONS[] = {".txt", ".log", ".cpp", ".h", ".png", ".md", ".json"};
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string folder = root + "/folder_" + std::to_string(i / 500);
    if (i % 500 == 0) fs::create_directories(folder);
    const std::uint64_t scrambled = (i * 2654435761ull) % 10'000'019ull;
    const std::string file = folder + "/file_" + std::to_string(scrambled) + EXTENSIONS[(i / 3) % 7];
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (i % 7 == 0) (void)!::write(fd, "some bytes", 10);
      ::close(fd);
    }
  }
  std::ofstream(root + "/.complete") << "done\n";
  std::printf("made %zu files in %.1f s under %s\n", rows, std::chrono::duration<double>(Clock::now() - t0).count(),
              root.c_str());
  return root;
}

std::string small_tree(const std::string& scratch) {
  const std::string root = scratch + "/small";
  fs::create_directories(root);
  for (int i = 0; i < 8; ++i) std::ofstream(root + "/small_" + std::to_string(i) + ".txt") << i;
  return root;
}

double rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// A machine whose CPUs are oversubscribed where the window runs: every thread of this process but
// the calling one (the driver, which only sends input and measures) pinned to two CPUs, and four
// busy loops pinned beside them. Threads the window starts meanwhile inherit the pinning. Undone
// when it goes.
class Crowd {
 public:
  Crowd() {
    ::sched_getaffinity(0, sizeof whole_, &whole_);
    CPU_ZERO(&two_);
    for (int cpu = CPU_SETSIZE - 1, picked = 0; cpu >= 0 && picked < 2; --cpu) {
      if (CPU_ISSET(cpu, &whole_)) {
        CPU_SET(cpu, &two_);
        cpus_ = std::to_string(cpu) + (picked == 0 ? "" : "," + cpus_);
        ++picked;
      }
    }
    pin_others(two_);
    for (int i = 0; i < 4; ++i) {
      loops_.emplace_back([this] {
        ::pthread_setaffinity_np(::pthread_self(), sizeof two_, &two_);
        while (!stop_.load(std::memory_order_relaxed)) {
        }
      });
    }
  }
  ~Crowd() {
    stop_ = true;
    for (std::thread& loop : loops_) loop.join();
    pin_others(whole_);
  }
  const std::string& cpus() const { return cpus_; }

 private:
  static void pin_others(const cpu_set_t& set) {
    const std::string self = std::to_string(::gettid());
    for (const auto& task : fs::directory_iterator("/proc/self/task")) {
      const std::string tid = task.path().filename();
      if (tid != self) ::sched_setaffinity(std::stoi(tid), sizeof set, &set);
    }
  }

  cpu_set_t whole_{};
  cpu_set_t two_{};
  std::string cpus_;
  std::atomic<bool> stop_{false};
  std::vector<std::thread> loops_;
};

// Runs xdotool with these arguments and waits for it.
void xdotool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  static char name[] = "xdotool";
  argv.push_back(name);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = -1;
  if (::posix_spawnp(&child, "xdotool", nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  ::waitpid(child, &status, 0);
}

std::string window_id() {
  const std::string out = fs::temp_directory_path() / ("quarvex-scale-wid-" + std::to_string(::getpid()));
  const std::string command = "xdotool search --name '^" + std::string(TITLE) + "$' > " + out;
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (std::system(command.c_str()) == 0) {
      std::string id;
      std::ifstream(out) >> id;
      fs::remove(out);
      if (!id.empty()) return id;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return {};
}

ImGuiWindow* window_named(std::string_view part) {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find(part) != std::string_view::npos) return window;
  }
  return nullptr;
}

// Where the bench clicks, in the main window's points, read from the last frame's layout.
struct Layout {
  float caption_x[SORT_COLUMN_COUNT]{};
  float caption_y = 0;
  float filter_edit_x = 0;
  float names_only_x = 0;
  float exact_x = 0;
  float filter_y = 0;
  float first_row_y = 0;
  float row_x = 0;
};

std::optional<Layout> read_layout(const SearchApp& app) {
  ImGuiWindow* header = window_named("/quarvex-results-header_");
  ImGuiWindow* body = window_named("/quarvex-results_");
  ImGuiWindow* panel = window_named("##quarvex-central-panel");
  if (header == nullptr || body == nullptr || panel == nullptr) return std::nullopt;
  Layout l;
  const ColumnWidths widths = effective_column_widths(app.view.column_widths, header->Size.x);
  float x = body->Pos.x;
  for (std::size_t i = 0; i < SORT_COLUMN_COUNT; ++i) {
    l.caption_x[i] = x + widths[i] * 0.4f;
    x += widths[i];
  }
  l.caption_y = header->Pos.y + header->Size.y * 0.5f;
  // The filter bar: its row ends 4 points above the column header; from its right end, "Clear
  // filter" (88), a gap, the edit (250), a gap, "Names only", a gap, "Exact".
  const float right = panel->Pos.x + panel->Size.x - 14.0f;
  const float edit_right = right - 88.0f - 6.0f;
  l.filter_edit_x = edit_right - 125.0f;
  const float check = ImGui::GetFrameHeight();
  const float spacing = ImGui::GetStyle().ItemInnerSpacing.x;
  const float names_left = edit_right - 250.0f - 6.0f - (check + spacing + ImGui::CalcTextSize("Names only").x);
  l.names_only_x = names_left + check * 0.5f;
  l.exact_x = names_left - 6.0f - (check + spacing + ImGui::CalcTextSize("Exact").x) + check * 0.5f;
  l.filter_y = header->Pos.y - 4.0f - RESULTS_HEADER_ROW_HEIGHT * 0.5f;
  l.first_row_y = body->Pos.y + RESULT_ROW_HEIGHT * 0.5f;
  l.row_x = body->Pos.x + 40.0f;
  return l;
}

// One measured input: the frame thread answers `answered` (the input has reached the app) and
// `shown` (its result is drawn) about the app as the last frame left it.
struct Step {
  std::string label;
  std::function<void()> send;
  std::function<bool(const SearchApp&)> answered;
  std::function<bool(const SearchApp&)> shown;
};

struct Figures {
  std::vector<std::pair<std::string, std::pair<double, double>>> steps;  // answered ms, shown ms
};

// The state the driver thread and the frame thread share.
struct Shared {
  std::mutex mutex;
  std::condition_variable changed;
  const Step* step = nullptr;
  Clock::time_point sent;
  std::optional<double> answered_ms;
  std::optional<double> shown_ms;
  double longest_pause_ms = 0;  // between two frames drawn from the input until it was shown
  std::function<void(SearchApp&, FrameContext&)> on_ui;  // run once by the next frame
  bool ui_done = false;
};

// Settled: no filter or sort work still on its way to the view.
bool settled(const SearchApp& app) { return !view_work_pending(app.view); }

// A search's rows made up, at the pace of a fast search (MAX_BATCH_ROWS a batch, `rows_per_second`),
// on a thread of its own: two locations of half the rows each, 500 files a folder, names in a
// scrambled order, seven extensions, every seventh file with bytes. Ends with its completion, or
// when the window lets go of the channel.
class MadeUpSearch {
 public:
  MadeUpSearch(std::size_t rows, double rows_per_second, Sender<SearchEvent> sender, std::function<void()> wake)
      : thread_([=, sender = std::move(sender)]() mutable {
          static const char* const EXTENSIONS[] = {".txt", ".log", ".cpp", ".h", ".png", ".md", ".json"};
          const auto start = Clock::now();
          SearchProgress progress;
          for (std::size_t i = 0; i < rows;) {
            SearchBatch batch;
            for (; i < rows && batch.rows.size() < MAX_BATCH_ROWS; ++i) {
              const std::size_t in_half = i < rows / 2 ? i : i - rows / 2;
              const std::uint64_t scrambled = (in_half * 2654435761ull) % 10'000'019ull;
              const std::string folder = std::string(i < rows / 2 ? "/made-up/million" : "/made-up/million-b") +
                                         "/folder_" + std::to_string(in_half / 500) + "/";
              ResultRow row = ResultRow::from_walk(folder + "file_" + std::to_string(scrambled) + EXTENSIONS[(i / 3) % 7],
                                                   folder.size(), false, KnownUtf8{true, true});
              row.size = i % 7 == 0 ? 10 : 0;
              row.modified = FILETIME_UNIX_EPOCH + static_cast<FileTime>(i % 1000) * 864'000'000'000;
              batch.rows.push_back(std::move(row));
            }
            progress.counters.scanned = progress.counters.matches = i;
            batch.progress = progress;
            const auto due = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / rows_per_second));
            std::this_thread::sleep_until(due);
            if (!sender.send(std::move(batch))) return;
            wake();
          }
          if (sender.send(SearchCompleted{progress, std::nullopt})) wake();
        }) {}
  ~MadeUpSearch() { thread_.join(); }

 private:
  std::thread thread_;
};

int run(const std::vector<std::size_t>& sizes, std::optional<std::size_t> arriving) {
  const std::string scratch_template = fs::temp_directory_path() / "quarvex-scale-bench-XXXXXX";
  std::string scratch = scratch_template;
  if (::mkdtemp(scratch.data()) == nullptr) return 1;
  ::setenv("XDG_CONFIG_HOME", scratch.c_str(), 1);
  std::vector<std::string> trees;
  if (!arriving) {
    for (std::size_t rows : sizes) trees.push_back(tree_for(rows));
  }
  const std::string small = small_tree(scratch);

  Shared shared;
  std::function<void()> wake = [] {};
  std::optional<SearchApp> app;
  std::optional<Layout> layout;
  std::vector<double> intake_frames;   // from one whole frame's start to the next one's
  std::vector<double> intake_updates;  // a whole frame's own work (update_frame)
  bool in_intake = false;
  std::optional<Clock::time_point> last_frame;

  // Run by the frame thread at the start of every frame, on the state the last frame left.
  auto observe = [&](FrameContext& frame) {
    const auto now = Clock::now();
    if (in_intake && last_frame) intake_frames.push_back(std::chrono::duration<double, std::milli>(now - *last_frame).count());
    const std::optional<Clock::time_point> previous_frame = last_frame;
    last_frame = now;
    std::lock_guard lock(shared.mutex);
    if (shared.step != nullptr) {
      if (!shared.shown_ms) {
        // Gaps count from the input on: the frame before it only starts the first one.
        const Clock::time_point from = previous_frame && *previous_frame > shared.sent ? *previous_frame : shared.sent;
        shared.longest_pause_ms =
            std::max(shared.longest_pause_ms, std::chrono::duration<double, std::milli>(now - from).count());
      }
      if (!shared.answered_ms && shared.step->answered(*app)) shared.answered_ms = ms_since(shared.sent);
      if (shared.answered_ms && !shared.shown_ms && shared.step->shown(*app)) shared.shown_ms = ms_since(shared.sent);
      if (shared.shown_ms) shared.changed.notify_all();
    }
    if (shared.on_ui) {
      shared.on_ui(*app, frame);
      shared.on_ui = nullptr;
      shared.ui_done = true;
      shared.changed.notify_all();
    }
  };

  auto on_ui = [&](std::function<void(SearchApp&, FrameContext&)> body) {
    std::unique_lock lock(shared.mutex);
    shared.ui_done = false;
    shared.on_ui = std::move(body);
    lock.unlock();
    wake();
    lock.lock();
    shared.changed.wait_for(lock, STEP_GUARD, [&] { return shared.ui_done; });
  };

  auto measure = [&](const Step& step) -> std::pair<double, double> {
    {
      std::lock_guard lock(shared.mutex);
      shared.step = nullptr;
      shared.answered_ms.reset();
      shared.shown_ms.reset();
      shared.longest_pause_ms = 0;
    }
    step.send();
    {
      std::lock_guard lock(shared.mutex);
      // Sent once xdotool has handed the last event to the X server.
      shared.sent = Clock::now();
      shared.step = &step;
    }
    std::unique_lock lock(shared.mutex);
    shared.changed.wait_for(lock, STEP_GUARD, [&] { return shared.shown_ms.has_value(); });
    const std::pair<double, double> out{shared.answered_ms.value_or(-1), shared.shown_ms.value_or(-1)};
    shared.step = nullptr;
    return out;
  };

  std::atomic<bool> driver_failed{false};
  std::thread driver([&] {
    const std::string wid = window_id();
    if (wid.empty()) {
      driver_failed = true;
      return;
    }
    auto click = [&](float x, float y) {
      return [=] {
        xdotool({"mousemove", "--window", wid, std::to_string(static_cast<int>(x)), std::to_string(static_cast<int>(y))});
        xdotool({"mousedown", "1"});
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        xdotool({"mouseup", "1"});
      };
    };
    auto key = [&](const std::string& keysym) { return [=] { xdotool({"key", "--window", wid, keysym}); }; };
    double fresh_rss = 0;
    on_ui([&](SearchApp&, FrameContext&) { fresh_rss = rss_mb(); });
    std::printf("RSS of the fresh window: %.0f MB\n", fresh_rss);

    // Inputs while `rows` made-up rows arrive: each once the rows present reach a mark.
    auto inputs_while_arriving = [&](std::size_t rows, const std::string& label) {
      double before_rss = 0;
      std::optional<MadeUpSearch> search;
      on_ui([&](SearchApp& a, FrameContext& frame) {
        // As a new search starts: the last rows let go of, the filter emptied, the sort kept.
        a.view.job.reset();
        a.view.filter_text.clear();
        a.results = std::make_shared<ResultRows>();
        a.view.keys = RowKeyStore();
        a.view.order = ViewOrder();
        a.view.held_orders = nullptr;
        a.view.shown_filter = FilterSettings{"", a.view.filter_names_only, a.view.filter_exact};
        a.view.sort_column = SortColumn::Name;
        a.view.sort_ascending = true;
        a.view.scroll_to_top = true;
        before_rss = rss_mb();
        a.cancel_flag = make_cancel_flag();
        auto [sender, receiver] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
        a.search_task.emplace(std::move(receiver), a.cancel_flag);
        search.emplace(rows, 500'000.0, std::move(sender), frame.repaint_handle());
        in_intake = true;
      });
      auto wait_for_rows = [&](std::size_t mark) {
        for (bool reached = false; !reached;) {
          on_ui([&](SearchApp& a, FrameContext&) {
            reached = a.results->size() >= mark || !search_running(a);
            if (!layout) layout = read_layout(a);
          });
          if (!reached) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
      };
      auto rows_now = [&] {
        std::size_t n = 0;
        on_ui([&](SearchApp& a, FrameContext&) { n = a.results->size(); });
        return n;
      };
      struct Answer {
        std::string label;
        std::size_t rows_at_input;
        double shown_ms;
        double longest_pause_ms;
        bool searching_when_shown;
      };
      std::vector<Answer> answers;
      auto answer = [&](const Step& step) {
        const std::size_t at = rows_now();
        const auto [answered, shown] = measure(step);
        bool searching = false;
        on_ui([&](SearchApp& a, FrameContext&) { searching = search_running(a); });
        std::lock_guard lock(shared.mutex);
        answers.push_back({step.label, at, shown, shared.longest_pause_ms, searching});
        (void)answered;
      };
      wait_for_rows(rows / 4);
      if (!layout) return;
      const Layout l = *layout;
      answer({"click on TYPE", click(l.caption_x[1], l.caption_y), [](const SearchApp& a) {
                return a.view.sort_column == SortColumn::Type;
              },
              [](const SearchApp& a) {
                return a.view.sort_column == SortColumn::Type && a.view.order.ordered_by(true, SortColumn::Type) &&
                       settled(a);
              }});
      // Into the filter edit (not measured), then one letter and Backspace.
      xdotool({"mousemove", "--window", wid, std::to_string(static_cast<int>(l.filter_edit_x)),
               std::to_string(static_cast<int>(l.filter_y)), "click", "1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      auto filter_shown = [](std::string text) {
        return [text](const SearchApp& a) {
          return a.view.filter_text == text && a.view.shown_filter == current_filter(a.view) && settled(a);
        };
      };
      answer({"a filter letter '7'", key("7"), [](const SearchApp& a) { return a.view.filter_text == "7"; },
              filter_shown("7")});
      answer({"Backspace clearing it", key("BackSpace"), [](const SearchApp& a) { return a.view.filter_text.empty(); },
              filter_shown("")});
      wait_for_rows(rows);
      std::vector<double> frames;
      std::vector<double> updates;
      for (bool running = true; running;) {
        on_ui([&](SearchApp& a, FrameContext&) { running = search_running(a); });
        if (running) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      double after_rss = 0;
      std::size_t taken = 0;
      on_ui([&](SearchApp& a, FrameContext&) {
        in_intake = false;
        after_rss = rss_mb();
        taken = a.results->size();
        frames = intake_frames;
        updates = intake_updates;
        intake_frames.clear();
        intake_updates.clear();
      });
      search.reset();
      std::sort(frames.begin(), frames.end());
      std::sort(updates.begin(), updates.end());
      std::printf("\n== inputs while %zu made-up rows arrive, %s\n", rows, label.c_str());
      std::printf("%-24s %14s %16s %22s\n", "input", "rows present", "shown after ms", "longest pause ms");
      for (const Answer& a : answers) {
        std::printf("%-24s %14zu %16.1f %22.1f%s\n", a.label.c_str(), a.rows_at_input, a.shown_ms, a.longest_pause_ms,
                    a.searching_when_shown ? "" : "  (shown after the search)");
      }
      std::printf("all frames while rows arrived: %zu, between them p50 %.1f p99 %.1f max %.1f ms\n", frames.size(),
                  frames.empty() ? 0.0 : frames[frames.size() / 2],
                  frames.empty() ? 0.0 : frames[std::min(frames.size() - 1, frames.size() * 99 / 100)],
                  frames.empty() ? 0.0 : frames.back());
      std::printf("  a whole frame's own work (update_frame): p50 %.1f p99 %.1f max %.1f ms; the rest of a pause is the "
                  "frame loop (catch-up frames taking rows) and waiting for a CPU\n",
                  updates.empty() ? 0.0 : updates[updates.size() / 2],
                  updates.empty() ? 0.0 : updates[std::min(updates.size() - 1, updates.size() * 99 / 100)],
                  updates.empty() ? 0.0 : updates.back());
      std::printf("RSS %.0f MB before the rows, %.0f MB with %zu rows: %.0f bytes a row (sizeof ResultRow %zu)\n",
                  before_rss, after_rss, taken, (after_rss - before_rss) * 1048576.0 / std::max<std::size_t>(taken, 1),
                  sizeof(ResultRow));
      std::fflush(stdout);
    };
    if (arriving) {
      inputs_while_arriving(*arriving, "idle");
      {
        const Crowd crowd;
        inputs_while_arriving(*arriving, "crowded (the window on CPUs " + crowd.cpus() + " beside 4 busy loops)");
      }
      on_ui([](SearchApp&, FrameContext& frame) { frame.close_main_window(); });
      return;
    }

    // One search of `tree` with clicks on a row while its rows arrive (two rows in turn, so that
    // no two clicks make a double click), and the figures of that phase.
    auto search_with_clicks = [&](const std::string& tree, const std::string& label) {
      Clock::time_point search_start;
      on_ui([&](SearchApp& a, FrameContext& frame) {
        a.form.locations_text = tree;
        a.form.name_pattern.clear();
        search_start = Clock::now();
        in_intake = true;
        start_search(a, frame);
      });
      std::vector<double> clicks;
      for (int n = 0;; ++n) {
        bool running = true;
        std::size_t shown_rows = 0;
        on_ui([&](SearchApp& a, FrameContext&) {
          running = search_running(a);
          shown_rows = a.view.order.size();
          a.view.selection.reset();
          if (!layout) layout = read_layout(a);
        });
        if (!running || !layout) break;
        // The new search first lets go of the last one's rows: a click lands on a row only once
        // the table has some.
        if (shown_rows < 3) {
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
          continue;
        }
        const float y = layout->first_row_y + (n % 2 == 0 ? 0.0f : 2 * RESULT_ROW_HEIGHT);
        const Step step{"click a row while rows arrive", click(layout->row_x, y),
                        [](const SearchApp& a) { return a.view.selection.has_value(); },
                        [](const SearchApp& a) { return a.view.selection.has_value(); }};
        const auto [answered, shown] = measure(step);
        if (shown >= 0) clicks.push_back(shown);
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
      }
      on_ui([&](SearchApp& a, FrameContext&) {
        in_intake = false;
        layout = read_layout(a);
        std::printf("\n== %s, %s: %zu rows, in the window after %.2f s\n", tree.c_str(), label.c_str(),
                    a.results->size(), std::chrono::duration<double>(Clock::now() - search_start).count());
        std::printf("RSS after the search: %.0f MB\n", rss_mb());
      });
      std::vector<double> frames = intake_frames;
      std::vector<double> updates = intake_updates;
      intake_frames.clear();
      intake_updates.clear();
      std::sort(frames.begin(), frames.end());
      std::sort(updates.begin(), updates.end());
      std::sort(clicks.begin(), clicks.end());
      auto at = [](const std::vector<double>& v, double p) {
        return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))];
      };
      std::printf("while rows arrive: %zu clicks on a row shown selected in p50 %.1f / p90 %.1f / max %.1f ms\n",
                  clicks.size(), at(clicks, 0.5), at(clicks, 0.9), clicks.empty() ? 0.0 : clicks.back());
      std::printf("  %zu whole frames: between them p50 %.1f p99 %.1f max %.1f ms (rows taken between frames "
                  "are not drawn); a frame's own work p50 %.1f p99 %.1f max %.1f ms\n",
                  frames.size(), at(frames, 0.5), at(frames, 0.99), frames.empty() ? 0.0 : frames.back(),
                  at(updates, 0.5), at(updates, 0.99), updates.empty() ? 0.0 : updates.back());
      std::fflush(stdout);
    };

    for (const std::string& tree : trees) {
      Figures figures;
      search_with_clicks(tree, "idle");
      {
        const Crowd crowd;
        search_with_clicks(tree, "crowded (the window on CPUs " + crowd.cpus() + " beside 4 busy loops)");
      }

      // Filter keystrokes into the edit, then the two options and "Clear filter".
      const Layout l = *layout;
      xdotool({"mousemove", "--window", wid, std::to_string(static_cast<int>(l.filter_edit_x)),
               std::to_string(static_cast<int>(l.filter_y)), "click", "1"});
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      std::vector<Step> steps;
      std::string typed;
      auto typed_is = [](std::string text) {
        return [text](const SearchApp& a) { return a.view.filter_text == text; };
      };
      auto typed_settled = [](std::string text) {
        return [text](const SearchApp& a) { return a.view.filter_text == text && settled(a); };
      };
      for (const char c : std::string("file_12")) {
        typed += c;
        const std::string keysym = c == '_' ? "underscore" : std::string(1, c);
        steps.push_back({"type '" + typed + "'", key(keysym), typed_is(typed), typed_settled(typed)});
      }
      for (int i = 0; i < 3; ++i) {
        typed.pop_back();
        steps.push_back({"backspace to '" + typed + "'", key("BackSpace"), typed_is(typed), typed_settled(typed)});
      }
      auto names_only_is = [](bool on) { return [on](const SearchApp& a) { return a.view.filter_names_only == on; }; };
      auto names_only_settled = [](bool on) {
        return [on](const SearchApp& a) { return a.view.filter_names_only == on && settled(a); };
      };
      auto exact_is = [](bool on) { return [on](const SearchApp& a) { return a.view.filter_exact == on; }; };
      auto exact_settled = [](bool on) {
        return [on](const SearchApp& a) { return a.view.filter_exact == on && settled(a); };
      };
      steps.push_back({"\"Names only\" off", click(l.names_only_x, l.filter_y), names_only_is(false), names_only_settled(false)});
      steps.push_back({"\"Names only\" on", click(l.names_only_x, l.filter_y), names_only_is(true), names_only_settled(true)});
      steps.push_back({"\"Exact\" on", click(l.exact_x, l.filter_y), exact_is(true), exact_settled(true)});
      steps.push_back({"\"Exact\" off", click(l.exact_x, l.filter_y), exact_is(false), exact_settled(false)});
      for (const Step& step : steps) figures.steps.push_back({step.label, measure(step)});
      // Back to the whole view for the sorts.
      on_ui([&](SearchApp& a, FrameContext& frame) {
        a.view.filter_text.clear();
        rebuild_result_view(a.view, a.results, frame);
      });
      for (bool done = false; !done;) on_ui([&](SearchApp& a, FrameContext&) { done = settled(a); });
      // Each caption once (ascending), then NAME again (descending).
      const std::size_t order[] = {1, 2, 3, 4, 0, 0};
      bool ascending = true;
      for (const std::size_t column : order) {
        const SortColumn sort = RESULT_COLUMNS[column].sort;
        const bool want_ascending = column == 0 && !ascending ? false : true;
        ascending = want_ascending;
        const Step step{std::string("sort by ") + std::string(RESULT_COLUMNS[column].label) +
                            (want_ascending ? " ascending" : " descending"),
                        click(l.caption_x[column], l.caption_y),
                        [sort, want_ascending](const SearchApp& a) {
                          return a.view.sort_column == sort && a.view.sort_ascending == want_ascending;
                        },
                        [sort, want_ascending](const SearchApp& a) {
                          return a.view.sort_column == sort && a.view.sort_ascending == want_ascending && settled(a);
                        }};
        figures.steps.push_back({step.label, measure(step)});
        if (column == 0) ascending = false;
      }
      std::printf("%-34s %12s %12s\n", "input", "answered ms", "shown ms");
      for (const auto& [label, ms] : figures.steps) std::printf("%-34s %12.1f %12.1f\n", label.c_str(), ms.first, ms.second);

      // A small search next: how much of the big one's memory the window gives back.
      on_ui([&](SearchApp& a, FrameContext& frame) {
        a.form.locations_text = small;
        start_search(a, frame);
      });
      while (true) {
        bool running = true;
        on_ui([&](SearchApp& a, FrameContext&) { running = search_running(a); });
        if (!running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      // The previous rows are let go by the new search's thread: give it time.
      std::this_thread::sleep_for(std::chrono::seconds(3));
      on_ui([&](SearchApp& a, FrameContext&) {
        std::printf("RSS after a following %zu-row search: %.0f MB (fresh window %.0f MB, %.2fx)\n", a.results->size(),
                    rss_mb(), fresh_rss, rss_mb() / fresh_rss);
      });
      std::fflush(stdout);
    }
    on_ui([](SearchApp&, FrameContext& frame) { frame.close_main_window(); });
  });

  FrameConfig config;
  config.title = TITLE;
  config.keep_widget_memory = false;
  FrameCallbacks callbacks = search_app_callbacks(app, [&](FrameContext& frame) {
    wake = frame.repaint_handle();
    return start_search_app(frame, small, true);
  });
  callbacks.on_frame = [&, whole_frame = callbacks.on_frame](FrameContext& frame) {
    observe(frame);
    const auto start = Clock::now();
    whole_frame(frame);
    if (in_intake) intake_updates.push_back(ms_since(start));
  };
  const Status status = run_frame(config, callbacks);
  driver.join();
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  if (!status || driver_failed) {
    std::fprintf(stderr, "gui_scale_bench: %s (run it under xvfb-run, with xdotool)\n",
                 status ? "no window found" : status.error().c_str());
    return 1;
  }
  return 0;
}

}  // namespace
}  // namespace quarvex

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes;
  const bool arriving = argc > 1 && std::string(argv[1]) == "--arriving";
  for (int i = arriving ? 2 : 1; i < argc; ++i) sizes.push_back(std::stoull(argv[i]));
  if (arriving) return quarvex::run({}, sizes.empty() ? 2'000'000 : sizes.front());
  if (sizes.empty()) sizes = {1'000'000, 3'000'000};
  return quarvex::run(sizes, std::nullopt);
}
