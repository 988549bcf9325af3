// Frame times of the real window (GLFW, OpenGL, our frame) while real searches deliver their
// rows and then while the results table scrolls through all of them: row by row, a page at a
// time and in jumps. The same search runs five times in the window, each followed by the console
// program streaming it (quarvex-cli next to this program, output to /dev/null): the time the
// window takes to take in all rows beside the console program's, pair by pair, and their median.
// The frame times are those of whole frames; the passes between them that only took rows are
// counted apart. Needs an X display (run it under xvfb-run). Prints figures; asserts nothing.
//
//   gui_scroll_bench [ROWS] [FOLDER]   ROWS files are made in a temporary folder (200000), unless
//                                      FOLDER is given: then that folder is searched instead.
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/results/table.h"

namespace quarvex {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// Searches of the same folder in one window, each followed by the console program's.
constexpr std::size_t SEARCH_ROUNDS = 5;

// ROWS empty files in folders of 500, names in a scrambled order.
void make_tree(const std::string& root, std::size_t rows) {
  for (std::size_t i = 0; i < rows; ++i) {
    const std::string folder = root + "/folder_" + std::to_string(i / 500);
    if (i % 500 == 0) fs::create_directories(folder);
    const std::uint64_t scrambled = (i * 2654435761ull) % 1'000'003ull;
    const std::string name = folder + "/file_" + std::to_string(scrambled) + (i % 3 == 0 ? ".txt" : ".log");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      if (i % 7 == 0) (void)!::write(fd, "some bytes", 10);
      ::close(fd);
    }
  }
}

struct Phase {
  const char* label;
  std::vector<double> frame_ms;   // from one frame's start to the next one's
  std::vector<double> update_ms;  // update_frame alone
};

void print(const Phase& phase) {
  if (phase.frame_ms.empty()) return;
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double p) { return v[std::min(v.size() - 1, static_cast<std::size_t>(p * v.size()))]; };
    double sum = 0;
    for (double x : v) sum += x;
    char text[160];
    std::snprintf(text, sizeof text, "mean %6.2f  p50 %6.2f  p99 %6.2f  max %6.2f", sum / v.size(), at(0.5), at(0.99),
                  v.back());
    return std::string(text);
  };
  std::printf("%-22s frames %5zu  frame ms: %s\n%-22s              update_frame ms: %s\n", phase.label,
              phase.frame_ms.size(), stats(phase.frame_ms).c_str(), "", stats(phase.update_ms).c_str());
}

