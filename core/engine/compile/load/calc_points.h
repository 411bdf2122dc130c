// Calculated points: the three places besides update values and conditions that take a value
// computed by an expression, compiled in the scope of the action or state that holds them.
//
//   PassResult<std::vector<EmittedCell>> cells = PayloadCells(action, scope, at, raw);
//   // payload: {a: 1, b: {expr: "energy * 2", fallback: 0}} -> cells a (no program), b (program)
//   Status spawned = LinkSpawnFields(action, scope, at, raw);
//   // fields: {wealth: {from: wealth}, size: {expr: "floor(size / 2)"}} -> two SpawnFields
//   Status dwell = LinkDwellExprs(state.Dwell, raw_state.dwell ? &*raw_state.dwell : nullptr,
//                                 model::kDwellDefaultReads, scope, state_path);
//   // {dist: uniform, min: 1, max: 10, max_expr: "level"} -> ComputedDwell, Min literal 1,
//   //                                                          Max "level" or else 10
//
// The scope's machine and config must outlive the programs' use; nothing here keeps them.
// Errors are violations at the given config path, those of the expression compiler wrapped
// with the key, field or parameter they belong to; the caller adds the action's context.
#pragma once

#include <optional>
#include <vector>

#include "base/errors/error_list.h"
#include "base/errors/status.h"
#include "core/engine/calc/scope.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/model/action.h"
#include "core/engine/model/boxed.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/field.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/reads.h"

namespace ot::authoring {
struct RawAction;
struct RawDwell;
}  // namespace ot::authoring

namespace ot::load {

// One emitted cell per given payload key of an emit_message or for_each action, in ascending
// key order; the expression cells carry their program compiled with the want "a number". A key
// whose expression does not compile gives no cell and one error "payload key %q: %w". Cells are
// returned, not stored: the caller decides whether the programs replace the action's.
PassResult<std::vector<EmittedCell>> PayloadCells(const model::Action& action, const calc::Scope& scope,
                                                  issue::LazyPath at, const authoring::RawAction& raw);

// Appends one SpawnField per `fields` entry of a new_entity whose machine is resolved, in
// ascending field order: a copy of a parent field (`from`) or an expression. Stops at the first
// refused entry (Q1721, Q1712, Q1723, Q1713, Q1714, or a compile error "fields.%s: %w"); the
// entries appended before it stay.
Status LinkSpawnFields(model::Action& action, const calc::Scope& scope, issue::LazyPath at,
                       const authoring::RawAction& raw);

// Whether a parent field's value may be copied as it is into a child field: the same value type,
// taxonomy and catalog, and both locations or neither.
bool SpawnCopyCompatible(const model::Field& parent, const model::Field& child);

// Makes a static dwell whose authored block has a `_expr` key into a ComputedDwell reading
// `reads`: each parameter with an expression becomes the program with its static parameter as
// the fallback, every other parameter a literal of its static value. A dwell that is absent,
// already computed or has no expression is left alone; on an error (Q1725, Q1714, or a compile
// error "dwell %s_expr: %w") the dwell stays as it was.
Status LinkDwellExprs(model::Boxed<model::Dwell>& dwell, const authoring::RawDwell* raw, model::Reads reads,
                      const calc::Scope& scope, issue::LazyPath at);
Status LinkDwellExprs(std::optional<model::Dwell>& dwell, const authoring::RawDwell* raw, model::Reads reads,
                      const calc::Scope& scope, issue::LazyPath at);

}  // namespace ot::load
