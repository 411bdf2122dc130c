#include "core/engine/runtime/delivery/delivery.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/log/log.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/runtime/delivery/delivery_plan.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/eval/select.h"
#include "core/engine/runtime/logs/log_entries.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/telemetry/entity_entries.h"
#include "core/engine/telemetry/entries.h"

// Messages travel only within their partition: the schedule planner puts machines that message
// each other in one partition, so everything here runs on that partition's task.

namespace ot::runtime {
namespace {

std::string messageName(const model::Config& cfg, model::MessageIdx idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.MessageNames.size()) return "";
  return cfg.MessageNames[static_cast<size_t>(idx)];
}

const model::MessageSchema* schemaOf(const model::Config& cfg, model::MessageIdx idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.MessageSchemas.size()) return nullptr;
  return &cfg.MessageSchemas[static_cast<size_t>(idx)];
}

LogContext logContext(Experiment& run, PartitionRuntime& part) {
  return LogContext{.Store = *run.Store, .Config = *run.Config, .Logs = part.logs, .Turn = part.clock.turn};
}

// An event-log row about a dropped envelope (depth limit or cycle) at its recipient.
void logCascadeDrop(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& env,
                    std::string_view actionType, canonjson::Value::Object fields) {
  if (part.logs.eventLog == nullptr) return;
  fields["message"] = messageName(*run.Config, env.Msg->NameIdx);
  fields["depth"] = env.Depth;
  fields["recipient_machine"] = env.Recipient.MachineIdx;
  fields["recipient_row"] = env.Recipient.Row;
  telemetry::EventLogEntry e{.Turn = part.clock.turn,
                             .EntityType = run.Store->MachineName(env.Recipient),
                             .InstanceID = telemetry::EntityDisplayID(*run.Store, env.Recipient),
                             .ActionType = std::string(actionType),
                             .Fields = std::move(fields)};
  if (Status s = part.logs.eventLog->Log(std::move(e)); !s.ok()) {
    log::Default().Error("failed to write " + std::string(actionType) + " log entry", {{"error", s.error()}});
  }
}

// What a drain fetches of a row before the turn loop has planned its machine: the state only.
constexpr SendPrefetch kUnplanned{};

// A machine's plan: the first reference slots, and the first fields that are not system fields
// and have a column (an entity step's prefetch already asks for the age and turn cells).
SendPrefetch sendPrefetchOf(const model::StateMachine& m) {
  SendPrefetch out;
  out.refs = static_cast<uint8_t>(std::min(m.ReferenceSlots.size(), SendPrefetch::kMaxRefs));
  const size_t n = std::min(m.Fields.size(), m.FieldMapping.size());
  for (size_t f = 0; f < n && out.fieldCount < SendPrefetch::kMaxFields; ++f) {
    if (m.Fields[f].IsSystem || m.FieldMapping[f].ValueType == model::ValueTypeEnum::kAbsent) continue;
    out.fields[out.fieldCount++] = m.FieldMapping[f];
  }
  return out;
}

// Whether an action can move a row of the store: a spawn made active at once swaps the row it
// was made in with the first pending row of its machine, which may be the sender's.
bool MayMoveRows(const model::Action& action) {
  return action.Type == model::ActionType::kNewEntity && action.Visibility == model::SpawnVisibility::kInstant;
}

// The message a handler's actions read and the recipient they act for. Before the first action
// that can move a row, the message becomes the delivery's own copy, registered with the
// partition with the recipient, and the row-moved hook repoints both: the handler's later reads
// of the sender and its replies then reach the entity that sent it, and its later actions act
// for the recipient where it stands, not for the entity that took its row. A handler that moves
// nothing reads the message where it lies.
class HandledMessage {
 public:
  HandledMessage(PartitionRuntime& part, const model::Message& msg, model::EntityHandle to)
      : part_(part), msg_(&msg), to_(to) {}
  HandledMessage(const HandledMessage&) = delete;
  HandledMessage& operator=(const HandledMessage&) = delete;
  ~HandledMessage() {
    if (own_) part_.queues.handled = own_->outer;
  }

