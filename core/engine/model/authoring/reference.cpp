/*
 * Reads a list of reference slots whose items are plain names or mappings. Problems are gathered
 * item by item and joined at the end, while good slots collect in a local list. Once the list has
 * been walked, `out` is replaced even if the status is an error; a node that is not a sequence
 * leaves it untouched.
 */
#include "core/engine/model/authoring/reference.h"

#include <span>
#include <utility>

#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {

std::vector<std::string> RawReferences::Names() const {
  std::vector<std::string> names;
  names.reserve(slots.size());
  for (const RawReference& slot : slots) names.push_back(slot.name);
  return names;
}

Status ReadReferences(const yaml::Node& node, RawReferences& out) {
  if (node.kind != yaml::Kind::kSequence) {
    return std::unexpected(
        yaml::TypeError(node, "%s: expected a sequence, got a %s node", kReferenceLabel, yaml::KindName(node.kind)));
  }
  RawReferences found;
  std::vector<Status> problems;
  for (const yaml::Node* item : node.content) {
    switch (item->kind) {
      case yaml::Kind::kScalar:
        found.slots.push_back(RawReference{std::string(item->value), ""});
        break;
      case yaml::Kind::kMapping: {
        // Added even when it is OK, as the final join succeeds if no entry failed. An unknown key
        // does not end the item, so its slot is still decoded.
        problems.push_back(yaml::CheckKnownFields(*item, kReferenceLabel, kReferenceKeys));
        RawReference slot;
        if (Status r = yaml::Decode(*item, slot); !r.ok()) {
          problems.push_back(yaml::JoinTypeErrors(kReferenceLabel, r));
          // Leaves the switch and not the loop, so the next item is still read.
          break;
        }
        if (slot.name.empty()) {
          problems.push_back(
              std::unexpected(yaml::TypeError(*item, "%s: map entry missing 'name' field", kReferenceLabel)));
          break;
        }
        found.slots.push_back(std::move(slot));
        break;
      }
      default:
        problems.push_back(std::unexpected(yaml::TypeError(*item, "%s: expected a string or a mapping, got a %s node",
                                                           kReferenceLabel, yaml::KindName(item->kind))));
    }
  }
  out = std::move(found);
  return yaml::JoinTypeErrors("", std::span<const Status>(problems));
}

}  // namespace ot::authoring
