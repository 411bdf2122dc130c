/*
 * Registers the code-generation routes and serves a scenario's OpenAPI document. A GET passes the
 * slug guard, then OpenAPISpec obtains an actor, the live objects, the authored model and the
 * runtime in turn, and answers the first failure on the spot. From these it builds the document,
 * encodes it as JSON and, for the .yaml route, converts that text. The document is built anew for
 * every request.
 */
#include "endpoints/api/codegen/handlers.h"

#include <cstdlib>
#include <exception>

#include "base/text/utf8.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/codegen/openapi.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::codegen {

std::string RequestBaseURL(const http::Request& r) {
  // Each half falls back on its own: a proxy that sends only X-Forwarded-Proto gives its scheme
  // with the request's own Host.
  std::string scheme = r.Headers.Get("X-Forwarded-Proto");
  if (scheme.empty()) scheme = "http";
  std::string host = r.Headers.Get("X-Forwarded-Host");
  if (host.empty()) host = r.Host();
  return text::ToValidUTF8(scheme + "://" + host);
}

std::string APIBaseURL(const http::Request& r) {
  const char* set = std::getenv("OT_API_PUBLIC_URL");
  std::string url = set != nullptr ? text::ToValidUTF8(set) : std::string();
  while (!url.empty() && url.back() == '/') url.pop_back();
  // Tested after the trimming, so a variable holding just "/" counts as unset.
  return url.empty() ? RequestBaseURL(r) : url;
}

Status Handlers::RegisterRoutes(http::Mux& mux) const {
  // One handler serves both forms, told apart later by the path. It keeps this, so the Handlers
  // object must outlive the routes.
  auto serve = [this](http::ResponseWriter& w, const http::Request& r) { OpenAPISpec(w, r); };
  const std::string e = "/scenarios/{lab}/{workbench}/{scenario}/experiment";
  OT_RETURN_IF_ERROR(mux.Handle("GET " + e + "/openapi.json", apicore::GuardSlugs(serve)));
  OT_RETURN_IF_ERROR(mux.Handle("GET " + e + "/openapi.yaml", apicore::GuardSlugs(serve)));
  OT_RETURN_IF_ERROR(mux.Handle("POST /agent/scenario/resolve-dataset",
                                [this](http::ResponseWriter& w, const http::Request& r) { ResolveDataset(w, r); }));
  return mux.Handle("POST /agent/scenario/resolve-dataset-rows",
                    [this](http::ResponseWriter& w, const http::Request& r) { ResolveDatasetRows(w, r); });
}

void Handlers::OpenAPISpec(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<models::Actor> actor = apicore::RequestActor(core_, w, r, apicore::ExperimentTarget);
  if (!actor) return;
  // RequestObjects would give the objects without the actor, which Model below needs as well.
  Result<registry::LabObjects> objects = core_.Lab()->NewLabObjects(r.Ctx, *actor);
  if (!objects.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(objects.error()));
    return;
  }
  auto model = objects->Experiment->Model(*actor, projection::ModelFormAuthored);
  if (!model.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(model.error()));
    return;
  }
  auto run = objects->Experiment->Runtime();
  if (!run.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(run.error()));
    return;
  }
  try {
    // The Config pointer leads into the runtime held by run, which has to stay alive for the whole
    // build.
    const OASDoc doc =
        BuildOpenAPISpec(objects->Scenario->RESTPath(), model->Name, APIBaseURL(r), *model, &(*run)->Config());
    Result<std::string> json = EncodeJSON(doc);
    if (!r.EscapedPath().ends_with(".yaml")) return apicore::WriteEncoded(w, 200, json);
    // The YAML is made from the JSON text, so both forms describe the same document; a failed
    // encoding passes its error on and ends in the 500 below.
    Result<std::string> yaml = json.ok() ? JSONToYAML(*json) : Result<std::string>(Fail(json.error()));
    if (!yaml.ok()) return apicore::WriteError(w, 500, yaml.error().message());
    w.Headers().Set("Content-Type", "application/yaml");
    w.WriteHeader(200);
    (void)w.Write(*yaml);
  } catch (const std::exception& e) {
    // A library that throws on odd input (a name, a header) must not take the request down.
    apicore::WriteError(w, 500, std::string("building the OpenAPI document: ") + e.what());
  }
}

}  // namespace ot::codegen