  const model::Message& Get() const { return *msg_; }
  // Called before each action that is not an update or a send.
  void Before(const model::Action& action) {
    if (own_ || !MayMoveRows(action)) return;
    own_.emplace(HandledDelivery{.msg = *msg_, .recipient = to_, .outer = part_.queues.handled});
    msg_ = &own_->msg;
    part_.queues.handled = &*own_;
  }
  // Called after each action Before was called for: moves `to` and its view to where the
  // recipient stands now.
  void After(model::EntityHandle& to, store::ArchetypeView& view) const {
    if (!own_ || own_->recipient == to) return;
    to = own_->recipient;
    view.row = to.Row;
  }

 private:
  PartitionRuntime& part_;
  const model::Message* msg_;
  model::EntityHandle to_;
  std::optional<HandledDelivery> own_;
};

// Runs the chosen handler's actions for the recipient, gathering their effects in the
// scratch when `recordEffects`, and arms the recipient's next wake after a transition.
// Returns the recipient's handle after the actions, which a spawn made active at once can move.
// Always inlined: the fast path of a delivery with the logs off calls it with recordEffects
// false, which then folds away, and a call's register saves cost as much as its bookkeeping.
[[gnu::always_inline]] inline model::EntityHandle runHandlerActions(Experiment& run, PartitionRuntime& part,
                                                                    model::EntityHandle to, store::ArchetypeView view,
                                                                    const model::Handler& handler,
                                                                    const model::Message& msg, int64_t depth,
                                                                    bool recordEffects) {
  Scratch& scratch = part.scratch.cascade;
  if (!scratch.bindings.empty()) scratch.bindings.clear();
  scratch.selfWakeArmed = false;
  if (recordEffects) {
    scratch.executed.clear();
    scratch.spawned.clear();
    scratch.updates.clear();
  }
  HandledMessage handled(part, msg, to);
  bool transitioned = false;
  auto transitions = [](const model::Action& action) {
    return action.Type == model::ActionType::kTransition && action.StateIdx >= 0;
  };
  for (const model::Action& action : handler.Actions) {
    if (!recordEffects) {
      // Nothing keeps the effects: an update of the recipient's own field and a send go to
      // their calls as ExecuteAction takes them, without the pair of effects it would make and
      // free for each action.
      if (IsOwnFieldUpdate(action)) {
        WriteOwnField(run, part, to, view, action, &handled.Get());
      } else if (action.Type == model::ActionType::kEmitMessage) {
        SendMessage(run, part, to, view, action, &handled.Get(), depth);
      } else {
        // Neither an update nor a send is a transition: only an action dispatched here can be.
        transitioned = transitioned || transitions(action);
        handled.Before(action);
        DispatchAction(run, part, to, view, action, &handled.Get(), depth, &scratch, false);
        handled.After(to, view);
      }
      continue;
    }
    transitioned = transitioned || transitions(action);
    handled.Before(action);
    auto [spawned, updates] =
        ExecuteAction(run, part, to, view, action, &handled.Get(), depth, &scratch, recordEffects);
    handled.After(to, view);
    scratch.executed.push_back(&action);
    scratch.updates.push_back(std::move(updates));
    if (spawned.MachineIdx >= 0) scratch.spawned.push_back(spawned);
  }
  if (transitioned) FinishStepArming(run, part, view, run.live().State(to), scratch.selfWakeArmed);
  return to;
}

