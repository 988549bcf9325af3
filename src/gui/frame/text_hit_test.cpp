// Positions on a laid-out text and its logical bytes, each way: the byte under the pointer, the
// clusters in a view, the screen spans of a selection.
#include "gui/frame/text_layout.h"

#include <algorithm>
#include <cmath>

namespace quarvex {

std::size_t byte_at_x(const LaidOutText& text, float x, std::size_t text_size) {
  if (text.clusters.empty()) return 0;
  if (x < text.clusters.front().left) return text.rtl_paragraph ? text_size : 0;
  for (const LaidOutCluster& c : text.clusters) {
    if (x >= c.right) continue;
    const bool left_half = x < (c.left + c.right) * 0.5f;
    return left_half != c.rtl ? c.begin : c.end;
  }
  return text.rtl_paragraph ? 0 : text_size;
}

std::span<const LaidOutCluster> clusters_between(const LaidOutText& text, float left, float right) {
  const auto first = std::partition_point(text.clusters.begin(), text.clusters.end(),
                                          [left](const LaidOutCluster& c) { return c.right <= left; });
  const auto last =
      std::partition_point(first, text.clusters.end(), [right](const LaidOutCluster& c) { return c.left < right; });
  return {first, last};
}

std::vector<std::pair<float, float>> spans_of_bytes(const LaidOutText& text, std::size_t begin, std::size_t end,
                                                    float view_left, float view_right) {
  std::vector<std::pair<float, float>> spans;
  if (begin >= end) return spans;
  std::span<const LaidOutCluster> clusters = clusters_between(text, view_left, view_right);
  // Left to right in logical order: start at the first cluster that reaches `begin`.
  if (!text.any_rtl) {
    const auto first = std::partition_point(clusters.begin(), clusters.end(),
                                            [begin](const LaidOutCluster& c) { return c.end <= begin; });
    clusters = clusters.subspan(static_cast<std::size_t>(first - clusters.begin()));
  }
  for (const LaidOutCluster& c : clusters) {
    if (!text.any_rtl && c.begin >= end) break;
    if (c.begin >= end || c.end <= begin) continue;
    if (!spans.empty() && std::fabs(spans.back().second - c.left) < 0.01f) {
      spans.back().second = c.right;
    } else {
      spans.emplace_back(c.left, c.right);
    }
  }
  return spans;
}

}  // namespace quarvex
