// The spatial pieces of actions: `move`, updates of `env.<layer>` cells and of location fields,
// and location fields sent in payloads.
//
//   - {type: move, direction: dir_north}             MoveBy, its expression compiled by LinkAction
//   - {type: move, to: "marker(nest)"}               MoveTo
//   - {type: move, leave: true}                      MoveLeave
//   - {type: update, field: env.food, at: "position", operator: add, value: 1}
//
// The action conversion calls CheckSpatialKeys, ResolveLayerWrite, CheckLocationUpdate and
// ConvertMove while machines are converted; the path linking calls LinkAction once every
// machine exists, to compile the location and direction expressions. Each returns one
// violation (R1805-R1809, R1820) at the action's path, or a compile error of the expression.
// The action checks take the path lazily: nearly every action passes them, so the path is made
// only for a problem or an expression to compile.
#pragma once

#include <string_view>

#include "base/errors/error.h"
#include "core/engine/calc/scope.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/model/action.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/field.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/spatial/environment.h"

namespace ot::environment {

// R1805 for move keys (direction, to, leave) on an action other than move, else for `at` on
// anything but an update of env.<layer>.
Status CheckSpatialKeys(model::ActionType type, std::string_view machine, issue::LazyPath at,
                        const authoring::RawAction& action);

// The layer an update of `field` ("env.<layer>") writes; R1806 without an environment or for a
// name that is no layer. `environment` may be null.
Result<model::LayerWrite> ResolveLayerWrite(std::string_view field, const spatial::Environment* environment,
                                            issue::LazyPath at);

// R1808 for an update of a location field that is tracked, uses add or subtract, or has no
// expr: a location field is set only from a location expression.
Status CheckLocationUpdate(const model::Field& field, model::UpdateOp op, std::string_view machine, issue::LazyPath at,
                           const authoring::RawAction& action);

// The move of the machine's tracked field, its expression still empty: R1807 without a tracked
// field or unless exactly one of direction, to and leave: true is given; R1820 for a direction
// on a topology. `environment` may be null.
Result<model::MoveSpec> ConvertMove(const model::StateMachine& machine, const spatial::Environment* environment,
                                    issue::LazyPath at, const authoring::RawAction& action);

// Compiles the `at` of a layer write, or the `direction` or `to` of a move, in the scope of the
// action's event or handler, and marks an `at` or `to` that only reads an own int field with
// that field (LayerWrite::AtField, MoveSpec::ToField). A float direction is R1807. Other
// actions: nothing to do.
Status LinkAction(model::Action& action, const calc::Scope& scope, issue::LazyPath at, const authoring::RawAction& raw);

// R1809 when a payload names a location field: its handler would read a plain number.
Status CheckPayloadField(const model::Field& field, std::string_view machine, const provenance::ConfigPath& at);

}  // namespace ot::environment
