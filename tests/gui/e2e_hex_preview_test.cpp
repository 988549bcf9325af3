// The HEX view in a real native preview window on a private X server: a 10 GB sparse file opens
// at once, Ctrl+End and the go-to field reach its last byte, and a find typed into the find field
// reports the pattern placed near the end. With QUARVEX_SCREENSHOT_DIR set, the window is saved
// there in the dark look, the light look and at the preview's minimum size.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <imgui.h>

#include "gui/app_frame.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/hex_view.h"
#include "gui/windows/child_window.h"
#include "support/bytes_read.h"
#include "support/polling.h"
#include "support/temp_folder.h"
#include "support/test_servers.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::uint64_t FILE_SIZE = 10ull * 1000 * 1000 * 1000;
constexpr std::uint64_t PATTERN_AT = FILE_SIZE - 1000;
constexpr const char* TITLE = "Quarvex - File Preview";

using quarvex::test_support::wait_until;
using XServer = quarvex::test_support::PrivateXServer;

// Runs a tool to its end with its output dropped; its exit status, or -1.
int run_tool(const std::vector<std::string>& args) { return quarvex::test_support::run_program(args, "/dev/null", 20s); }

[[maybe_unused]] auto* const g_server = ::testing::AddGlobalTestEnvironment(new XServer);

// What the UI thread shows the script, copied once per frame under the lock.
struct Seen {
  bool has_block = false;
  std::uint64_t block_offset = 0;
  std::uint64_t top_row = 0, max_top_row = 0, visible_rows = 0;
  std::optional<std::uint64_t> selected;
  std::vector<std::uint64_t> matches;
  bool finding = false;
  std::string message;
};

struct Probe {
  std::mutex mutex;
  Seen seen;
  std::function<void()> wake;
  std::atomic<bool> light{false};
  std::atomic<bool> finished{false};
  std::atomic<bool> closed{false};
  std::atomic<unsigned long> child_id{0};
  std::atomic<std::uint64_t> read_before_open{0};  // the process's read count as the view opens

  Seen snapshot() {
    std::lock_guard lock(mutex);
    return seen;
  }
};

void key(const std::string& name) {
  run_tool({"xdotool", "keydown", name});
  std::this_thread::sleep_for(200ms);
  run_tool({"xdotool", "keyup", name});
  std::this_thread::sleep_for(200ms);
}

void type_text(const std::string& text) {
  for (char c : text) key(std::string(1, c));
}

void screenshot(const std::string& name) {
  const char* dir = std::getenv("QUARVEX_SCREENSHOT_DIR");
  if (dir == nullptr || *dir == '\0') return;
  std::this_thread::sleep_for(500ms);
  run_tool({"import", "-window", "root", (fs::path(dir) / name).string()});
}

void script(Probe& probe) {
  struct Finish {
    Probe& probe;
    ~Finish() {
      probe.finished = true;
      if (probe.wake) probe.wake();
    }
  } finish{probe};

  // Opens at once: the first block of a 10 GB file arrives with a few blocks read, not the file.
  ASSERT_TRUE(wait_until([&] { return probe.snapshot().has_block && probe.child_id != 0; }, 60s));
  const std::uint64_t read_to_show = *quarvex::test_support::bytes_read_by_process() - probe.read_before_open;
  EXPECT_LT(read_to_show, 64u << 20) << "bytes read before the first block showed";
  const std::string child = std::to_string(probe.child_id.load());
  run_tool({"xdotool", "windowfocus", "--sync", child});
  std::this_thread::sleep_for(300ms);
  screenshot("hex-dark-top.png");

  // Arrow keys and Space do nothing here: no focus ring moves over the buttons for Space to press.
  for (const char* name : {"Down", "Down", "space", "Right", "space"}) key(name);
  probe.wake();
  std::this_thread::sleep_for(300ms);
  EXPECT_FALSE(probe.closed) << "a key pressed the close button";
  EXPECT_EQ(probe.snapshot().top_row, 0u);

  // Ctrl+End: the last rows, read from the last block.
  run_tool({"xdotool", "keydown", "ctrl"});
  key("End");
  run_tool({"xdotool", "keyup", "ctrl"});
  ASSERT_TRUE(wait_until([&] {
    const Seen s = probe.snapshot();
    return s.top_row == s.max_top_row && s.max_top_row > 0 && s.has_block && s.block_offset > FILE_SIZE - 140000;
  }, 10s));
  EXPECT_EQ(probe.snapshot().max_top_row, FILE_SIZE / 16 - probe.snapshot().visible_rows);

  // The go-to field is the second text field: Tab twice, the last byte's offset, Enter.
  run_tool({"xdotool", "keydown", "ctrl"});
  key("Home");
  run_tool({"xdotool", "keyup", "ctrl"});
  key("Tab");
  key("Tab");
  type_text("2540BE3FF");  // 9,999,999,999
  key("Return");
  EXPECT_TRUE(wait_until([&] { return probe.snapshot().selected == std::optional<std::uint64_t>(FILE_SIZE - 16); }, 10s))
      << probe.snapshot().message;
  screenshot("hex-dark-last-byte.png");

  // The find field is the first: a pattern typed in lower case, found near the end.
  key("Escape");
  key("Tab");
  type_text("cafebabe");
  key("Return");
  if (wait_until([&] { return probe.snapshot().finding; }, 5s)) screenshot("hex-dark-finding.png");
  EXPECT_TRUE(wait_until([&] { return probe.snapshot().matches == std::vector<std::uint64_t>{PATTERN_AT}; }, 120s))
      << probe.snapshot().message;
  const Seen found = probe.snapshot();
  EXPECT_FALSE(found.finding);
  EXPECT_EQ(found.message, "");
  EXPECT_LE(found.top_row * 16, PATTERN_AT);
  EXPECT_GT(found.top_row * 16 + found.visible_rows * 16, PATTERN_AT);
  screenshot("hex-dark-match.png");

  probe.light = true;
  probe.wake();
  std::this_thread::sleep_for(500ms);
  screenshot("hex-light-match.png");

  run_tool({"xdotool", "windowsize", child, "680", "420"});
  std::this_thread::sleep_for(500ms);
  probe.wake();
  screenshot("hex-light-minimum.png");
  probe.light = false;
  probe.wake();
  std::this_thread::sleep_for(300ms);
  screenshot("hex-dark-minimum.png");
}

