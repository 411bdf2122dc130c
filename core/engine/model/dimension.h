// The registry that interns dimension texts into small integers.
//
//   DimensionRegistry reg;       // holds "" at index 0
//   reg.Intern("red");           // 1
//   reg.Intern("red");           // 1 again
//   reg.Resolve(1);              // "red"
//   reg.Resolve(7);              // nullopt
//
// No lock: one task at a time may intern into a registry; readers may share a registry that
// no one interns into any more.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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
  int64_t Len() const { return static_cast<int64_t>(values_.size()); }

 private:
  std::vector<std::string> values_;
  std::map<std::string, DimensionIdx, std::less<>> index_;
};

}  // namespace ot::model
