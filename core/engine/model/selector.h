// Selector kinds: how one event of a state, or one handler of a message group, is chosen.
//
//   String(SelectorKind::kProbabilisticWithStay);   // "probabilistic_with_stay"
//   ParseSelectorKind("first_valid_wins", 12);     // SelectorKind::kFirstValidWins
//   ParseSelectorKind("stochastic", 12);           // error: line 12: invalid selector_kind "stochastic"
//
// The authored words "first_wins" and "stochastic" are not selector names: the compilers
// resolve them (a state's "stochastic", or no word, is kProbabilisticWithStay; a message
// group's "stochastic" is kStaylessProbabilistic, its "first_wins", or no word,
// kFirstValidWins).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/errors/error.h"

namespace ot::model {

enum class SelectorKind : int64_t {
  // The first candidate whose conditions hold; no probabilities are read.
  kFirstValidWins = 1,
  // A row whose column 0 is the stay column (never masked), then one column per candidate.
  kProbabilisticWithStay = 2,
  // A row of one column per candidate, with no stay column.
  kStaylessProbabilistic = 3,
};

// "first_valid_wins", "probabilistic_with_stay", "stayless_probabilistic"; "unknown" for any
// other value.
std::string_view String(SelectorKind kind);
// The kind of one of those three names (exact, case-sensitive); nullopt for any other text.
std::optional<SelectorKind> LookupSelectorKind(std::string_view name);
// The kind of a selector name read from a scenario node at `line`; any other word fails with
// "line %d: invalid selector_kind %q".
Result<SelectorKind> ParseSelectorKind(std::string_view name, int line);

}  // namespace ot::model
