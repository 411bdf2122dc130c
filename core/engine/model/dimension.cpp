#include "core/engine/model/dimension.h"

namespace ot::model {

DimensionRegistry::DimensionRegistry() : values_{""}, index_{{"", 0}} {}

DimensionIdx DimensionRegistry::Intern(std::string_view text) {
  if (auto it = index_.find(text); it != index_.end()) return it->second;
  const auto idx = static_cast<DimensionIdx>(values_.size());
  values_.emplace_back(text);
  index_.emplace(std::string(text), idx);
  return idx;
}

std::optional<std::string_view> DimensionRegistry::Resolve(DimensionIdx idx) const {
  if (idx < 0 || static_cast<size_t>(idx) >= values_.size()) return std::nullopt;
  return values_[static_cast<size_t>(idx)];
}

}  // namespace ot::model
