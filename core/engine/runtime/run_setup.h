// The configuration of one run: a compiled scenario with the run's own clock override and,
// for environment snapshots, the environment's machines united into one partition; and the
// facts of each state that its entity steps read, settled once for the run.
//
//   OT_ASSIGN_OR_RETURN(RunConfig rc, PrepareRunConfig(compiled, {.ClockOverride = "event"}));
//   for (const auto& w : rc.Issues) log(w);                  // warnings, e.g. an ignored override
//   auto run = NewExperiment(rc.Config, Options{});
//
// The compiled config is never changed: a run that changes anything gets a copy of its own
// (machines, states, regime, connectivity and partitions are held by value), so runs over one
// compiled scenario with different overrides may be built and run side by side.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"
#include "core/engine/model/dwell.h"
#include "core/engine/runtime/eval/conditions.h"
#include "core/engine/runtime/eval/int_update.h"
#include "core/engine/runtime/eval/select.h"
#include "core/engine/runtime/actions/quiet_events.h"

namespace ot::runtime {

struct RunSetup {
  std::string ClockOverride{};    // "tick" or "event"; empty keeps the scenario's clock
  bool UniteEnvironment = false;  // relate the machines that share the environment
};

struct RunConfig {
  std::shared_ptr<const model::Config> Config{};
  issue::IssueList Issues{};  // the override's warnings and notes, in order
};

// The compiled config itself when the setup changes nothing; otherwise a copy with the clock
// override applied and the environment united. An override that gives error issues fails with
// "clock override: " and the error texts, one per line.
Result<RunConfig> PrepareRunConfig(std::shared_ptr<const model::Config> compiled, const RunSetup& setup);

// What an entity step reads of its state that is the same at every step: the sizes and flags of
// the state's events and rows, and the normalised weights of its two-column rows. A state bound
// to a policy table takes its rows from the entity's policy field, so only `policyBound`,
// `events` and `anyConditions` hold for it.
struct StateStepFacts {
  const model::State* state = nullptr;  // the state the facts are of
  bool policyBound = false;
  size_t events = 0;
  bool anyConditions = false;      // some event has conditions
  bool staysWithoutEvent = false;  // no events, or no rows under a probabilistic selector
  bool singleRow = false;          // one row, in force at every age
  // first_valid_wins over events without conditions: the first event fires and nothing is drawn.
  bool firstFires = false;
  // When firstFires and the first event's only action is a send: that action. The step sends
  // it straight away, without the event's run through the scratch, which a send never reads.
  const model::Action* firstSend = nullptr;
  // No policy table and no conditions, and either nothing to choose (staysWithoutEvent), the
  // first event certain (firstFires) or the weights of every row in stayPairs: a step with the
  // logs off needs no condition mask.
  bool settled = false;
  // Under probabilistic_with_stay with every row of two columns: per row, the weights with the
  // first event masked out ([0]) and in force ([1]). Empty otherwise.
  std::vector<std::array<eval::StayPair, 2>> stayPairs{};
  // With conditions and something to choose: the conditions prepared for one register fill per
  // step, which a step without a decision row takes for its mask when usable; under
  // probabilistic_with_stay also the selections per row and mask. `planned` when the plan is
  // usable and so is the stay table, or the selector is first_valid_wins (`firstInForce`: the
  // first event in force fires, nothing is drawn), so that a step with the logs off takes them
  // instead of the general selection.
  // The row position of each age below its size, as RowForAge gives it, for a matrix of
  // several rows whose keys are small; every older age has its last entry. Empty otherwise.
  std::vector<uint16_t> rowOfAge{};
  eval::ConditionPlan conditionPlan{};
  eval::StayTable stayTable{};
  bool planned = false;
  bool firstInForce = false;
  // The state's dwell as the `DwellSpec` that arming samples, when the dwell is static: settled once,
  // so that a step arming into the state draws without reading the dwell's variant. None for a
  // state without a dwell or with a computed one.
  std::optional<model::DwellSpec> staticDwell{};
  // Per event, per action: the int form of an update of an own int field, where the action is
  // one and has it (unusable otherwise), which a settled or planned step with the event log
  // closed writes through. Empty when not made.
  std::vector<std::vector<eval::IntUpdate>> intUpdates{};
  // Per event, its actions sorted for a firing with nothing recorded where each is one of the
  // direct kinds (QuietEventsOf). Empty when no event is.
  std::vector<QuietEvent> quietEvents{};
};

// The facts of every state of some machines in one list, machine after machine in state order,
// so that a step finds its state's facts with one index: its machine's first position plus the
// state's index, checked against its machine's count of states rather than the list's length.
struct StepFactsTable {
  struct MachineStates {
    size_t first = 0;  // the position of the machine's first state in `facts`
    size_t count = 0;  // its states; 0 for a machine not listed
  };
  std::vector<StateStepFacts> facts{};
  std::vector<MachineStates> machines{};  // by machine index
};

// The table for the machines of `cfg` listed; other machines get none.
StepFactsTable StepFactsOf(const model::Config& cfg, std::span<const model::MachineIdx> machines);

// The facts of one state, without stayPairs, the condition plan, the stay table and the int
// updates when `pairs` is false (then nothing is allocated).
StateStepFacts StepFactsOf(const model::State& state, bool pairs);

// The table's facts of the machine's state; null when the table does not hold that state (a
// position past the machine's own states holds another state, or none).
inline const StateStepFacts* FindStepFacts(const StepFactsTable& table, model::MachineIdx machine,
                                           const model::State* state) {
  // A negative machine or state index wraps to a position past the end.
  if (static_cast<size_t>(machine) >= table.machines.size()) return nullptr;
  const StepFactsTable::MachineStates states = table.machines[static_cast<size_t>(machine)];
  const auto index = static_cast<size_t>(state->Index);
  if (index >= states.count) return nullptr;
  const StateStepFacts& facts = table.facts[states.first + index];
  return facts.state == state ? &facts : nullptr;
}

}  // namespace ot::runtime
