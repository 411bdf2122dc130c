// One entry of the scenario's `catalog` block: a named list of entries, written inline or kept
// in a JSON Lines file beside the scenario.
//
//   catalog:
//     menu:                       # inline: a list of entries, each attribute name -> any value
//       - {sku: A-1, price: 4.5}
//       - {sku: B-2, price: 3}
//     stock: {file: stock.jsonl}  # a file reference
//
// Problems, each a line of the decode's TypeErrors:
//   line 5: catalog: unknown field "path"
//   line 5: catalog file reference: 'file' key is empty
//   line 5: catalog file reference: cannot unmarshal !!seq into string
//   line 5: catalog: expected a sequence (inline entries) or a mapping ({file: path}), got a scalar node
// A catalog that does not decode is left empty. Entry values are RawValue, whose nodes
// point into the yaml::Document that was decoded.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"

namespace ot::authoring {

// One inline entry: attribute name -> its value (a text, number, truth value, null, list or
// mapping), kept as a RawValue.
using RawCatalogEntry = std::map<std::string, RawValue>;

// A catalog uses one of the two; judging a catalog that sets both is left to the catalog pass.
struct RawCatalogDef {
  std::string File;                      // the file reference, as written
  std::vector<RawCatalogEntry> Entries;  // the inline entries, in order

  bool operator==(const RawCatalogDef&) const = default;
};

// Reads one catalog into `out`, replacing what it held. A sequence is the inline entry list (no
// key check); a mapping is the file reference (keys checked against {file}); any other node is
// an error. Errors are TypeErrors, except an aborted decode's own error.
Status ReadCatalog(const yaml::Node& node, RawCatalogDef& out);

// Decodes a `catalog` block (catalog name -> catalog) into `out`, adding to what it holds.
Status DecodeCatalogs(const yaml::Node& node, std::map<std::string, RawCatalogDef>& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawCatalogDef> {
  static constexpr std::string_view kName = "authoring.RawCatalogDef";
  static Status Read(const Node& node, ot::authoring::RawCatalogDef& out) {
    return ot::authoring::ReadCatalog(node, out);
  }
};
