// Reading and writing a scenario's document specs: all of them, or one entity's.
#include <map>
#include <string>
#include <vector>

#include "base/errors/fs_error.h"
#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/documents/handlers.h"
#include "features/docgen/config.h"
#include "features/docgen/json_fields.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::documentsapi {

// Entities keeps the scenario's own order, whereas Specs is a map sorted by entity name. A client
// that needs the order has to read it from entities.
struct documentsSpecResponse {
  std::vector<std::string> Entities;
  std::map<std::string, docgen::DocSpec> Specs;
};

}  // namespace ot::documentsapi

template <>
struct ot::jsonrecord::Record<ot::documentsapi::documentsSpecResponse> {
  using R = ot::documentsapi::documentsSpecResponse;
  static constexpr std::string_view kName = "documentsSpecResponse";
  static constexpr auto kFields = std::tuple{Field("entities", &R::Entities), Field("specs", &R::Specs)};
};

namespace ot::documentsapi {

// Builds the whole answer before writing any of it, so one spec that cannot be read turns the
// request into a 500 instead of a partial list.
void Handlers::handleDocumentsSpec(http::ResponseWriter& w, const http::Request& r) const {
  auto live = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!live) return;
  const labscenario::Scenario& scenario = *live->Scenario;
  documentsSpecResponse out;
  out.Entities = scenario.ListDocumentEntities();
  for (const std::string& entity : out.Entities) {
    Result<docgen::DocSpec> spec = scenario.DocumentSpec(entity);
    if (!spec.ok()) {
      apicore::WriteError(w, 500, apicore::ClientMessage(spec.error()));
      return;
    }
    out.Specs.emplace(entity, std::move(*spec));
  }
  apicore::WriteJSON(w, 200, out);
}

// The body is read and parsed completely before the scenario is touched, so a 413 or 422 leaves
// the stored specs as they were.
void Handlers::handleSaveDocumentsSpec(http::ResponseWriter& w, const http::Request& r) const {
  auto live = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!live) return;
  // An oversized configuration is refused whole: a cut one would store a different document.
  std::optional<std::string_view> body = apicore::ReadBody(w, r, kSpecBodyLimit);
  if (!body) return;
  Result<docgen::Config> config = docgen::ParseConfig(*body);
  if (!config.ok()) {
    apicore::WriteError(w, 422, "invalid documents spec: " + config.error().message());
    return;
  }
  // A read-only scenario is reported by this call, not by the lookup above. A reader who sends a
  // malformed body therefore gets the 422 and not the 403.
  Result<docgen::Config> stored = live->Scenario->SetDocumentSpecs(r.Ctx, labscenario::DeclaredSpecs{*config});
  if (!stored.ok()) {
    writeSpecChangeError(w, stored.error());
    return;
  }
  apicore::WriteJSON(w, 200, *config);
}

// Serves three methods for one entity. They share the scenario lookup and then part: GET and
// DELETE return early, and what is left below is PUT.
void Handlers::handleEntityDocumentSpec(http::ResponseWriter& w, const http::Request& r) const {
  // Since the code after the DELETE branch takes the request for a PUT, another method must not
  // get past this point.
  if (r.Method != "GET" && r.Method != "PUT" && r.Method != "DELETE") {
    apicore::WriteError(w, 405, "method not allowed");
    return;
  }
  auto live = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!live) return;
  labscenario::Scenario& scenario = *live->Scenario;
  const std::string entity = r.PathValue("entity");
  if (r.Method == "GET") {
    Result<docgen::DocSpec> spec = scenario.DocumentSpec(entity);
    if (!spec.ok()) {
      // A missing spec is the caller's 404; a spec that exists but cannot be read is a 500.
      if (Is(spec.error(), ErrNotExist)) {
        apicore::WriteError(w, 404, "no document spec for entity: " + entity);
      } else {
        apicore::WriteError(w, 500, apicore::ClientMessage(spec.error()));
      }
      return;
    }
    apicore::WriteJSON(w, 200, *spec);
    return;
  }
  if (r.Method == "DELETE") {
    // Deleting an entity without a spec file of its own succeeds too, so repeating a DELETE gives
    // 204 again.
    if (Status deleted = scenario.DeleteDocumentSpec(r.Ctx, entity); !deleted.ok()) {
      writeSpecChangeError(w, deleted.error());
      return;
    }
    w.WriteHeader(204);
    return;
  }
  std::optional<std::string_view> body = apicore::ReadBody(w, r, kSpecBodyLimit);
  if (!body) return;
  // The entity from the path goes into the parser: a spec that names no entity takes this one, and
  // one that names another is refused. A PUT to /documents/Cow with "entity: Barn" gives 422.
  Result<docgen::DocSpec> spec = docgen::ParseDocSpec(*body, entity);
  if (!spec.ok()) {
    apicore::WriteError(w, 422, spec.error().message());
    return;
  }
  if (Status stored = scenario.SetDocumentSpec(r.Ctx, entity, *spec); !stored.ok()) {
    writeSpecChangeError(w, stored.error());
    return;
  }
  apicore::WriteJSON(w, 200, *spec);
}

}  // namespace ot::documentsapi
