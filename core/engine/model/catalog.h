// Catalogs: tables of rows with attributes, keyed by sku, and the labels that stand for rows.
//
//   Catalog menu{.Name = "menu", .AttrNames = {"sku", "price"}, .AttrIndex = {{"sku", 0}, {"price", 1}}};
//   menu.Entries.push_back(CatalogEntry::FromSlots({std::string("A-1"), 2.5}));
//   menu.Entries[0].Find(1);                         // 2.5
//   CatalogMap catalogs{{"menu", menu}};
//   ResolveCatalogValue(&catalogs, 0, field);        // "A-1" for a field bound to menu
//   ResolveCatalogIndex(&catalogs, "A-1", field);    // 0
//
// Read-only after the compile; any number of tasks may read a catalog at once.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/model/field.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/sku_index.h"

namespace ot::model {

// A value an entry gives: the attribute's position and the value. The position sits in the
// value's tail padding, so each value of a catalog takes 40 bytes instead of 48 (a catalog of
// half a million entries holds a million of them). Positions are below 2^31, as the number of
// attributes of any capped input is; a position beyond is std::length_error.
struct CatalogValue {
  CatalogValue() = default;
  CatalogValue(int64_t attr, PlainValue value) : Value(std::move(value)), Attr(static_cast<int32_t>(attr)) {
    if (attr < 0 || attr > std::numeric_limits<int32_t>::max())
      throw std::length_error("catalog: an attribute position beyond 2^31");
  }

  [[no_unique_address]] PlainValue Value{};
  int32_t Attr = 0;
  bool operator==(const CatalogValue&) const = default;
};

// One row: the values it gives, ascending by attribute position (JSON attrs). An attribute the
// entry lacks has no value here rather than an empty slot, so a catalog whose entries each name
// attributes of their own stays as small as its text.
struct CatalogEntry {
  std::vector<CatalogValue> Attrs{};

  // The entry's value of attribute `attr`; null when it has none.
  const PlainValue* Find(int64_t attr) const;
  // The entry of one slot per attribute position, an empty slot (monostate) for none.
  static CatalogEntry FromSlots(std::vector<PlainValue> slots);

  bool operator==(const CatalogEntry&) const = default;
};

struct Catalog {
  std::string Name{};                          // JSON name
  std::vector<CatalogEntry> Entries{};         // JSON entries
  std::vector<std::string> AttrNames{};        // JSON attr_names; by attribute position
  std::map<std::string, int64_t> AttrIndex{};  // attribute name to position
  std::optional<model::SKUIndex> SKUIndex{};   // text sku to row; absent without a sku attribute
  std::string SourceFile{};                    // the JSON-lines file; "" for inline rows
};

// Catalogs by name.
using CatalogMap = std::map<std::string, Catalog>;

// The text that stands for row `row` of the field's catalog: the row's text "sku" attribute,
// else its first text attribute in attribute order, else "catalog_<row>". "" when the field
// names no catalog, `catalogs` is null, the catalog is unknown or the row is out of range.
std::string ResolveCatalogValue(const CatalogMap* catalogs, int64_t row, const Field& field);

// The row that `label` stands for in the field's catalog: by the sku index when the label is
// in it, else the first row (then the first attribute) holding the label as text. nullopt
// when nothing matches, the field names no catalog, `catalogs` is null or the catalog is
// unknown.
std::optional<int64_t> ResolveCatalogIndex(const CatalogMap* catalogs, std::string_view label, const Field& field);

}  // namespace ot::model
