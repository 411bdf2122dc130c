// Synchronising a lab with its remote and bucket, and publishing a scenario into the lab's
// published workbench.
#include <chrono>
#include <optional>
#include <string>

#include "data/models/errors.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"
#include "endpoints/api/scenario/settings_responses.h"
#include "manage/laboratory/lab/lab.h"

namespace ot::scenario {

namespace {

constexpr std::chrono::seconds kSyncDeadline{55};

}  // namespace

// Returns 0 for an ordinary sync, 1 for "remote" and 2 for "local". Only the first value counts:
// reset=local&reset=remote gives 2. An unknown or empty value gives 0, so a misspelt mode does not
// cause a reset.
int syncMode(const http::Request& r) {
  const std::vector<std::string> values = r.QueryValues("reset");
  if (values.empty()) return 0;
  if (values.front() == "remote") return 1;
  if (values.front() == "local") return 2;
  return 0;
}

void Handlers::handleSyncLab(http::ResponseWriter& w, const http::Request& r) const {
  // An id that does not parse is answered like a lab that does not exist.
  Result<models::LabID> id = models::ParseLabID(r.PathValue("lab"));
  if (!id.ok()) {
    apicore::WriteLabError(w, Error::From(models::ErrNotFound));
    return;
  }
  // The git reset carries no mode while git sync is not part of the system; any mode but the
  // ordinary one asks for a reset.
  std::optional<lab::GitReset> reset;
  if (syncMode(r) != 0) reset = lab::GitReset{};
  // The deadline spans the actor, the lookup and the sync itself; each way out calls cancel before
  // it answers.
  auto [ctx, cancel] = Context::WithTimeout(r.Ctx, kSyncDeadline);
  Result<models::Actor> actor =
      lab().CreateActor(ctx, apicore::callerFromContext(r.Ctx).caller, access::LabResync{.LabID = *id});
  if (!actor.ok()) {
    cancel(std::nullopt);
    apicore::WriteLabError(w, actor.error());
    return;
  }
  Result<registry::LabObjects> live = lab().NewLabObjects(ctx, *actor);
  // The lookup can succeed and still hold no lab. There is no error to read in that case, so
  // not-found is supplied instead.
  if (!live.ok() || !live->Lab) {
    cancel(std::nullopt);
    apicore::WriteLabError(w, live.ok() ? Error::From(models::ErrNotFound) : live.error());
    return;
  }
  Result<lab::SyncResult> synced = live->Lab->Sync(ctx, *actor, reset);
  cancel(std::nullopt);
  if (synced.ok()) {
    apicore::WriteJSON(w, 200, syncResultFields(std::nullopt, *synced));
    return;
  }
  const Error& err = synced.error();
  // A missing or read-only lab is answered as a lab error. Other sync failures go out with 200,
  // the error in the body beside an empty result, so a client must not take the status alone as
  // success.
  if (Is(err, lab::ErrLabNotFound) || Is(err, lab::ErrLabReadOnly) || Is(err, models::ErrNotFound)) {
    apicore::WriteLabError(w, err);
    return;
  }
  apicore::WriteJSON(w, 200, syncResultFields(err, lab::SyncResult{}));
}

void Handlers::handlePublishScenario(http::ResponseWriter& w, const http::Request& r) const {
  const std::string slug = r.PathValue("scenario");
  Result<models::Actor> actor = scenarioActor(r);
  if (!actor.ok()) {
    writeScenarioError(w, slug, actor.error());
    return;
  }
  const std::optional<models::ResolvedScenario> resolved = actor->Objects().Scenario;
  if (!resolved) {
    writeScenarioError(w, slug, Error::From(models::ErrNotFound));
    return;
  }
  // Runs of this scenario are drained before publishing, so this must stay ahead of
  // PublishScenario.
  lab().DrainScenarioRuns(resolved->Scenario.ID);
  Result<labscenario::Scenario> published = lab().PublishScenario(r.Ctx, *actor);
  if (!published.ok()) {
    const Error& err = published.error();
    if (Is(err, models::ErrReadOnly)) {
      apicore::WriteError(w, 403, "only a scenario in your own workbench can be published");
    } else if (Is(err, models::ErrAlreadyExists)) {
      apicore::WriteError(w, 409, err.message());
    } else {
      apicore::WriteError(w, 500, err.message());
    }
    return;
  }
  // The actor still points at the source scenario. It is updated to the published one and the
  // objects are resolved again, so the response describes the published row.
  const models::Actor holder = lab().UpdateActor(*actor, registry::CreatedScenario{.Scenario = *published});
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, holder);
  if (!live.ok() || !live->Scenario) {
    // The publish has already taken effect here, and the message says so to keep the 500 from
    // reading as "not published".
    apicore::WriteError(w, 500,
                        "published, but resolving the published scenario failed: " +
                            (live.ok() ? Error::From(models::ErrNotFound).message() : live.error().message()));
    return;
  }
  apicore::WriteJSON(w, 201, rowScenarioResponseFor(*live->Scenario));
}

}  // namespace ot::scenario
