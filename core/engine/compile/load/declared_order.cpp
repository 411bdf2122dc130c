#include "core/engine/compile/load/declared_order.h"

#include <algorithm>
#include <string_view>

namespace ot::load {

std::vector<std::string> DeclaredOrder(std::span<const std::string> declared, std::span<const std::string> all) {
  // The names of `all` sorted, each with a mark once it is in the output: two flat arrays where
  // two sets made a node for every name of every table.
  std::vector<std::string_view> names(all.begin(), all.end());
  std::sort(names.begin(), names.end());
  std::vector<bool> taken(names.size(), false);
  // Marks `name` as written; false when it is not in `all` or was written already.
  const auto take = [&](std::string_view name) {
    auto at = std::lower_bound(names.begin(), names.end(), name);
    if (at == names.end() || *at != name) return false;
    const auto i = static_cast<size_t>(at - names.begin());
    if (taken[i]) return false;
    taken[i] = true;
    return true;
  };
  std::vector<std::string> order;
  order.reserve(all.size());
  for (const std::string& name : declared) {
    if (take(name)) order.push_back(name);
  }
  for (const std::string& name : all) {
    if (take(name)) order.push_back(name);
  }
  return order;
}

}  // namespace ot::load
