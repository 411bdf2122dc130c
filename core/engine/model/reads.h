// Read frames: which values a condition, action or dwell sees.
//
//   Reads dwell{.Own = Frame::kLive, .Other = Frame::kLive};
#pragma once

#include <cstdint>

namespace ot::model {

// The values as of the turn's snapshot, or as they are now.
enum class Frame : uint8_t { kSnapshot = 0, kLive = 1 };

// The frames read for the own entity and for other entities.
struct Reads {
  Frame Own = Frame::kSnapshot;
  Frame Other = Frame::kSnapshot;
  bool operator==(const Reads&) const = default;
};

}  // namespace ot::model