// Seconds the console program takes to stream the search of `folder` into /dev/null; negative
// when it could not be run. Spawned, not forked: a fork would mark every page of this process
// copy-on-write, and the window's next writes to its rows would each take a fault.
double console_seconds(const std::string& folder) {
  const std::string cli = fs::read_symlink("/proc/self/exe").parent_path() / "quarvex-cli";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const char* argv[] = {cli.c_str(), "--path", folder.c_str(), "--silent", nullptr};
  const auto begin = Clock::now();
  pid_t child = -1;
  const int error = ::posix_spawn(&child, cli.c_str(), &actions, nullptr, const_cast<char**>(argv), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // 0 matches, 1 none, 3 incomplete (folders it may not read, as in a search of /).
  if (error != 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 2 ||
      WEXITSTATUS(status) > 3) {
    return -1;
  }
  return std::chrono::duration<double>(Clock::now() - begin).count();
}

ImGuiWindow* results_window() {
  for (ImGuiWindow* window : GImGui->Windows) {
    if (std::string_view(window->Name).find("/quarvex-results_") != std::string_view::npos) return window;
  }
  return nullptr;
}

int run(std::size_t rows, std::string folder) {
  const std::string scratch = fs::temp_directory_path() / "quarvex-scroll-bench-XXXXXX";
  std::string made = scratch;
  if (::mkdtemp(made.data()) == nullptr) return 1;
  // History and state go into the scratch folder, never the user's.
  ::setenv("XDG_CONFIG_HOME", made.c_str(), 1);
  if (folder.empty()) {
    folder = made + "/tree";
    const auto t0 = Clock::now();
    make_tree(folder, rows);
    std::printf("made %zu files in %.1f s\n", rows, std::chrono::duration<double>(Clock::now() - t0).count());
  }

  Phase intake{"search delivering rows", {}, {}};
  Phase line_scroll{"scroll 3 rows a frame", {}, {}};
  Phase page_scroll{"scroll a page a frame", {}, {}};
  Phase jumps{"jump anywhere", {}, {}};
  std::optional<SearchApp> app;
  std::optional<Clock::time_point> last_start;
  Phase* current = &intake;
  std::size_t step = 0;
  std::size_t shown = 0;
  Clock::time_point search_start;
  // Each search in turn, and the console program's streaming of it run right after, so that the
  // ratio of the two is taken pair by pair on a noisy machine.
  struct Round {
    double window;  // until the window has taken the last row
    double worker;  // the search's own time, as the worker reports it
    double console;
  };
  std::vector<Round> rounds;

  FrameConfig config;
  config.app_name = "Quarvex";
  config.title = "Quarvex scroll bench";
  config.keep_widget_memory = false;
  FrameCallbacks callbacks =
      search_app_callbacks(app, [&](FrameContext& frame) { return start_search_app(frame, folder, true); });
  // The search starts once the window has shown its first frames (as a person starts one in a
  // window already open): the window's own start-up, its fonts and pictures made and first
  // drawn, is no part of taking rows.
  std::size_t frames_before_search = 3;
  callbacks.on_frame = [&, whole_frame = callbacks.on_frame](FrameContext& frame) {
    if (frames_before_search > 0) {
      if (--frames_before_search == 0) {
        search_start = Clock::now();
        start_search(*app, frame);
      }
      whole_frame(frame);
      frame.request_repaint();
      return;
    }
    const auto start = Clock::now();
    if (last_start && current != nullptr) {
      current->frame_ms.push_back(std::chrono::duration<double, std::milli>(start - *last_start).count());
    }
    last_start = start;
    whole_frame(frame);
    if (current != nullptr) {
      current->update_ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    frame.request_repaint();

    ImGuiWindow* body = results_window();
    if (current == &intake) {
      if (!search_running(*app)) {
        const double window = std::chrono::duration<double>(Clock::now() - search_start).count();
        const double worker = app->progress.elapsed.as_seconds();
        shown = app->view.order.size();
        rounds.push_back(Round{window, worker, console_seconds(folder)});
        last_start.reset();
        if (rounds.size() < SEARCH_ROUNDS) {
          search_start = Clock::now();
          start_search(*app, frame);
        } else {
          current = &line_scroll;
        }
      }
      return;
    }
    if (body == nullptr || current == nullptr) return;
    const float pitch = RESULT_ROW_HEIGHT + ImGui::GetStyle().ItemSpacing.y;
    ++step;
    if (current == &line_scroll) {
      ImGui::SetScrollY(body, body->Scroll.y + 3 * pitch);
      if (step == 1000) current = &page_scroll, step = 0;
    } else if (current == &page_scroll) {
      float next = body->Scroll.y + body->InnerRect.GetHeight();
      if (next >= body->ScrollMax.y) next = 0;
      ImGui::SetScrollY(body, next);
      if (step == 1000) current = &jumps, step = 0;
    } else {
      const std::uint64_t r = (step * 2654435761ull) % 1000;
      ImGui::SetScrollY(body, body->ScrollMax.y * static_cast<float>(r) / 1000.0f);
      if (step == 500) {
        current = nullptr;
        frame.close_main_window();
      }
    }
  };
  std::size_t catch_ups = 0;
  callbacks.on_catch_up = [&, catch_up = callbacks.on_catch_up](FrameContext& frame) {
    ++catch_ups;
    catch_up(frame);
  };

  const Status status = run_frame(config, callbacks);
  std::error_code ignored;
  fs::remove_all(made, ignored);
  if (!status) {
    std::fprintf(stderr, "gui_scroll_bench: %s (run it under xvfb-run)\n", status.error().c_str());
    return 1;
  }
  std::printf("rows shown %zu, window 1120 x 760, %zu intake passes between frames in %zu searches\n", shown,
              catch_ups, rounds.size());
  std::vector<double> ratios;
  for (std::size_t i = 0; i < rounds.size(); ++i) {
    const Round& r = rounds[i];
    const double ratio = r.console > 0 ? r.window / r.console : 0.0;
    ratios.push_back(ratio);
    std::printf("search %zu in the window until its last row: %.2f s (the search itself %.2f s); console program "
                "streaming it: %.2f s (%.2fx)\n",
                i + 1, r.window, r.worker, r.console, ratio);
  }
  if (!ratios.empty()) {
    const double first = ratios.front();
    std::sort(ratios.begin(), ratios.end());
    std::printf("window / console program, median of %zu: %.2fx (first search of the window %.2fx)\n", ratios.size(),
                ratios[ratios.size() / 2], first);
  }
  for (const Phase* phase : {&intake, &line_scroll, &page_scroll, &jumps}) print(*phase);
  return 0;
}

}  // namespace
}  // namespace quarvex

int main(int argc, char** argv) {
  const std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 200'000;
  return quarvex::run(rows, argc > 2 ? argv[2] : "");
}
