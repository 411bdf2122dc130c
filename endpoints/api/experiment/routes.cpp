/*
 * Binds the experiment URLs to Handlers methods through one table and implements creating and
 * reading an experiment. A request is resolved in steps: path to target, caller and target to
 * actor, actor to laboratory objects. The helpers differ in who answers on failure: those
 * returning an optional have already written the error, so their caller must just return, while
 * loadExperiment returns a Result and leaves the answer to its caller. Creation then folds its own
 * seed check and the seeding into one Result, which a single chain maps to status codes.
 */
#include <utility>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/experiment/handlers.h"
#include "endpoints/api/experiment/records.h"
#include "manage/laboratory/experiment/create.h"
#include "manage/laboratory/experiment/seed_count.h"

namespace ot::experimentapi {
namespace {

using Method = void (Handlers::*)(http::ResponseWriter&, const http::Request&) const;

// One table row. The pattern views a string literal, so it stays valid for the whole run; guarded
// puts apicore::GuardSlugs in front of the handler.
struct Route {
  std::string_view pattern;
  Method handler;
  bool guarded;
};

#define OT_S "/scenarios/{lab}/{workbench}/{scenario}"
// Some literal paths also fit a {type} pattern: GET .../experiment/entities matches both. The mux
// has to prefer the literal segment, and to compare it by exact case, so that /Entities reaches
// handleListInstances. The workspace stream has no slugs in its path and is the one unguarded row.
constexpr Route kRoutes[] = {
    {"GET /events/stream", &Handlers::handleWorkspaceStream, false},
    {"GET " OT_S "/events/stream", &Handlers::handleScenarioStream, true},
    {"GET " OT_S "/experiment/vocabulary", &Handlers::handleScenarioVocabulary, true},
    {"POST " OT_S "/experiment", &Handlers::handleCreateExperiment, true},
    {"GET " OT_S "/experiment", &Handlers::handleGetExperiment, true},
    {"POST " OT_S "/experiment/run", &Handlers::handleRun, true},
    {"POST " OT_S "/experiment/refresh", &Handlers::handleRefresh, true},
    {"GET " OT_S "/experiment/events", &Handlers::handleEventLog, true},
    {"GET " OT_S "/experiment/events/export", &Handlers::handleEventLogExport, true},
    {"GET " OT_S "/experiment/entities", &Handlers::handleListEntityTypes, true},
    {"GET " OT_S "/experiment/{type}/export", &Handlers::handleEntityExport, true},
    {"GET " OT_S "/experiment/{type}", &Handlers::handleListInstances, true},
    {"GET " OT_S "/experiment/{type}/{entityId}", &Handlers::handleEntityDetail, true},
    {"GET " OT_S "/experiment/{type}/{entityId}/actions", &Handlers::handleEntityActions, true},
    {"POST " OT_S "/experiment/{type}/{entityId}/request", &Handlers::handleRequestEvent, true},
    {"POST " OT_S "/experiment/persist", &Handlers::handlePersist, true},
    {"POST " OT_S "/experiment/load", &Handlers::handleLoad, true},
};
#undef OT_S

}  // namespace

Handlers::Handlers(const apicore::Core& core, Options options) : core_(core), options_(std::move(options)) {}

// Stops at the first pattern the registrar refuses; the rows before it stay registered.
Status Handlers::RegisterRoutes(const Registrar& handle) const {
  for (const Route& route : kRoutes) {
    // The lambda keeps this, so the Handlers object must outlive every route the registrar stored.
    http::Handler handler = [this, method = route.handler](http::ResponseWriter& w, const http::Request& r) {
      (this->*method)(w, r);
    };
    if (route.guarded) handler = apicore::GuardSlugs(std::move(handler));
    OT_RETURN_IF_ERROR(handle(route.pattern, std::move(handler)));
  }
  return {};
}

void writeScenarioError(http::ResponseWriter& w, std::string_view slug, const Error& err) {
  if (Is(err, models::ErrNotFound)) {
    apicore::WriteError(w, 404, printfmt::Sprintf("unknown scenario: %s", slug));
    return;
  }
  apicore::WriteError(w, 500, err.message());
}

// Writes the error itself at each of the three steps; slug only serves the 404 text. Neither
// Scenario nor Experiment is checked for null here, so that is left to the caller.
std::optional<Handlers::Resolved> Handlers::scenarioObjects(http::ResponseWriter& w, const http::Request& r,
                                                            std::string_view slug) const {
  Result<access::FriendlyScenario> target = apicore::ScenarioTarget(r);
  if (!target.ok()) {
    writeScenarioError(w, slug, target.error());
    return std::nullopt;
  }
  Result<models::Actor> actor =
      core_.laboratory().CreateActor(r.Ctx, apicore::callerFromContext(r.Ctx).caller, access::Target(*target));
  if (!actor.ok()) {
    writeScenarioError(w, slug, actor.error());
    return std::nullopt;
  }
  Result<registry::LabObjects> objects = core_.laboratory().NewLabObjects(r.Ctx, *actor);
  if (!objects.ok()) {
    writeScenarioError(w, slug, objects.error());
    return std::nullopt;
  }
  return Resolved{.objects = std::move(*objects), .actor = std::move(*actor)};
}

Result<Handlers::Resolved> Handlers::loadExperiment(const http::Request& r) const {
  OT_ASSIGN_OR_RETURN(access::FriendlyExperiment target, apicore::ExperimentTarget(r));
  OT_ASSIGN_OR_RETURN(
      models::Actor actor,
      core_.laboratory().CreateActor(r.Ctx, apicore::callerFromContext(r.Ctx).caller, access::Target(target)));
  OT_ASSIGN_OR_RETURN(registry::LabObjects objects, core_.laboratory().NewLabObjects(r.Ctx, actor));
  // A scenario may exist without an experiment. Wrapping ErrNotFound with %w keeps it recognisable
  // to Is under the longer text.
  if (!objects.Experiment)
    return Fail(printfmt::Errorf("scenario has no experiment: %w", Error::From(models::ErrNotFound)));
  return Resolved{.objects = std::move(objects), .actor = std::move(actor)};
}

std::optional<std::pair<LabExperimentPtr, models::Actor>> Handlers::experimentOf(http::ResponseWriter& w,
                                                                                 const http::Request& r) const {
  std::optional<models::Actor> actor = apicore::RequestActor(core_, w, r, apicore::ExperimentTarget);
  if (!actor) return std::nullopt;
  Result<registry::LabObjects> objects = core_.laboratory().NewLabObjects(r.Ctx, *actor);
  if (!objects.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(objects.error()));
    return std::nullopt;
  }
  if (!objects->Experiment) {
    apicore::WriteInteractiveError(
        w, std::optional<Error>(printfmt::Errorf("scenario has no experiment: %w", Error::From(models::ErrNotFound))));
    return std::nullopt;
  }
  return std::make_pair(objects->Experiment, std::move(*actor));
}

