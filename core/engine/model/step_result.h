// What one entity step did, as the runtime reports it to the event log and to a step request.
//
//   StepResult r{.Kind = OutcomeKind::kEventFired, .EventName = "eat", .FromState = "hungry",
//                .Actions = {&eat.Actions[0]}, .Updates = {{{.FieldName = "Energy", .Operator = "add",
//                                                            .Value = int64_t{2}}}}};
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/message.h"
#include "core/engine/model/outcome.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::model {

// One applied or refused write of an update, aggregate or move action.
struct ResolvedUpdate {
  std::string FieldName{};                  // the field's name; "env.<layer>" for a layer write
  std::string Operator{};                   // "set", "add", "subtract"
  PlainValue Value{};                       // the update's operand, not the field's new value
  std::optional<spatial::LocationID> At{};  // the cell of a layer write
  std::string Reason{};                     // empty when applied; else the outcome that stopped it

  bool operator==(const ResolvedUpdate&) const = default;
};

struct StepResult {
  OutcomeKind Kind = OutcomeKind::kStay;
  std::string EventName{};  // empty unless an event fired
  std::string FromState{};  // the state the step started in
  // The fired event's actions in execution order; they belong to the compiled config.
  std::vector<const Action*> Actions{};
  std::vector<EntityHandle> Spawned{};                 // entities created, in creation order
  std::vector<std::vector<ResolvedUpdate>> Updates{};  // per executed action
};

}  // namespace ot::model
