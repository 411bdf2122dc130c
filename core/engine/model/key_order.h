// Putting the keys of a weights or distribution table into the authored value order.
//
//   std::vector<std::string> order = {"b", "a", "b"};
//   keysInOrder(order, std::map<std::string, double>{{"a", 1}, {"b", 2}});   // {0, 1}
//   keysInOrder(order, std::map<std::string, double>{{"a", 1}, {"c", 1}, {"d", 1}});
//     // error: keys ["c" "d"] are missing from the value order
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::model {

// The positions in `order` holding keys of the table (given by its keys, sorted byte-wise
// ascending), each key taken at its first position only, in order. When some key is never
// taken: "keys %q are missing from the value order" with those keys, ascending.
Result<std::vector<size_t>> keysInOrder(std::span<const std::string> order,
                                        std::span<const std::string_view> sortedKeys);

// The same for a table of integer or float weights keyed by text.
template <class Weight>
Result<std::vector<size_t>> keysInOrder(std::span<const std::string> order,
                                        const std::map<std::string, Weight>& table) {
  std::vector<std::string_view> keys;
  keys.reserve(table.size());
  for (const auto& entry : table) keys.push_back(entry.first);
  return keysInOrder(order, keys);
}

}  // namespace ot::model