// runHandlerActions with nothing recorded, for a handler fixed in advance: its actions sorted
// by how they run, so that no action is tested again at each delivery, and an int literal
// written into the recipient's own field in place. `reply(from, target, action)` takes the
// action's plain reply from the recipient to a sender that is set; the drain queues it in the
// cascade.
template <class Reply>
[[gnu::always_inline]] inline void runPlannedSteps(Experiment& run, PartitionRuntime& part, model::EntityHandle to,
                                                   store::ArchetypeView view, const DeliveryPlan& plan,
                                                   const model::Message& msg, int64_t depth, Reply&& reply) {
  Scratch& scratch = part.scratch.cascade;
  if (!scratch.bindings.empty()) scratch.bindings.clear();
  scratch.selfWakeArmed = false;
  HandledMessage handled(part, msg, to);
  // The end is read once: after each call the compiler could not tell that the plan is unchanged.
  const HandlerStep* const end = plan.steps + plan.stepCount;
  for (const HandlerStep* step = plan.steps; step != end; ++step) {
    const model::Action& action = *step->action;
    switch (step->kind) {
      case HandlerStepKind::kIntAdd: {
        // WriteIntField's add, with the field's slot and the literal read once per run.
        int64_t& cell = view.arch->intAt(step->slice, view.row);
        int64_t sum = 0;
        if (__builtin_add_overflow(cell, step->operand, &sum)) {
          RefuseOwnWrite(part, to, action);
        } else {
          cell = sum;
        }
        break;
      }
      case HandlerStepKind::kIntLiteral:
        // WriteOwnField of an int literal into an int field, without the switch on the kind.
        if (!view.WriteIntField(action.Field, action.Operator, std::get<model::Literal>(action.Value).V.I)) {
          RefuseOwnWrite(part, to, action);
        }
        break;
      case HandlerStepKind::kOwnField:
        WriteOwnField(run, part, to, view, action, &handled.Get());
        break;
      case HandlerStepKind::kReply:
        // SendMessage's common send, with the logs off as they are here: to a sender that is set
        // it queues the message at once.
        if (handled.Get().Sender.MachineIdx >= 0) {
          reply(to, handled.Get().Sender, action);
        } else {
          SendMessage(run, part, to, view, action, &handled.Get(), depth);
        }
        break;
      case HandlerStepKind::kSend:
        SendMessage(run, part, to, view, action, &handled.Get(), depth);
        break;
      case HandlerStepKind::kDispatch:
        handled.Before(action);
        DispatchAction(run, part, to, view, action, &handled.Get(), depth, &scratch, false);
        handled.After(to, view);
        break;
    }
  }
  if (plan.transitions) FinishStepArming(run, part, view, run.live().State(to), scratch.selfWakeArmed);
}

[[gnu::always_inline]] inline void runPlannedHandler(Experiment& run, PartitionRuntime& part, model::EntityHandle to,
                                                     const store::ArchetypeView& view, const DeliveryPlan& plan,
                                                     const model::Message& msg, int64_t depth) {
  runPlannedSteps(
      run, part, to, view, plan, msg, depth,
      [&](model::EntityHandle from, model::EntityHandle target, const model::Action& send) __attribute__((
          always_inline)) { QueueWithinTurn(run, part, from, target, send.MessageIdx, depth, send.Delay); });
}

}  // namespace

bool AnyReferenceSlots(const model::Config& cfg, std::span<const model::MachineIdx> machines) {
  return std::ranges::any_of(machines, [&](model::MachineIdx m) {
    return m >= 0 && static_cast<size_t>(m) < cfg.StateMachines.size() &&
           !cfg.StateMachines[static_cast<size_t>(m)].ReferenceSlots.empty();
  });
}

void PlanSendPrefetch(const model::Config& cfg, MachinePlans& plans) {
  plans.sends.clear();
  plans.sends.reserve(cfg.StateMachines.size());
  for (const model::StateMachine& m : cfg.StateMachines) plans.sends.push_back(sendPrefetchOf(m));
}

void EnqueueMessage(Experiment& run, PartitionRuntime& part, model::EntityHandle sender, model::EntityHandle recipient,
                    model::MessageIdx nameIdx, std::vector<model::PayloadValue>&& payload, int64_t depth,
                    int64_t delay) {
  if (delay <= 0 && payload.empty()) {
    const model::Message* message = QueueWithinTurn(run, part, sender, recipient, nameIdx, depth, delay);
    if (message != nullptr && part.logs.eventLog != nullptr) {
      LogMessageSent(logContext(run, part), sender, recipient, *message, depth + 1);
    }
    return;
  }
  if (RecipientRetired(run, recipient)) return;
  // Kept whole in the retained list, where a delayed envelope finds it however many drains pass.
  const model::Message& message =
      part.queues.retained.Append(model::Message{.ID = MessageIDOf(part.id, ++part.queues.msgSeq),
                                                 .NameIdx = nameIdx,
                                                 .Sender = sender,
                                                 .Payload = std::move(payload)});
  if (part.logs.eventLog != nullptr) LogMessageSent(logContext(run, part), sender, recipient, message, depth + 1);
  // The retained list outlives the envelope, which points at the message without owning it.
  if (delay <= 0) {
    part.queues.Cascade().Push(queue::CascadeEntry{
        .Recipient = recipient, .Depth = depth + 1, .When = part.clock.turn + delay, .Msg = &message});
    return;
  }
  part.queues.FutureQueue().Schedule(
      queue::Envelope{.Recipient = recipient,
                      .Depth = depth + 1,
                      .When = part.clock.turn + delay,
                      .Msg = std::shared_ptr<const model::Message>(std::shared_ptr<const void>(), &message)});
}

