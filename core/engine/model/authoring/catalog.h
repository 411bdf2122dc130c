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
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/condition_value.h"

namespace ot::authoring {

// One inline entry: attribute name -> its value (a text, number, truth value, null, list or
// mapping). An entry written as a plain mapping (text keys, no alias or merge key) keeps only
// its node in the decoded yaml::Document, so a catalog of many entries costs little more than
// its tree, and its attributes are the node's pairs as they stand. Any other entry (merge
// keys, aliases, keys that are not texts) keeps the map its decode gave, so it is never
// decoded again outside the document's decode and its alias budget. An entry written as null
// has no attributes.
class RawCatalogEntry {
 public:
  RawCatalogEntry() = default;
  // A plain mapping: its pairs are its attributes.
  explicit RawCatalogEntry(const yaml::Node* mapping) : node_(mapping) {}
  // Any other entry, by the map its decode gave.
  explicit RawCatalogEntry(std::map<std::string, RawValue> decoded)
      : decoded_(std::make_shared<const std::map<std::string, RawValue>>(std::move(decoded))) {}

  // Whether the mapping's pairs are the attributes as they stand: every key a plain text, no
  // merge key and no alias to follow.
  static bool Plain(const yaml::Node& mapping);

  // The attributes, ascending by name, decoded from the node.
  std::map<std::string, RawValue> Attrs() const;
  // Calls visit(name, value) for each attribute, in no set order, without building a map for
  // a plain mapping.
  template <class Visit>
  void ForEachAttr(Visit&& visit) const;
  // The value of attribute `name`; throws std::out_of_range when the entry has none.
  RawValue at(const std::string& name) const { return Attrs().at(name); }
  size_t size() const { return Attrs().size(); }

  bool operator==(const RawCatalogEntry& other) const { return Attrs() == other.Attrs(); }

 private:
  const yaml::Node* node_ = nullptr;                                  // a plain mapping
  std::shared_ptr<const std::map<std::string, RawValue>> decoded_{};  // any other entry
};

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

// Reads one inline entry: `node` must decode as a map of names to RawValue (the errors are that
// decode's); `out` then keeps the node.
Status ReadCatalogEntry(const yaml::Node& node, RawCatalogEntry& out);

// Decodes a `catalog` block (catalog name -> catalog) into `out`, adding to what it holds.
Status DecodeCatalogs(const yaml::Node& node, std::map<std::string, RawCatalogDef>& out);

}  // namespace ot::authoring

template <class Visit>
void ot::authoring::RawCatalogEntry::ForEachAttr(Visit&& visit) const {
  if (decoded_ != nullptr) {
    for (const auto& [name, value] : *decoded_) visit(std::string_view(name), value);
    return;
  }
  if (node_ == nullptr) return;
  for (size_t i = 0; i + 1 < node_->content.size(); i += 2) {
    const yaml::Node& value = *node_->content[i + 1];
    visit(node_->content[i]->value, yaml::IsNull(value) ? RawValue{} : RawValue{.node = &value});
  }
}

template <>
struct ot::yaml::Record<ot::authoring::RawCatalogEntry> {
  static constexpr std::string_view kName = "map[string]interface {}";
  // A null entry keeps its place in the list, as an entry without attributes.
  static constexpr bool kNullItemsKept = true;
  static Status Read(const Node& node, ot::authoring::RawCatalogEntry& out) {
    return ot::authoring::ReadCatalogEntry(node, out);
  }
};

template <>
struct ot::yaml::Record<ot::authoring::RawCatalogDef> {
  static constexpr std::string_view kName = "authoring.RawCatalogDef";
  static Status Read(const Node& node, ot::authoring::RawCatalogDef& out) {
    return ot::authoring::ReadCatalog(node, out);
  }
};
