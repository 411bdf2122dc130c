// The records the browse views of an experiment answer with: entity counts by machine, the
// events an entity could take now with each condition checked, and what a requested step did.
// Field dictionaries (FieldDict, dataset_reads.h) map a field name to an int64_t, a double, a
// std::string or nothing (an empty std::any).
#pragma once

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/message.h"
#include "core/experiment/dataset_reads.h"

namespace ot::experiment {

struct EntityTypeCount {
  std::string Name{};
  int64_t Count = 0;
  bool operator==(const EntityTypeCount&) const = default;
};

// What EntityTypes answers: the engine's turn, the machines with active entities (config
// order) and their total.
struct EntityTypesReport {
  int64_t Turn = 0;
  std::vector<EntityTypeCount> Types{};
  int64_t Total = 0;
};

// One condition of an event, checked now: the values shown as texts where the field's kind
// has one (a time, a taxonomy value, a catalog label, a dimension text).
struct EventCondition {
  std::string Field{};
  std::string Operator{};  // "is", "is_not", "atLeast", "atMost"
  std::any Required{};
  std::any Actual{};
  bool Met = false;
};

struct ActionSummary {
  std::string Type{};   // the action type's name
  std::string State{};  // a transition's target state
  bool operator==(const ActionSummary&) const = default;
};

// One event an entity could take in its current state.
struct EntityAction {
  std::string Name{};
  std::vector<EventCondition> Conditions{};
  bool AllConditionsMet = true;  // also for an event without conditions
  std::vector<ActionSummary> Actions{};
};

// The state an entity is in and the events of that state (EntityActions).
struct EntityActionsReport {
  std::string State{};  // empty for an entity without a state
  std::vector<EntityAction> Actions{};
};

enum class OutcomeKind : int { OutcomeInvalid = 0, OutcomeFired = 1, OutcomeStayed = 2 };
inline constexpr OutcomeKind OutcomeInvalid = OutcomeKind::OutcomeInvalid;
inline constexpr OutcomeKind OutcomeFired = OutcomeKind::OutcomeFired;
inline constexpr OutcomeKind OutcomeStayed = OutcomeKind::OutcomeStayed;
// "fired", "stayed"; "invalid" for any other value.
std::string_view String(OutcomeKind kind);

// What a requested step did to its entity.
struct StepOutcome {
  std::string PreviousState{};
  std::string EventFired{};
  std::string NewState{};
  std::optional<FieldDict> Fields{};  // absent when the store no longer holds the entity
  std::vector<FieldDict> Spawned{};   // in spawn order; entities the store no longer holds are empty
  int64_t Turn = 0;
  OutcomeKind Kind = OutcomeInvalid;
};

// An entity found from the outside (ResolveInstance): the handle is the zero handle when not
// found; the machine name is set once the type parameter resolved.
struct ResolvedInstance {
  model::EntityHandle Handle{};
  std::string Machine{};
  bool Found = false;
};

}  // namespace ot::experiment