TEST(HexPreviewWindow, TenGigabyteSparseFileOpensGoesToItsLastByteAndFindsAPatternNearItsEnd) {
  ASSERT_FALSE(XServer::display.empty()) << "Xvfb did not start";
  ASSERT_TRUE(quarvex::test_support::bytes_read_by_process()) << "no read count in /proc/self/io";
  const quarvex::test_support::TempFolder folder;
  const fs::path dir = folder.path();
  const std::string path = (dir / "sparse.bin").string();
  {
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(FILE_SIZE)), 0);
    const char pattern[] = "\xCA\xFE\xBA\xBE";
    ASSERT_EQ(::pwrite(fd, pattern, 4, static_cast<off_t>(PATTERN_AT)), 4);
    ASSERT_EQ(::pwrite(fd, "Quarvex", 7, 0), 7);
    ::close(fd);
  }
  XServer::use_for_this_process(dir / "cfg");

  Probe probe;
  std::thread runner;
  std::optional<quarvex::HexViewState> hex;
  quarvex::FrameConfig config;
  config.title = "Quarvex HEX Test";
  config.keep_widget_memory = false;
  quarvex::FrameCallbacks callbacks;
  callbacks.on_create = [](quarvex::FrameContext& frame) { frame.set_look(true); };
  callbacks.clear_color = [] {
    const ImVec4 c = quarvex::app_clear_colour();
    return std::array<float, 4>{c.x, c.y, c.z, c.w};
  };
  callbacks.on_frame = [&](quarvex::FrameContext& frame) {
    if (!runner.joinable()) {
      probe.wake = frame.repaint_handle();
      probe.read_before_open = quarvex::test_support::bytes_read_by_process().value_or(0);
      quarvex::open_hex_view_state(hex, path, quarvex::ContentOptions{}, frame.repaint_handle());
      runner = std::thread([&] { script(probe); });
    }
    if (quarvex::dark_look() == probe.light) frame.set_look(!probe.light);
    const quarvex::ChildWindowSpec spec = quarvex::preview_window_spec();
    bool close_requested = false;
    if (frame.begin_child_window(spec, close_requested)) {
      ImGui::TextUnformatted(path.c_str());
      ImGui::Separator();
      if (quarvex::show_hex_view(*hex, frame, [&frame](float size) { return frame.mono_font(size); })) probe.closed = true;
    }
    frame.end_child_window();
    probe.child_id = quarvex::find_child_native_window(TITLE);
    {
      std::lock_guard lock(probe.mutex);
      Seen& s = probe.seen;
      s.has_block = hex->block.has_value();
      s.block_offset = hex->block ? hex->block->offset : 0;
      s.top_row = hex->top_row;
      s.max_top_row = quarvex::hex_max_top_row(*hex);
      s.visible_rows = hex->visible_rows;
      s.selected = hex->selected_offset;
      s.matches = hex->find_result ? hex->find_result->offsets : std::vector<std::uint64_t>{};
      s.finding = hex->find_job.has_value();
      s.message = hex->message;
    }
    if (probe.finished) frame.close_main_window();
  };

  const auto status = quarvex::run_frame(config, callbacks);
  if (runner.joinable()) runner.join();
  EXPECT_TRUE(status.ok()) << (status.ok() ? "" : status.error());
  if (hex) quarvex::drop_hex_view_state(*hex);
}

}  // namespace
