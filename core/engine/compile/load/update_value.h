// The value an update or set_next_wake action writes, typed against its target.
//
//   - {type: update, field: energy, value: 3}                 Literal int 3, operator add
//   - {type: update, field: weight, value: {distribution: normal, mean: 5, std: 1}}   Draw
//   - {type: update, field: mood, value: calm}                 Literal of "calm" interned
//   - {type: set_next_wake, value: 4}                          delay 4
//
// Used by the action conversion while machines are converted, and by the path linking once the
// paths are resolved (TypeUpdateLiteral for a path target, LinkUpdateExpr for every `expr`).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/calc/scope.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/model/action.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/catalog_json.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/value_dist.h"

namespace ot::load {

// The operator of an update that names none: add for int and float targets, set for dimensions.
model::UpdateOp DefaultUpdateOperator(model::ValueTypeEnum type);

// The distribution a `value` mapping asks for; nullopt (no error) when the value is not a
// mapping, so that the caller takes it as a plain value. The first problem fails, at `at`:
// E0511 (no distribution key), E0512 (unknown kind), E0513 to E0516 (parameters).
Result<std::optional<model::ValueDistribution>> ParseValueDistribution(issue::LazyPath at,
                                                                       const authoring::RawValue& value);

// Parameter `key` of a distribution of `kind` as a float: E0513 when absent, E0514 when not a
// number, E0516 when not finite.
Result<double> DistParam(const provenance::ConfigPath& at, const model::JSONValue::Object& mapping,
                         std::string_view kind, std::string_view key);

// `value` as a literal of value type `type`; nullopt when no value is given. A float target
// takes integers and floats; an int target integers only (E0505 for a float); a dimension
// target interns the value's text and never fails. A text on a taxonomy field (`taxonomy` set)
// is E0502, any other misfit E0503. `field` is the target as authored and `context` the prefix
// of the messages.
Result<std::optional<model::Literal>> TypeUpdateLiteral(model::Config& cfg, issue::LazyPath at,
                                                        const authoring::RawValue& value, model::ValueTypeEnum type,
                                                        std::string_view taxonomy, std::string_view field,
                                                        std::string_view context);

// The delay a set_next_wake `value` gives: a whole number above 0 (a whole float beyond the
// int64 range saturates to its largest value); E0504 otherwise.
Result<int64_t> ValidateWakeLiteral(const provenance::ConfigPath& at, const authoring::RawValue& value,
                                    std::string_view machine);

// Compiles the `expr` of an update in the scope of its event or handler, once its path (if any)
// is resolved, and sets Value and Into: a location expression for a direct location field, a
// number otherwise. A non-numeric field target is Q1713; a float into an int field or layer is
// Q1714. A path ending at a reference slot is left alone (refused by the path linking).
Status LinkUpdateExpr(model::Action& action, const authoring::RawAction& raw, const calc::Scope& scope,
                      const provenance::ConfigPath& at);

}  // namespace ot::load
