/*
 * Converts authored state machines into compiled ones and registers them in the config. Both
 * public entry points lead to ConvertMachine, which builds a local machine in steps: spawn policy,
 * slots, fields and families, field checks and mapping, then states and timestamp triggers. Errors
 * are collected along the way, so one run reports as many problems as it can, and the machine
 * joins the config only if there were none. Warnings and the shared dimension registry are written
 * during the conversion, so they can hold entries from a machine that failed.
 */
#include "core/engine/compile/load/machine.h"

#include "base/errors/error_list.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/field.h"
#include "core/engine/compile/load/machine_state.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {
namespace {

// Places the problem at the machine's path, so spawn problems have no finer location than their
// machine.
Error SpawnViolation(const issue::Rule& rule, std::string_view name, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, provenance::ConfigPath::Machine(name), std::move(args)}.AsError();
}

// Converts one machine in place: what ConvertState takes from its states moves into the config.
Status ConvertMachine(std::string_view name, std::span<const std::string> state_order, model::Config& cfg,
                      issue::Warnings& warnings, authoring::RawStateMachine& raw);

}  // namespace

Status ConvertStateMachines(authoring::RawStateMachines& machines, const sourcewalk::DeclOrder& order,
                            model::Config& cfg, issue::Warnings& warnings) {
  // Static because state_order is a span that only points at the names; the empty list must
  // outlive the expression that picks it.
  static const std::vector<std::string> kNoStates;
  ErrorList errors;
  // Machines are large records: grown by doubling, ten thousand of them would be held twice over
  // while they move.
  cfg.StateMachines.reserve(cfg.StateMachines.size() + machines.size());
  for (const std::string& name : DeclaredOrder(order.StateMachines, SortedKeys(machines))) {
    auto states = order.States.find(name);
    std::span<const std::string> state_order = states == order.States.end() ? kNoStates : states->second;
    errors.Add(ConvertMachine(name, state_order, cfg, warnings, machines.at(name)));
  }
  return errors.Join();
}

Status ConvertSingleMachine(std::string_view name, std::span<const std::string> state_order, model::Config& cfg,
                            issue::Warnings& warnings, authoring::RawStateMachine raw) {
  return ConvertMachine(name, state_order, cfg, warnings, raw);
}

namespace {

Status ConvertMachine(std::string_view name, std::span<const std::string> state_order, model::Config& cfg,
                      issue::Warnings& warnings, authoring::RawStateMachine& raw) {
  // Without a name there is no machine path to report at, so the violation has an empty path and
  // nothing else of the machine is examined.
  if (name.empty()) return issue::Violation{ruleEmptyName, {}, {"state machine"}}.AsError();

  model::StateMachine machine;
  machine.Name = std::string(name);
  machine.LoadFile = raw.load_file;
  machine.References = raw.reference.Names();

  ErrorList errors;
  if (raw.spawn.has_value()) {
    // On failure the policy is empty and err is set. Conversion goes on to find further problems,
    // and the recorded error keeps the machine from being registered.
    auto [policy, err] = ConvertSpawnPolicy(name, *raw.spawn);
    machine.Spawn = policy;
    errors.Add(err);
  }

  // A repeated slot name stays in the list twice; the index names the later slot.
  for (const authoring::RawReference& slot : raw.reference.slots) {
    // The size before the push is the index of the slot about to be added. Names a, b, a give
    // three slots, with b at 1 and a at 2.
    machine.ReferenceIndex[slot.name] = static_cast<model::ReferenceIdx>(machine.ReferenceSlots.size());
    machine.ReferenceSlots.push_back(model::ReferenceSlot{.Name = slot.name, .EntityIdx = -1});
  }
  machine.Passive = raw.passive;
  for (const authoring::RawCollectionSlot& slot : raw.collections) {
    machine.CollectionIndex[slot.name] = static_cast<model::CollectionIdx>(machine.CollectionSlots.size());
    machine.CollectionSlots.push_back(model::CollectionSlot{.Name = slot.name, .AllowedEntityIdxs = {-1}});
  }

  // Fields and families: a failure here means the columns are unknown, so the states are not
  // converted and none of their problems is reported.
  ErrorList field_errors;
  {
    const model::CatalogMap* catalogs = cfg.Catalogs.get();
    // Created by the first machine that needs it and then shared through the config by the
    // machines converted after it.
    if (!cfg.Dimensions) cfg.Dimensions = std::make_shared<model::DimensionRegistry>();
    auto [fields, err] = ConvertFields(name, cfg.Taxonomy, catalogs, *cfg.Dimensions, warnings, raw.fields);
    machine.Fields = std::move(fields);
    if (err) field_errors.Add(printfmt::Errorf("state machine %q: %w", std::string(name), *err));
    // Families are expanded even if the fields failed, so the problems of both are reported
    // together.
    field_errors.Add(ExpandFamilies(machine, raw.fields.families, catalogs));
  }
  // Kept apart from the other errors because it alone decides whether the states are converted; a
  // failed check below does not stop them.
  Status field_error = field_errors.Join();
  errors.Add(field_error);
  errors.Add(CheckInitsFinite(name, raw.fields));
  errors.Add(CheckInitForms(name, raw.fields));
  errors.Add(environment::CheckLocationFields(name, raw.fields.locations, cfg.Environment.get()));
  errors.Add(ExpandHistories(machine));
  errors.Add(BuildFieldMapping(machine));
  if (!field_error.ok()) return errors.Join();

  errors.Add(ConvertStates(raw.states, state_order, machine, cfg, warnings));
  errors.Add(ResolveTimestampTriggers(machine, raw.fields.timestamp));
  // Spawn and check errors take effect only here, after the states have had their chance to
  // report.
  if (!errors.empty()) return errors.Join();

  // The index must be taken, and the name read, before the push moves the machine away.
  cfg.StateMachineIndex[machine.Name] = static_cast<model::MachineIdx>(cfg.StateMachines.size());
  cfg.StateMachines.push_back(std::move(machine));
  return {};
}

}  // namespace

