// The registry that interns dimension texts into small integers.
//
//   DimensionRegistry reg;       // holds "" at index 0
//   reg.Intern("red");           // 1
//   reg.Intern("red");           // 1 again
//   reg.Resolve(1);              // "red"
//   reg.Resolve(7);              // nullopt
//   reg.Lookup("blue");          // nullopt: Lookup never interns
//
// No lock: one task at a time may intern into a registry; readers may share a registry that
// no one interns into any more.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/index.h"

namespace ot::model {

class DimensionRegistry {
 public:
  // A registry holding only the empty text, at index 0.
  DimensionRegistry();

  // The index of `text`, appending it first when it is new.
  DimensionIdx Intern(std::string_view text);
  // The text at `idx`; nullopt when idx is outside 0..Len()-1. The view lives until the next
  // Intern.
  std::optional<std::string_view> Resolve(DimensionIdx idx) const;
  // The index of `text`; nullopt when it was never interned.
  std::optional<DimensionIdx> Lookup(std::string_view text) const;
  // The texts by index; valid until the next Intern.
  std::span<const std::string> Values() const { return values_; }
  int64_t Len() const { return static_cast<int64_t>(values_.size()); }

  // A registry whose list is a copy of `saved` and whose table maps each text to its position
  // (a text listed twice maps to its later position). An empty list gives an empty registry.
  static DimensionRegistry Restore(std::span<const std::string> saved);

 private:
  struct Empty {};
  explicit DimensionRegistry(Empty) {}

  std::vector<std::string> values_;
  std::map<std::string, DimensionIdx, std::less<>> index_;
};

// A shared registry holding only the empty text at index 0.
std::shared_ptr<DimensionRegistry> NewDimensionRegistry();
// A copy of `reg` with its own list and table; a new registry (only the empty text) for null.
std::shared_ptr<DimensionRegistry> Clone(const DimensionRegistry* reg);
// DimensionRegistry::Restore, shared; how a checkpoint restores each archetype's registry.
std::shared_ptr<DimensionRegistry> RestoreDimensionRegistry(std::span<const std::string> saved);

}  // namespace ot::model
