/*
 * Works on a node's plain tool list, apart from the state type, so the header's templates can
 * extract the list and forward it here.
 */
#include "agentics/workflows/node/node.h"

#include <algorithm>

#include "base/printfmt/printfmt.h"

namespace ot::node {

std::vector<std::string> SortedNames(const node::Tools& tools) {
  std::vector<std::string> names;
  for (const auto& tool : tools) {
    if (tool != nullptr) names.push_back(tool->Name());
  }
  std::sort(names.begin(), names.end());
  return names;
}

Status CheckTools(const node::Tools& tools, bool offered_to_model) {
  for (const auto& tool : tools) {
    if (tool == nullptr) return Fail(Error::New("a nil tool"));
  }
  // The first loop has already refused null entries across the whole list, so the next one can
  // dereference freely.
  if (!offered_to_model) return {};
  for (const auto& tool : tools) {
    if (!tool->ModelTool()) return Fail(printfmt::Errorf("call offers %s, which has no model view", tool->Name()));
  }
  return {};
}

}  // namespace ot::node
