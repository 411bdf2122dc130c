// Linking the names a list of compiled actions uses: target states, created machines and their
// references blocks, message names, set_reference slots and scans, for_each collections.
//
//   std::vector<Error> errs = LinkActionSlice(event.Actions, raw_event.actions, machine, cfg,
//                                             false, event_path, "machine \"Cow\", state ...");
//
// Called once the reference slots and collections of every machine are resolved: by the
// reference linking for event actions and by the handler conversion for handler actions.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/compile/load/lazy_text.h"
#include "core/engine/issue/lazy_path.h"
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

// Resolves, for each compiled action paired by position with its authored action (stopping at
// the end of the shorter list), the names its authored type uses, and returns every problem,
// each wrapped as "<context>: <violation>". A name that does not resolve leaves its position
// at -1 (or the value the action conversion set); no problem stops the following actions.
// `machine` is the acting machine; `actions` may be its own. `handler` is true for the actions
// of a message handler; `at` is the event's path (or the acting machine's for a handler). The
// context is made only when there is a problem to wrap.
std::vector<Error> LinkActionSlice(std::span<model::Action> actions, std::span<const authoring::RawAction> raw,
                                   const model::StateMachine& machine, const model::Config& cfg, bool handler,
                                   issue::LazyPath at, LazyText context);

}  // namespace ot::load
