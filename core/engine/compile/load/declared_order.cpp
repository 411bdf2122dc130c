#include "core/engine/compile/load/declared_order.h"

#include <set>
#include <string_view>

namespace ot::load {

std::vector<std::string> DeclaredOrder(std::span<const std::string> declared, std::span<const std::string> all) {
  const std::set<std::string_view> present(all.begin(), all.end());
  std::set<std::string_view> output;
  std::vector<std::string> order;
  order.reserve(all.size());
  for (const std::string& name : declared) {
    if (present.contains(name) && output.insert(name).second) order.push_back(name);
  }
  for (const std::string& name : all) {
    if (output.insert(name).second) order.push_back(name);
  }
  return order;
}

}  // namespace ot::load
