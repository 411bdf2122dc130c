#include "core/engine/runtime/actions/actions.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "base/log/log.h"
#include "core/engine/model/dwell.h"
#include "core/engine/runtime/actions/action_refs.h"
#include "core/engine/runtime/actions/action_spawn.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/environment/env_actions.h"
#include "core/engine/runtime/logs/log_entries.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/runtime/actions/updates.h"
#include "core/engine/telemetry/entity_entries.h"

namespace ot::runtime {
namespace {

using calc::Outcome;

LogContext LogAt(Experiment& run, PartitionRuntime& part) {
  return LogContext{.Store = *run.Store, .Config = *run.Config, .Logs = part.logs, .Turn = part.clock.turn};
}

void Transition(Experiment& run, PartitionRuntime& part, const store::ArchetypeView& view,
                const model::Action& action) {
  if (action.StateIdx < 0) return;
  const model::StateMachine& machine = view.GetMachine();
  if (static_cast<size_t>(action.StateIdx) >= machine.States.size()) {
    std::fprintf(stderr, "BUG: transition to state %lld outside machine %s's %zu states\n",
                 static_cast<long long>(action.StateIdx), machine.Name.c_str(), machine.States.size());
    std::abort();
  }
  const model::State& state = machine.States[static_cast<size_t>(action.StateIdx)];
  view.SetState(&state);
  // The entity enters the state at the next turn; the step or handler arms its wake afterwards.
  view.SetEntryTurn(part.clock.turn + 1);
  if (machine.AgeIdx >= 0) view.SetInt(machine.AgeIdx, 0);
  StampTimestampsIfUnset(run.live(), view, state.EnterTimestampFields, part.clock.turn);
}

std::string MessageName(const model::Config& cfg, model::MessageIdx idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.MessageNames.size()) return "";
  return cfg.MessageNames[static_cast<size_t>(idx)];
}

// The payload of a send action, or nothing with the message logged as dropped.
std::optional<std::vector<model::PayloadValue>> SendPayload(Experiment& run, PartitionRuntime& part,
                                                            const eval::Context& ctx, model::EntityHandle h,
                                                            const store::ArchetypeView& view,
                                                            const model::Action& action, int64_t depth) {
  if (WithoutPayload(action)) return std::vector<model::PayloadValue>{};
  auto [payload, outcome] = BuildMessagePayload(*run.Config, ctx, view, view.GetMachine(), action, part.faults);
  if (outcome == Outcome::kOK) return std::move(payload);
  LogMessageDropped(LogAt(run, part), h, action, calc::String(outcome), depth);
  return std::nullopt;
}

// `own` is the frame the action reads the sender's references in and `message` the handled
// one; `context()` gives the action's evaluation context, which only a payload needs, so a send
// without one does not make it. Always inlined: SendMessage, which every send of a step or
// handler goes through, is little more than this call.
template <class MakeContext>
[[gnu::always_inline]] inline void EmitMessage(Experiment& run, PartitionRuntime& part, store::Frame own,
                                               const model::Message* message, MakeContext&& context,
                                               model::EntityHandle h, const store::ArchetypeView& view,
                                               const model::Action& action, int64_t depth) {
  model::EntityHandle target{};
  if (action.TargetIsSender && message != nullptr) {
    target = message->Sender;
  } else {
    if (action.TargetRefIdx < 0) return;
    const std::optional<model::EntityHandle> slot = own.Reference(h, action.TargetRefIdx);
    if (!slot || slot->IsZero()) {
      log::Default().Warn("emit_message: target reference is unset",
                          {{"message", MessageName(*run.Config, action.MessageIdx)},
                           {"sender", telemetry::EntityDisplayID(*run.Store, h)}});
      LogMessageDropped(LogAt(run, part), h, action, "unset_reference", depth);
      return;
    }
    target = *slot;
  }
  if (target.MachineIdx < 0) {
    LogMessageDropped(LogAt(run, part), h, action, "invalid_target", depth);
    return;
  }
  // Such a message goes out as it is, without a payload to build and move.
  if (WithoutPayload(action)) {
    EnqueueMessage(run, part, h, target, action.MessageIdx, depth, action.Delay);
    return;
  }
  std::optional<std::vector<model::PayloadValue>> payload = SendPayload(run, part, context(), h, view, action, depth);
  if (!payload) return;
  EnqueueMessage(run, part, h, target, action.MessageIdx, std::move(*payload), depth, action.Delay);
}

void ForEachMember(Experiment& run, PartitionRuntime& part, const eval::Context& ctx, model::EntityHandle h,
                   const store::ArchetypeView& view, const model::Action& action, int64_t depth) {
  if (action.CollectionIdx < 0) return;
  const std::optional<std::vector<model::PayloadValue>> payload = SendPayload(run, part, ctx, h, view, action, depth);
  if (!payload) return;
  ctx.R.Other().ForEachChild(h, action.CollectionIdx, [&](model::EntityHandle member, const store::ArchetypeView&) {
    EnqueueMessage(run, part, h, member, action.MessageIdx, std::vector<model::PayloadValue>(*payload), depth,
                   action.Delay);
  });
}

void SetReferenceAction(Experiment& run, const eval::Context& ctx, model::EntityHandle h,
                        const store::ArchetypeView& view, const model::Action& action, Scratch& scratch) {
  if (action.ReferenceIdx < 0) return;
  const RefContext at{.Cfg = *run.Config, .R = ctx.R, .Rand = ctx.Rand, .Msg = ctx.Msg};
  const model::EntityHandle value = SetReferenceValue(at, h, view, action, scratch);
  if (value.MachineIdx < 0) return;
  if (action.Path && action.Path->RefSlotIdx >= 0) {
    const store::Found target = ctx.R.ResolvePathTarget(h, *action.Path);
    if (target.OK) run.Store->SetReference(target.Handle, action.Path->RefSlotIdx, value);
    return;
  }
  run.Store->SetReference(h, action.ReferenceIdx, value);
}

void SetNextWakeAction(Experiment& run, PartitionRuntime& part, const eval::Context& ctx, model::EntityHandle h,
                       const store::ArchetypeView& view, const model::Action& action, Scratch& scratch) {
  int64_t wake = 0;
  if (action.Dwell) {
    wake = model::WakeAfter(part.clock.turn, SampleDwell(run, part, view, *action.Dwell, ctx.Msg));
  } else {
    auto [value, outcome] = UpdateValue(run, part, ctx, h, view, action, eval::Surface::kSetNextWake, scratch.value);
    if (value == nullptr) return;
    if (value->Kind != model::ValueTypeEnum::kInt) {
      // A wake is a whole number of turns; the compiler asks for an integer value.
      part.faults.Record(h.MachineIdx, eval::Surface::kSetNextWake, &action, Outcome::kNarrowing);
      return;
    }
    const NextWake next = NextWakeAfter(part.clock.turn, value->I);
    if (next.clamped) {
      log::Default().Warn("set_next_wake produced a non-future wake time; clamping to next turn to avoid a busy loop",
                          {{"context", "scheduling"},
                           {"turn", part.clock.turn},
                           {"requested_wake", next.requested},
                           {"clamped_wake", next.wake}});
    }
    wake = next.wake;
  }
  if (action.Path) {
    const store::Found target = ctx.R.ResolvePathTarget(h, *action.Path);
    if (target.OK) SetWake(part, target.View, wake);
    return;
  }
  SetWake(part, view, wake);
  scratch.selfWakeArmed = true;
}

// Every send that SendMessage does not queue at once: a payload, a delay, the event log, or a
// target that is not set. Out of line: the warnings and log rows it may build give it a frame
// that the common send should not set up.
[[gnu::noinline]] void sendThroughEmit(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                                       const store::ArchetypeView& view, const model::Action& action,
                                       const model::Message* message, int64_t depth) {
  EmitMessage(
      run, part, run.frames().Reader(action.Reads).Own(), message,
      [&] { return ActionContext(run, part, action, message); }, h, view, action, depth);
}

}  // namespace

