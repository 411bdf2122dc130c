/*
 * Settles once what a run's steps read again and again. PrepareRunConfig hands back the shared
 * compiled config or a changed copy of it, and both StepFactsOf overloads condense states into
 * facts through stateFacts, where later facts build on earlier ones. The facts point into the
 * config they were made from (`state`, `firstSend`), so that config must outlive them and keep its
 * states in place.
 */
#include "core/engine/runtime/run_setup.h"

#include <algorithm>
#include <utility>
#include <variant>

#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/scheduling.h"

namespace ot::runtime {

Result<RunConfig> PrepareRunConfig(std::shared_ptr<const model::Config> compiled, const RunSetup& setup) {
  if (compiled == nullptr) return Fail("run setup: config is nil");
  // False for an environment already united, so preparing a prepared config again gives back the
  // same pointer instead of another copy.
  const bool unite =
      setup.UniteEnvironment && compiled->Environment != nullptr && !compiled->Connectivity.EnvironmentUnited;
  if (setup.ClockOverride.empty() && !unite) return RunConfig{.Config = std::move(compiled)};

  auto own = std::make_shared<model::Config>(*compiled);
  RunConfig out;
  if (!setup.ClockOverride.empty()) {
    out.Issues = load::ApplyClockOverride(*own, setup.ClockOverride);
    const issue::IssueList errors = issue::ErrorIssues(out.Issues);
    if (!errors.empty()) return Fail("clock override: " + issue::Join(errors));
  }
  if (unite) load::UniteEnvironment(*own);
  out.Config = std::move(own);
  return out;
}

namespace {

// The ages whose rows a step looks up in a table: past the last key (or, dense, the last row)
// every age has the same row as it.
constexpr int64_t kMaxTabledAge = 1024;

std::vector<uint16_t> rowOfAgeTable(const model::AgeMatrix& matrix) {
  int64_t oldest = matrix.Len() - 1;
  if (matrix.Sparse()) {
    // A sparse matrix's row count says nothing of its ages: two rows keyed 0 and 500 need 501
    // entries, not two.
    oldest = 0;
    for (int64_t key : *matrix.AgeKeys) oldest = std::max(oldest, key);
  }
  // A last key of 1023 still gives a table, of 1024 entries; 1024 gives none, and ages then have
  // to be looked up in the matrix.
  if (oldest >= kMaxTabledAge) return {};
  std::vector<uint16_t> table;
  table.reserve(static_cast<size_t>(oldest) + 1);
  for (int64_t age = 0; age <= oldest; ++age) table.push_back(static_cast<uint16_t>(matrix.RowForAge(age).Pos));
  return table;
}

// StepFactsOf of a state of `machine`, or of a state whose machine is not known (null): then
// its condition plan compares no field from its registers.
StateStepFacts stateFacts(const model::State& state, const model::StateMachine* machine, bool pairs) {
  StateStepFacts f{.state = &state, .policyBound = state.Policy.has_value(), .events = state.Events.size()};
  for (const model::Event& event : state.Events) f.anyConditions = f.anyConditions || !event.Conditions.empty();
  if (state.Dwell && std::holds_alternative<model::StaticDwell>(*state.Dwell)) {
    f.staticDwell = model::StaticOf(*state.Dwell);
  }
  // The dwell does not depend on the rows, so it is settled before this return; the facts below
  // keep their defaults.
  if (f.policyBound) return f;
  const model::AgeMatrix& matrix = state.Probabilities;
  const model::SelectorKind selector = state.EventSelectorKind;
  // first_valid_wins chooses without weights, so an empty matrix does not stop it from firing.
  f.staysWithoutEvent = f.events == 0 || (matrix.Empty() && selector != model::SelectorKind::kFirstValidWins);
  f.singleRow = matrix.Rows.size() == 1;
  f.firstFires = f.events > 0 && !f.anyConditions && selector == model::SelectorKind::kFirstValidWins;
  if (f.firstFires && state.Events.front().Actions.size() == 1 &&
      state.Events.front().Actions.front().Type == model::ActionType::kEmitMessage) {
    f.firstSend = &state.Events.front().Actions.front();
  }
  if (pairs && matrix.Rows.size() > 1) f.rowOfAge = rowOfAgeTable(matrix);
  if (pairs && f.anyConditions && !f.staysWithoutEvent) {
    f.conditionPlan = eval::ConditionPlan(state.Events, machine);
    if (f.conditionPlan.Usable() && selector == model::SelectorKind::kProbabilisticWithStay) {
      f.stayTable = eval::StayTable(matrix.Rows, f.events);
    }
    f.firstInForce = f.conditionPlan.Usable() && selector == model::SelectorKind::kFirstValidWins;
    f.planned = f.firstInForce || (f.conditionPlan.Usable() && !f.stayTable.Empty());
  }
  const bool stayPairs =
      pairs && !f.staysWithoutEvent && selector == model::SelectorKind::kProbabilisticWithStay &&
      std::ranges::all_of(matrix.Rows, [](const model::ProbabilityDistribution& row) { return row.size() == 2; });
  if (stayPairs) {
    for (const model::ProbabilityDistribution& row : matrix.Rows) {
      // Column 0 counts in both entries: a row [0.3, 0.7] gives the normalised pairs of (0.3, 0)
      // and (0.3, 0.7).
      f.stayPairs.push_back({eval::NormaliseStayPair(row[0], 0), eval::NormaliseStayPair(row[0], row[1])});
    }
  }
  // stayPairs is filled only when `pairs` is true, so without it a two-column row alone does not
  // make a state settled.
  f.settled = !f.anyConditions && (f.staysWithoutEvent || f.firstFires || !f.stayPairs.empty());
  if (pairs) {
    // Made once for every action; kept only when one of them has an int form.
    bool any = false;
    for (const model::Event& event : state.Events) {
      std::vector<eval::IntUpdate>& updates = f.intUpdates.emplace_back();
      // The append stands left of ||: on the right it would be skipped after the first usable
      // update, and later entries would no longer match their action's index.
      for (const model::Action& action : event.Actions) any = updates.emplace_back(action).Usable() || any;
    }
    if (!any) f.intUpdates.clear();
    f.quietEvents = QuietEventsOf(state, f.intUpdates);
  }
  return f;
}

}  // namespace

StateStepFacts StepFactsOf(const model::State& state, bool pairs) { return stateFacts(state, nullptr, pairs); }

StepFactsTable StepFactsOf(const model::Config& cfg, std::span<const model::MachineIdx> machines) {
  StepFactsTable out;
  std::vector<bool> listed(cfg.StateMachines.size(), false);
  // Flags drop duplicates and the caller's order: {2, 0, 2} gives the same table as {0, 2}. Each
  // index must lie within cfg.StateMachines, as this access is unchecked.
  for (model::MachineIdx m : machines) listed[static_cast<size_t>(m)] = true;
  size_t states = 0;
  for (size_t m = 0; m < listed.size(); ++m) {
    if (listed[m]) states += cfg.StateMachines[m].States.size();
  }
  out.facts.reserve(states);
  out.machines.assign(cfg.StateMachines.size(), {});
  for (size_t m = 0; m < listed.size(); ++m) {
    if (!listed[m]) continue;
    out.machines[m] = {.first = out.facts.size(), .count = cfg.StateMachines[m].States.size()};
    const model::StateMachine& machine = cfg.StateMachines[m];
    for (const model::State& state : machine.States) out.facts.push_back(stateFacts(state, &machine, true));
  }
  return out;
}

}  // namespace ot::runtime
