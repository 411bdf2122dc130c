// Conversion of the action list of one event or handler into compiled actions.
//
//   actions:
//     - {type: update, field: energy, value: 1}          Field, Operator add, Literal 1, Into int
//     - {type: emit_message, target: herd, message: alarm, payload: {level: 3}}
//                                                        MessageIdx, TargetRefIdx, Cells, StaticPayload
//     - {type: transition, state: Grazing}               StateIdx -1 until names are linked
//
// What the owning machine alone settles is resolved here (the type and its keys, the updated
// field, the emit target, the message, the payload cells, literals and draws); target states,
// entity types, reference slots, collections, paths, expressions, payload and sender reads are
// left at -1 or empty for the linking passes. Message names and emit sites are registered in
// the config in conversion order.
#pragma once

#include <span>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/action.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::authoring {
struct RawAction;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// One compiled action per authored action, in authored order, or every failure joined in
// action order. `handler` is true for the actions of a message handler; `owner` is the config
// path of the event or handler that holds the list, made with each action's path only for an
// action that reports or keeps its path. An action whose update_reference could not be rewritten
// becomes a placeholder of type 0 that keeps its position and authored keys.
Result<std::vector<model::Action>> ConvertActions(std::span<const authoring::RawAction> raw,
                                                  model::StateMachine& machine, model::Config& cfg, bool handler,
                                                  issue::LazyPath owner, issue::Warnings& warnings);

// One action at `at`; the first problem in the fixed check order fails it.
Result<model::Action> ConvertAction(const authoring::RawAction& raw, model::StateMachine& machine, model::Config& cfg,
                                    bool handler, issue::LazyPath at, issue::Warnings& warnings);

// Whether the action reads the entity store when it runs: every type but transition and
// passivate does, except an update that writes a plain literal into a direct field. `literal`
// is true when neither value_from_payload nor value_from_sender is given.
bool ActionReadsStore(model::ActionType type, const authoring::RawAction& raw, bool literal);

}  // namespace ot::load
