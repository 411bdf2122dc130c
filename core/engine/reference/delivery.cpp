/*
 * Takes one message from its envelope to its logged outcome. The recipient's state and age pick
 * the handler group and probability row, the handlers' conditions give a mask, and the selector
 * draws one handler from mask and row. That handler's actions run in order on a copy of the
 * recipient, which is written back to the population at the end. A message that finds no state, no
 * group or no chosen handler ends early with a dropped event and a reason, before any action runs.
 */
#include "core/engine/reference/delivery.h"

#include <string>

#include "core/engine/model/selector.h"
#include "core/engine/reference/actions.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/conditions.h"
#include "core/engine/reference/paths.h"
#include "core/engine/reference/select.h"

namespace ot::reference {
namespace {

// The group of the state's accepted messages for the message, else the machine's.
const model::MessagesAccepted* GroupFor(const model::StateMachine& m, const model::State& s, model::MessageIdx msg) {
  // The first match wins, and a state's group replaces the machine's for that message; the two are
  // never merged. Null means that neither accepts it.
  for (const model::MessagesAccepted& g : s.MessagesAccepted) {
    if (g.MessageIdx == msg) return &g;
  }
  for (const model::MessagesAccepted& g : m.MessagesAccepted) {
    if (g.MessageIdx == msg) return &g;
  }
  return nullptr;
}

}  // namespace

// The envelope's recipient must name an existing row, since its indexes are used unchecked. The
// context must carry the config, generator and births, and also the wake target when a handler
// makes a transition.
DeliveryRecord Deliver(const TurnContext& t, const Envelope& env) {
  const model::Config& cfg = *t.Cfg;
  const int64_t turn = t.Turn;
  random::Pcg& rng = *t.Rng;
  DeliveryRecord out;
  Population& pop = *t.Born->Pop;
  const model::StateMachine& m = cfg.StateMachines[static_cast<size_t>(env.Recipient.Machine)];
  // The handler works on a copy: a spawn may grow the rows the recipient lives in.
  Entity e = pop[static_cast<size_t>(env.Recipient.Machine)][static_cast<size_t>(env.Recipient.Row)];
  // SelfCopy hands readers the working copy, because the row in the population stays as it was
  // until the write at the end.
  const Reach reach{.Cfg = &cfg,
                    .Pop = &pop,
                    .Self = env.Recipient,
                    .SelfCopy = &e,
                    .Turn = turn,
                    .Active = t.Active,
                    .Snapshot = t.Snapshot,
                    .SnapshotActive = t.SnapshotActive};
  // The recipient's state and age are read in the snapshot frame: under synchronous update a
  // message sent in the steps finds its recipient as the turn's step set found it, and one made
  // after that has no state there yet.
  const Entity* before = OwnAt(WithReads(reach, {.Own = model::Frame::kSnapshot, .Other = model::Frame::kSnapshot}));
  if (before == nullptr || before->State < 0) {
    out.Events.push_back(MessageEvent(cfg, pop, env, turn, telemetry::kMessageDropped.data(), "nil_target_state"));
    return out;
  }
  // The state comes from the snapshot reading and not from the copy, whose state may already have
  // moved on this turn.
  const model::State& state = m.States[static_cast<size_t>(before->State)];
  const model::MessagesAccepted* group = GroupFor(m, state, env.Message);
  if (group == nullptr) {
    out.Events.push_back(MessageEvent(cfg, pop, env, turn, telemetry::kMessageDropped.data(), "no_handler"));
    return out;
  }
  // Age never goes below zero: at turn 12, an entry turn of 9 gives 3, and one of 12 or 13 gives
  // 0.
  const int64_t age = turn - before->EntryTurn > 0 ? turn - before->EntryTurn : 0;
  std::vector<bool> mask(group->Handlers.size());
  telemetry::DecisionLogEntry d{.Turn = turn,
                                .EntityType = m.Name,
                                .InstanceID = DisplayID(m, e),
                                .State = state.Name,
                                .MessageName = cfg.MessageNames[static_cast<size_t>(env.Message)],
                                .SelectorKind = std::string(model::String(group->SelectorKind))};
  bool anyPassed = false;
  // Each handler is tested even after one has passed, because the selector needs the whole mask. A
  // handler without conditions passes.
  for (size_t i = 0; i < group->Handlers.size(); ++i) {
    const model::Handler& h = group->Handlers[i];
    std::string failed;
    bool passed = true;
    for (const model::Condition& c : h.Conditions) {
      // Testing stops at the first condition that fails, so the log names that one. Conditions may
      // draw from the generator, so their order and this early stop affect the later draws.
      if (!Holds(c, m, e, age, turn, &rng, &env, &reach)) {
        passed = false;
        failed = ConditionField(c, m, &cfg.MessageSchemas[static_cast<size_t>(env.Message)]);
        break;
      }
    }
    mask[i] = passed;
    anyPassed = anyPassed || passed;
    d.ConditionResults.push_back({.EventName = h.Name, .Passed = passed, .FailedField = failed});
  }
  d.ConditionMask = mask;
  const std::vector<double> row = RowForAge(group->Probabilities, age).Row;
  const Selection s = Select(rng, group->SelectorKind, mask, row);
  // An index outside the group means that nothing was chosen. With the mask {false, true} the
  // reason is "selector_none"; with {false, false} it is "all_conditions_failed".
  if (s.Event < 0 || s.Event >= static_cast<int64_t>(group->Handlers.size())) {
    out.Events.push_back(MessageEvent(cfg, pop, env, turn, telemetry::kMessageDropped.data(),
                                      anyPassed ? "selector_none" : "all_conditions_failed"));
    d.ConditionsPassed = false;
    d.Outcome = std::string(telemetry::kHandlerDropped);
    if (t.Decisions) out.Decision = std::move(d);
    return out;
  }
  const model::Handler& h = group->Handlers[static_cast<size_t>(s.Event)];
  // The delivered event is logged first, then the chosen handler, then the entries of its actions.
  out.Events.push_back(MessageEvent(cfg, pop, env, turn, telemetry::kMessageDelivered.data(), ""));
  out.Events.push_back({.Turn = turn,
                        .EntityType = m.Name,
                        .InstanceID = DisplayID(m, e),
                        .ActionType = std::string(telemetry::kHandlerSelected),
                        .MessageName = d.MessageName,
                        .FromState = state.Name,
                        .Fields = {{"handler", h.Name},
                                   {"handler_idx", s.Event},
                                   {"num_handlers", static_cast<int64_t>(group->Handlers.size())},
                                   {"selector_kind", d.SelectorKind}}});
  // A handler's row is logged as the group's row for the recipient's age, before the mask.
  d.ProbabilityRow = row;
  d.SelectedEvent = h.Name;
  d.ConditionsPassed = true;
  d.Outcome = std::string(telemetry::kHandlerSelected);

  // All actions share this one firing, and its SelfWakeArmed is read again once they are done.
  Firing firing{.Cfg = &cfg,
                .Born = t.Born,
                .Turn = turn,
                .Rng = &rng,
                .Self = env.Recipient,
                .Handled = &env,
                .Queue = t.Queue,
                .Later = t.Later,
                .Wake = t.Wake,
                .Active = t.Active,
                .Snapshot = t.Snapshot,
                .SnapshotActive = t.SnapshotActive,
                .Live = t.Live,
                .Logged = &out.Events};
  const telemetry::EventLogEntry base{.Turn = turn,
                                      .EntityType = m.Name,
                                      .InstanceID = DisplayID(m, e),
                                      .MessageName = d.MessageName,
                                      .FromState = state.Name};
  // Entries stay grouped by action until SettleEntries has seen them, and are then joined in
  // action order.
  std::vector<std::vector<telemetry::EventLogEntry>> actions;
  bool transitioned = false;
  for (const model::Action& a : h.Actions) {
    // Once set, the flag stays set whatever actions follow. A transition back to the same state
    // counts too, since only the target index is tested.
    transitioned = transitioned || (a.Type == model::ActionType::kTransition && a.StateIdx >= 0);
    actions.push_back(Execute(a, m, e, firing, base));
  }
  SettleEntries(h.Actions, m, e, firing, actions);
  // Arming uses the state the copy holds after all actions, so it must follow the loop.
  if (transitioned)
    FinishStepArming(m, m.States[static_cast<size_t>(e.State)], e, env.Recipient, turn, rng, *t.Wake,
                     firing.SelfWakeArmed);
  for (std::vector<telemetry::EventLogEntry>& entries : actions) {
    for (telemetry::EventLogEntry& entry : entries) out.Events.push_back(std::move(entry));
  }
  // The row is looked up afresh, since a spawn may have moved the rows. Without this write the
  // handler's changes to its own entity would be lost.
  pop[static_cast<size_t>(env.Recipient.Machine)][static_cast<size_t>(env.Recipient.Row)] = std::move(e);
  if (t.Decisions) out.Decision = std::move(d);
  return out;
}

}  // namespace ot::reference
