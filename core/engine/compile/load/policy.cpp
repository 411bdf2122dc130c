/*
 * Compiles policy tables in two steps that share the tables held in the config.
 * ConvertPolicyTables checks the rows and registers each table with its policies keyed by name;
 * LinkPolicyTables then resolves each state's table and field, checks the pair, and moves the
 * matrices into a vector ordered like the taxonomy's values. Linking needs the machines, their
 * fields, events and probabilities, and the taxonomies to be in the config already. User errors
 * are collected so that one run reports many of them.
 */
#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/probability_rows.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/authoring/policy_table.h"
#include "core/engine/model/config.h"

// Policy tables: compiling the scenario's tables, then binding the states that draw their
// event weights from them and laying each bound table out in its taxonomy's value order.

namespace ot::load {
namespace {

// One policy's checked matrix. A row that fails is emptied; the table is still registered, so
// states naming it report against it, and the build stops on the error anyway.
std::optional<model::AgeMatrix> ConvertPolicy(const std::string& table, const std::string& policy,
                                              const authoring::RawProbabilityMatrix& raw, issue::Warnings& warnings,
                                              ErrorList& errors) {
  if (raw.Rows.empty()) {
    errors.Add(issue::Violation{rulePolicyNoRows, {}, {table, policy}}.AsError());
    return std::nullopt;
  }
  const std::string context = printfmt::Sprintf("policy_table %q, policy %q", table, policy);
  model::AgeMatrix matrix = AuthoredMatrix(raw);
  // Without valid age keys the rows have no usable ages, so the whole policy is dropped and its
  // rows are not checked.
  if (Status keys = ValidateAgeKeys(provenance::ConfigPath(), matrix.AgeKeys, context); !keys.ok()) {
    errors.Add(keys);
    return std::nullopt;
  }
  const std::string log_name = printfmt::Sprintf("policy_table.%s.%s", table, policy);
  for (size_t i = 0; i < matrix.Rows.size(); ++i) {
    const RowSite site{.Context = context, .Label = ", row ", .Row = static_cast<int64_t>(i)};
    // The check may rescale the row in place: [1, 1] comes back as [0.5, 0.5] with a warning. An
    // error does not end the loop, so later rows are still reported.
    Status row = CheckProbabilityRow(matrix.Rows[i], rulePolicyRowSum, site, log_name, warnings);
    if (!row.ok()) {
      errors.Add(row);
      matrix.Rows[i].clear();
    }
  }
  return matrix;
}

// Two taxonomies hold the same values, listed in different orders.
bool SameValuesReordered(const model::TaxonomyDefinition& a, const model::TaxonomyDefinition& b) {
  // Equal lists need no further test. Otherwise sorted copies are compared, which leaves the
  // taxonomies untouched: [b, a] against [a, b] gives true, while [a, b] against [a, b, c] gives
  // false and is left to the missing and stray value checks.
  if (a.Values == b.Values) return false;
  std::vector<std::string> sorted_a = a.Values;
  std::vector<std::string> sorted_b = b.Values;
  std::sort(sorted_a.begin(), sorted_a.end());
  std::sort(sorted_b.begin(), sorted_b.end());
  return sorted_a == sorted_b;
}

// The checks of a binding against the table's policies: every taxonomy value has a policy
// (C0306), every policy is a taxonomy value (C0307), every row has a weight for staying and
// one per event (C0308).
void CheckTableAgainstBinding(const model::PolicyTable& table, const model::TaxonomyDefinition& taxonomy,
                              const std::string& machine, const std::string& state, int64_t events,
                              const provenance::ConfigPath& at, ErrorList& errors) {
  for (const std::string& value : taxonomy.Values) {
    if (!table.RawPolicies.contains(value)) {
      errors.Add(
          issue::Violation{rulePolicyMissingValue, at, {machine, state, table.Name, value, taxonomy.Name}}.AsError());
    }
  }
  for (const std::string& policy : table.PolicyOrder) {
    if (!taxonomy.ValueIndex.contains(policy)) {
      errors.Add(
          issue::Violation{rulePolicyStrayValue, at, {machine, state, table.Name, policy, taxonomy.Name}}.AsError());
    }
  }
  for (const auto& [policy, matrix] : table.RawPolicies) {
    for (size_t i = 0; i < matrix.Rows.size(); ++i) {
      const int64_t columns = static_cast<int64_t>(matrix.Rows[i].size());
      // A state with two events needs three columns, the first for staying. Each row is checked,
      // since any of them can apply once an entity reaches its age key. A row that ConvertPolicy
      // emptied has 0 columns and fails here too.
      if (columns != events + 1) {
        errors.Add(issue::Violation{
            rulePolicyRowColumns,
            at,
            {machine, state, table.Name, policy, static_cast<int64_t>(i), columns, events + 1,
             events}}.AsError());
      }
    }
  }
}

// One policy per taxonomy value, in value order; the authored form is dropped.
void LayOut(model::PolicyTable& table, const model::TaxonomyDefinition& taxonomy) {
  table.Policies.clear();
  for (const std::string& value : taxonomy.Values) {
    auto policy = table.RawPolicies.find(value);
    // The empty matrix keeps Policies as long as PolicyNames, so one index serves both.
    // LinkPolicyTables gets here only after each value was found among the policies.
    table.Policies.push_back(policy == table.RawPolicies.end() ? model::AgeMatrix{} : std::move(policy->second));
  }
  table.PolicyNames = taxonomy.Values;
  // The matrices were moved out above, so what is left in the map must not be read again.
  table.RawPolicies.clear();
  table.PolicyOrder.clear();
}

}  // namespace

Status ConvertPolicyTables(const std::map<std::string, authoring::RawPolicyTable>& tables,
                           std::span<const std::string> declared, model::Config& cfg, issue::Warnings& warnings) {
  cfg.PolicyTableIndex = {};
  ErrorList errors;
  // Declared names come first and the sorted rest follow, which fixes the order of both the
  // findings and the table indexes.
  for (const std::string& name : DeclaredOrder(declared, SortedKeys(tables))) {
    const authoring::RawPolicyTable& raw = tables.at(name);
    if (raw.Policies.empty()) {
      errors.Add(issue::Violation{rulePolicyTableEmpty, {}, {name}}.AsError());
      // An empty table is not registered, so a lookup of its name in PolicyTableIndex finds
      // nothing.
      continue;
    }
    model::PolicyTable table{.Name = name, .PolicyOrder = raw.PolicyOrder()};
    for (const std::string& policy : DeclaredOrder(raw.PolicyOrder(), SortedKeys(raw.Policies))) {
      std::optional<model::AgeMatrix> matrix = ConvertPolicy(name, policy, raw.Policies.at(policy), warnings, errors);
      // A policy that failed as a whole is missing from RawPolicies but still named in
      // PolicyOrder.
      if (matrix) table.RawPolicies[policy] = std::move(*matrix);
    }
    // The size is read before the push, so it is the slot the table is about to take.
    cfg.PolicyTableIndex[name] = static_cast<model::PolicyTableIdx>(cfg.PolicyTables.size());
    cfg.PolicyTables.push_back(std::move(table));
  }
  return errors.Join();
}

// Works in two phases: first it binds and checks every state that names a policy table or field,
// then it lays out the bound tables. A machine or state absent from the compiled config is an
// internal error and returns at once; authoring errors are gathered in the list.
Status LinkPolicyTables(const RawMachines& machines, model::Config& cfg) {
  if (cfg.PolicyTables.empty()) return {};
  // Per bound table, the taxonomy of its first binding: the order it is laid out in.
  std::map<model::PolicyTableIdx, std::string> bound_through;
  ErrorList errors;
  for (const auto& [machine_name, raw_machine] : machines) {
    auto machine_idx = cfg.StateMachineIndex.find(machine_name);
    if (machine_idx == cfg.StateMachineIndex.end()) {
      return std::unexpected(printfmt::Errorf("BUG: machine %q in raw config but not in final config", machine_name));
    }
    model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(machine_idx->second)];
    for (const auto& [state_name, raw] : raw_machine.states) {
      if (raw.policy_table.empty() && raw.policy_field.empty()) continue;
      const provenance::ConfigPath at = provenance::ConfigPath::Machine(machine_name).State(state_name);
      auto fail = [&](const issue::Rule& rule, std::vector<printfmt::Arg> args) {
        errors.Add(issue::Violation{rule, at, std::move(args)}.AsError());
      };
      if (raw.policy_table.empty()) {
        fail(rulePolicyBindingIncomplete, {machine_name, state_name, "policy_field", "policy_table"});
        continue;
      }
      auto state_idx = machine.StateIndex.find(state_name);
      if (state_idx == machine.StateIndex.end()) {
        return std::unexpected(printfmt::Errorf("BUG: state %q on machine %q in raw config but not in final config",
                                             state_name, machine_name));
      }
      model::State& state = machine.States[static_cast<size_t>(state_idx->second)];
      auto table_idx = cfg.PolicyTableIndex.find(raw.policy_table);
      if (table_idx == cfg.PolicyTableIndex.end()) {
        fail(rulePolicyTableNotFound, {machine_name, state_name, raw.policy_table});
        continue;
      }
      // This test follows the table lookup, so a state with an unknown table and no field gets
      // only the not-found finding.
      if (raw.policy_field.empty()) {
        fail(rulePolicyBindingIncomplete, {machine_name, state_name, "policy_table", "policy_field"});
        continue;
      }
      const std::optional<model::FieldIdx> field_idx = calc::FindField(machine, raw.policy_field);
      if (!field_idx) {
        fail(rulePolicyFieldNotFound, {machine_name, state_name, raw.policy_field});
        continue;
      }
      const model::Field& field = machine.Fields[static_cast<size_t>(*field_idx)];
      if (field.TaxonomyName.empty()) {
        fail(rulePolicyFieldNotTaxonomy, {machine_name, state_name, raw.policy_field});
        continue;
      }
      // This reads the compiled state, not the raw one, so rows that an earlier pass generated
      // count as well as authored ones.
      if (!state.Probabilities.Rows.empty()) {
        fail(rulePolicyWithProbabilities, {machine_name, state_name});
        continue;
      }

      state.Policy = model::PolicyBinding{
          .TableIdx = table_idx->second, .FieldIdx = *field_idx, .Reads = model::kConditionDefaultReads};
      const model::PolicyTable& table = cfg.PolicyTables[static_cast<size_t>(table_idx->second)];
      auto taxonomy = cfg.Taxonomy.find(field.TaxonomyName);
      if (taxonomy == cfg.Taxonomy.end()) continue;
      // The table is laid out in one value order; an entity of a taxonomy whose values stand in
      // another order would draw the policy of a different value.
      auto [first, fresh] = bound_through.emplace(table_idx->second, field.TaxonomyName);
      // The first binding's taxonomy stays in the map, and later ones are compared with it. With
      // Cow bound through [b, a] first, Goat bound through [a, b] is refused at Goat. Taxonomies
      // with different values are not caught here: both cannot match the table's policies, so
      // CheckTableAgainstBinding reports at least one.
      if (!fresh && first->second != field.TaxonomyName) {
        auto earlier = cfg.Taxonomy.find(first->second);
        if (earlier != cfg.Taxonomy.end() && SameValuesReordered(earlier->second, taxonomy->second)) {
          fail(rulePolicyTaxonomyOrder, {machine_name, state_name, table.Name, field.TaxonomyName, first->second});
        }
      }
      CheckTableAgainstBinding(table, taxonomy->second, machine_name, state_name,
                               static_cast<int64_t>(state.Events.size()), at, errors);
    }
  }
  // Layout empties RawPolicies, which the checks above read, so it must wait until all bindings
  // have been seen. On any error the tables keep their raw form and Policies is not filled.
  if (!errors.empty()) return errors.Join();

  // The map holds a table once however many states bind it, and LayOut must run once per table, as
  // a second run would find no raw policies. The lookup by name cannot fail, because a taxonomy is
  // entered only after it was found in the config.
  for (const auto& [table_idx, taxonomy] : bound_through) {
    LayOut(cfg.PolicyTables[static_cast<size_t>(table_idx)], cfg.Taxonomy.at(taxonomy));
  }
  return {};
}

}  // namespace ot::load
