// The order in which a pass walks a table of named blocks.
#pragma once

#include <map>
#include <span>
#include <string>
#include <vector>

namespace ot::load {

// Every name of `all` once: first the declared names that occur in `all`, in declared order
// (repeats and names missing from `all` dropped), then the rest in the order of `all`. Callers
// pass `all` sorted, so a table whose order was not recorded is walked in sorted order and the
// output never depends on hash order.
std::vector<std::string> DeclaredOrder(std::span<const std::string> declared, std::span<const std::string> all);

// The keys of a table in ascending byte order.
template <class V, class C>
std::vector<std::string> SortedKeys(const std::map<std::string, V, C>& table) {
  std::vector<std::string> keys;
  keys.reserve(table.size());
  for (const auto& [key, value] : table) keys.push_back(key);
  return keys;
}

}  // namespace ot::load
