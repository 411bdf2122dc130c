// Word lists for editors and messages, each in its documented order.
//
//   for (std::string_view op : kConditionOperators) ...   // "is", "is_not", "atLeast", "atMost"
#pragma once

#include <array>
#include <string_view>

namespace ot::model {

inline constexpr std::array<std::string_view, 10> kActionTypes = {
    "transition",    "update",   "new_entity", "set_reference", "emit_message",
    "set_next_wake", "for_each", "aggregate",  "passivate",     "move"};
inline constexpr std::array<std::string_view, 4> kConditionOperators = {"is", "is_not", "atLeast", "atMost"};
inline constexpr std::array<std::string_view, 2> kFrames = {"snapshot", "live"};
inline constexpr std::array<std::string_view, 3> kUpdateOperators = {"set", "add", "subtract"};
inline constexpr std::array<std::string_view, 2> kParameterTypes = {"int", "float"};
// How a field's initial value is made (`Field::Func`).
inline constexpr std::array<std::string_view, 6> kFieldStrategies = {"default", "random",       "faker",
                                                                     "inherit", "from_catalog", "asset"};
// When a timestamp field is stamped: as the entity is created, or as it enters a state.
inline constexpr std::array<std::string_view, 2> kTimestampTriggers = {"create", "enter"};

}  // namespace ot::model
