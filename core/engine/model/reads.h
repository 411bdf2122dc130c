// Read frames: which values a condition, action or dwell sees.
//
//   Reads dwell{.Own = Frame::kLive, .Other = Frame::kLive};
//   String(Frame::kLive);                 // "live"
//   String(static_cast<Frame>(2));        // "Frame(2)"
//   Frame f;
//   UnmarshalText("", f);                 // error: unknown frame ""
//   Both(Frame::kSnapshot);               // {kSnapshot, kSnapshot}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"

namespace ot::model {

// The values as of the turn's snapshot, or as they are now.
enum class Frame : uint8_t { kSnapshot = 0, kLive = 1 };

// The frames read for the own entity and for other entities.
struct Reads {
  Frame Own = Frame::kSnapshot;
  Frame Other = Frame::kSnapshot;
  bool operator==(const Reads&) const = default;
};

// "snapshot", "live"; "Frame(<n>)" for any other value.
std::string String(Frame frame);
// The same text as String: the form a frame is written in.
std::string MarshalText(Frame frame);
// Exactly "snapshot" or "live"; nullopt for any other text, the empty text included.
std::optional<Frame> ParseFrame(std::string_view text);
// Sets `out` from exactly "snapshot" or "live"; any other text fails with
// "unknown frame %q" and leaves `out` unchanged.
Status UnmarshalText(std::string_view text, Frame& out);

// Reads with `frame` for both the own entity and others.
Reads Both(Frame frame);

// What a condition reads when the author gives no frame.
inline constexpr Reads kConditionDefaultReads{.Own = Frame::kSnapshot, .Other = Frame::kSnapshot};
// What a computed dwell reads when the author gives no frame (as set_next_wake does).
inline constexpr Reads kDwellDefaultReads{.Own = Frame::kLive, .Other = Frame::kLive};

}  // namespace ot::model
