// One scenario: reading, deleting, validating an edited text and the scenario views.
#include "core/engine/compile/projection/projection.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/scenario/handlers.h"

namespace ot::scenario {

namespace {

// "lowered", exactly, selects the compiled form.
projection::ModelForm FormOf(const http::Request& r) {
  // The match is case-sensitive; any other value gives the authored form and no error.
  return r.Query("form") == "lowered" ? projection::ModelFormLowered : projection::ModelFormAuthored;
}

}  // namespace

void Handlers::handleGetScenario(http::ResponseWriter& w, const http::Request& r) const {
  // An empty result ends the handler without a write here: the answer is left to scenarioObjects,
  // which is given the writer for that. The other handlers that call it rely on the same rule.
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  const labscenario::Scenario& live = *objects->Live.Scenario;
  // The row can exist while its files don't, so this is checked before the response is built from
  // the scenario.
  if (live.Row.ContentState == models::ContentMissing) {
    return apicore::WriteError(w, 404,
                               "scenario " + r.PathValue("scenario") +
                                   " exists but its package files are missing from this checkout; it cannot be read "
                                   "until the files are restored");
  }
  apicore::WriteJSON(w, 200, rowScenarioResponseFor(live));
}

void Handlers::handleDeleteScenario(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  const labscenario::Scenario& live = *objects->Live.Scenario;
  const std::string slug = r.PathValue("scenario");
  // Comes before Delete, so that the scenario isn't removed under a preview run still in flight.
  lab().DrainScenarioRuns(live.ID());
  Status deleted = live.Delete(r.Ctx);
  if (deleted.ok()) return apicore::WriteEncoded(w, 200, std::string(R"({"status":"deleted"})"));
  // Known errors are matched by kind to give 404 or 403; whatever is left falls through to the 500
  // below.
  if (Is(deleted.error(), models::ErrNotFound)) return apicore::WriteError(w, 404, "unknown scenario: " + slug);
  if (Is(deleted.error(), models::ErrReadOnly)) {
    return apicore::WriteError(w, 403, "scenario is a read-only preset; copy it to edit or delete your copy");
  }
  apicore::WriteError(w, 500, deleted.error().message());
}

// Validates the posted text in place of the stored one. A text with faults is still a successful
// request: the answer is 200 with the issues in its body, and error statuses are kept for a body,
// scenario or workbench that can't be had.
void Handlers::handleValidateScenario(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  // The lookup can succeed for a caller who reaches the scenario but not its workbench, so this
  // pointer needs its own check before it is used below.
  if (!objects->Live.Workbench) {
    return apicore::WriteError(w, 403, "validating needs the scenario's workbench, which this caller cannot reach");
  }
  const labscenario::Scenario& live = *objects->Live.Scenario;
  Result<content::Validated> validated = objects->Live.Workbench->ValidateScenario(
      objects->Actor, content::EditingBufferConfig{.ID = live.ID().String(), .Data = std::string(*body)});
  labscenario::ValidationResponse out;
  if (validated.ok()) {
    out = labscenario::EditorValidation(validated->Issues, std::nullopt);
  } else if (Is(validated.error(), models::ErrNotFound)) {
    return apicore::WriteError(w, 404, "unknown scenario: " + r.PathValue("scenario"));
  } else if (const auto* refused = As<labscenario::ValidationError>(validated.error())) {
    out = labscenario::EditorValidation(refused->Issues, validated.error());
  } else {
    out = labscenario::EditorValidation({}, validated.error());
  }
  apicore::WriteEncoded(w, 200, out.JSON());
}

void Handlers::handleScenarioBufferModel(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  // Builds the model from the request body, so an editor can show text that hasn't been saved.
  // Text that yields no model gives 422, unlike validation, which reports it within a 200.
  Result<compile::ModelResult> view = objects->Live.Scenario->BufferModel(*body, FormOf(r));
  if (!view.ok()) {
    if (Is(view.error(), models::ErrNotFound)) {
      return apicore::WriteError(w, 404, "unknown scenario: " + r.PathValue("scenario"));
    }
    return apicore::WriteError(w, 422, view.error().message());
  }
  apicore::WriteEncoded(w, 200, projection::ToJSON(view->View));
}

// Each step needs the one before it: the path gives the target, the target the actor, the actor
// the lab objects, and these the experiment whose model is written. The first failure ends the
// chain with an interactive error.
void Handlers::handleScenarioModel(http::ResponseWriter& w, const http::Request& r) const {
  Result<access::FriendlyExperiment> target = apicore::ExperimentTarget(r);
  if (!target.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(target.error()));
    return;
  }
  Result<models::Actor> actor = actorFor(r, *target);
  if (!actor.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(actor.error()));
    return;
  }
  Result<registry::LabObjects> live = lab().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(live.error()));
    return;
  }
  // A lookup may succeed and still hold no experiment; that is answered as not found, and the
  // pointer is never followed when null.
  if (!live->Experiment) {
    apicore::WriteInteractiveError(w, std::optional<Error>(Error::From(models::ErrNotFound)));
    return;
  }
  Result<ostrel::ScenarioModel> view = live->Experiment->Model(*actor, FormOf(r));
  if (!view.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(view.error()));
    return;
  }
  apicore::WriteEncoded(w, 200, projection::ToJSON(*view));
}

}  // namespace ot::scenario
