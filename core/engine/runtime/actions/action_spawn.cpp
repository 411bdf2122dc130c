#include "core/engine/runtime/actions/action_spawn.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/engine/model/spatial/location.h"
#include "core/engine/runtime/actions/action_refs.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/logs/log_entries.h"
#include "core/engine/runtime/population_bound.h"
#include "core/engine/runtime/actions/spawn_plan.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/telemetry/entity_entries.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using model::ValueTypeEnum;

const model::StateMachine& SpawnedMachine(const model::Config& cfg, int64_t idx) {
  if (static_cast<size_t>(idx) >= cfg.StateMachines.size()) {
    // The compiler resolves every new_entity machine to a machine of the config.
    std::fprintf(stderr, "BUG: new_entity of machine %lld, outside the config's %zu machines\n",
                 static_cast<long long>(idx), cfg.StateMachines.size());
    std::abort();
  }
  return cfg.StateMachines[static_cast<size_t>(idx)];
}

const model::State* InitialState(const model::StateMachine& target, model::StateIdx requested) {
  const model::StateIdx idx = requested < 0 ? target.InitState : requested;
  if (idx < 0) return nullptr;
  if (static_cast<size_t>(idx) >= target.States.size()) {
    std::fprintf(stderr, "BUG: new_entity state %lld outside machine %s's %zu states\n", static_cast<long long>(idx),
                 target.Name.c_str(), target.States.size());
    std::abort();
  }
  return &target.States[static_cast<size_t>(idx)];
}

// An own field's value as the child field's value type: unchanged when the types agree, an
// integer widened into a float field, anything else narrowing; a float must be finite.
std::pair<model::PayloadValue, Outcome> AsChildValue(model::PayloadValue value, ValueTypeEnum child) {
  if (value.Kind != child) {
    if (value.Kind != ValueTypeEnum::kInt || child != ValueTypeEnum::kFloat) return {value, Outcome::kNarrowing};
    value = model::PayloadValue{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(value.I)};
  }
  if (value.Kind == ValueTypeEnum::kFloat && !std::isfinite(value.F)) return {value, Outcome::kNonFinite};
  return {value, Outcome::kOK};
}

// Makes the pending row active now: its entry turn, occupancy, first wake, create timestamps
// and entity_created row. Returns the handle the entity has after activation.
model::EntityHandle ActivateNow(Experiment& run, PartitionRuntime& part, model::EntityHandle n,
                                const model::StateMachine& target, Scratch& scratch) {
  const store::SpawnActivation moved = run.Store->ActivateSpawnedRow(n);
  if (moved.Moved) {
    for (auto& [name, bound] : scratch.bindings) bound = moved.Repointed(bound);
    moved.Repoint(scratch.spawned);
  }
  n = moved.Activated;
  const store::ArchetypeView nv = run.Store->Access(n);
  nv.SetEntryTurn(part.clock.turn + 1);
  PlaceActivated(run, part, n, nv);
  if (!nv.GetPassive()) {
    if (const model::State* state = run.live().State(n)) ArmDwell(run, part, nv, *state);
  }
  if (!target.CreateTimestampFields.empty()) {
    StampTimestampsIfUnset(run.live(), nv, target.CreateTimestampFields, part.clock.turn);
  }
  if (part.logs.eventLog != nullptr) {
    telemetry::EventLogEntry created = telemetry::BuildEntityCreatedEntry(*run.Store, n, part.clock.turn, run.Config.get());
    if (Status s = part.logs.eventLog->Log(std::move(created)); !s.ok()) {
      log::Default().Error("failed to write entity_created log entry",
                           {{"partition", part.id}, {"entity", target.Name}, {"error", s.error()}});
    }
  }
  return n;
}

// Adds the new entity to the first collection of each entity it references that admits its
// machine. The slots are read back from the new row, where activation keeps them current.
void JoinCollections(Experiment& run, model::EntityHandle n, int64_t machineIdx, size_t slots) {
  const model::Config& cfg = *run.Config;
  const store::Frame live = run.live();
  for (size_t s = 0; s < slots; ++s) {
    const std::optional<model::EntityHandle> r = live.Reference(n, static_cast<int64_t>(s));
    if (!r || r->IsZero() || static_cast<size_t>(r->MachineIdx) >= cfg.StateMachines.size()) continue;
    const model::StateMachine& holder = cfg.StateMachines[static_cast<size_t>(r->MachineIdx)];
    for (size_t c = 0; c < holder.CollectionSlots.size(); ++c) {
      const std::vector<int64_t>& allowed = holder.CollectionSlots[c].AllowedEntityIdxs;
      if (std::find(allowed.begin(), allowed.end(), machineIdx) == allowed.end()) continue;
      run.Store->AppendToCollection(*r, static_cast<int64_t>(c), n);
      break;
    }
  }
}

}  // namespace