void SendMessage(Experiment& run, PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& view,
                 const model::Action& action, const model::Message* message, int64_t depth) {
  // The common send, a message without a payload for this turn with no event log on, to a
  // target that is set, is queued here as EmitMessage would queue it; anything else goes there.
  // Nothing before the queuing has an effect, so handing over redoes no work that shows.
  if (WithoutPayload(action) && action.Delay <= 0 && part.logs.eventLog == nullptr) {
    model::EntityHandle target{};
    if (action.TargetIsSender && message != nullptr) {
      target = message->Sender;
    } else if (action.TargetRefIdx >= 0) {
      target = OwnReferenceTarget(run, h, view, action);
    }
    if (target.MachineIdx >= 0) {
      QueueWithinTurn(run, part, h, target, action.MessageIdx, depth, action.Delay);
      return;
    }
  }
  sendThroughEmit(run, part, h, view, action, message, depth);
}

NextWake NextWakeAfter(int64_t turn, int64_t value) {
  // WakeAfter saturates at "never" instead of overflowing past the largest turn.
  const int64_t requested = model::WakeAfter(turn, value);
  if (requested > turn) return NextWake{.wake = requested, .requested = requested, .clamped = false};
  return NextWake{.wake = model::WakeAfter(turn, 1), .requested = requested, .clamped = true};
}

