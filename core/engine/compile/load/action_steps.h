// The steps of one action's conversion, shared by the files that hold them (action.cpp,
// action_keys.cpp, action_types.cpp, action_emit.cpp, update_value.cpp). Not for other passes.
#pragma once

#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/action.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::load {

// One authored action being converted, with what every step reads.
struct ActionSite {
  const authoring::RawAction& raw;
  model::StateMachine& machine;
  model::Config& cfg;
  bool handler = false;
  issue::LazyPath at;  // made only when a step reports or keeps it
  issue::Warnings& warnings;
  bool literal = true;  // neither value_from_payload nor value_from_sender is given

  std::unexpected<Error> Violate(const issue::Rule& rule, std::vector<printfmt::Arg> args) const {
    return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
  }
};

// Whether `field` is written as a bracket expression, family[prefix.key]: a "[" after the first
// character and "]" as the last one.
inline bool IsBracketField(std::string_view field) {
  return field.find('[', 1) != std::string_view::npos && field.ends_with(']');
}

// Whether the authored `value` is written (and not null).
bool ValueGiven(const authoring::RawAction& raw);

// The checks of which keys a type may carry, in their fixed order (expr, dwell, fields,
// over/where, handler-only keys, an update's value source and `at`).
Status CheckActionKeys(const ActionSite& site, model::ActionType type);

// Field, Bracket, LayerWrite and ApplyAll from the authored `field`.
Status ResolveActionField(const ActionSite& site, model::Action& action);

// The type's own step.
Status ConvertUpdate(const ActionSite& site, model::Action& action);
Status ConvertNewEntity(const ActionSite& site, model::Action& action);
Status ConvertSetReference(const ActionSite& site, model::Action& action);
Status ConvertEmitMessage(const ActionSite& site, model::Action& action);
Status ConvertSetNextWake(const ActionSite& site, model::Action& action);
Status ConvertForEach(const ActionSite& site, model::Action& action);

// The message of an emit_message or for_each, its emit site and its payload.
Status RegisterEmit(const ActionSite& site, model::Action& action);

}  // namespace ot::load
