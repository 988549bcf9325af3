// The text preview with a document of 500,000 lines: the load's time, then frame times of the
// preview window while it jumps to its last match, jumps between matches all over the document
// and pages through it. Run headless by default; with a DISPLAY (for example under xvfb-run) the
// same steps also run in the real native window, render and buffer swap included. Prints
// figures against the 16.7 ms budget of a 60 Hz frame; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <imgui.h>

#include "gui/app.h"
#include "gui/app_callbacks.h"
#include "gui/frame/frame.h"
#include "gui/frame/window_theme.h"
#include "gui/preview/preview_window.h"

namespace quarvex {
namespace {

using Clock = std::chrono::steady_clock;
constexpr std::size_t LINES = 500000;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void print_times(const char* label, std::vector<double> ms) {
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const auto pct = [&](double p) { return ms[std::min(ms.size() - 1, static_cast<std::size_t>(p * ms.size()))]; };
  std::printf("%-44s frames %5zu  ms: p50 %7.3f  p99 %7.3f  max %7.3f  (budget 16.7)\n", label, ms.size(), pct(0.5),
              pct(0.99), ms.back());
}

// 500,000 lines; every tenth holds the word twice, and so does the last one.
std::string write_document(const std::filesystem::path& dir) {
  const std::filesystem::path path = dir / "preview_bench.txt";
  std::ofstream out(path, std::ios::binary);
  std::string line;
  for (std::size_t i = 1; i <= LINES; ++i) {
    line = i % 10 == 0 || i == LINES ? "status needle ok, then needle again at " : "ordinary log text for entry ";
    line += std::to_string(i);
    line += '\n';
    out << line;
  }
  return path.string();
}

PreviewDocument load_document(const std::string& path) {
  ContentOptions find = default_content_options();
  find.enabled = true;
  find.pattern = "needle";
  const auto t0 = Clock::now();
  PreviewLoadResult result = build_preview_result(PreviewLoadRequest{path, find, true}, make_cancel_flag());
  const double ms = ms_since(t0);
  auto* loaded = std::get_if<PreviewLoaded>(&result);
  if (loaded == nullptr) {
    std::printf("load failed: %s\n", std::get<PreviewFailed>(result).message.c_str());
    std::exit(1);
  }
  std::printf("load of %zu lines (%.1f MB, %zu matches): %.1f ms\n", loaded->document.lines.size(),
              static_cast<double>(loaded->document.file_size) / 1e6, loaded->document.match_list.size(), ms);
  return std::move(loaded->document);
}

// The longest lines the preview takes, all of them: 500 lines of 65,536 bytes, of the same ASCII
// words or of Hebrew and Latin words mixed, each line its own (laid out a piece at a time).
PreviewDocument long_line_document(bool mixed_scripts) {
  PreviewDocument d;
  const auto line_text = [&](std::uint64_t n) {
    std::string text = mixed_scripts ? std::to_string(n) + ' ' : std::string();
    for (std::size_t i = 0; text.size() < PREVIEW_MAX_LINE_BYTES; ++i) {
      if (mixed_scripts && i % 2 == 1) text += "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ";  // "shalom"
      text += "word" + std::to_string(i % 1000) + ' ';
    }
    text.resize(PREVIEW_MAX_LINE_BYTES);
    while ((static_cast<unsigned char>(text.back()) & 0xC0) == 0x80 || static_cast<unsigned char>(text.back()) >= 0xC0) {
      text.pop_back();  // no character cut at the end
    }
    return text;
  };
  for (std::uint64_t n = 0; n < 500; ++n) {
    const std::string text = line_text(n);
    PreviewLine line{text, {}, n + 1};
    for (std::uint64_t at = 0; at + 4 <= text.size(); at += 256) line.spans.push_back({at, at + 4});
    d.matching_lines.push_back(n);
    for (std::uint64_t k = 0; k < line.spans.size(); ++k) d.match_list.push_back({n, k});
    d.lines.push_back(std::move(line));
  }
  d.max_columns = PREVIEW_MAX_LINE_BYTES;
  d.file_size = 500ull * PREVIEW_MAX_LINE_BYTES;
  return d;
}

PreviewState state_of(const std::string& path, const PreviewDocument& document) {
  PreviewState s;
  s.path = path;
  s.find_applied = default_content_options();
  s.find_applied.enabled = true;
  s.find_applied.pattern = "needle";
  s.find_edit = s.find_applied;
  s.document = document;
  s.current_match = 0;
  s.scroll_to_match = true;
  return s;
}

// One scripted step per frame: what the user asks for before the window is drawn.
struct Script {
  std::size_t frame = 0;
  std::mt19937 random{7};
  static constexpr std::size_t IDLE_FRAMES = 100;
  std::vector<double> idle, last_match, random_jumps, paging, matching_only;
  // Keys are given only in the headless run.
  std::function<void(bool)> page_down_key;

