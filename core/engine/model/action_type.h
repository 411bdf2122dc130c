// Action types: their texts, readers and default read frames.
//
//   String(ActionType::kNewEntity);           // "new_entity"
//   ParseActionType("update_within_state");   // ActionType::kUpdate
//   ActionType t;
//   UnmarshalText("", t);                     // ok, t is ActionType{} (0)
//   DefaultReads(ActionType::kUpdate);        // {{kLive, kSnapshot}, true}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "core/engine/model/reads.h"

namespace ot::model {

// What an action does. 0 is no type: the value read from empty text.
enum class ActionType : uint8_t {
  kTransition = 1,
  kUpdate = 2,
  kNewEntity = 3,
  kSetReference = 4,
  kEmitMessage = 5,
  kSetNextWake = 6,
  kForEach = 7,
  kAggregate = 8,
  kPassivate = 9,
  kMove = 10,
};

// "transition", "update", "new_entity", "set_reference", "emit_message", "set_next_wake",
// "for_each", "aggregate", "passivate", "move"; empty text for 0 and any value above 10.
std::string_view String(ActionType type);
// The text of String for 0 to 10; above 10 fails with "invalid action type %d".
Result<std::string> MarshalText(ActionType type);
// One of the ten names, or "update_within_state" read as kUpdate; nullopt for any other text,
// the empty text included.
std::optional<ActionType> ParseActionType(std::string_view text);
// Sets `out`: 0 for empty text, else as ParseActionType; any other text fails with
// "unknown action type %q" and leaves `out` unchanged.
Status UnmarshalText(std::string_view text, ActionType& out);

// The frames an action type reads when the author gives none, and false above 10 (then
// snapshot, snapshot):
//   transition, set_reference, emit_message, for_each, passivate, and 0: snapshot, snapshot
//   update, new_entity, aggregate, move:                                  live, snapshot
//   set_next_wake:                                                         live, live
std::pair<Reads, bool> DefaultReads(ActionType type);

// Whether the action reads the entity store: false for transition and passivate only.
bool ReadsStore(ActionType type);

// How a new entity becomes active: in the next turn (deferred) or in the same turn (instant,
// unless the regime's update mode is sync). Authored as "deferred" and "instant".
enum class SpawnVisibility : int32_t { kDeferred = 0, kInstant = 1 };

}  // namespace ot::model