std::pair<std::vector<model::PayloadValue>, calc::Outcome> BuildMessagePayload(
    const model::Config& cfg, const eval::Context& ctx, const store::ArchetypeView& sender,
    const model::StateMachine& /*machine: the view's own; its index keys the faults*/, const model::Action& send,
    eval::Faults& faults) {
  if (!send.StaticPayload.empty() || send.Cells.empty()) return {send.StaticPayload, calc::Outcome::kOK};
  const model::MessageSchema* schema = schemaOf(cfg, send.MessageIdx);
  const store::Frame own = ctx.R.Own();
  std::vector<model::PayloadValue> out(send.Cells.size());
  for (size_t i = 0; i < send.Cells.size(); ++i) {
    const model::PayloadKey* key = schema != nullptr && i < schema->Keys.size() ? &schema->Keys[i] : nullptr;
    const model::ValueTypeEnum kind = key != nullptr ? key->Kind : model::ValueTypeEnum::kInt;
    const model::PayloadCell& cell = send.Cells[i];
    model::PayloadValue& v = out[i];
    if (const auto* read = std::get_if<model::FieldRead>(&cell)) {
      v = own.Value(sender, read->Field);
      v.Taxonomy = key != nullptr ? key->Dim : -1;
    } else if (const auto* literal = std::get_if<model::Literal>(&cell)) {
      v = literal->V;
    } else if (const auto* expr = std::get_if<model::Expr>(&cell)) {
      if (expr->Program == nullptr) return {{}, calc::Outcome::kNoValue};
      auto [value, outcome] = eval::Expr(*expr->Program, ctx, sender, kind);
      if (outcome != calc::Outcome::kOK) {
        faults.Record(sender.arch->idx, eval::Surface::kPayload, expr->Program.get(), outcome);
        return {{}, outcome};
      }
      v = value;
    } else if (const auto* orElse = std::get_if<model::ExprOrElse>(&cell)) {
      v = orElse->Fallback;
      if (orElse->Program != nullptr) {
        auto [value, outcome] = eval::Expr(*orElse->Program, ctx, sender, kind);
        if (outcome == calc::Outcome::kOK) {
          v = value;
        } else {
          faults.Record(sender.arch->idx, eval::Surface::kPayload, orElse->Program.get(), outcome);
        }
      }
    }
    // An empty cell stays unset: kind absent, no taxonomy.
  }
  return {std::move(out), calc::Outcome::kOK};
}

