// Completions, definitions and help for a slot, read from the scenario view of the same buffer.
//
//   Slot s = ResolveSlotAt(buffer, cursor, &partial_config);
//   std::vector<CompletionItem> items = CandidatesForSlot(s, &view);   // "field", "state", ...
//   std::vector<DefinitionTarget> at = DefinitionForSlot(s, &view);   // where the name is declared
//   Help h = ExpressionHelp(s, &view);                                 // {"min", "min(number, ...)..."}
//
// A null view gives fewer items: fixed vocabularies, messages and, in expressions, the operands,
// builtins and the four directions. Pure functions; nothing is cached.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/compile/projection/projection.h"
#include "core/lsp/assist/slot.h"

namespace ot::assist {

struct CompletionItem {
  std::string Label{};   // the text to insert
  std::string Kind{};    // the candidate's family
  std::string Detail{};  // one line; left out of the JSON when empty
  std::optional<int64_t> ReplaceFromByte{};
  std::optional<int64_t> ReplaceToByte{};
  bool operator==(const CompletionItem&) const = default;
};

// A 1-based position of a definition in the text.
struct DefinitionTarget {
  int Line = 0;
  int Col = 0;
  bool operator==(const DefinitionTarget&) const = default;
};

// A label and its help text; both empty for no help.
struct Help {
  std::string Name{};
  std::string Text{};
  bool operator==(const Help&) const = default;
};

std::vector<CompletionItem> CandidatesForSlot(const Slot& slot, const projection::ScenarioModel* view);
std::vector<DefinitionTarget> DefinitionForSlot(const Slot& slot, const projection::ScenarioModel* view);

// Help for the token under the caret of an expression slot.
Help ExpressionHelp(const Slot& slot, const projection::ScenarioModel* view);
// Help for the parameter a parameter slot names; none when it is not declared.
Help ParameterHelp(const Slot& slot, const projection::ScenarioModel* view);

// "<type> parameter, default <d>" with its declared bounds, a value in force that differs from
// the default and its description.
std::string ParameterDetail(const model::Parameter& parameter);

// Compact JSON of the items and targets; invalid UTF-8 is written as U+FFFD.
std::string ToJSON(std::span<const CompletionItem> items);
std::string ToJSON(std::span<const DefinitionTarget> targets);

}  // namespace ot::assist
