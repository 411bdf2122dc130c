/*
 * Translates between catalog rows and the text labels that stand for them, over rows that store
 * just the attributes they have. Both resolvers first find the field's catalog and give their
 * empty result when there is none. Both prefer the sku and fall back to walking the attributes in
 * stored order.
 */
#include "core/engine/model/catalog.h"

#include <algorithm>

#include "base/printfmt/printfmt.h"

namespace ot::model {
namespace {

const Catalog* findCatalog(const CatalogMap* catalogs, const Field& field) {
  if (field.CatalogName.empty() || catalogs == nullptr || catalogs->empty()) return nullptr;
  auto it = catalogs->find(field.CatalogName);
  return it == catalogs->end() ? nullptr : &it->second;
}

}  // namespace

static_assert(sizeof(CatalogValue) == sizeof(PlainValue), "an attribute position fits in the value's tail padding");

const PlainValue* CatalogEntry::Find(int64_t attr) const {
  // The binary search relies on Attrs ascending by position. It stops at the first position not
  // below `attr`, hence the equality test: with positions 0 and 2, Find(1) lands on 2 and gives
  // null.
  const auto found = std::ranges::lower_bound(Attrs, attr, {}, &CatalogValue::Attr);
  return found != Attrs.end() && found->Attr == attr ? &found->Value : nullptr;
}

CatalogEntry CatalogEntry::FromSlots(std::vector<PlainValue> slots) {
  CatalogEntry entry;
  for (size_t i = 0; i < slots.size(); ++i) {
    // Skipping a slot leaves later positions unchanged: {2.5, empty, "x"} becomes positions 0 and
    // 2, still ascending as Find needs.
    if (std::holds_alternative<std::monostate>(slots[i])) continue;
    entry.Attrs.push_back({static_cast<int64_t>(i), std::move(slots[i])});
  }
  return entry;
}

std::string ResolveCatalogValue(const CatalogMap* catalogs, int64_t row, const Field& field) {
  const Catalog* cat = findCatalog(catalogs, field);
  // The sign is tested before the cast, which would turn -1 into a huge index.
  if (cat == nullptr || row < 0 || static_cast<size_t>(row) >= cat->Entries.size()) return "";
  const CatalogEntry& entry = cat->Entries[static_cast<size_t>(row)];
  if (auto sku = cat->AttrIndex.find("sku"); sku != cat->AttrIndex.end()) {
    if (const PlainValue* value = entry.Find(sku->second)) {
      if (const auto* text = std::get_if<std::string>(value)) return *text;
    }
  }
  for (const CatalogValue& attr : entry.Attrs) {
    if (const auto* text = std::get_if<std::string>(&attr.Value)) return *text;
  }
  return printfmt::Sprintf("catalog_%d", row);
}

std::optional<int64_t> ResolveCatalogIndex(const CatalogMap* catalogs, std::string_view label, const Field& field) {
  const Catalog* cat = findCatalog(catalogs, field);
  if (cat == nullptr) return std::nullopt;
  if (cat->SKUIndex) {
    if (std::optional<int64_t> row = cat->SKUIndex->Find(label)) return row;
  }
  for (size_t row = 0; row < cat->Entries.size(); ++row) {
    for (const CatalogValue& attr : cat->Entries[row].Attrs) {
      const auto* text = std::get_if<std::string>(&attr.Value);
      if (text != nullptr && *text == label) return static_cast<int64_t>(row);
    }
  }
  return std::nullopt;
}

}  // namespace ot::model
