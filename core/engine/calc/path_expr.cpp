/*
 * Resolves dotted paths that start at self into slot and machine indexes, so that a reader of the
 * result needs no names. ParsePath walks from machine to machine through the reference slots,
 * recording a hop for each, and then looks up the last part on the machine it reached. Every
 * failure leaves through Violate with the location the caller passed in.
 */
#include "core/engine/calc/path_expr.h"

#include <string>
#include <vector>

#include "base/text/split.h"
#include "core/engine/calc/rules.h"
#include "core/engine/issue/rule.h"

namespace ot::calc {
namespace {

// Returns the unexpected itself, so a caller can return it directly as its Result.
std::unexpected<Error> Violate(const issue::Rule& rule, const provenance::ConfigPath& at,
                               std::vector<printfmt::Arg> args) {
  return std::unexpected(issue::Violation{rule, at, std::move(args)}.AsError());
}

// The machine at `idx`, or null when the index names none.
const model::StateMachine* MachineAt(const model::Config& config, int64_t idx) {
  // The size is cast to signed so that a negative index compares as negative; the sign test comes
  // first.
  if (idx < 0 || idx >= static_cast<int64_t>(config.StateMachines.size())) return nullptr;
  return &config.StateMachines[idx];
}

}  // namespace

bool IsPath(std::string_view name) {
  if (name.size() <= 4 || !name.starts_with("self.")) return false;
  // The search starts after the dot of "self.", so a second dot is needed: self.home.balance has
  // one at offset 9, self.balance has none.
  return name.find('.', 5) != std::string_view::npos;
}

std::optional<model::FieldIdx> FindField(const model::StateMachine& machine, std::string_view name) {
  // A non-empty index decides alone: a name missing from it counts as undeclared, without a walk
  // of Fields.
  if (!machine.FieldIndex.empty()) {
    const auto it = machine.FieldIndex.find(name);
    if (it == machine.FieldIndex.end()) return std::nullopt;
    return it->second;
  }
  for (size_t k = 0; k < machine.Fields.size(); ++k) {
    if (machine.Fields[k].Name == name) return static_cast<model::FieldIdx>(k);
  }
  return std::nullopt;
}

Result<model::PathExpr> ParsePath(std::string_view text, const model::StateMachine& machine,
                                  const model::Config& config, const provenance::ConfigPath& at) {
  const std::vector<std::string_view> parts = text::Split(text, '.');
  if (parts.size() < 3 || parts[0] != "self") return Violate(rulePathShape, at, {text});

  model::PathExpr path{.Raw = std::string(text)};
  const model::StateMachine* on = &machine;
  // Stops before the last part, the terminal. self.home.keeper.x follows home and keeper only.
  for (size_t k = 1; k + 1 < parts.size(); ++k) {
    const std::string_view hop = parts[k];
    const auto slot = on->ReferenceIndex.find(hop);
    if (slot == on->ReferenceIndex.end() || slot->second < 0 ||
        slot->second >= static_cast<int64_t>(on->ReferenceSlots.size())) {
      return Violate(rulePathUnknownSlot, at, {text, hop, on->Name});
    }
    const int64_t target = on->ReferenceSlots[slot->second].EntityIdx;
    const model::StateMachine* next = MachineAt(config, target);
    if (next == nullptr) return Violate(rulePathUnresolvedSlot, at, {text, hop, on->Name});
    path.Hops.push_back({.RefSlotIdx = slot->second, .TargetMachineIdx = target});
    on = next;
  }

  const std::string_view terminal = parts.back();
  // Fields are tried first, so a field hides a reference slot of the same name.
  if (const auto field = FindField(*on, terminal)) {
    path.FieldIdx = *field;
    path.ValueType = on->Fields[*field].ValueType;
    path.RefSlotIdx = -1;
    return path;
  }
  if (const auto slot = on->ReferenceIndex.find(terminal); slot != on->ReferenceIndex.end()) {
    path.FieldIdx = -1;
    // The terminal slot is named but not followed: no hop is added for it and ValueType is not
    // set.
    path.RefSlotIdx = slot->second;
    return path;
  }
  return Violate(rulePathUnknownTerminal, at, {text, terminal, on->Name});
}

}  // namespace ot::calc
