/*
 * Keeps two structures in step: a list that gives the text for an index, and an ordered table that
 * gives the index for a text. Intern is the one operation that grows them, always appending, so an
 * index once handed out keeps its text.
 */
#include "core/engine/model/dimension.h"

namespace ot::model {

DimensionRegistry::DimensionRegistry() : values_{""}, index_{{"", 0}} {}

DimensionIdx DimensionRegistry::Intern(std::string_view text) {
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  // Taken before the append, so the old size is the new text's position.
  const auto idx = static_cast<DimensionIdx>(values_.size());
  values_.emplace_back(text);
  index_.emplace(std::string(text), idx);
  return idx;
}

std::optional<std::string_view> DimensionRegistry::Resolve(DimensionIdx idx) const {
  if (idx < 0 || static_cast<size_t>(idx) >= values_.size()) return std::nullopt;
  return values_[static_cast<size_t>(idx)];
}

std::optional<DimensionIdx> DimensionRegistry::Lookup(std::string_view text) const {
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  return std::nullopt;
}

DimensionRegistry DimensionRegistry::Restore(std::span<const std::string> saved) {
  // Starts without the seeded empty text, which would otherwise shift what was saved.
  DimensionRegistry reg{Empty{}};
  reg.values_.assign(saved.begin(), saved.end());
  // Assignment through [] lets a later duplicate overwrite the earlier index; emplace would keep
  // the first.
  for (size_t i = 0; i < reg.values_.size(); ++i) reg.index_[reg.values_[i]] = static_cast<DimensionIdx>(i);
  return reg;
}

std::shared_ptr<DimensionRegistry> NewDimensionRegistry() { return std::make_shared<DimensionRegistry>(); }

std::shared_ptr<DimensionRegistry> Clone(const DimensionRegistry* reg) {
  if (reg == nullptr) return NewDimensionRegistry();
  return std::make_shared<DimensionRegistry>(*reg);
}

std::shared_ptr<DimensionRegistry> RestoreDimensionRegistry(std::span<const std::string> saved) {
  return std::make_shared<DimensionRegistry>(DimensionRegistry::Restore(saved));
}

}  // namespace ot::model
