/*
 * Walks the authored order once, collecting the position of each table key at its first
 * appearance, and fails with the keys that never appeared.
 */
#include "core/engine/model/key_order.h"

#include <algorithm>
#include <set>

#include "base/printfmt/printfmt.h"

namespace ot::model {

Result<std::vector<size_t>> keysInOrder(std::span<const std::string> order,
                                        std::span<const std::string_view> sortedKeys) {
  std::vector<size_t> positions;
  std::set<std::string_view> taken;
  for (size_t i = 0; i < order.size(); ++i) {
    const std::string_view text = order[i];
    // The search needs `sortedKeys` ascending. The insert runs only for table keys and refuses
    // repeats, so {"b", "a", "b"} yields 0 and 1, not 2.
    if (std::binary_search(sortedKeys.begin(), sortedKeys.end(), text) && taken.insert(text).second) {
      positions.push_back(i);
    }
  }
  // With distinct keys, equal counts mean each one was found.
  if (positions.size() == sortedKeys.size()) return positions;
  printfmt::Arg::List missing;
  for (std::string_view key : sortedKeys) {
    if (!taken.contains(key)) missing.emplace_back(key);
  }
  // Wrapped in one Arg: a bare list would be taken as the whole argument list.
  return Fail(printfmt::Errorf("keys %q are missing from the value order", printfmt::Arg(std::move(missing))));
}

}  // namespace ot::model