namespace {

// The message's own event-log rows at its recipient, when the event log is on.
void logEnvelopeEvent(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& envelope,
                      std::string_view actionType, std::string_view reason) {
  if (part.logs.eventLog != nullptr) {
    LogMessageEvent(logContext(run, part), envelope.Recipient, *envelope.Msg, actionType, reason, envelope.Depth);
  }
}

// A recipient found without a state, or without handlers for the message: the message is
// dropped with a warning or a debug line and an event-log row. Out of line, as the rest of a
// delivery past its common path: the strings and rows they build would otherwise make every
// delivery set up a large frame.
[[gnu::noinline]] void dropWithoutState(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& envelope) {
  log::Default().Warn("message dropped: nil target state",
                      {{"message", messageName(*run.Config, envelope.Msg->NameIdx)},
                       {"target_machine", run.Store->MachineName(envelope.Recipient)}});
  logEnvelopeEvent(run, part, envelope, telemetry::kMessageDropped, "nil_target_state");
}

[[gnu::noinline]] void dropWithoutHandler(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& envelope,
                                          const model::StateMachine& machine, const model::State& state) {
  if (log::Logger& logger = log::Default(); logger.Enabled(log::Level::kDebug)) {
    logger.Debug("message dropped: no handler group", {{"message", messageName(*run.Config, envelope.Msg->NameIdx)},
                                                       {"target_machine", machine.Name},
                                                       {"target_state", state.Name}});
  }
  logEnvelopeEvent(run, part, envelope, telemetry::kMessageDropped, "no_handler");
}

// A delivery that evaluates its group's conditions and selector, or that writes a log: the
// decision and event-log rows of the choice and of the handler's effects.
[[gnu::noinline]] void deliverChoosing(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& envelope,
                                       const store::ArchetypeView& view, const model::State* state,
                                       const model::StateMachine& machine, const model::MessagesAccepted* group) {
  const model::EntityHandle to = envelope.Recipient;
  const model::Message& msg = *envelope.Msg;
  const model::Config& cfg = *run.Config;
  telemetry::DecisionLogWriter* decisions = part.logs.decisionLog.get();
  const bool logsOn = decisions != nullptr || part.logs.eventLog != nullptr;
  auto logEvent = [&](std::string_view actionType, std::string_view reason) {
    logEnvelopeEvent(run, part, envelope, actionType, reason);
  };
  log::Logger& logger = log::Default();
  // The condition draws of every handler come before the selector's roll.
  Scratch& scratch = part.scratch.cascade;
  random::Pcg& rng = part.births.sampler->Rand();
  const size_t handlers = group->Handlers.size();
  std::span<bool> mask = scratch.condMask.Take(handlers);  // the loop below sets every flag
  std::vector<telemetry::ConditionEvalResult> results;
  if (decisions != nullptr) results.reserve(handlers);
  bool anyPassed = false;
  for (size_t i = 0; i < handlers; ++i) {
    const model::Handler& handler = group->Handlers[i];
    int failed = -1;
    if (!handler.Conditions.empty()) {
      failed = eval::FirstFailedCondition(view, handler.Conditions, &msg, run.frames(), part.space, &rng, part.faults);
    }
    mask[i] = failed < 0;
    anyPassed = anyPassed || mask[i];
    if (decisions != nullptr) {
      results.push_back(
          {.EventName = handler.Name,
           .Passed = mask[i],
           .FailedField = failed < 0 ? std::string()
                                     : eval::ConditionFieldName(machine, schemaOf(cfg, msg.NameIdx),
                                                                handler.Conditions[static_cast<size_t>(failed)])});
    }
  }

  std::span<const double> row;
  if (!group->Probabilities.Empty()) {
    row = *group->Probabilities.RowForAge(run.snapshot().DerivedAge(view)).Row;
  }
  const eval::SelectionResult chosen = eval::SelectInto(scratch.probRow, rng, group->SelectorKind, mask, row);

  // Texts for the logs only when a log is on.
  struct LogTexts {
    std::string displayID, name, selectorName;
  };
  // Held by pointer: an empty optional of them is cleared with a string instruction whose
  // start-up costs more than the rest of a delivery's bookkeeping.
  std::unique_ptr<const LogTexts> texts;
  if (logsOn) {
    texts = std::make_unique<const LogTexts>(LogTexts{.displayID = telemetry::EntityDisplayID(*run.Store, to),
                                                      .name = messageName(cfg, msg.NameIdx),
                                                      .selectorName = std::string(model::String(group->SelectorKind))});
  }
  auto decisionRow = [&](std::string_view outcome) {
    return telemetry::DecisionLogEntry{.Turn = part.clock.turn,
                                       .EntityType = machine.Name,
                                       .InstanceID = texts->displayID,
                                       .State = state->Name,
                                       .ConditionMask = std::vector<bool>(mask.begin(), mask.end()),
                                       .ConditionResults = std::move(results),
                                       .Outcome = std::string(outcome),
                                       .MessageName = texts->name,
                                       .SelectorKind = texts->selectorName};
  };

  if (chosen.EventIdx < 0 || static_cast<size_t>(chosen.EventIdx) >= handlers) {
    const std::string_view reason = anyPassed ? "selector_none" : "all_conditions_failed";
    if (logger.Enabled(log::Level::kDebug)) {
      logger.Debug("message dropped: selector returned none", {{"message", messageName(cfg, msg.NameIdx)},
                                                               {"target_machine", machine.Name},
                                                               {"target_state", state->Name},
                                                               {"reason", reason}});
    }
    logEvent(telemetry::kMessageDropped, reason);
    if (decisions != nullptr) {
      telemetry::DecisionLogEntry entry = decisionRow(telemetry::kHandlerDropped);
      entry.ConditionsPassed = false;
      decisions->WriteEntry(std::move(entry));
    }
    return;
  }

  const model::Handler& handler = group->Handlers[static_cast<size_t>(chosen.EventIdx)];
  logEvent(telemetry::kMessageDelivered, "");
  if (part.logs.eventLog != nullptr) {
    telemetry::EventLogEntry e{.Turn = part.clock.turn,
                               .EntityType = machine.Name,
                               .InstanceID = texts->displayID,
                               .ActionType = std::string(telemetry::kHandlerSelected),
                               .MessageName = texts->name,
                               .FromState = state->Name,
                               .Fields = {{"handler", handler.Name},
                                          {"handler_idx", int64_t{chosen.EventIdx}},
                                          {"num_handlers", static_cast<int64_t>(handlers)},
                                          {"selector_kind", texts->selectorName}}};
    if (Status s = part.logs.eventLog->Log(std::move(e)); !s.ok()) {
      logger.Error("failed to write handler_selected log entry", {{"error", s.error()}});
    }
  }
  if (decisions != nullptr) {
    telemetry::DecisionLogEntry entry = decisionRow(telemetry::kHandlerSelected);
    entry.ProbabilityRow.assign(row.begin(), row.end());
    entry.SelectedEvent = handler.Name;
    entry.ConditionsPassed = true;
    decisions->WriteEntry(std::move(entry));
  }

  // The effects are gathered only for the event log.
  const bool recordEffects = part.logs.eventLog != nullptr;
  const model::EntityHandle acted = runHandlerActions(run, part, to, view, handler, msg, envelope.Depth, recordEffects);
  if (!recordEffects) return;
  const model::StepResult effects{.Kind = model::OutcomeKind::kEventFired,
                                  .FromState = state->Name,
                                  .Actions = scratch.executed,
                                  .Spawned = scratch.spawned,
                                  .Updates = scratch.updates};
  for (telemetry::EventLogEntry& e : telemetry::BuildActionEntries(*run.Store, acted, part.clock.turn, effects, cfg)) {
    e.MessageName = texts->name;
    const std::string action = e.ActionType;
    if (Status s = part.logs.eventLog->Log(std::move(e)); !s.ok()) {
      logger.Error("failed to write handler action log entry",
                   {{"action", action}, {"entity", machine.Name}, {"error", s.error()}});
    }
  }
}

// One delivery. Inline in the drain: with no log on and a handler fixed in advance, which is
// the common delivery, it is the lookup of the recipient, its state and its group, and the
// handler's actions, and the rest stays out of line.
// `logsOn`: the decision log or the event log is open, which no delivery changes.
[[gnu::always_inline]] inline void deliver(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& envelope,
                                           bool logsOn) {
  const model::EntityHandle to = envelope.Recipient;
  // The recipient's archetype is looked up once, here, for its view and its snapshot state:
  // through the store's Access and the snapshot frame's State, each delivery looked it up twice
  // and tested the row's segment twice.
  store::Archetype* arch = run.Store->Archetype(to.MachineIdx);
  const bool inStore = arch != nullptr && to.Row >= 0 && to.Row < arch->TotalCount;
  const store::ArchetypeView view = inStore ? store::ArchetypeView{arch, to.Row} : store::ArchetypeView{};
  if (view.Retired()) return;  // its segment left the run: nothing to tell anyone
  const store::columns* snap = inStore ? arch->frames[static_cast<size_t>(model::Frame::kSnapshot)] : nullptr;
  const model::State* state = snap != nullptr && to.Row < snap->TotalCount ? snap->stateAt(to.Row) : nullptr;
  if (state == nullptr) {
    dropWithoutState(run, part, envelope);
    return;
  }
  const model::StateMachine& machine = view.GetMachine();
  // The state's plan, found by index; a machine without a table searches its groups.
  const DeliveryPlan* plan =
      part.plans.deliveries.For(*run.Config, part.machines).Find(arch->idx, state->Index, envelope.Msg->NameIdx);
  if (plan != nullptr && plan->firstHandler && !logsOn) {
    runPlannedHandler(run, part, to, view, *plan, *envelope.Msg, envelope.Depth);
    return;
  }
  const model::MessagesAccepted* group =
      plan != nullptr ? plan->group : HandlerGroup(*state, machine, envelope.Msg->NameIdx);
  if (group == nullptr) {
    dropWithoutHandler(run, part, envelope, machine, *state);
    return;
  }
  // With no log to write, a group whose choice is fixed goes straight to its first handler.
  if (!logsOn && ChoosesFirstHandler(*group)) {
    runHandlerActions(run, part, to, view, group->Handlers.front(), *envelope.Msg, envelope.Depth, false);
    return;
  }
  deliverChoosing(run, part, envelope, view, state, machine, group);
}

// The turn's message budget ran out at `env`: it and the rest of the cascade are dropped and
// counted; the turn is counted once, and the first exhaustion of the run call is logged.
void exhaustBudget(Experiment& run, PartitionRuntime& part, const queue::CascadeEntry& env) {
  int64_t dropped = 1;
  while (!part.queues.Cascade().Empty()) {
    (void)part.queues.Cascade().Take();
    ++dropped;
  }
  part.budget.Exhausted(part.clock.turn, dropped);
  if (!part.budget.FirstWarning(MessageBudget::Warning::kBudget)) return;
  log::Default().Warn("message budget exhausted: the rest of the turn's cascade was dropped",
                      {{"partition", part.id},
                       {"turn", part.clock.turn},
                       {"budget", run.messageBudget},
                       {"message", messageName(*run.Config, env.Msg->NameIdx)},
                       {"dropped", dropped}});
}

// DrainCascade of a drain that has delivered `processed` envelopes before the cascade's.
void drainCascade(Experiment& run, PartitionRuntime& part, int64_t processed) {
  const int64_t limit = CascadeLimit(*run.Config);
  queue::CycleGuard& hits = part.queues.cycleGuard;
  hits.Reset(limit);
  const bool logsOn = part.logs.decisionLog != nullptr || part.logs.eventLog != nullptr;
  // A long drain (a synchronous turn's messages, delayed ones, a send to a collection) reaches
  // recipients anywhere in the store and signatures anywhere in a large guard table: the row
  // and the guard slot of the envelope this far behind the head are fetched while the ones
  // before it are delivered.
  constexpr int64_t kDrainAhead = 4;
  auto signature = [](const queue::CascadeEntry& e) {
    return queue::CascadeSig{
        .Recipient = e.Recipient, .Sender = e.Msg->Sender, .Message = e.Msg->NameIdx, .Depth = e.Depth};
  };
  while (!part.queues.Cascade().Empty()) {
    if (const queue::CascadeEntry* ahead = part.queues.Cascade().Peek(kDrainAhead); ahead != nullptr) {
      const model::MachineIdx m = ahead->Recipient.MachineIdx;
      if (store::Archetype* a = run.Store->Archetype(m); a != nullptr) {
        // Planned by the turn loop before the turn's steps; before that, rows get their state
        // only. Read here, not once per drain: most drains look no envelope ahead.
        const std::span<const SendPrefetch> plans(part.plans.machines->sends);
        PrefetchRecipientRow(*a, ahead->Recipient.Row,
                             static_cast<size_t>(m) < plans.size() ? plans[static_cast<size_t>(m)] : kUnplanned);
      }
      hits.Prefetch(signature(*ahead));
    }
    const queue::CascadeEntry env = part.queues.Cascade().Take();
    if (part.budget.delivered >= run.messageBudget) [[unlikely]] {
      exhaustBudget(run, part, env);
      break;
    }
    if (env.Depth > limit) {
      // Written once per run call and partition: a fan-out drops thousands of envelopes here
      // in one turn, and the run's summary counts them all (cascade loops detected).
      if (part.budget.FirstWarning(MessageBudget::Warning::kDepth)) {
        log::Default().Warn("cascade depth limit exceeded (backstop)",
                            {{"message", messageName(*run.Config, env.Msg->NameIdx)},
                             {"depth", env.Depth},
                             {"limit", limit},
                             {"turn", part.clock.turn}});
      }
      logCascadeDrop(run, part, env, telemetry::kCascadeDepthExceeded, {{"limit", limit}});
      ++part.queues.loops;
      continue;
    }
    // An envelope that leaves the cascade empty is the last of its depth in this drain: every
    // envelope after it descends from it and lies deeper, so none shares its signature. While
    // the guard is still noting, its own count cannot pass the limit either, and it is neither
    // noted nor counted: a drain of a message and its reply touches no signature.
    const bool alone = part.queues.Cascade().Empty() && hits.Noting();
    const int64_t count = alone ? 0 : hits.Count(signature(env));
    if (count <= limit) {
      deliver(run, part, env, logsOn);
      ++processed;
      ++part.budget.delivered;
      continue;
    }
    if (part.budget.FirstWarning(MessageBudget::Warning::kCycle)) {
      log::Default().Error("cascade cycle detected", {{"message", messageName(*run.Config, env.Msg->NameIdx)},
                                                      {"target_machine", run.Store->MachineName(env.Recipient)},
                                                      {"target_row", env.Recipient.Row},
                                                      {"depth", env.Depth},
                                                      {"hits", count},
                                                      {"envelopes_processed", processed},
                                                      {"turn", part.clock.turn}});
    }
    logCascadeDrop(run, part, env, telemetry::kCascadeLoop, {{"envelopes_processed", processed}});
    ++part.queues.loops;
  }
  // The cascade is empty, and no envelope elsewhere points into the arena: its messages are done,
  // as are the owned messages the drain took.
  part.queues.inFlight.Clear();
  part.queues.Cascade().ReleaseTaken();
}

}  // namespace

