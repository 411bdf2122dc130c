// Copies of nodes into another document, so that the few values a reader keeps of a large
// document can outlive it.
//
//   yaml::Document kept;
//   yaml::NodeCopier copier(kept);
//   const yaml::Node& init = copier.Copy(*field_init);  // lives as long as `kept`
//
// A copy has the positions, offsets, style, tag, anchor, text and children of its node; an
// alias is copied as an alias of the copy of its anchored node, and a node reached twice (two
// aliases of one anchor, or two copies of one value) is copied once, so the copies of a document
// never hold more nodes than it does. The offsets still count bytes of the original text.
#pragma once

#include <unordered_map>

#include "base/yaml/node.h"

namespace ot::yaml {

class NodeCopier {
 public:
  explicit NodeCopier(Document& into) : into_(into) {}
  NodeCopier(const NodeCopier&) = delete;
  NodeCopier& operator=(const NodeCopier&) = delete;

  // The copy of the node (and of everything under it), made on the first call for the node.
  const Node& Copy(const Node& node);

 private:
  Document& into_;
  std::unordered_map<const Node*, const Node*> copied_;
};

}  // namespace ot::yaml
