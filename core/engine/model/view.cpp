/*
 * Turns stored payload values into what a data view shows, and decides how a field can be
 * filtered. DecodePayloadValue looks indexes up in the config and falls back to a plain form when
 * a lookup misses, so it does not fail on an unknown index. FilterKindOf holds the order of the
 * decision, and FilterTypeOf only maps its result to text.
 */
#include "core/engine/model/view.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/printfmt/printfmt.h"

namespace ot::model {
namespace {

constexpr std::array<std::string_view, 3> kReservedFieldNames = {"_from", "_limit", "_state"};

}  // namespace

PlainValue DecodePayloadValue(const Config& cfg, const PayloadValue& value) {
  if (value.Kind == ValueTypeEnum::kDimension) {
    if (cfg.Dimensions) {
      // The resolved text is copied into a string of its own, so the result does not lean on the
      // registry's storage.
      if (auto text = cfg.Dimensions->Resolve(value.D)) return std::string(*text);
    }
    return printfmt::Sprintf("dim#%d", value.D);
  }
  if (value.Taxonomy >= 0 && static_cast<size_t>(value.Taxonomy) < cfg.TaxonomyNames.size()) {
    auto it = cfg.Taxonomy.find(cfg.TaxonomyNames[static_cast<size_t>(value.Taxonomy)]);
    if (it != cfg.Taxonomy.end()) {
      const auto& values = it->second.Values;
      if (value.I >= 0 && static_cast<uint64_t>(value.I) < values.size()) {
        return values[static_cast<size_t>(value.I)];
      }
    }
  }
  return AsInterface(value);
}

FilterKind FilterKindOf(const Field& field) {
  if (field.Category == "location") return FilterKind::kLocation;
  if (field.IsTimestamp) return FilterKind::kTimestamp;
  if (!field.TaxonomyName.empty()) return FilterKind::kTaxonomy;
  const bool numeric = field.ValueType == ValueTypeEnum::kInt || field.ValueType == ValueTypeEnum::kFloat;
  // A numeric catalog attribute is filtered as a number: a float field with a catalog and an
  // attribute gives kFloat. An int field with a catalog but no attribute refers to a row, so it
  // becomes kCatalog despite its type.
  if (field.CatalogName.empty() || (!field.CatalogAttr.empty() && numeric)) {
    switch (field.ValueType) {
      case ValueTypeEnum::kInt:
        return FilterKind::kInt;
      case ValueTypeEnum::kFloat:
        return FilterKind::kFloat;
      case ValueTypeEnum::kDimension:
        return FilterKind::kDimension;
      case ValueTypeEnum::kAbsent:
        break;
    }
    return FilterKind::kNone;
  }
  return FilterKind::kCatalog;
}

std::string_view FilterTypeOf(const Field& field) {
  switch (FilterKindOf(field)) {
    case FilterKind::kLocation:
      return "location";
    case FilterKind::kTimestamp:
      return "timestamp";
    case FilterKind::kTaxonomy:
    case FilterKind::kCatalog:
    case FilterKind::kDimension:
      return "string";
    case FilterKind::kInt:
      return "int";
    case FilterKind::kFloat:
      return "float";
    case FilterKind::kNone:
      break;
  }
  return "";
}

bool FilterMatchesSubstring(FilterKind kind) { return kind == FilterKind::kCatalog || kind == FilterKind::kDimension; }

std::span<const std::string_view> ReservedFieldNames() { return kReservedFieldNames; }

bool IsReservedFieldName(std::string_view name) {
  return std::ranges::find(kReservedFieldNames, name) != kReservedFieldNames.end();
}

}  // namespace ot::model