void DrainCascade(Experiment& run, PartitionRuntime& part) { drainCascade(run, part, 0); }

bool DeliverChain(Experiment& run, PartitionRuntime& part, model::EntityHandle recipient, model::MessageID id,
                  model::MessageIdx nameIdx, model::EntityHandle sender, int64_t depth, int64_t when,
                  int64_t delivered) {
  model::Message message{.ID = id, .NameIdx = nameIdx, .Sender = sender};
  const int64_t limit = CascadeLimit(*run.Config);
  const DeliveryPlans& plans = part.plans.deliveries.For(*run.Config, part.machines);
  for (;;) {
    // deliver's lookups, leaving every case but the planned handler to the drain.
    store::Archetype* arch = run.Store->Archetype(recipient.MachineIdx);
    if (depth > limit || arch == nullptr || recipient.Row < 0 || recipient.Row >= arch->TotalCount ||
        arch->rowRetired(recipient.Row)) {
      break;
    }
    const store::columns& snap = *arch->frames[static_cast<size_t>(model::Frame::kSnapshot)];
    const model::State* state = recipient.Row < snap.TotalCount ? snap.stateAt(recipient.Row) : nullptr;
    if (state == nullptr) break;
    const DeliveryPlan* plan = plans.Find(arch->idx, state->Index, message.NameIdx);
    if (plan == nullptr || !plan->firstHandler || !plan->repliesAlone) break;
    // The reply, kept here for the next round rather than queued; the message is read by the
    // handler's later actions and is replaced only after them.
    model::MessageID replyID = 0;
    model::MessageIdx replyName = 0;
    model::EntityHandle replyTo{};
    runPlannedSteps(
        run, part, recipient, store::ArchetypeView{arch, recipient.Row}, *plan, message, depth,
        [&](model::EntityHandle /*from: the recipient, which a plan that replies alone never moves*/,
            model::EntityHandle target, const model::Action& send) __attribute__((always_inline)) {
          replyID = RecordWithinTurn(run, part, recipient, target, send.MessageIdx);
          replyName = send.MessageIdx;
          replyTo = target;
          when = part.clock.turn + send.Delay;
        });
    ++delivered;
    if (replyID == 0) return false;
    message.ID = replyID;
    message.NameIdx = replyName;
    message.Sender = recipient;
    recipient = replyTo;
    ++depth;
  }
  part.queues.Cascade().Push(
      queue::CascadeEntry{.Recipient = recipient,
                          .Depth = depth,
                          .When = when,
                          .Msg = &part.queues.inFlight.Append(message.ID, message.NameIdx, message.Sender)});
  drainCascade(run, part, delivered);
  return true;
}

void DeliverEnvelope(Experiment& run, PartitionRuntime& part, const queue::Envelope& envelope) {
  deliver(
      run, part,
      queue::CascadeEntry{
          .Recipient = envelope.Recipient, .Depth = envelope.Depth, .When = envelope.When, .Msg = envelope.Msg.get()},
      part.logs.decisionLog != nullptr || part.logs.eventLog != nullptr);
}

}  // namespace ot::runtime
