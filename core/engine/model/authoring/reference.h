// `reference`: a machine's reference slots, each naming another entity it may point at.
//
//   reference:
//     - driver                         -> slot "driver", target machine left to be resolved
//     - {name: depot, entity: Depot}   -> slot "depot" pointing at a Depot
//
// Reader messages (TypeErrors lines, the node's line first):
//   reference: expected a sequence, got a mapping node          the block is not a list
//   reference: expected a string or a mapping, got a sequence node   an item is neither
//   reference: unknown field "colour"                            a key outside kReferenceKeys
//   reference: map entry missing 'name' field                    a mapping without a name
//   reference: cannot unmarshal !!seq into string                a mistyped name or entity
// Every good slot is kept even when other items fail; an item with a missing name or a
// mistyped value adds no slot (one with only an unknown key still does).
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"

namespace ot::authoring {

struct RawReference {
  std::string name;
  std::string entity;  // empty when not given

  bool operator==(const RawReference&) const = default;
};

struct RawReferences {
  std::vector<RawReference> slots;  // in list order

  // The slot names in list order.
  std::vector<std::string> Names() const;

  bool operator==(const RawReferences&) const = default;
};

// Reads a `reference` node into `out`, replacing it with the slots found.
Status ReadReferences(const yaml::Node& node, RawReferences& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawReference> {
  using T = ot::authoring::RawReference;
  static constexpr std::string_view kName = "authoring.RawReference";
  static constexpr auto kFields = std::tuple{Field("name", &T::name), Field("entity", &T::entity)};
};

template <>
struct ot::yaml::Record<ot::authoring::RawReferences> {
  static constexpr std::string_view kName = "authoring.RawReferences";
  static Status Read(const Node& node, ot::authoring::RawReferences& out) {
    return ot::authoring::ReadReferences(node, out);
  }
};
