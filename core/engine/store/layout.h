// Row layout of the column store: the segment constants, segment storage and the layout names.
//
//   segAddr(70000);        // {1, 4464}: segment 1, offset 4464
//   segCount(65537);       // 2 segments hold 65,537 rows
//   Segment<double> s = newSegment<double>();   // 65,536 zero cells
//
// Everything here is a constant or a pure function; thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace ot::store {

// Rows per segment is 2^segShift. A checkpoint records the shift; a restore under another
// shift is refused.
inline constexpr int segShift = 16;
inline constexpr int64_t segSize = int64_t{1} << segShift;
inline constexpr int64_t segMask = segSize - 1;

// The number of segments that hold n rows; 0 for n <= 0.
constexpr int64_t segCount(int64_t n) { return n <= 0 ? 0 : (n + segMask) >> segShift; }

// Where a row lies in the segmented layout.
struct SegAddr {
  int64_t seg = 0;
  int64_t off = 0;
};
constexpr SegAddr segAddr(int64_t row) { return {row >> segShift, row & segMask}; }

// One segment of one column: exactly segSize cells. Shared ownership lets a read snapshot keep
// a retired segment without copying it, and keeps its cells alive when the live column drops
// the segment while the snapshot still holds it. A dropped segment is a null pointer.
template <class T>
using Segment = std::shared_ptr<T[]>;

// A fresh segment of segSize value-initialised (zero) cells.
template <class T>
Segment<T> newSegment() {
  return std::make_shared<T[]>(static_cast<size_t>(segSize));
}

// How a store lays out its rows: "flat" (one list per column) or "segmented" (segments of
// segSize rows). Any other text is refused when the store is made.
using Layout = std::string;
inline constexpr std::string_view LayoutFlat = "flat";
inline constexpr std::string_view LayoutSegmented = "segmented";

// Passive flags are stored one byte per row (0 or 1), so that a flat column can be handed out
// as a view.
using Flag = uint8_t;

}  // namespace ot::store