std::pair<std::optional<model::SpawnPolicy>, std::optional<Error>> ConvertSpawnPolicy(
    std::string_view name, const authoring::RawSpawnPolicy& raw) {
  model::SpawnPolicy policy{.Seed = raw.seed};
  // Counts the strategies written, not the valid ones. A min_active of -1 counts as one, so it is
  // reported as negative and not also as an empty policy. With both written the probability
  // overwrites the strategy, but the policy is then refused.
  int strategies = 0;
  if (raw.min_active != 0) {
    policy.Strategy = model::SpawnStrategy::kMinActive;
    policy.MinActive = raw.min_active;
    ++strategies;
  }
  if (raw.probability.has_value()) {
    policy.Strategy = model::SpawnStrategy::kProbability;
    policy.Probability = *raw.probability;
    ++strategies;
  }

  const std::string machine(name);
  ErrorList errors;
  if (strategies > 1) errors.Add(SpawnViolation(ruleSpawnStrategies, name, {machine}));
  // A non-zero seed alone is enough for a policy, so a block with only a seed passes this check.
  if (strategies == 0 && raw.seed == 0) errors.Add(SpawnViolation(ruleSpawnEmpty, name, {machine}));
  if (raw.seed < 0) errors.Add(SpawnViolation(ruleSpawnNegative, name, {machine, "seed", raw.seed}));
  if (raw.min_active < 0) {
    errors.Add(SpawnViolation(ruleSpawnNegative, name, {machine, "min_active", raw.min_active}));
  }
  // Written as "not in (0, 1]" so that a NaN probability is refused too.
  if (raw.probability.has_value() && !(*raw.probability > 0 && *raw.probability <= 1)) {
    errors.Add(SpawnViolation(ruleSpawnProbabilityRange, name, {machine, *raw.probability}));
  }
  // A count of -2 without a probability breaks two rules and gets two errors, here and in the
  // check below.
  if (raw.count != 0 && policy.Strategy != model::SpawnStrategy::kProbability) {
    errors.Add(SpawnViolation(ruleSpawnCountWithoutProbability, name, {machine}));
  }
  if (raw.count < 0) errors.Add(SpawnViolation(ruleSpawnNegative, name, {machine, "count", raw.count}));
  if (!errors.empty()) return {std::nullopt, errors.Join()};

  // Zero stands for a count that was not given and becomes 1; a written count of 3 stays 3. Other
  // strategies leave Count at its default.
  if (policy.Strategy == model::SpawnStrategy::kProbability) policy.Count = raw.count == 0 ? 1 : raw.count;
  return {policy, std::nullopt};
}

}  // namespace ot::load
