// An action: one item of an event's or a handler's `actions`, performed in list order.
//
//   actions:
//     - {type: transition, state: Grazing}
//     - {type: update, field: energy, operator: add, value: 1}
//     - {type: emit_message, target: herd, message: alarm, payload: {level: 3, who: self.name}}
//     - {type: new_entity, entity: Calf, references: {mother: self}, bind: first_calf}
//     - {type: set_next_wake, dwell: {dist: uniform, min: 2, max: 5}}
//
// `type` picks what the action does (transition, update or update_within_state, new_entity,
// set_reference, emit_message, set_next_wake, for_each, aggregate, passivate, move,
// update_reference); which other keys each type takes is judged by the machine compiler.
//
// Reader messages (TypeErrors lines, in this order):
//   action: unknown field "vaule"                       a key outside kActionKeys; the other
//                                                       keys still decode
//   cannot unmarshal !!seq into string                  a mistyped value (then nothing below)
//   references: expected a mapping, got a sequence node
//   references[mother]: expected a string or a mapping, got a sequence node
//   references[mother]: reference spec: unknown field "x"
// A `references` entry with a problem is left out of the table; the other entries are kept.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/action_new_entity.h"
#include "core/engine/model/authoring/condition_value.h"
#include "core/engine/model/authoring/dwell.h"
#include "core/engine/model/authoring/where.h"

namespace ot::authoring {

// Every key is optional except `type`; texts are empty and numbers 0 when not given.
struct RawAction {
  std::string type;
  std::string state;
  std::string field;
  std::string operator_;  // YAML key "operator"
  RawValue value;         // a scalar or a distribution mapping
  std::string expr;
  std::string entity;
  std::string reference;
  std::string match_field;
  std::string match_state;
  std::string source;
  std::string target;
  std::string message;
  std::map<std::string, RawValue> payload;
  std::string value_from_payload;
  std::string value_from_sender;
  int delay = 0;
  std::string apply;
  std::string visibility;
  std::string bind;
  std::string collection;
  std::string child_field;
  std::vector<std::string> over;
  std::vector<RawPredicate> where;
  std::map<std::string, RawSpawnField> fields;
  yaml::Box<RawDwell> dwell;                           // set_next_wake only: boxed, as most actions have none
  std::map<std::string, RawReferenceSpec> references;  // by slot name
  std::string frame;
  std::string at;
  std::string to;
  std::string direction;
  bool leave = false;

  // The keys of `payload` in document order.
  std::vector<std::string> PayloadOrder;

  bool operator==(const RawAction&) const = default;
};

// Reads an action node into `out`. The keys decode even when some are unknown; `references`
// and PayloadOrder are filled only when the rest decodes.
Status ReadAction(const yaml::Node& node, RawAction& out);

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawAction> {
  static constexpr std::string_view kName = "authoring.RawAction";
  static Status Read(const Node& node, ot::authoring::RawAction& out) { return ot::authoring::ReadAction(node, out); }
};

namespace ot::authoring {
// RawAction decoded key by key, without its reader; `references` is left to the reader. The
// scenario schema derives the action's members from the same list.
struct ActionFields : RawAction {};
}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::ActionFields> {
  using T = ot::authoring::RawAction;
  static constexpr std::string_view kName = "authoring.RawAction";
  static constexpr auto kFields = std::tuple{Field("type", &T::type),
                                             Field("state", &T::state),
                                             Field("field", &T::field),
                                             Field("operator", &T::operator_),
                                             Field("value", &T::value),
                                             Field("expr", &T::expr),
                                             Field("entity", &T::entity),
                                             Field("reference", &T::reference),
                                             Field("match_field", &T::match_field),
                                             Field("match_state", &T::match_state),
                                             Field("source", &T::source),
                                             Field("target", &T::target),
                                             Field("message", &T::message),
                                             Field("payload", &T::payload),
                                             Field("value_from_payload", &T::value_from_payload),
                                             Field("value_from_sender", &T::value_from_sender),
                                             Field("delay", &T::delay),
                                             Field("apply", &T::apply),
                                             Field("visibility", &T::visibility),
                                             Field("bind", &T::bind),
                                             Field("collection", &T::collection),
                                             Field("child_field", &T::child_field),
                                             Field("over", &T::over),
                                             Field("where", &T::where),
                                             Field("fields", &T::fields),
                                             Field("dwell", &T::dwell),
                                             Field("frame", &T::frame),
                                             Field("at", &T::at),
                                             Field("to", &T::to),
                                             Field("direction", &T::direction),
                                             Field("leave", &T::leave)};
};