void SpawnOverrides(const model::Config& cfg, const eval::Context& ctx, const store::ArchetypeView& view,
                    const model::Action& action, Scratch& scratch, eval::Faults& faults) {
  std::vector<store::FieldOverride>& out = scratch.spawnInput.Overrides;
  out.clear();
  const model::StateMachine& target = SpawnedMachine(cfg, action.EntityIdx);
  const model::MachineIdx acting = view.Handle().MachineIdx;
  for (const model::SpawnField& sf : action.SpawnFields) {
    const ValueTypeEnum childType = target.Fields[static_cast<size_t>(sf.Field)].ValueType;
    if (const auto* expr = std::get_if<model::Expr>(&sf.Value)) {
      if (expr->Program == nullptr) continue;
      auto [value, outcome] = eval::Expr(*expr->Program, ctx, view, childType);
      if (outcome == Outcome::kOK) {
        out.push_back(store::FieldOverride{.Field = sf.Field, .Value = value});
        continue;
      }
      faults.Record(acting, eval::Surface::kNewEntityField, expr->Program.get(), outcome);
      if (log::Default().Enabled(log::Level::kDebug)) {
        log::Default().Debug("spawn field expression did not evaluate; field keeps its default",
                             {{"expr", expr->Program->Raw}, {"outcome", std::string(calc::String(outcome))}});
      }
      continue;
    }
    const auto& read = std::get<model::FieldRead>(sf.Value);
    auto [value, outcome] = AsChildValue(ctx.R.Own().Value(view, read.Field), childType);
    if (outcome == Outcome::kOK) {
      out.push_back(store::FieldOverride{.Field = sf.Field, .Value = value});
    } else {
      faults.Record(acting, eval::Surface::kNewEntityField, &read, outcome);
    }
  }
}

