#include "engine/ordered_labels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <string>
#include <vector>

namespace quarvex {
namespace {

// Adds the texts in the given order and checks after every addition that the labels of all held
// texts order exactly as the texts do, and that ids stay with their texts.
void expect_labels_follow_texts(const std::vector<std::string>& arrivals) {
  OrderedLabels labels;
  std::deque<std::string> kept;  // never moves what it holds
  std::vector<std::string> by_id;
  const auto keep = [&](std::string_view text) -> std::string_view { return kept.emplace_back(text); };
  for (const std::string& text : arrivals) {
    const std::uint32_t id = labels.id_of(text, keep);
    if (id == by_id.size()) by_id.push_back(text);
    ASSERT_EQ(by_id[id], text);
  }
  ASSERT_EQ(labels.size(), by_id.size());
  std::vector<std::uint32_t> ids(by_id.size());
  for (std::uint32_t i = 0; i < ids.size(); ++i) ids[i] = i;
  std::sort(ids.begin(), ids.end(), [&](std::uint32_t a, std::uint32_t b) { return by_id[a] < by_id[b]; });
  for (std::size_t i = 1; i < ids.size(); ++i) {
    ASSERT_LT(labels.label(ids[i - 1]), labels.label(ids[i])) << by_id[ids[i - 1]] << " / " << by_id[ids[i]];
  }
}

std::string numbered(std::size_t i) {
  std::string text = std::to_string(i);
  return std::string(8 - text.size(), '0') + text;
}

TEST(OrderedLabels, FollowTheTextOrderWhateverTheArrivalOrder) {
  std::vector<std::string> ascending, descending, one_gap, shuffled;
  for (std::size_t i = 0; i < 20'000; ++i) {
    ascending.push_back(numbered(i));
    descending.push_back(numbered(20'000 - i));
    // Every text lands between "m" and the text before it: one gap halved again and again.
    one_gap.push_back("m" + std::string(i % 300 + 1, 'a') + numbered(i));
  }
  one_gap.push_back("m");
  one_gap.push_back("n");
  std::rotate(one_gap.rbegin(), one_gap.rbegin() + 2, one_gap.rend());
  shuffled = ascending;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  // Texts seen again keep their id.
  shuffled.insert(shuffled.end(), ascending.begin(), ascending.begin() + 100);
  for (const auto* arrivals : {&ascending, &descending, &one_gap, &shuffled}) {
    expect_labels_follow_texts(*arrivals);
  }
}

TEST(OrderedLabels, TheEmptyTextAndBytesAboveAsciiOrderAsBytes) {
  expect_labels_follow_texts({"b", "", "\xC3\xA9", "a", "\xFF", "a\xC3", "a", ""});
}

}  // namespace
}  // namespace quarvex
