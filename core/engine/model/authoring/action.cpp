/*
 * Reads one YAML action node into a RawAction in stages: a key check, a decode of the listed
 * fields, then the two parts the field list leaves out, payload key order and `references`. An
 * unknown key does not stop the later stages, while a mistyped value does. Problems are joined
 * into one Status, so a single read can report unknown keys and several bad references together,
 * in that order.
 */
#include "core/engine/model/authoring/action.h"

#include <span>
#include <tuple>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/yaml/decode.h"
#include "base/yaml/readers.h"
#include "core/engine/model/authoring/known_keys.h"

namespace ot::authoring {
namespace {

// One `references` entry: a problem comes back labelled with the slot, and the slot is then
// left out of `table`.
Status ReadReferenceEntry(const std::string& slot, const yaml::Node& value,
                          std::map<std::string, RawReferenceSpec>& table) {
  const std::string label = printfmt::Sprintf("references[%s]", slot);
  if (value.kind == yaml::Kind::kScalar) {
    RawReferenceSpec spec;
    spec.source = value.value;
    table.insert_or_assign(slot, std::move(spec));
    return {};
  }
  if (value.kind == yaml::Kind::kMapping) {
    RawReferenceSpec spec;
    // The spec is filled apart from the table, so a failed read leaves no half-built slot behind.
    if (Status r = ReadReferenceSpec(value, spec); !r.ok()) return yaml::JoinTypeErrors(label, r);
    table.insert_or_assign(slot, std::move(spec));
    return {};
  }
  return std::unexpected(
      yaml::TypeError(value, "%s: expected a string or a mapping, got a %s node", label, yaml::KindName(value.kind)));
}

// The value node of the first entry whose key is `key`, or null.
const yaml::Node* EntryValue(const yaml::Node& mapping, std::string_view key) {
  // Keys and values alternate in content; testing i + 1 keeps the value index in range.
  for (size_t i = 0; i + 1 < mapping.content.size(); i += 2) {
    if (yaml::Resolve(*mapping.content[i]).value == key) return mapping.content[i + 1];
  }
  return nullptr;
}

}  // namespace

Status ReadAction(const yaml::Node& node, RawAction& out) {
  Status keys = yaml::CheckKnownFields(node, kActionLabel, kActionKeys);
  // Decoding into RawAction itself would come back here through its Record::Read; ActionFields has
  // a field list instead, which ends the recursion.
  ActionFields decoded;
  Status r = yaml::Decode(node, decoded);
  // Moved before r is checked, so whatever did decode reaches out even on failure.
  out = std::move(decoded);
  if (!r.ok()) return yaml::JoinTypeErrors("", keys, r);
  if (node.kind != yaml::Kind::kMapping) return keys;

  out.PayloadOrder = yaml::MappingKeyOrder(node, "payload");
  const yaml::Node* references = EntryValue(node, "references");
  if (references == nullptr) return keys;
  if (references->kind != yaml::Kind::kMapping) {
    return yaml::JoinTypeErrors(
        "", keys,
        Status(std::unexpected(yaml::TypeError(*references, "references: expected a mapping, got a %s node",
                                               yaml::KindName(references->kind)))));
  }
  std::vector<Status> problems = {keys};
  std::map<std::string, RawReferenceSpec> table;
  for (size_t i = 0; i + 1 < references->content.size(); i += 2) {
    const std::string slot(yaml::Resolve(*references->content[i]).value);
    problems.push_back(ReadReferenceEntry(slot, *references->content[i + 1], table));
  }
  out.references = std::move(table);
  return yaml::JoinTypeErrors("", std::span<const Status>(problems));
}

}  // namespace ot::authoring
