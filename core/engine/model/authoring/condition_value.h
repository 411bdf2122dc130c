// `RawValue`: an authored value whose meaning the consuming pass decides: a text, a number, a
// yes/no, a list or a mapping (a condition's `value`, an action's `value` and payload entries,
// a field's `init`).
//
//   value: 3                 -> node is the scalar 3
//   value: {distribution: normal, mean: 1, std: 0.5}   -> node is the mapping
//   value: ~   (or absent)   -> node is null
//
// The value keeps its YAML node (aliases followed), which belongs to the yaml::Document that
// was decoded. Reading it walks the node once under the decoder's alias and depth budgets, so a
// value that would expand an alias bomb fails the decode ("yaml: document contains excessive
// aliasing") instead of a later pass; a value that reads can be expanded by any pass. It fails
// to decode for no other reason. Two values are equal when their nodes hold the same
// tree: the same kinds, resolved tags, texts and children in order; styles and positions are
// ignored, so a JSON value equals the same value written as YAML. Values carrying a rewrite marker
// are equal when their markers are.
#pragma once

#include <memory>
#include <string_view>

#include "base/errors/error.h"
#include "base/yaml/expansion.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

struct RewriteMarker;  // rewrite_marker.h

struct RawValue {
  const yaml::Node* node = nullptr;  // null when absent or written as null
  // Set only by the compiler's rewrite of update_reference actions, on values it made; the
  // node is then null. Read it with MarkerOf (rewrite_marker.h).
  std::shared_ptr<const RewriteMarker> marker = nullptr;

  bool operator==(const RawValue& other) const;
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawValue> {
  // The name Go prints for an untyped value, so that a payload reads as map[string]interface {}.
  static constexpr std::string_view kName = "interface {}";
  // Any value, a null one included, keeps its place in a list.
  static constexpr bool kNullItemsKept = true;
  static Status Read(const Node& node, ot::authoring::RawValue& out) {
    OT_RETURN_IF_ERROR(CheckExpansion(node));
    out.node = &node;
    return {};
  }
};
