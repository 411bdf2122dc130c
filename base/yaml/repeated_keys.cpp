#include "base/yaml/repeated_keys.h"

#include <algorithm>
#include <string_view>
#include <tuple>

namespace ot::yaml {
namespace {

// Mappings of at most this many entries look for repeated keys by comparing pairs.
constexpr size_t kLinearScan = 16;

bool SameKey(const Node& a, const Node& b) { return a.kind == b.kind && a.value == b.value; }

enum class Stop { kAtEnd, kAtFirstRepeat };

std::vector<std::pair<size_t, size_t>> FindRepeats(const Node& mapping, Stop stop) {
  std::vector<std::pair<size_t, size_t>> repeats;
  const NodeChildren& content = mapping.content;
  const size_t keys = content.size() / 2;
  if (keys <= kLinearScan) {
    // Few keys: comparing each with those before it is cheaper than sorting.
    for (size_t i = 2; i + 1 < content.size(); i += 2) {
      for (size_t j = 0; j < i; j += 2) {
        if (SameKey(*content[j], *content[i])) {
          repeats.emplace_back(j, i);
          if (stop == Stop::kAtFirstRepeat) return repeats;
          break;
        }
      }
    }
  } else {
    // Sorted by kind, text and position, equal keys stand together with the first in front.
    std::vector<size_t> order(keys);
    for (size_t k = 0; k < keys; ++k) order[k] = 2 * k;
    auto rank = [&](size_t i) { return std::tuple(content[i]->kind, std::string_view(content[i]->value), i); };
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
    for (size_t k = 1, first = order[0]; k < keys; ++k) {
      if (SameKey(*content[first], *content[order[k]])) {
        repeats.emplace_back(first, order[k]);
        if (stop == Stop::kAtFirstRepeat) return repeats;
      } else {
        first = order[k];
      }
    }
  }
  std::sort(repeats.begin(), repeats.end());
  return repeats;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> RepeatedKeys(const Node& mapping) { return FindRepeats(mapping, Stop::kAtEnd); }

bool KeysDistinct(const Node& mapping) { return FindRepeats(mapping, Stop::kAtFirstRepeat).empty(); }

}  // namespace ot::yaml
