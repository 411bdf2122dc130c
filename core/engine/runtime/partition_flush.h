// What a partition's flush pass keeps between passes: the segments it wrote out and has not
// dropped yet.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "core/engine/model/index.h"

namespace ot::runtime {

// A segment the flush pass wrote out and has not dropped yet: its index and the number of rows
// the machine's retired table must hold for the segment to be durable.
struct retiredSegment {
  int64_t seg = 0;
  int64_t written = 0;
  bool operator==(const retiredSegment&) const = default;
};

struct FlushState {
  int64_t drops = 0;                                                    // segments retired by the flush pass
  std::map<model::MachineIdx, std::vector<retiredSegment>> retiring{};  // oldest first
};

}  // namespace ot::runtime
