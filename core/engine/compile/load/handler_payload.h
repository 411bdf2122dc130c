// What a handler reads from the message it handles, tied to the message's payload schema once
// every key's kind is known: conditions on a payload key (`value_from_payload`), family brackets
// indexed by `payload.<key>`, and actions whose value comes from the payload.
//
//   std::vector<Error> errs = LinkHandlerPayloadReads(handler, raw_handler, scope, ctx, at);
//   // {value_from_payload: qty, operator: atLeast, value: 2} -> Operand PayloadRead{slot of qty},
//   //                                                           Threshold int 2
//   // {type: update, field: stock, value_from_payload: qty} -> Value PayloadRead{slot of qty}
//
// The scope's machine, config and schema must be the handler's; the config's dimension registry
// takes the texts of dimension thresholds.
#pragma once

#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/status.h"
#include "core/engine/calc/scope.h"
#include "core/engine/model/action.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/state.h"

namespace ot::authoring {
struct RawCondition;
struct RawHandler;
}  // namespace ot::authoring

namespace ot::load {

// Links the payload reads of one handler: every failure wrapped as "%s: %w" with `ctx`, in the
// order met (conditions, then actions). `at` is the handler's config path.
std::vector<Error> LinkHandlerPayloadReads(model::Handler& handler, const authoring::RawHandler& raw,
                                           const calc::HandlerScope& scope, std::string_view ctx,
                                           const provenance::ConfigPath& at);

// The operand and threshold of a condition on a payload key, typed by the key's domain: a
// dimension or taxonomy key takes is/is_not and a value of its kind; a number key any operator
// (a float threshold against an int key is refused; a value that is no number reads as 0).
Status ResolvePayloadCondition(model::Condition& condition, const authoring::RawCondition& raw,
                               const calc::HandlerScope& scope, const provenance::ConfigPath& at);

// A bracket indexed by `payload.<key>` reads that key; other brackets and none are left alone.
Status LinkPayloadBracket(model::BracketExpr* bracket, const calc::HandlerScope& scope,
                          const provenance::ConfigPath& at);

// `value_from_payload: <key>`: the action's value becomes the key's read when the action writes
// no typed destination or the key's kind may be written there (E0507 otherwise).
Status LinkValueFromPayload(model::Action& action, const std::string& key, const calc::HandlerScope& scope,
                            const provenance::ConfigPath& at);

}  // namespace ot::load
