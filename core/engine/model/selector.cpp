/*
 * Maps selector kinds to their names and back; the reverse lookup compares with the names the
 * forward mapping returns, so the spellings live in one place, and parsing turns a failed lookup
 * into an error carrying the line.
 */
#include "core/engine/model/selector.h"

#include "base/printfmt/printfmt.h"

namespace ot::model {

std::string_view String(SelectorKind kind) {
  switch (kind) {
    case SelectorKind::kFirstValidWins:
      return "first_valid_wins";
    case SelectorKind::kProbabilisticWithStay:
      return "probabilistic_with_stay";
    case SelectorKind::kStaylessProbabilistic:
      return "stayless_probabilistic";
  }
  return "unknown";
}

std::optional<SelectorKind> LookupSelectorKind(std::string_view name) {
  // A new kind must join this list as well as the switch above, or its name is not found.
  for (auto kind :
       {SelectorKind::kFirstValidWins, SelectorKind::kProbabilisticWithStay, SelectorKind::kStaylessProbabilistic}) {
    if (String(kind) == name) return kind;
  }
  return std::nullopt;
}

Result<SelectorKind> ParseSelectorKind(std::string_view name, int line) {
  if (auto kind = LookupSelectorKind(name)) return *kind;
  return Fail(printfmt::Errorf("line %d: invalid selector_kind %q", line, name));
}

}  // namespace ot::model
