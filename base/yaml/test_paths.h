// Test helper: reaching a node of a parsed tree by a slash-separated path of mapping keys and
// sequence indexes ("states/0/name"). Aborts the test binary when the path does not exist.
#pragma once

#include <cstdlib>
#include <string>
#include <string_view>

#include "base/yaml/node.h"

namespace ot::yaml::testing {

// The i-th child, or an abort when there is none.
inline const Node* ChildAt(const Node& node, size_t i) {
  if (i >= node.content.size()) std::abort();
  return node.content[i];
}

inline const Node& At(const Node& start, std::string_view path) {
  const Node* node = &start;
  if (node->kind == Kind::kDocument) node = ChildAt(*node, 0);
  while (!path.empty()) {
    size_t slash = path.find('/');
    std::string_view step = path.substr(0, slash);
    path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
    const Node* next = nullptr;
    if (node->kind == Kind::kSequence) {
      next = ChildAt(*node, std::stoul(std::string(step)));
    } else {
      for (size_t i = 0; i + 1 < node->content.size(); i += 2) {
        if (node->content[i]->value == step) {
          next = node->content[i + 1];
          break;
        }
      }
    }
    if (next == nullptr) std::abort();
    node = next;
  }
  return *node;
}

}  // namespace ot::yaml::testing
