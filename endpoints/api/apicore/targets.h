// How handlers name what they act on: target functions over the request's path values, the
// actor and live objects built for the request's caller, and the slug guard.
//
//   mux.Handle("GET /scenarios/{lab}/{workbench}/{scenario}", apicore::GuardSlugs(
//       [&](http::ResponseWriter& w, const http::Request& r) {
//         auto actor = apicore::RequestActor(core, w, r, apicore::ScenarioTarget);
//         if (!actor) return;                            // answered already
//         ...
//       }));
//
// Stateless; every call works on its own request.
#pragma once

#include <optional>

#include "base/errors/status.h"
#include "base/http/request.h"
#include "base/http/writer.h"
#include "data/models/actor.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/apicore/registry.h"
#include "endpoints/api/apicore/respond.h"
#include "manage/laboratory/access/targets.h"

namespace ot::apicore {

// The path values `lab`, `workbench` and `scenario` checked by the lab and workbench slug rules
// and the slug rule; the first failure unchanged.
Result<access::FriendlyScenario> scenarioSlugs(const http::Request& r);

// The registry's targets named by the request; the Caller fields stay empty (the registry uses
// the principal of the caller that asks). ScenarioTarget fails with "scenario %s/%s/%s: %w" of
// the raw values and models::ErrNotFound when the slugs fail their check.
Result<access::FriendlyScenario> ScenarioTarget(const http::Request& r);
Result<access::FriendlyExperiment> ExperimentTarget(const http::Request& r);
Result<access::FriendlyExperimentRecord> ExperimentRecordTarget(const http::Request& r);
Result<access::CallerOnly> CallerTarget(const http::Request& r);

// The actor of the request's caller for the target; on failure it has answered through
// WriteInteractiveError and gives nothing.
template <class TargetFn>
std::optional<models::Actor> RequestActor(const Core& core, http::ResponseWriter& w, const http::Request& r,
                                          TargetFn target_fn) {
  auto target = target_fn(r);
  if (!target.ok()) {
    WriteInteractiveError(w, std::optional<Error>(target.error()));
    return std::nullopt;
  }
  RequestCaller caller = callerFromContext(r.Ctx);
  Result<models::Actor> actor = core.laboratory().CreateActor(r.Ctx, caller.caller, access::Target(*target));
  if (!actor.ok()) {
    WriteInteractiveError(w, std::optional<Error>(actor.error()));
    return std::nullopt;
  }
  return *actor;
}

// The live objects of RequestActor's actor; on failure it has answered and gives nothing.
template <class TargetFn>
std::optional<registry::LabObjects> RequestObjects(const Core& core, http::ResponseWriter& w, const http::Request& r,
                                                   TargetFn target_fn) {
  std::optional<models::Actor> actor = RequestActor(core, w, r, target_fn);
  if (!actor) return std::nullopt;
  Result<registry::LabObjects> objects = core.laboratory().NewLabObjects(r.Ctx, *actor);
  if (!objects.ok()) {
    WriteInteractiveError(w, std::optional<Error>(objects.error()));
    return std::nullopt;
  }
  return *objects;
}

// Answers 400 "invalid scenario path: ..." for slugs that fail their check, and 400 with the
// guest error for a malformed guest lab id, before the handler runs.
http::Handler GuardSlugs(http::Handler next);

// The route table's plain not-found answer when the path value `lab` is not empty and is no
// lab id; otherwise the handler. GuardWorkbenchID: the same for `workbench`.
http::Handler GuardLabID(http::Handler next);
http::Handler GuardWorkbenchID(http::Handler next);

}  // namespace ot::apicore
