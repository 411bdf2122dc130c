// Policy tables: the compiled tables consistent with themselves and their index, each state's
// binding within range and given a policy for every value of the bound field's taxonomy, and
// no literal write into a bound field that would select a policy outside the table.
#include <set>
#include <string>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/list_at.h"
#include "core/engine/compile/validate/rules.h"
#include "core/engine/compile/validate/walkers.h"

namespace ot::validate {
namespace {

// Tables are laid out, one policy and one name per taxonomy value, only when a state binds
// them; a table no state binds keeps both lists empty.
bool LaidOut(const model::PolicyTable& table) { return !table.Policies.empty() || !table.PolicyNames.empty(); }

void CheckTables(const model::Config& cfg, issue::IssueList& out) {
  for (size_t i = 0; i < cfg.PolicyTables.size(); ++i) {
    const model::PolicyTable& table = cfg.PolicyTables[i];
    const std::string label = printfmt::Sprintf("policy_table %q (index %d)", table.Name, static_cast<int64_t>(i));
    if (!LaidOut(table)) Report(out, rulePolicyTableNilPolicies, {}, {label});
    if (table.Policies.size() != table.PolicyNames.size()) {
      Report(out, rulePolicyTableLengthMismatch, {},
             {label, static_cast<int64_t>(table.Policies.size()), static_cast<int64_t>(table.PolicyNames.size())});
    }
  }
  if (cfg.PolicyTableIndex.size() != cfg.PolicyTables.size()) {
    Report(out, rulePolicyTableIndexLengthMismatch, {},
           {static_cast<int64_t>(cfg.PolicyTableIndex.size()), static_cast<int64_t>(cfg.PolicyTables.size())});
  }
}

void CheckBindings(const model::Config& cfg, issue::IssueList& out) {
  const auto tables = static_cast<int64_t>(cfg.PolicyTables.size());
  for (const model::StateMachine& machine : cfg.StateMachines) {
    const auto fields = static_cast<int64_t>(machine.Fields.size());
    for (const model::State& state : machine.States) {
      if (!state.Policy) continue;
      const model::PolicyBinding& binding = *state.Policy;
      const provenance::ConfigPath at = provenance::ConfigPath::Machine(machine.Name).State(state.Name);
      const std::string label = printfmt::Sprintf("machine %q state %q policy binding", machine.Name, state.Name);
      const model::PolicyTable* table = ListAt(cfg.PolicyTables, binding.TableIdx);
      const model::Field* field = ListAt(machine.Fields, binding.FieldIdx);
      if (table == nullptr) Report(out, rulePolicyBindingOutOfRange, at, {label, "TableIdx", binding.TableIdx, tables});
      if (field == nullptr) Report(out, rulePolicyBindingOutOfRange, at, {label, "FieldIdx", binding.FieldIdx, fields});
      if (table == nullptr || field == nullptr) continue;
      const auto taxonomy = cfg.Taxonomy.find(field->TaxonomyName);
      if (taxonomy == cfg.Taxonomy.end()) continue;
      const auto policies = static_cast<int64_t>(table->Policies.size());
      const auto values = static_cast<int64_t>(taxonomy->second.Values.size());
      if (policies < values) {
        Report(out, rulePolicyTableUndersized, at, {label, policies, taxonomy->first, values});
      }
    }
  }
}

// The integer a plain `set` of the field writes, when the action is one; other updates (adds,
// expressions, bracket or family writes, writes through a path) are not judged here.
std::optional<int64_t> LiteralSetOf(const model::Action& action, model::FieldIdx field) {
  if (action.Type != model::ActionType::kUpdate || action.Operator != model::UpdateOp::kSet) return std::nullopt;
  if (action.Bracket || action.Path || action.ApplyAll || action.Field != field) return std::nullopt;
  const auto* literal = std::get_if<model::Literal>(&action.Value);
  if (literal == nullptr || literal->V.Kind != model::ValueTypeEnum::kInt) return std::nullopt;
  return literal->V.I;
}

void CheckBoundWrites(const model::Config& cfg, issue::IssueList& out) {
  for (const model::StateMachine& machine : cfg.StateMachines) {
    std::set<model::FieldIdx> bound;  // each field once, however many states bind it
    for (const model::State& state : machine.States) {
      if (state.Policy) bound.insert(state.Policy->FieldIdx);
    }
    if (bound.empty()) continue;
    const std::vector<const model::Action*> actions = collectMachineActions(machine);
    for (const model::FieldIdx index : bound) {
      const model::Field* field = ListAt(machine.Fields, index);
      if (field == nullptr) continue;
      const auto taxonomy = cfg.Taxonomy.find(field->TaxonomyName);
      if (taxonomy == cfg.Taxonomy.end()) continue;
      const auto values = static_cast<int64_t>(taxonomy->second.Values.size());
      for (const model::Action* action : actions) {
        const std::optional<int64_t> value = LiteralSetOf(*action, index);
        if (!value || (*value >= 0 && *value < values)) continue;
        Report(out, rulePolicyBoundWriteOutOfRange, provenance::ConfigPath::Machine(machine.Name),
               {machine.Name, *value, field->Name, values, taxonomy->first});
      }
    }
  }
}

}  // namespace

void validatePolicyTables(const model::Config& cfg, issue::IssueList& out) {
  CheckTables(cfg, out);
  CheckBindings(cfg, out);
  CheckBoundWrites(cfg, out);
}

}  // namespace ot::validate
