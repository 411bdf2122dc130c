#include "core/engine/reference/catalogs.h"

#include <cmath>
#include <map>
#include <variant>

#include "base/random/bounded.h"
#include "core/engine/model/plain_value.h"

namespace ot::reference {
namespace {

// An entry's attribute as a cell of a field of type `type`: an int field takes integers as
// they are and reals truncated toward zero (0 for one no 64-bit integer holds), a float field
// numbers as reals; anything else, and an attribute the entry lacks, is 0.
Cell AttributeCell(const model::PlainValue* v, model::ValueTypeEnum type) {
  const auto* i = v != nullptr ? std::get_if<int64_t>(v) : nullptr;
  const auto* x = v != nullptr ? std::get_if<double>(v) : nullptr;
  if (type == model::ValueTypeEnum::kFloat)
    return {.F = i != nullptr ? static_cast<double>(*i) : x != nullptr ? *x : 0};
  if (i != nullptr) return {.I = *i};
  if (x != nullptr && *x >= -0x1p63 && *x < 0x1p63) return {.I = static_cast<int64_t>(std::trunc(*x))};
  return {};
}

}  // namespace

void DrawCatalogs(const model::Config& cfg, const model::StateMachine& m, Entity& e, random::Pcg& rng,
                  model::DimensionRegistry& dims) {
  if (cfg.Catalogs == nullptr) return;
  std::map<std::string, int64_t> drawn;  // by catalog, the entry its last drawn field took
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    const model::Field& field = m.Fields[f];
    if (field.CatalogName.empty() || field.Func != "random") continue;
    const auto c = cfg.Catalogs->find(field.CatalogName);
    if (c == cfg.Catalogs->end() || c->second.Entries.empty()) continue;
    e.Fields[f].I = static_cast<int64_t>(random::Uint64n(rng, c->second.Entries.size()));
    drawn[field.CatalogName] = e.Fields[f].I;
  }
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    const model::Field& field = m.Fields[f];
    if (field.CatalogName.empty() || field.Func != "from_catalog" || !drawn.contains(field.CatalogName)) continue;
    const model::Catalog& catalog = cfg.Catalogs->at(field.CatalogName);
    const auto attr = catalog.AttrIndex.find(field.CatalogAttr);
    if (attr == catalog.AttrIndex.end()) continue;
    const model::CatalogEntry& entry = catalog.Entries[static_cast<size_t>(drawn.at(field.CatalogName))];
    const model::PlainValue* v = entry.Find(attr->second);
    if (field.ValueType != model::ValueTypeEnum::kDimension) {
      e.Fields[f] = AttributeCell(v, field.ValueType);
      continue;
    }
    // A text joins the registry, whose first text is always the empty one.
    if (dims.Len() == 0) dims.Intern("");
    e.Fields[f] = {.I = dims.Intern(v != nullptr ? model::ToString(*v) : std::string())};
  }
}

}  // namespace ot::reference
