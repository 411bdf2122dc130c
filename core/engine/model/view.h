// How data views show and filter values.
//
//   DecodePayloadValue(cfg, {.Kind = ValueTypeEnum::kDimension, .D = 7});  // "dim#7" when unknown
//   FilterTypeOf(Field{.Name = "born", .IsTimestamp = true});               // "timestamp"
//   IsReservedFieldName("_limit");                                           // true
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/engine/model/config.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/value.h"

namespace ot::model {

// The plain value a view shows for `value`:
//   1. a dimension: its text from cfg.Dimensions, or "dim#<D>" when there is no registry or
//      D is outside it;
//   2. an int of a known taxonomy whose I is one of its value indexes: that value's text;
//   3. otherwise AsInterface(value).
PlainValue DecodePayloadValue(const Config& cfg, const PayloadValue& value);

// The filter a data view offers for a field.
enum class FilterKind : uint8_t {
  kNone = 0,
  kTimestamp = 1,
  kTaxonomy = 2,
  kCatalog = 3,
  kInt = 4,
  kFloat = 5,
  kDimension = 6,
  kLocation = 7,
};

// Decided in order: location category; timestamp; taxonomy; by value type when the field
// names no catalog or reads an int or float catalog attribute (kNone for a value type outside
// the set); otherwise a catalog row or label.
FilterKind FilterKindOf(const Field& field);
// The text of FilterKindOf: "location", "timestamp", "string" (taxonomy, catalog and
// dimension), "int", "float"; empty for kNone.
std::string_view FilterTypeOf(const Field& field);
// Catalog and dimension filters match values containing the text, ignoring case; every other
// kind matches by equality.
bool FilterMatchesSubstring(FilterKind kind);

// The query control keys of the data views, "_from", "_limit", "_state", in that order; no
// field may be named so.
std::span<const std::string_view> ReservedFieldNames();
bool IsReservedFieldName(std::string_view name);

}  // namespace ot::model
