// Distinct texts held in byte order, each with a 64-bit label that orders as its text does, so
// that two held texts compare by one integer comparison instead of two memory reads and a
// byte-wise comparison. A new text takes the label halfway between its neighbours'; when they
// have none left between them, the smallest aligned range of labels around it that is sparse
// enough is spread out evenly (the classic order-maintenance list: amortised O(log^2 n)
// relabelled texts an insertion, never a change of order).
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace quarvex {

class OrderedLabels {
 public:
  // The id of `text`: ids count from 0 in the order texts were first added. `keep` is called
  // only for a text not yet held and must return an equal view that outlives this object.
  template <typename Keep>
  std::uint32_t id_of(std::string_view text, Keep&& keep) {
    auto found = ids_.lower_bound(text);
    if (found != ids_.end() && found->first == text) return found->second;
    const auto id = static_cast<std::uint32_t>(labels_.size());
    labels_.push_back(0);
    place(ids_.emplace_hint(found, keep(text), id));
    return id;
  }
  // Labels of two ids order as their texts; equal labels mean one text.
  std::uint64_t label(std::uint32_t id) const { return labels_[id]; }
  std::size_t size() const { return labels_.size(); }

 private:
  using Ids = std::map<std::string_view, std::uint32_t>;
  void place(Ids::iterator added);
  void spread(Ids::iterator added);

  Ids ids_;
  std::vector<std::uint64_t> labels_;
};

}  // namespace quarvex