// ResolveMachine can turn a type down in two ways: with an error, or with success and a false
// flag, which becomes ErrEntityNotFound here. The resolved name is passed on instead of the path's
// spelling.
std::optional<std::tuple<LabExperimentPtr, models::Actor, std::string>> Handlers::experimentMachine(
    http::ResponseWriter& w, const http::Request& r) const {
  auto found = experimentOf(w, r);
  if (!found) return std::nullopt;
  Result<std::pair<std::string, bool>> machine = found->first->ResolveMachine(r.PathValue("type"));
  if (!machine.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(machine.error()));
    return std::nullopt;
  }
  if (!machine->second) {
    apicore::WriteInteractiveError(w, std::optional<Error>(Error::From(ostrel::ErrEntityNotFound)));
    return std::nullopt;
  }
  return std::make_tuple(std::move(found->first), std::move(found->second), std::move(machine->first));
}

void Handlers::handleCreateExperiment(http::ResponseWriter& w, const http::Request& r) const {
  const std::string slug = r.PathValue("scenario");
  CreateExperimentRequest body;
  // True means the body was refused and the answer is already written.
  if (apicore::ReadJSONBody(w, r, body)) return;
  std::optional<Resolved> resolved = scenarioObjects(w, r, slug);
  if (!resolved) return;
  if (!resolved->objects.Scenario) {
    writeScenarioError(w, slug, Error::From(models::ErrNotFound));
    return;
  }
  // A negative count becomes 0: -5 asks for the same as an empty object.
  labexperiment::Spec spec{.SeedCount = body.SeedCount < 0 ? 0 : body.SeedCount, .Flushing = body.Flushing};
  // A seed above the tier must be refused before an existing experiment is replaced (deleted);
  // only a writer asking for a count of its own can cause a replacement.
  const labscenario::Scenario& scenario = *resolved->objects.Scenario;
  Status within = scenario.Permissions().Write && spec.SeedCount > 0
                      ? labexperiment::CheckSeedCount(scenario.ContentRoot(), spec, resolved->actor)
                      : Status{};
  // The refusal of the check takes the shape of a seeding error, so SeedExperiment is not called
  // and one chain below answers both.
  Result<std::pair<LabExperimentPtr, bool>> seeded =
      within.ok() ? resolved->objects.Scenario->SeedExperiment(r.Ctx, spec, resolved->actor)
                  : Result<std::pair<LabExperimentPtr, bool>>(Fail(within.error()));
  if (!seeded.ok()) {
    const Error& err = seeded.error();
    // A true result means this error is already answered.
    if (apicore::WriteUnavailable(w, err)) return;
    if (Is(err, models::ErrNotFound)) {
      apicore::WriteError(w, 404, printfmt::Sprintf("unknown scenario: %s", slug));
    } else if (Is(err, registry::ErrExperimentLimit) || As<LimitError>(err) != nullptr) {
      // The experiment limit and LimitError answer 400, while too large a seed answers 422 with a
      // hint the client can act on.
      apicore::WriteError(w, 400, err.message());
    } else if (Is(err, ostrel::ErrSeedLimitExceeded)) {
      apicore::WriteError(w, 422,
                          "the experiment's seed is larger than your tier allows; ask for fewer seed entities with "
                          "seed_count: " +
                              apicore::ClientMessage(err));
    } else if (Is(err, ostrel::ErrExperimentNotReady)) {
      apicore::WriteError(w, 409,
                          "the scenario's experiment is running and cannot be replaced until its run ends: " +
                              apicore::ClientMessage(err));
    } else if (Is(err, models::ErrAlreadyExists)) {
      apicore::WriteError(w, 409,
                          "the scenario's experiment was created meanwhile; ask again: " + apicore::ClientMessage(err));
    } else {
      apicore::WriteError(w, 500, err.message());
    }
    return;
  }
  // second tells whether an experiment was made: 201 for a new one, 200 for the one already there.
  writeInfo(w, seeded->second ? 201 : 200, *seeded->first);
}

void Handlers::handleGetExperiment(http::ResponseWriter& w, const http::Request& r) const {
  Result<Resolved> loaded = loadExperiment(r);
  if (!loaded.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(loaded.error()));
    return;
  }
  // loadExperiment has refused a null Experiment, so it can be dereferenced.
  writeInfo(w, 200, *loaded->objects.Experiment);
}

}  // namespace ot::experimentapi