  // Answers false when the script is over. `ms` is the previous step's frame time.
  bool before(PreviewState& s) {
    const std::size_t matches = s.document->match_list.size();
    if (frame < IDLE_FRAMES) return true;  // nothing asked: the floor of a frame
    const std::size_t step = frame - IDLE_FRAMES;
    return scripted(s, step, matches);
  }
  bool scripted(PreviewState& s, std::size_t step, std::size_t matches) {
    if (step == 0) {
      s.current_match = matches - 1;  // jump to the last match
      s.scroll_to_match = true;
    } else if (step <= 200) {
      s.current_match = std::uniform_int_distribution<std::size_t>(0, matches - 1)(random);
      s.scroll_to_match = true;
    } else if (step <= 400) {
      if (page_down_key) page_down_key(step % 2 == 1);
    } else if (step == 401) {
      if (page_down_key) page_down_key(false);
      s.matching_lines_only = true;
      s.current_match = matches - 1;
      s.scroll_to_match = true;
    } else if (step <= 600) {
      s.current_match = std::uniform_int_distribution<std::size_t>(0, matches - 1)(random);
      s.scroll_to_match = true;
    } else {
      return false;
    }
    return true;
  }
  void after(double ms) {
    if (frame < IDLE_FRAMES) {
      if (frame >= IDLE_FRAMES / 2) idle.push_back(ms);  // the first frames still settle
      ++frame;
      return;
    }
    const std::size_t step = frame - IDLE_FRAMES;
    ++frame;
    if (step == 0) last_match.push_back(ms);
    else if (step <= 200) random_jumps.push_back(ms);
    else if (step <= 400) { if (page_down_key) paging.push_back(ms); }
    else matching_only.push_back(ms);
  }
  void print(const char* where) const {
    std::printf("-- %s\n", where);
    print_times("steady frames, nothing asked (the floor)", idle);
    print_times("jump to the last match (first frame)", last_match);
    print_times("jumps to random matches", random_jumps);
    print_times("Page Down through the document", paging);
    print_times("matching lines only, random jumps", matching_only);
  }
};

class NullFrame final : public FrameServices {
 public:
  void request_repaint() override {}
  void request_repaint_after(std::chrono::milliseconds) override {}
  std::function<void()> repaint_handle() const override { return [] {}; }
  void close_main_window() override {}
  bool begin_child_window(const ChildWindowSpec&, bool&) override { return true; }
  void end_child_window() override {}
};

void run_headless(const std::string& path, const PreviewDocument& document, const char* label) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1000, 640);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  io.KeyMap[ImGuiKey_PageDown] = 1;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  apply_theme(true);
  {
    PreviewState s = state_of(path, document);
    NullFrame frame;
    Script script;
    script.page_down_key = [&](bool down) { io.KeysDown[1] = down; };
    while (script.before(s)) {
      const auto t0 = Clock::now();
      ImGui::NewFrame();
      ImGui::SetNextWindowPos(ImVec2(0, 0));
      ImGui::SetNextWindowSize(io.DisplaySize);
      ImGui::Begin("preview", nullptr, ImGuiWindowFlags_NoDecoration);
      bool close = false;
      show_preview_window(s, frame, close);
      ImGui::End();
      ImGui::Render();
      script.after(ms_since(t0));
    }
    std::printf("   (paging ended at offset %.0f of %.0f; last frame drew %d vertices)\n", s.scroll_offset, s.max_scroll,
                ImGui::GetDrawData()->TotalVtxCount);
    script.print(label);
  }
  ImGui::DestroyContext(context);
}

// The real program's frame: main window and the native preview window, drawn, rendered, swapped.
void run_on_display(const std::string& path, const PreviewDocument& document) {
  std::optional<SearchApp> app;
  Script script;
  std::vector<double> whole_frames;
  std::optional<Clock::time_point> last_frame;
  bool stepping = false;
  FrameCallbacks callbacks = search_app_callbacks(app, [&](FrameContext& frame) {
    SearchApp made = start_search_app(frame, "/tmp", true);
    made.preview = state_of(path, document);
    return made;
  });
  callbacks.on_frame = [&, whole_frame = callbacks.on_frame](FrameContext& frame) {
    const auto now = Clock::now();
    // The first frames create and show the native window; the script starts once it stands.
    if (stepping && last_frame) script.after(std::chrono::duration<double, std::milli>(now - *last_frame).count());
    last_frame = now;
    if (!stepping && find_child_native_window("Quarvex - File Preview") != 0) stepping = true;
    if (stepping && !script.before(*app->preview)) {
      frame.close_main_window();
      return;
    }
    const auto t0 = Clock::now();
    whole_frame(frame);
    if (stepping) whole_frames.push_back(ms_since(t0));
    frame.request_repaint();
  };
  FrameConfig config;
  config.keep_widget_memory = false;
  const Status status = run_frame(config, callbacks);
  if (!status) {
    std::printf("no window: %s\n", status.error().c_str());
    return;
  }
  script.print("native windows on the display: frame to frame, render and swap included");
  print_times("update_frame alone (both windows' UI pass)", whole_frames);
}

}  // namespace
}  // namespace quarvex

int main() {
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string path = quarvex::write_document(dir);
  const quarvex::PreviewDocument document = quarvex::load_document(path);
  quarvex::run_headless(path, document, "headless toolkit context: the window's whole pass");
  quarvex::run_headless(path, quarvex::long_line_document(false),
                        "headless, 500 lines of 64 KiB with a match every 256 bytes");
  quarvex::run_headless(path, quarvex::long_line_document(true),
                        "headless, 500 such lines of Hebrew and Latin words");
  if (std::getenv("DISPLAY") != nullptr) quarvex::run_on_display(path, document);
  std::filesystem::remove(path);
  return 0;
}
