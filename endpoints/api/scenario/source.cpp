// The scenario's source: downloading, replacing (with a fresh preview), renaming and copying.
#include <string>

#include "base/files/read_file.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/disposition.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"
#include "manage/laboratory/lab/lab.h"

namespace ot::scenario {

namespace {

struct RenameRequest {
  std::string Name;
};

// Message is set only when the outcome is "failed", and is left out of the JSON otherwise.
struct PreviewStartResponse {
  std::string Outcome;  // "started", "already-running" or "failed"
  std::string Message;
};

}  // namespace

}  // namespace ot::scenario

// Declared between the two parts of ot::scenario, since the specialization must come before
// handleRenameScenario decodes a body with it.
template <>
struct ot::jsonrecord::Record<ot::scenario::RenameRequest> {
  using S = ot::scenario::RenameRequest;
  static constexpr std::string_view kName = "scenario.RenameRequest";
  static constexpr auto kFields = std::tuple{Field("name", &S::Name)};
};

template <>
struct ot::jsonrecord::Record<ot::scenario::PreviewStartResponse> {
  using S = ot::scenario::PreviewStartResponse;
  static constexpr std::string_view kName = "scenario.PreviewStartResponse";
  static constexpr auto kFields = std::tuple{Field("outcome", &S::Outcome), Field("message", &S::Message, kOmitEmpty)};
};

namespace ot::scenario {

namespace {

// The scenario's members followed by `preview`, all at the top level.
Result<std::string> SourceSaveJSON(const ScenarioResponse& scenario, const PreviewStartResponse& preview) {
  // Each part is encoded on its own, and a failure of either is returned before any text is
  // joined.
  OT_ASSIGN_OR_RETURN(std::string text, jsonrecord::Marshal(scenario));
  OT_ASSIGN_OR_RETURN(std::string outcome, jsonrecord::Marshal(preview));
  // With the brace gone, the second object can be appended as one more member: {"id":"x"} and
  // {"outcome":"started"} become {"id":"x","preview":{"outcome":"started"}}. The comma is added
  // unconditionally, so the scenario must encode to an object with at least one member.
  text.pop_back();  // the object's closing brace
  return text + ",\"preview\":" + outcome + "}";
}

}  // namespace

// Sends the scenario's YAML as a download. An empty result from scenarioObjects means that it has
// already written the refusal, so here and in the other handlers nothing more may be written.
void Handlers::handleScenarioYAML(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  // Refers into objects, which must therefore stay alive for as long as live is used.
  const labscenario::Scenario& live = *objects->Live.Scenario;
  Result<std::string> yaml = live.YAML();
  if (!yaml.ok()) {
    // A missing file gets the not-found answer that names the scenario as sent, not a 500.
    if (IsMissingFile(yaml.error())) return apicore::WriteError(w, 404, "unknown scenario: " + r.PathValue("scenario"));
    return apicore::WriteError(w, 500, yaml.error().message());
  }
  // Both headers are set before WriteHeader sends the head of the answer.
  w.Headers().Set("Content-Type", "application/x-yaml; charset=utf-8");
  // The display name is the author's: the one disposition writer keeps it from breaking the header.
  w.Headers().Set("Content-Disposition", apicore::ContentDisposition(live.Row.Name + ".yaml"));
  w.WriteHeader(200);
  (void)w.Write(*yaml);
}

// Saves the new text first and then starts a preview of it. The body is read before the scenario
// is resolved, so one that cannot be read is refused whichever scenario the path names.
void Handlers::handleUpdateScenario(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  labscenario::Scenario& live = *objects->Live.Scenario;
  labscenario::ConfigUpdate update;
  // The body is only a view, so the update gets a string of its own.
  update.Config = std::string(*body);
  Status updated = live.UpdateConfig(r.Ctx, update);
  if (!updated.ok()) {
    const Error& err = updated.error();
    // Validation errors are tested first, so they give a 422 even if a later test would match as
    // well. Whatever matches no test is also a 422.
    if (As<labscenario::ValidationError>(err) != nullptr) return apicore::WriteError(w, 422, err.message());
    if (Is(err, models::ErrReadOnly) || Is(err, lab::ErrLabReadOnly)) {
      return apicore::WriteError(w, 403, "scenario is a read-only preset; copy it to your workbench to edit it");
    }
    if (Is(err, models::ErrNotFound) || IsMissingFile(err)) {
      return apicore::WriteError(w, 404, "unknown scenario: " + r.PathValue("scenario"));
    }
    return apicore::WriteError(w, 422, err.message());
  }
  // The new text is already saved here. A preview that does not start is therefore reported inside
  // the 200 answer, since an error status would suggest that the save had failed.
  PreviewStartResponse preview;
  Result<bool> started = RunPreview(lab(), live, objects->Actor, logger_);
  if (!started.ok()) {
    preview = {.Outcome = "failed", .Message = apicore::ClientMessage(started.error())};
  } else {
    // False is not an error: it means that a preview was already running.
    preview.Outcome = *started ? "started" : "already-running";
  }
  // The Result is passed on whole, so a failed encoding is left to WriteEncoded.
  apicore::WriteEncoded(w, 200, SourceSaveJSON(rowScenarioResponseFor(live), preview));
}

// The body is decoded before the scenario is looked up, so malformed JSON is a 400 even for a
// scenario the caller cannot see.
void Handlers::handleRenameScenario(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  RenameRequest request;
  if (Status decoded = jsonrecord::Unmarshal(*body, request); !decoded.ok()) {
    return apicore::WriteError(w, 400, R"(invalid rename body (want {"name": "..."}): )" + decoded.error().message());
  }
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  labscenario::Scenario& live = *objects->Live.Scenario;
  // A read-only scenario is a 403 and a vanished one a 404. Any other refusal is a 422 with the
  // text that Rename gave.
  if (Status renamed = live.Rename(r.Ctx, request.Name); !renamed.ok()) {
    if (Is(renamed.error(), models::ErrReadOnly)) {
      return apicore::WriteError(w, 403, "scenario is a read-only preset; copy it to your workbench to rename it");
    }
    if (Is(renamed.error(), models::ErrNotFound)) {
      return apicore::WriteError(w, 404, "unknown scenario: " + r.PathValue("scenario"));
    }
    return apicore::WriteError(w, 422, renamed.error().message());
  }
  // Built after the rename from the same object, so the answer is not put together from the
  // request.
  apicore::WriteJSON(w, 200, rowScenarioResponseFor(live));
}

void Handlers::handleCopyScenario(http::ResponseWriter& w, const http::Request& r) const {
  // The source must be one the caller sees, answered as on every scenario route.
  std::optional<ScenarioObjects> source = scenarioObjects(w, r);
  // The source is settled before the destination, so a caller who cannot see it gets the not-found
  // answer whatever destination the request names.
  if (!source) return;
  Result<access::WorkbenchResolution> destination = deployTarget(r);
  // A destination that does not resolve and a copy that fails share the error answers of a deploy,
  // and a finished copy is answered through writeCreated.
  if (!destination.ok()) return writeDeployWorkbenchError(w, destination.error());
  Result<labscenario::Scenario> copy = lab().CopyScenario(r.Ctx, source->Actor, *destination);
  if (!copy.ok()) return writeDeployWorkbenchError(w, copy.error());
  writeCreated(w, *copy, source->Actor);
}

}  // namespace ot::scenario
