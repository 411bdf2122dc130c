// The actions of a fired event or a chosen handler, carried out on the reference's records: a
// transition enters a state, an update writes an own field by a literal or a draw, new_entity
// makes a pending child, passivate stops the entity for good, set_next_wake sets its own wake
// from a dwell and emit_message queues a message to a reference or to the handled message's
// sender.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/action.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/creation.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

// What every step and delivery of a partition's turn shares.
struct TurnContext {
  const model::Config* Cfg = nullptr;
  Births* Born = nullptr;  // where spawned entities go
  int64_t Turn = 0;
  random::Pcg* Rng = nullptr;          // the partition's generator
  Cascade* Queue = nullptr;            // the partition's messages of this turn
  MinHeap<Envelope>* Later = nullptr;  // the partition's delayed messages
  const Clock* Wake = nullptr;
  std::vector<size_t>* Active = nullptr;  // by machine index, the rows that are active
  bool Decisions = false;                 // decision rows are made
  // Under synchronous update, the partition's values as of the turn's step set and the rows
  // then active; null otherwise.
  const Population* Snapshot = nullptr;
  const std::vector<size_t>* SnapshotActive = nullptr;
  World* Live = nullptr;  // the environment as it is now; null without one
};

// What the actions of one fired event share.
struct Firing {
  const model::Config* Cfg = nullptr;
  Births* Born = nullptr;  // where spawned entities go
  int64_t Turn = 0;
  random::Pcg* Rng = nullptr;          // the partition's generator
  Handle Self{};                       // the acting entity
  const Envelope* Handled = nullptr;   // the message a handler handles; null in a step
  Cascade* Queue = nullptr;            // the partition's messages of this turn
  MinHeap<Envelope>* Later = nullptr;  // the partition's delayed messages
  const Clock* Wake = nullptr;
  std::vector<size_t>* Active = nullptr;
  const Population* Snapshot = nullptr;  // as in TurnContext
  const std::vector<size_t>* SnapshotActive = nullptr;
  World* Live = nullptr;  // the environment as it is now; null without one
  // Entries logged as the actions run (a message sent or dropped), before the actions' own.
  std::vector<telemetry::EventLogEntry>* Logged = nullptr;
  bool SelfWakeArmed = false;  // an action set the entity's own next wake
  // The entities spawned by the event's earlier actions under their bound names.
  std::map<std::string, Handle> Bindings{};
};

// Carries out `a` for entity `e` of machine `m` and returns the event-log entries it makes,
// with `base` (turn, entity, event, from state) filled in.
std::vector<telemetry::EventLogEntry> Execute(const model::Action& a, const model::StateMachine& m, Entity& e,
                                              Firing& f, const telemetry::EventLogEntry& base);

// The entries of an event's or handler's actions (by action, in order) as they stand once
// every action has run: a set_reference entry names what its slot holds then, an update of a
// dimension field the field's text.
void SettleEntries(const std::vector<model::Action>& actions, const model::StateMachine& m, const Entity& e,
                   const Firing& f, std::vector<std::vector<telemetry::EventLogEntry>>& byAction);

}  // namespace ot::reference