namespace {

// The new entity's overrides by the plan's copies, into the scratch's spawn input; false, with
// nothing recorded, when a value cannot be had as the child field's (the general creation then
// records the fault and leaves the field to its init expression).
bool PlannedOverrides(const SpawnPlan& plan, const eval::Context& ctx, const store::ArchetypeView& view,
                      Scratch& scratch) {
  std::vector<store::FieldOverride>& out = scratch.spawnInput.Overrides;
  out.clear();
  const store::Frame own = ctx.R.Own();
  for (const SpawnCopy& copy : plan.copies) {
    if (copy.intToInt) {
      out.push_back(store::FieldOverride{.Field = copy.child,
                                         .Value = {.Kind = ValueTypeEnum::kInt, .I = own.Int(view, copy.own)}});
      continue;
    }
    auto [value, outcome] = AsChildValue(own.Value(view, copy.own), copy.childType);
    if (outcome != Outcome::kOK) return false;
    out.push_back(store::FieldOverride{.Field = copy.child, .Value = value});
  }
  return true;
}

// The new entity's references, resolved at this birth into the scratch's spawn input, whose
// lists keep their capacity from spawn to spawn.
void SpawnReferences(const model::Config& cfg, const eval::Context& ctx, model::EntityHandle h,
                     const store::ArchetypeView& view, const model::Action& action, size_t slots, Scratch& scratch) {
  store::Sampled& input = scratch.spawnInput;
  input.Refs.resize(slots);
  std::fill(input.Refs.begin(), input.Refs.end(), model::EntityHandle{});
  input.RefsFrame = action.Reads.Other;
  input.Bound.resize(slots);
  std::fill(input.Bound.begin(), input.Bound.end(), uint8_t{0});
  input.Pending = true;
  const RefContext at{.Cfg = cfg, .R = ctx.R, .Rand = ctx.Rand, .Msg = ctx.Msg};
  for (const auto& [slot, source] : action.References) {
    if (slot < 0 || static_cast<size_t>(slot) >= slots) continue;
    const ResolvedRef r = ResolveReference(at, h, view, source, scratch);
    if (r.Handle.MachineIdx < 0) continue;
    input.Refs[static_cast<size_t>(slot)] = r.Handle;
    input.Bound[static_cast<size_t>(slot)] = r.Bound ? 1 : 0;
  }
}

// Why the place an override gives a tracked location of the new entity is no node of the
// topology or cell of the grid: the entity would stand off the environment and step every turn.
std::optional<Error> UnplaceableOverride(const model::Config& cfg, const model::StateMachine& target,
                                         std::span<const store::FieldOverride> overrides) {
  for (const store::FieldOverride& o : overrides) {
    const model::Field& field = target.Fields[static_cast<size_t>(o.Field)];
    if (!field.Tracked) continue;
    if (std::optional<std::string> why = spatial::Unplaceable(cfg.Environment.get(), spatial::LocationID(o.Value.I))) {
      return Error::New(printfmt::Sprintf("field %q: %s", field.Name, *why));
    }
  }
  return std::nullopt;
}

// A spawn whose creation failed: logged as an error and in the event log, and nothing made.
model::EntityHandle DropSpawn(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                              const store::ArchetypeView& view, const model::StateMachine& target, const Error& error) {
  const std::string spawner = view.GetMachine().Name;
  log::Default().Error("dropped new_entity spawn: creation failed",
                       {{"spawner", spawner}, {"target", target.Name}, {"error", error}});
  const LogContext logAt{.Store = *run.Store, .Config = *run.Config, .Logs = part.logs, .Turn = part.clock.turn};
  LogSpawnDropped(logAt, h, target.Name, "creation failed: " + error.message());
  return {};
}

// A new entity from a Sampled input: its references resolved and its field values evaluated
// at this birth. The new entity's handle, or {-1, 0} with the failure logged.
model::EntityHandle CreateSampled(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                  model::EntityHandle h, const store::ArchetypeView& view, const model::Action& action,
                                  const model::StateMachine& target, const model::State* state, Scratch& scratch) {
  const model::Config& cfg = *run.Config;
  store::Sampled& input = scratch.spawnInput;
  SpawnReferences(cfg, ctx, h, view, action, target.ReferenceSlots.size(), scratch);
  SpawnOverrides(cfg, ctx, view, action, scratch, part.faults);  // into input.Overrides

  if (std::optional<Error> off = UnplaceableOverride(cfg, target, input.Overrides)) {
    return DropSpawn(run, part, h, view, target, *off);
  }
  Result<store::Created> made = part.births.creator->CreateEntity(target, state, input);
  if (!made.ok()) return DropSpawn(run, part, h, view, target, made.error());
  return made->Handle;
}

}  // namespace

model::EntityHandle ExecuteNewEntity(Experiment& run, PartitionRuntime& part, const eval::Context& ctx,
                                     model::EntityHandle h, const store::ArchetypeView& view,
                                     const model::Action& action, Scratch& scratch) {
  if (action.EntityIdx < 0) return {};
  const model::Config& cfg = *run.Config;
  const model::StateMachine& target = SpawnedMachine(cfg, action.EntityIdx);
  const model::State* state = InitialState(target, action.StateIdx);
  if (!RoomToGrow(run, part, action.EntityIdx, 1)) return {};

  const SpawnPlan& plan = part.births.plans.Of(action, view.GetMachine(), target, state, *part.births.creator,
                                             view.arch != nullptr ? view.arch->TotalCount : 0);
  model::EntityHandle n{};
  // The overrides first: they draw nothing, so a birth they send to the general creation has
  // resolved no reference yet.
  if (plan.planned && PlannedOverrides(plan, ctx, view, scratch)) {
    if (std::optional<Error> off = UnplaceableOverride(cfg, target, scratch.spawnInput.Overrides)) {
      return DropSpawn(run, part, h, view, target, *off);
    }
    if (action.References.empty()) {
      scratch.spawnInput.Refs.clear();  // no slot set: the row keeps its empty ones
    } else {
      SpawnReferences(cfg, ctx, h, view, action, target.ReferenceSlots.size(), scratch);
    }
    const store::Created born = part.births.creator->CreateBirth(plan.birth, scratch.spawnInput);
    n = born.Handle;
  } else {
    n = CreateSampled(run, part, ctx, h, view, action, target, state, scratch);
    if (n.MachineIdx < 0) return {};
  }

  if (action.Visibility == model::SpawnVisibility::kInstant && cfg.Regime.Update != model::UpdateMode::kSync) {
    n = ActivateNow(run, part, n, target, scratch);
  }
  if (!action.BindName.empty()) scratch.bindings[action.BindName] = n;
  JoinCollections(run, n, action.EntityIdx, target.ReferenceSlots.size());
  return n;
}

}  // namespace ot::runtime
