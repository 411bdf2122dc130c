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
#include "base/yaml/node_copy.h"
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

// While one is open on a thread, every value decoded there keeps a copy of its node, made in
// the given document, rather than the decoded document's own node: the decoded document can
// then go while the values are still read (a compile frees a large scenario's tree once the
// few nodes its values need are copied). Nested ones copy into the innermost.
//
//   yaml::Document values;
//   {
//     authoring::ValueCopies copies(values);
//     status = DecodeConfigDocument(tree, raw);  // raw's values live in `values`
//   }
class ValueCopies {
 public:
  explicit ValueCopies(yaml::Document& into);
  ~ValueCopies();
  ValueCopies(const ValueCopies&) = delete;
  ValueCopies& operator=(const ValueCopies&) = delete;

  // The node a decoded value keeps: its copy while copies are open on this thread, else itself.
  static const yaml::Node& Keep(const yaml::Node& node);

 private:
  friend class ValueCopiesPaused;
  yaml::NodeCopier copier_;
  ValueCopies* outer_;
};

// While one is open, values decode to their own nodes again, copies open or not: for a part
// that is read to the end before its document goes (a catalog's entries, converted first).
class ValueCopiesPaused {
 public:
  ValueCopiesPaused();
  ~ValueCopiesPaused();
  ValueCopiesPaused(const ValueCopiesPaused&) = delete;
  ValueCopiesPaused& operator=(const ValueCopiesPaused&) = delete;

 private:
  ValueCopies* paused_;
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
    out.node = &ot::authoring::ValueCopies::Keep(node);
    return {};
  }
};
