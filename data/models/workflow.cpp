/*
 * Checks JSON text before storage, converts workflow times to and from JSON, and names the
 * alternatives of the access and transition variants. The storage check parses first and then
 * walks the raw text, because the escapes it refuses are valid to the parser.
 */
#include "data/models/workflow.h"

#include <type_traits>

#include "base/printfmt/printfmt.h"
#include "base/timetext/time.h"
#include "base/jsonrecord/parse.h"

namespace ot::models {

namespace {

// The value 0 to 15 of a hex digit in either case, or -1 for any other character.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The code unit of the \uXXXX escape starting at text[i] (the backslash), or -1.
int escapeUnit(std::string_view text, size_t i) {
  // The length test comes first, so an index near or past the end gives -1 without reading beyond
  // the text.
  if (i + 6 > text.size() || text[i] != '\\' || text[i + 1] != 'u') return -1;
  int unit = 0;
  for (size_t k = i + 2; k < i + 6; ++k) {
    const int digit = hexValue(text[k]);
    if (digit < 0) return -1;
    unit = unit * 16 + digit;
  }
  return unit;
}

}  // namespace

Status CheckStorableJSON(std::string_view text) {
  OT_RETURN_IF_ERROR(jsonrecord::Parse(text));
  // The text parsed, so escapes are well formed; JSONB still refuses U+0000 and unpaired
  // surrogates, which a JSON parser lets through.
  bool in_string = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (!in_string) {
      if (c == '"') in_string = true;
      continue;
    }
    if (c == '"') {
      in_string = false;
      continue;
    }
    if (c != '\\') continue;
    if (text[i + 1] != 'u') {
      ++i;  // a two-character escape
      continue;
    }
    const int unit = escapeUnit(text, i);
    if (unit == 0) return Error::New("json: \\u0000 cannot be stored");
    if (unit >= 0xDC00 && unit <= 0xDFFF) return Error::New("json: unpaired surrogate cannot be stored");
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      // A high surrogate needs a low one in the very next escape. When no escape follows, low is
      // -1 and fails the same range test.
      const int low = escapeUnit(text, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return Error::New("json: unpaired surrogate cannot be stored");
      i += 6;
    }
    // With the loop's own step this passes the six characters of one escape, or twelve for a pair.
    i += 5;
  }
  return {};
}

Result<std::string> WorkflowTime::MarshalJSON() const {
  // Rounding down keeps Nanos from going negative before 1970: -0.25 s becomes second -1 plus 750
  // ms.
  const auto seconds = std::chrono::floor<std::chrono::seconds>(At);
  timetext::TimePoint point;
  point.Seconds = std::chrono::sys_seconds(seconds);
  point.Nanos = At - seconds;
  return "\"" + timetext::FormatRFC3339Nano(point) + "\"";
}

Status WorkflowTime::UnmarshalJSON(std::string_view json) {
  std::string text;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json, text));
  OT_ASSIGN_OR_RETURN(timetext::TimePoint point, timetext::ParseRFC3339(text));
  // Subtracting the offset gives UTC, so 12:00+02:00 becomes 10:00. At is written only after both
  // steps above succeed.
  At = Time(point.Seconds - point.Offset) + point.Nanos;
  return {};
}

std::string TypeName(const WorkflowAccess& access) {
  return std::visit(
      [](const auto& a) -> std::string {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, std::monostate>) {
          return "<nil>";
        } else {
          return "models.ByOwner";
        }
      },
      access);
}

std::string TypeName(const WorkflowTransition& transition) {
  return std::visit(
      [](const auto& t) -> std::string {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, WorkflowProgress>) {
          return "models.WorkflowProgress";
        } else if constexpr (std::is_same_v<T, WorkflowSuspend>) {
          return "models.WorkflowSuspend";
        } else if constexpr (std::is_same_v<T, WorkflowComplete>) {
          return "models.WorkflowComplete";
        } else {
          // An alternative added to the variant without a branch here fails to compile instead of
          // taking this name.
          static_assert(std::is_same_v<T, WorkflowRequestControl>, "a transition without its type name");
          return "models.WorkflowRequestControl";
        }
      },
      transition);
}

}  // namespace ot::models
