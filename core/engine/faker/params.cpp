/*
 * Turns the text after a token's colon into checked values for the generators. Empty text gives
 * the caller's fallback; a pair is split at its comma, each half is trimmed and converted, and the
 * order of the two is checked last. The first failure is returned, worded with the generator's
 * name.
 */
#include "core/engine/faker/params.h"

#include <cmath>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/text/number.h"
#include "core/engine/faker/number.h"

namespace ot::faker {
namespace {

// Strips spaces and tabs but not line breaks. The result is a view into `text`, so it lives no
// longer than the template's characters.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// "a,b" as its two trimmed halves; an error unless there is exactly one comma.
Result<std::pair<std::string_view, std::string_view>> SplitPair(std::string_view generator, std::string_view params) {
  const size_t comma = params.find(',');
  // The second search starts past the first comma, so "1,2,3" fails here. "1," passes with an
  // empty second half, which is left to the number conversion.
  if (comma == std::string_view::npos || params.find(',', comma + 1) != std::string_view::npos) {
    return Fail(printfmt::Sprintf("generator %q: parameters %q must be two values \"min,max\"", generator, params));
  }
  return std::pair{TrimBlanks(params.substr(0, comma)), TrimBlanks(params.substr(comma + 1))};
}

Result<int64_t> WholeNumber(std::string_view generator, std::string_view text) {
  const auto value = text::ParseInt64(text);
  if (!value) return Fail(printfmt::Sprintf("generator %q: %q is not a whole number", generator, text));
  return *value;
}

Result<double> FiniteNumber(std::string_view generator, std::string_view text) {
  const Result<double> value = RenderedNumber(text);
  // RenderedNumber accepts "inf" and "nan", so they are refused here. A NaN would otherwise slip
  // through the caller's min > max check, which is false for NaN.
  if (!value || !std::isfinite(*value)) {
    return Fail(printfmt::Sprintf("generator %q: %q is not a finite number", generator, text));
  }
  return *value;
}

}  // namespace

Status NoParams(std::string_view generator, std::string_view params) {
  // A single blank is already a parameter: nothing is trimmed before this test.
  if (params.empty()) return {};
  return Fail(printfmt::Sprintf("generator %q takes no parameters, got %q", generator, params));
}

Result<IntRange> ParseIntRange(std::string_view generator, std::string_view params, IntRange fallback) {
  if (params.empty()) return fallback;
  OT_ASSIGN_OR_RETURN(const auto parts, SplitPair(generator, params));
  OT_ASSIGN_OR_RETURN(const int64_t min, WholeNumber(generator, parts.first));
  OT_ASSIGN_OR_RETURN(const int64_t max, WholeNumber(generator, parts.second));
  // Equal ends are allowed, so "7,7" is a range of one value.
  if (min > max) return Fail(printfmt::Sprintf("generator %q: minimum %d is above maximum %d", generator, min, max));
  return IntRange{min, max};
}

Result<FloatRange> ParseFloatRange(std::string_view generator, std::string_view params, FloatRange fallback) {
  if (params.empty()) return fallback;
  OT_ASSIGN_OR_RETURN(const auto parts, SplitPair(generator, params));
  OT_ASSIGN_OR_RETURN(const double min, FiniteNumber(generator, parts.first));
  OT_ASSIGN_OR_RETURN(const double max, FiniteNumber(generator, parts.second));
  if (min > max) return Fail(printfmt::Sprintf("generator %q: minimum %g is above maximum %g", generator, min, max));
  return FloatRange{min, max};
}

Result<int64_t> ParseCount(std::string_view generator, std::string_view params, int64_t fallback, int64_t low,
                           int64_t high) {
  if (params.empty()) return fallback;
  // There is no pair to split here, so the trimming is done directly: " 5 " counts as 5.
  OT_ASSIGN_OR_RETURN(const int64_t count, WholeNumber(generator, TrimBlanks(params)));
  if (count < low || count > high) {
    return Fail(printfmt::Sprintf("generator %q: count %d is outside %d to %d", generator, count, low, high));
  }
  return count;
}

}  // namespace ot::faker
