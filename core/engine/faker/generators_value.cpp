#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>

#include "base/printfmt/printfmt.h"
#include "base/random/uniform.h"
#include "core/engine/faker/generators.h"
#include "core/engine/faker/params.h"

namespace ot::faker {
namespace {

// Dates and years are drawn from 1970-01-01 to 2029-12-31.
constexpr int kFirstYear = 1970;
constexpr int kYears = 60;

void AppendPadded(int value, int width, std::string& out) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(static_cast<size_t>(width) - digits.size(), '0');
  out += digits;
}

}  // namespace

Status GenBool(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("bool", params));
  out += random::IntN(rng, 2) == 0 ? "false" : "true";
  return {};
}

// A calendar day, "2004-07-19", uniform over the days of the date range.
Status GenDate(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("date", params));
  using namespace std::chrono;
  const sys_days first{year{kFirstYear} / January / 1};
  const sys_days end{year{kFirstYear + kYears} / January / 1};
  const int span = static_cast<int>((end - first).count());
  const year_month_day day{first + days{random::IntN(rng, span)}};
  AppendPadded(static_cast<int>(day.year()), 4, out);
  out += '-';
  AppendPadded(static_cast<int>(static_cast<unsigned>(day.month())), 2, out);
  out += '-';
  AppendPadded(static_cast<int>(static_cast<unsigned>(day.day())), 2, out);
  return {};
}

Status GenYear(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_RETURN_IF_ERROR(NoParams("year", params));
  AppendInt(kFirstYear + random::IntN(rng, kYears), out);
  return {};
}

// A whole number in [min, max], both ends included ({number:1,100}; default 0 to 100).
Status GenNumber(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_ASSIGN_OR_RETURN(const IntRange range, ParseIntRange("number", params, IntRange{0, 100}));
  // The width in unsigned arithmetic, where it cannot overflow; the full 64-bit range takes a
  // raw draw, since its size 2^64 is no uint64 bound.
  const uint64_t width = static_cast<uint64_t>(range.max) - static_cast<uint64_t>(range.min);
  const uint64_t offset =
      width == std::numeric_limits<uint64_t>::max() ? rng.Uint64() : random::Uint64n(rng, width + 1);
  AppendInt(static_cast<int64_t>(static_cast<uint64_t>(range.min) + offset), out);
  return {};
}

// A float in [min, max) from one uniform draw ({float64range:0,1}, the default), written in
// the shortest form that reads back as the same float; min when min equals max.
Status GenFloat64Range(random::Pcg& rng, std::string_view params, std::string& out) {
  OT_ASSIGN_OR_RETURN(const FloatRange range, ParseFloatRange("float64range", params, FloatRange{0, 1}));
  const double u = random::Float64(rng);
  const double width = range.max - range.min;
  // A range wider than the largest float (say -1e308 to 1e308) is interpolated term by term.
  const double value = std::isfinite(width) ? range.min + u * width : range.min * (1 - u) + range.max * u;
  out += printfmt::FormatG(value);
  return {};
}

}  // namespace ot::faker
