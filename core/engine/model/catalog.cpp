#include "core/engine/model/catalog.h"

#include "base/gofmt/gofmt.h"

namespace ot::model {
namespace {

const Catalog* findCatalog(const CatalogMap* catalogs, const Field& field) {
  if (field.CatalogName.empty() || catalogs == nullptr || catalogs->empty()) return nullptr;
  auto it = catalogs->find(field.CatalogName);
  return it == catalogs->end() ? nullptr : &it->second;
}

}  // namespace

std::string ResolveCatalogValue(const CatalogMap* catalogs, int64_t row, const Field& field) {
  const Catalog* cat = findCatalog(catalogs, field);
  if (cat == nullptr || row < 0 || static_cast<size_t>(row) >= cat->Entries.size()) return "";
  const auto& attrs = cat->Entries[static_cast<size_t>(row)].Attrs;
  if (auto sku = cat->AttrIndex.find("sku"); sku != cat->AttrIndex.end()) {
    const int64_t pos = sku->second;
    if (pos >= 0 && static_cast<size_t>(pos) < attrs.size()) {
      if (const auto* text = std::get_if<std::string>(&attrs[static_cast<size_t>(pos)])) return *text;
    }
  }
  for (const PlainValue& value : attrs) {
    if (const auto* text = std::get_if<std::string>(&value)) return *text;
  }
  return gofmt::Sprintf("catalog_%d", row);
}

std::optional<int64_t> ResolveCatalogIndex(const CatalogMap* catalogs, std::string_view label, const Field& field) {
  const Catalog* cat = findCatalog(catalogs, field);
  if (cat == nullptr) return std::nullopt;
  if (cat->SKUIndex) {
    if (auto it = cat->SKUIndex->find(std::string(label)); it != cat->SKUIndex->end()) return it->second;
  }
  for (size_t row = 0; row < cat->Entries.size(); ++row) {
    for (const PlainValue& value : cat->Entries[row].Attrs) {
      const auto* text = std::get_if<std::string>(&value);
      if (text != nullptr && *text == label) return static_cast<int64_t>(row);
    }
  }
  return std::nullopt;
}

}  // namespace ot::model
