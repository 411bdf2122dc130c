// Linking of paths through reference slots, and of the expressions that may hold them, in the
// conditions and actions of one event or handler.
#pragma once

#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/status.h"
#include "core/engine/calc/scope.h"
#include "core/engine/compile/load/lazy_text.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/issue/lazy_path.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/action.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/state.h"

namespace ot::authoring {
struct RawAction;
struct RawCondition;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::authoring {
struct RawHandler;
struct RawStateMachine;
}  // namespace ot::authoring

namespace ot::load {

// One handler as the handler passes visit it: the compiled and authored handler, the scope its
// expressions compile in (payload key kinds left unset), its context text and config path.
struct HandlerSite {
  model::Handler* Handler = nullptr;
  const authoring::RawHandler* Raw = nullptr;
  calc::Scope Scope;
  std::string Context;  // "machine %q[, state %q], message %q, handler %q"
  provenance::ConfigPath At;
};

// Every handler in one fixed order: machines by name (bytes), each machine's own groups before
// its states' groups, states by name; authored and compiled groups and handlers paired by
// position, stopping at the shorter list.
std::vector<HandlerSite> HandlerSites(const std::map<std::string, authoring::RawStateMachine>& machines,
                                      model::Config& cfg);

// Links the compiled conditions against their authored forms, paired by position: aggregate
// conditions, expression conditions and conditions on a path. Every failure is returned wrapped
// with `ctx_prefix`; a failing condition keeps what its conversion gave it.
std::vector<Error> LinkConditionPaths(std::vector<model::Condition>& conditions,
                                      std::span<const authoring::RawCondition> raw, const calc::Scope& scope,
                                      model::Config& cfg, const model::StateMachine& machine, LazyText ctx_prefix,
                                      issue::LazyPath owner, issue::Warnings& warnings);

// The same for actions: path targets and set_reference value paths, aggregate actions, payload
// expressions, new_entity field overrides, set_next_wake dwell expressions, the spatial
// expressions and update expressions; each step runs whatever the earlier ones found. The
// emitted payload cells are appended to `cells` when it is given.
std::vector<Error> LinkActionPaths(std::vector<model::Action>& actions, std::span<const authoring::RawAction> raw,
                                   const calc::Scope& scope, model::Config& cfg, const model::StateMachine& machine,
                                   LazyText ctx_prefix, issue::LazyPath owner, issue::Warnings& warnings,
                                   std::vector<EmittedCell>* cells = nullptr);

// The path target of an update or set_reference and a set_reference's value path.
Status LinkActionTarget(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& machine,
                        model::Config& cfg, LazyText ctx_prefix, issue::LazyPath at);

// G0745 when the slot a set_reference writes and the slot its value path ends at hold different
// machines; nothing when either is unresolved.
Status CheckSetReferenceValueType(const model::Action& action, const model::PathExpr& value_path,
                                  const model::StateMachine& machine, const model::Config& cfg,
                                  const provenance::ConfigPath& at);

}  // namespace ot::load
