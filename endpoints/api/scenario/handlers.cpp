/*
 * Turns a request into the objects its route works on, and errors into HTTP answers, for the whole
 * route group. The path is the same throughout: a target is read from the request, actorFor builds
 * the caller's actor for it, and the registry gives the live objects for that actor. Helpers that
 * take the response writer answer a failure themselves and return nothing, so a route must then
 * return without writing again. Those that return a Result leave the answer to their caller.
 */
#include "endpoints/api/scenario/handlers.h"

#include <utility>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/scenariofile/scenariofile.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "manage/laboratory/content/scenario_templates/scenario_templates.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/scenario/scenario.h"
#include "platform/auth/secrets/memory_store.h"

namespace ot::scenario {

// The core is kept by reference, while the registry is held by a shared pointer of the group's
// own. The logger may be null.
Handlers::Handlers(const apicore::Core& core, log::Logger* logger) : core_(core), lab_(core.Lab()), logger_(logger) {}

Result<models::Actor> Handlers::actorFor(const http::Request& r, const access::Target& target) const {
  return lab().CreateActor(r.Ctx, apicore::callerFromContext(r.Ctx).caller, target);
}

// A target that cannot be read from the request comes back as an error like a refused actor, so
// callers handle both in one branch.
Result<models::Actor> Handlers::scenarioActor(const http::Request& r) const {
  OT_ASSIGN_OR_RETURN(access::FriendlyScenario slugs, apicore::ScenarioTarget(r));
  return actorFor(r, slugs);
}

// On success `Live.Scenario` is set, which is why routes dereference it without a test. The slug
// serves only for the error text; the lookup goes through the actor.
std::optional<ScenarioObjects> Handlers::scenarioObjects(http::ResponseWriter& w, const http::Request& r) const {
  const std::string slug = r.PathValue("scenario");
  Result<models::Actor> actor = scenarioActor(r);
  if (!actor.ok()) {
    writeScenarioError(w, slug, actor.error());
    return std::nullopt;
  }
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) {
    writeScenarioError(w, slug, live.error());
    return std::nullopt;
  }
  if (!live->Scenario) {
    writeScenarioError(w, slug, Error::From(models::ErrNotFound));
    return std::nullopt;
  }
  return ScenarioObjects{.Live = std::move(*live), .Actor = std::move(*actor)};
}

// An id that does not parse is answered as not found, the same as a lab that does not exist. On
// success `Lab` is not null.
std::optional<LabRequest> Handlers::labObjects(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::LabID> id = models::ParseLabID(r.PathValue("lab"));
  if (!id.ok()) {
    apicore::WriteLabError(w, Error::From(models::ErrNotFound));
    return std::nullopt;
  }
  Result<models::Actor> actor = actorFor(r, access::LabTarget{.LabID = *id});
  if (!actor.ok()) {
    apicore::WriteLabError(w, actor.error());
    return std::nullopt;
  }
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) {
    apicore::WriteLabError(w, live.error());
    return std::nullopt;
  }
  if (!live->Lab) {
    apicore::WriteLabError(w, Error::From(models::ErrNotFound));
    return std::nullopt;
  }
  return LabRequest{.Lab = std::move(live->Lab), .Actor = std::move(*actor)};
}

// Handles the one error that is the caller's own input and leaves the rest to `fallback`, so each
// route keeps its usual answers.
void writePreferenceError(http::ResponseWriter& w, const Error& err,
                          const std::function<void(http::ResponseWriter&, const Error&)>& fallback) {
  if (Is(err, secrets::ErrInvalidPreference)) {
    apicore::WriteError(w, 422, err.message());
    return;
  }
  fallback(w, err);
}

void writeScenarioError(http::ResponseWriter& w, std::string_view slug, const Error& err) {
  if (Is(err, models::ErrNotFound)) {
    apicore::WriteError(w, 404, "unknown scenario: " + std::string(slug));
    return;
  }
  apicore::WriteError(w, 500, err.message());
}

void writeDeployWorkbenchError(http::ResponseWriter& w, const Error& err) {
  if (Is(err, models::ErrReadOnly)) {
    apicore::WriteError(w, 403, "workbench is read-only");
  } else if (Is(err, ErrInvalidDeployTarget)) {
    apicore::WriteError(w, 400, err.message());
  } else if (Is(err, models::ErrNotFound)) {
    apicore::WriteError(w, 404, "writable workbench not found");
  } else {
    apicore::WriteError(w, 500, err.message());
  }
}

