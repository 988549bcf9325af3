// Frame times of the windowed program's per-frame pass while 1,000,000 result rows arrive in
// 128-row batches through the bounded search channel. Prints figures; asserts nothing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <imgui.h>

#include "gui/app.h"
#include "gui/frame_update.h"
#include "gui/window_theme.h"

namespace quarvex {
namespace {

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
  // Names in a scrambled order so that every batch merges all over the view.
  std::uint64_t scrambled = (i * 2654435761ull) % 1'000'003ull;
  ResultRow row;
  row.name.append("file_").append(std::to_string(scrambled)).append(i % 3 == 0 ? ".txt" : ".log");
  row.location.append("/data/folder_").append(std::to_string(i % 997));
  row.full_path.append(row.location).append("/").append(row.name);
  row.size = scrambled * 13 % 100'000;
  row.modified = FILETIME_UNIX_EPOCH + static_cast<FileTime>(scrambled) * FILETIME_TICKS_PER_SECOND;
  return row;
}

void run(const char* label, SortColumn column, std::size_t total_rows, const std::string& filter) {
  ImGuiContext* context = ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.DisplaySize = ImVec2(1120, 760);
  io.DeltaTime = 1.0f / 60.0f;
  io.IniFilename = nullptr;
  unsigned char* pixels;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  apply_theme(true);

  NullFrame frame;
  {
    SearchApp app = new_search_app("/data", true);
    app.sort_column = column;
    auto [sender, receiver] = make_channel<SearchEvent>(EVENT_CHANNEL_CAPACITY);
    app.search_task.emplace(std::move(receiver), app.cancel_flag);

    // Rows are made before the clock starts, so the producer only sends.
    std::vector<SearchEvent> events;
    for (std::size_t start = 0; start < total_rows; start += MAX_BATCH_ROWS) {
      SearchBatch batch;
      for (std::size_t i = start; i < std::min(total_rows, start + MAX_BATCH_ROWS); ++i) batch.rows.push_back(bench_row(i));
      events.emplace_back(std::move(batch));
    }
    events.emplace_back(SearchCompleted{});
    std::thread producer([&events, tx = std::move(sender)]() mutable {
      for (auto& e : events) {
        if (!tx.send(std::move(e))) return;
      }
    });

    app.filter_text = filter;
    std::vector<double> frame_ms;
    auto begin = std::chrono::steady_clock::now();
    while (app.search_task) {
      auto t0 = std::chrono::steady_clock::now();
      ImGui::NewFrame();
      update_frame(app, frame);
      ImGui::Render();
      frame_ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
    double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    producer.join();

    std::vector<double> sorted = frame_ms;
    std::sort(sorted.begin(), sorted.end());
    auto pct = [&](double p) { return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()))]; };
    double last_tenth = 0;
    std::size_t tail = std::max<std::size_t>(1, frame_ms.size() / 10);
    for (std::size_t i = frame_ms.size() - tail; i < frame_ms.size(); ++i) last_tenth += frame_ms[i];
    std::printf("%-28s rows %zu  shown %zu  frames %zu  total %.2f s  frame ms: p50 %.3f  p99 %.3f  max %.3f  "
                "mean of last tenth %.3f\n",
                label, app.results->size(), app.view_order.size(), frame_ms.size(), total, pct(0.5), pct(0.99),
                sorted.back(), last_tenth / static_cast<double>(tail));
  }
  ImGui::DestroyContext(context);
}

}  // namespace
}  // namespace quarvex

int main(int argc, char** argv) {
  std::size_t rows = argc > 1 ? std::stoull(argv[1]) : 1'000'000;
  quarvex::run("sorted by name", quarvex::SortColumn::Name, rows, "");
  quarvex::run("sorted by size", quarvex::SortColumn::Size, rows, "");
  quarvex::run("by name, filter \"txt\"", quarvex::SortColumn::Name, rows, "txt");
  return 0;
}
