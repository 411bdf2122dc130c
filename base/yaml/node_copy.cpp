/*
 * Deep-copies a node tree depth first, placing nodes, texts and child arrays in the target
 * document. The map from original to copy is consulted before anything is made, which keeps shared
 * anchors shared.
 */
#include "base/yaml/node_copy.h"

#include <vector>

namespace ot::yaml {
namespace {

NodeText KeepText(Document& into, NodeText text) {
  return text.empty() ? NodeText() : into.KeepTerminated(text.view());
}

}  // namespace

const Node& NodeCopier::Copy(const Node& node) {
  // The keys are addresses, so source nodes must stay alive between calls: a new node at a reused
  // address would get the old copy.
  if (const auto found = copied_.find(&node); found != copied_.end()) return *found->second;
  Node& out = into_.NewNode();
  // Known before the children are copied, so that an alias back to this node finds it.
  copied_.emplace(&node, &out);
  out.kind = node.kind;
  out.style = node.style;
  out.set_keys_distinct(node.keys_distinct());
  out.line = node.line;
  out.column = node.column;
  out.offset = node.offset;
  out.end_offset = node.end_offset;
  out.tag = KeepText(into_, node.tag);
  out.value = into_.Keep(node.value);
  if (const Node* target = node.alias()) {
    // Returns before set_anchor, which would overwrite the target, as both share one slot.
    out.set_alias(&Copy(*target));
    return out;
  }
  out.set_anchor(KeepText(into_, node.anchor()));
  if (!node.content.empty()) {
    std::vector<const Node*> children;
    children.reserve(node.content.size());
    for (const Node* child : node.content) children.push_back(&Copy(*child));
    out.content = into_.KeepChildren(children);
  }
  return out;
}

}  // namespace ot::yaml