std::pair<model::EntityHandle, std::vector<model::ResolvedUpdate>> DispatchAction(
    Experiment& run, PartitionRuntime& part, model::EntityHandle h, store::ArchetypeView view,
    const model::Action& action, const model::Message* message, int64_t depth, Scratch* scratch, bool recordEffects) {
  if (scratch == nullptr) {
    // A scratch of its own only for callers without one, so that the common call does not
    // carry its construction and destruction.
    Scratch fresh;
    return DispatchAction(run, part, h, view, action, message, depth, &fresh, recordEffects);
  }
  Scratch& s = *scratch;
  const eval::Context ctx = ActionContext(run, part, action, message);
  std::pair<model::EntityHandle, std::vector<model::ResolvedUpdate>> out{};
  switch (action.Type) {
    case model::ActionType::kTransition:
      Transition(run, part, view, action);
      break;
    case model::ActionType::kUpdate:
    case model::ActionType::kAggregate:
      ExecuteUpdate(run, part, ctx, h, view, action, s, recordEffects ? &out.second : nullptr);
      break;
    case model::ActionType::kNewEntity:
      out.first = ExecuteNewEntity(run, part, ctx, h, view, action, s);
      break;
    case model::ActionType::kSetReference:
      SetReferenceAction(run, ctx, h, view, action, s);
      break;
    case model::ActionType::kEmitMessage:
      EmitMessage(
          run, part, ctx.R.Own(), ctx.Msg, [&]() -> const eval::Context& { return ctx; }, h, view, action, depth);
      break;
    case model::ActionType::kSetNextWake:
      SetNextWakeAction(run, part, ctx, h, view, action, s);
      break;
    case model::ActionType::kForEach:
      ForEachMember(run, part, ctx, h, view, action, depth);
      break;
    case model::ActionType::kPassivate:
      // SetPassive raises the archetype's (and the segment's) passive count only the first time.
      if (!view.GetPassive()) view.SetPassive();
      break;
    case model::ActionType::kMove:
      out.second = ExecuteMove(run, part, ctx, h, view, action, recordEffects);
      break;
  }
  return out;
}

model::EntityHandle SenderReference(const model::Message* message) {
  if (message != nullptr && message->Sender.MachineIdx >= 0) return message->Sender;
  log::Default().Warn("resolveReference: source is sender but no message or sender is zero");
  return {};
}

void StampTimestampsIfUnset(store::Frame live, const store::ArchetypeView& view,
                            std::span<const model::FieldIdx> fields, int64_t turn) {
  for (const model::FieldIdx field : fields) {
    if (live.Int(view, field) < 0) view.SetInt(field, turn);
  }
}

void StampCreateTimestamps(Experiment& run, std::span<const model::EntityHandle> activated, int64_t turn) {
  const model::Config& cfg = *run.Config;
  // Most configs stamp nothing: looked at once per call instead of once per entity.
  const auto stamps = [](const model::StateMachine& m) { return !m.CreateTimestampFields.empty(); };
  if (std::ranges::none_of(cfg.StateMachines, stamps)) return;
  for (const model::EntityHandle h : activated) {
    if (h.MachineIdx < 0 || static_cast<size_t>(h.MachineIdx) >= cfg.StateMachines.size()) continue;
    const std::vector<model::FieldIdx>& fields =
        cfg.StateMachines[static_cast<size_t>(h.MachineIdx)].CreateTimestampFields;
    if (fields.empty()) continue;
    const store::ArchetypeView view = run.Store->Access(h);
    if (view.arch == nullptr) continue;
    StampTimestampsIfUnset(run.live(), view, fields, turn);
  }
}

}  // namespace ot::runtime