// Both ids or neither: with `lab` alone the empty workbench does not pass as an id, and the
// request fails instead of going to the home workbench.
Result<access::WorkbenchResolution> deployTarget(const http::Request& r) {
  const std::string lab = r.Query("lab");
  const std::string bench = r.Query("workbench");
  if (lab.empty() && bench.empty()) return access::WorkbenchResolution(access::HomeWorkbench{});
  Result<models::LabID> lab_id = models::ParseLabID(lab);
  Result<models::WorkbenchID> bench_id = models::ParseWorkbenchID(bench);
  // The ok() tests must stay ahead of IsZero, which reads a value that a failed parse does not
  // have.
  if (!lab_id.ok() || !bench_id.ok() || lab_id->IsZero() || bench_id->IsZero()) {
    return Fail(Error::From(ErrInvalidDeployTarget));
  }
  return access::WorkbenchResolution(access::WorkbenchByHierarchy{.LabID = *lab_id, .WorkbenchID = *bench_id});
}

// The write permission is read from the actor before any live object is built. An unresolved
// workbench is not found, a resolved one without write permission is read-only, and
// writeDeployWorkbenchError turns these into 404 and 403.
Result<workbench::Workbench> Handlers::deployWorkbench(const Context& ctx, const models::Actor& actor) const {
  const std::optional<models::ResolvedWorkbench> resolved = actor.Objects().Workbench;
  if (!resolved) return Fail(Error::From(models::ErrNotFound));
  if (!resolved->Permissions.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_ASSIGN_OR_RETURN(registry::LabObjects live, lab().NewLabObjects(ctx, actor));
  if (!live.Workbench) return Fail(Error::From(models::ErrNotFound));
  return *live.Workbench;
}

std::optional<std::pair<workbench::Workbench, models::Actor>> Handlers::deployWorkbenchForRequest(
    http::ResponseWriter& w, const http::Request& r) const {
  Result<access::WorkbenchResolution> target = deployTarget(r);
  if (!target.ok()) {
    writeDeployWorkbenchError(w, target.error());
    return std::nullopt;
  }
  // Widens the chosen kind of workbench into the general target; a kind added to
  // WorkbenchResolution must also convert to access::Target, or this does not compile.
  Result<models::Actor> actor = actorFor(r, std::visit([](const auto& t) { return access::Target(t); }, *target));
  if (!actor.ok()) {
    writeDeployWorkbenchError(w, actor.error());
    return std::nullopt;
  }
  Result<workbench::Workbench> bench = deployWorkbench(r.Ctx, *actor);
  if (!bench.ok()) {
    writeDeployWorkbenchError(w, bench.error());
    return std::nullopt;
  }
  return std::pair{std::move(*bench), std::move(*actor)};
}

void Handlers::writeCreated(http::ResponseWriter& w, const labscenario::Scenario& created,
                            const models::Actor& actor) const {
  // The given actor was built before the scenario existed, so the preview runs under one updated
  // to include it.
  const models::Actor holder = lab().UpdateActor(actor, registry::CreatedScenario{.Scenario = created});
  // The preview works on its own copy, so the answer below is written from `created` unchanged.
  labscenario::Scenario previewed = created;
  // The preview's outcome is not part of the answer; it logs its own failures.
  (void)RunPreview(lab(), previewed, holder, logger_);
  apicore::WriteJSON(w, 201, rowScenarioResponseFor(created));
}

// Both listings use the same actor, and the first failure ends the call, so a partial hierarchy is
// never returned.
Result<Handlers::Hierarchy> Handlers::listHierarchy(const Context& ctx, const models::Actor& actor) const {
  OT_ASSIGN_OR_RETURN(auto benches, lab().ListRowWorkbenches(ctx, actor));
  OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> scenarios, lab().ListRowScenarios(ctx, actor));
  return Hierarchy{.Workbenches = std::move(benches.first),
                   .Permissions = std::move(benches.second),
                   .Scenarios = std::move(scenarios)};
}

// Each layer has its own missing-file error. One that is not listed here would make the file
// routes answer 500 where they should give 404.
bool IsMissingFile(const Error& err) {
  return Is(err, files::ErrMissing) || Is(err, scenariofile::ErrNotExist) || Is(err, scenario_templates::ErrNotExist);
}

}  // namespace ot::scenario
