/*
 * Turns text into a coordinate or a marker name, places either in an environment as a LocationID,
 * and explains why a location cannot be occupied. Parsing reports no error: text that is not two
 * integers becomes a marker, and a bad place shows up only when Locate runs. Locate hands each
 * kind to its own helper; a null environment lets in-range coordinates through but refuses
 * markers.
 */
#include "core/engine/model/spatial/location.h"

#include <limits>
#include <optional>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::spatial {
namespace {

// A base-10 signed 64-bit integer: an optional sign and at least one digit, nothing else.
std::optional<int64_t> ParseInt(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Accumulate the magnitude as unsigned so that -2^63 fits.
  const uint64_t limit = negative ? uint64_t{1} << 63 : uint64_t{std::numeric_limits<int64_t>::max()};
  uint64_t magnitude = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests before multiplying, so the product cannot wrap. With limit 9223372036854775807 and
    // last digit 8, the bound is 922337203685477579, below the 922337203685477580 accumulated so
    // far, and the text is refused; digit 7 passes.
    if (magnitude > (limit - digit) / 10) return std::nullopt;
    magnitude = magnitude * 10 + digit;
  }
  // Unsigned negation wraps, so a magnitude of 2^63 becomes the smallest int64_t without signed
  // overflow.
  if (negative) return static_cast<int64_t>(0 - magnitude);
  return static_cast<int64_t>(magnitude);
}

Result<LocationID> LocateCoord(const Environment* env, const GridCoord& at) {
  // The range must hold before the casts below, which would otherwise drop high bits and name
  // another place.
  if (at.Row < LocationID::kMinRow || at.Row > LocationID::kMaxRow || at.Col < std::numeric_limits<int32_t>::min() ||
      at.Col > std::numeric_limits<int32_t>::max()) {
    return Fail(printfmt::Errorf("location %d:%d is outside the coordinate range", at.Row, at.Col));
  }
  const LocationID id = LocationID::FromGrid(static_cast<int32_t>(at.Row), static_cast<int32_t>(at.Col));
  if (env == nullptr || env->Index(id)) return id;
  return Fail(printfmt::Errorf("location %d:%d is outside the %d×%d grid", at.Row, at.Col, env->Rows, env->Cols));
}

Result<LocationID> LocateMarker(const Environment* env, const Marker& marker) {
  if (env == nullptr) {
    return Fail(printfmt::Errorf("marker %q needs an environment: declaration", marker.Name));
  }
  const auto found = env->Markers.find(marker.Name);
  if (found == env->Markers.end()) {
    return Fail(printfmt::Errorf("unknown marker %q (not a marker of the map, nor row:col)", marker.Name));
  }
  // The stored location is returned as it is, without a check against env->Index.
  return found->second;
}

}  // namespace

Location ParseLocation(std::string_view text) {
  const size_t colon = text.find(':');
  if (colon != std::string_view::npos) {
    const std::optional<int64_t> row = ParseInt(text.substr(0, colon));
    const std::optional<int64_t> col = ParseInt(text.substr(colon + 1));
    // One bad half rejects both: in "1:2:3" the column text is "2:3", so the whole becomes a
    // marker.
    if (row && col) return GridCoord{*row, *col};
  }
  return Marker{std::string(text)};
}

Result<LocationID> Locate(const Environment* env, const Location& location) {
  if (const auto* at = std::get_if<GridCoord>(&location)) return LocateCoord(env, *at);
  if (const auto* marker = std::get_if<Marker>(&location)) return LocateMarker(env, *marker);
  return Fail(printfmt::Errorf("unsupported location %T", nullptr));
}

std::optional<std::string> Unplaceable(const Environment* env, LocationID at) {
  if (!at.Placed()) return std::nullopt;
  if (env == nullptr) return printfmt::Sprintf("location %s, but the scenario has no environment", at.String());
  if (env->Index(at).has_value()) return std::nullopt;
  // On a topology the value is a node index, so it is printed as one number; as row:col, node 7
  // would read 0:7.
  if (env->Graph != nullptr) {
    return printfmt::Sprintf("location %d names no node of the topology (%d nodes)", at.Value(), env->CellCount());
  }
  return printfmt::Sprintf("location %s names no cell of the %dx%d grid", at.String(), env->Rows, env->Cols);
}

}  // namespace ot::spatial
