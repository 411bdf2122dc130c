// The package folder's content: the file tree, any file's text, the documentation page and
// its assets, the theme, the visualisation page and the asset albums. What authors wrote and
// a browser may render is served sandboxed.
#include <string>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/tree.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/scenario/export_answer.h"
#include "endpoints/api/scenario/handlers.h"
#include "endpoints/api/scenario/media_types.h"

namespace ot::scenario {

namespace {

// Gives the first value when the query repeats the name. An absent name and an empty value both
// give an empty string, so `?path=` and no `path` at all take the same branch in the callers.
std::string FirstQuery(const http::Request& r, std::string_view name) {
  std::vector<std::string> values = r.QueryValues(name);
  return values.empty() ? std::string() : values.front();
}

// Sends a whole 200 answer. Any further header, such as the one from SandboxAuthoredContent, must
// be set before this call, because the status goes out here and the body follows at once.
void WriteBytes(http::ResponseWriter& w, std::string_view content_type, std::string_view bytes) {
  w.Headers().Set("Content-Type", content_type);
  w.WriteHeader(200);
  // A client that left is no failure of the route.
  (void)w.Write(bytes);
}

// A documentation asset's name: one segment, nothing that climbs or cuts a C path.
bool ValidAssetName(std::string_view name) {
  // The name reaches this test already percent-decoded: `..%2Fherd.yaml` arrives as `../herd.yaml`
  // and fails on the slash. The search for `..` is a plain substring test, so `a..b.png` is
  // refused too. Only the text is judged; whether the name is a symbolic link on disk is not seen
  // here.
  return !name.empty() && name.find('/') == std::string_view::npos && name.find('\\') == std::string_view::npos &&
         name.find("..") == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

}  // namespace

// Resolves its scenario through RequestObjects instead of scenarioObjects, so refusals here take
// the form of WriteInteractiveError and not that of writeScenarioError.
void Handlers::handleScenarioExport(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<registry::LabObjects> live = apicore::RequestObjects(core_, w, r, apicore::ScenarioTarget);
  if (!live) return;
  if (!live->Scenario) {
    apicore::WriteInteractiveError(w, std::optional<Error>(Error::From(models::ErrNotFound)));
    return;
  }
  const labscenario::Scenario& scenario = *live->Scenario;
  // The answer object stands between the exporter and the writer and knows whether anything has
  // gone out, which decides below how a failure can be reported. A slug of `herd` gives the
  // download name `herd.ostrel`.
  ExportAnswer answer(w, scenario.Slug().String() + ".ostrel");
  Status exported = scenario.Export(r.Ctx, FirstQuery(r, "content"), answer);
  // Once the archive has begun, a failure can only break the answer off short of its declared
  // length; before that it is answered as an error.
  if (exported.ok()) return;
  if (!answer.begun()) {
    apicore::WriteInteractiveError(w, exported);
    return;
  }
  // The status is already sent at this point, so the log is the only place left for the failure. A
  // group built without a logger falls back to the default one.
  log::Logger& logger = logger_ != nullptr ? *logger_ : log::Default();
  logger.Error("export: the bundle broke off after its answer began",
               {{"scenario", scenario.ID().String()}, {"error", exported.error()}});
}

// Common path of the docs, theme and viz reads, which differ only in the content type, the reader
// member and the text for a missing file. `missing` has to end ready for the slug: "scenario has
// no theme yet: " becomes "scenario has no theme yet: herd".
void Handlers::serveScenarioAsset(http::ResponseWriter& w, const http::Request& r, std::string_view content_type,
                                  std::string_view missing, Reader read) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  Result<std::string> bytes = ((*objects->Live.Scenario).*read)();
  if (!bytes.ok()) {
    // A page that was never written is an ordinary state and answers 404; any other read error is
    // a 500 with its own text.
    if (IsMissingFile(bytes.error()))
      return apicore::WriteError(w, 404, std::string(missing) + r.PathValue("scenario"));
    return apicore::WriteError(w, 500, bytes.error().message());
  }
  apicore::SandboxAuthoredContent(w);
  WriteBytes(w, content_type, *bytes);
}

void Handlers::handleScenarioDocsGet(http::ResponseWriter& w, const http::Request& r) const {
  serveScenarioAsset(w, r, "text/plain; charset=utf-8",
                     "scenario has no docs yet: ", &labscenario::Scenario::DocsMarkdown);
}

void Handlers::handleScenarioThemeGet(http::ResponseWriter& w, const http::Request& r) const {
  serveScenarioAsset(w, r, "text/plain; charset=utf-8",
                     "scenario has no theme yet: ", &labscenario::Scenario::ThemeSource);
}

// Served as HTML, so a browser renders it and runs its scripts. The sandbox policy set in
// serveScenarioAsset puts the page in an opaque origin, apart from the application's own.
void Handlers::handleScenarioViz(http::ResponseWriter& w, const http::Request& r) const {
  serveScenarioAsset(w, r, "text/html; charset=utf-8", "scenario ships no viz page: ", &labscenario::Scenario::VizHTML);
}

void Handlers::handleScenarioFiles(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  const labscenario::Scenario& live = *objects->Live.Scenario;
  // The comparison is exact: `include=ALL` or any other value gives the package tree, just as no
  // `include` does.
  auto tree = FirstQuery(r, "include") == "all" ? live.AllFiles(r.Ctx) : live.PackageFiles(r.Ctx);
  if (!tree.ok()) return apicore::WriteError(w, 500, tree.error().message());
  // Names that are no valid UTF-8 are written with replacement characters.
  apicore::WriteEncoded(w, 200, filelayout::TreeJSON(*tree));
}

// The path is checked before the scenario is looked up, so a request without one gets 400 even
// when the scenario does not exist.
void Handlers::handleScenarioFileContent(http::ResponseWriter& w, const http::Request& r) const {
  const std::string path = FirstQuery(r, "path");
  if (path.empty()) return apicore::WriteError(w, 400, "missing path query parameter");
  // A C file call would stop at the NUL: `docs/LICENSE%00.txt` would name `docs/LICENSE`, another
  // file than the one asked for.
  if (path.find('\0') != std::string::npos) return apicore::WriteError(w, 404, "file not found: " + path);
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  // Climbing and absolute paths are not filtered in this handler; it relies on ReadScenarioFile to
  // refuse them. Each failure gets the same 404, so the answer does not tell a refused path from a
  // missing file.
  Result<std::string> bytes = objects->Live.Scenario->ReadScenarioFile(labscenario::RelativeScenarioFile{path});
  if (!bytes.ok()) return apicore::WriteError(w, 404, "file not found: " + path);
  WriteBytes(w, "text/plain; charset=utf-8", *bytes);
}

// The scenario is resolved before the body is read, so a request for an unknown one is answered
// without taking in its text.
void Handlers::handleScenarioDocsPut(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  // Over the limit answers 413 and stores nothing: a page is never cut short.
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  if (Status saved = objects->Live.Scenario->SaveDocsMarkdown(*body); !saved.ok()) {
    return apicore::WriteError(w, 500, saved.error().message());
  }
  w.WriteHeader(204);
}

void Handlers::handleScenarioDocsAssetGet(http::ResponseWriter& w, const http::Request& r) const {
  const std::string name = r.PathValue("file");
  // Must come before DocsAsset, which gets the name as the client sent it.
  if (!ValidAssetName(name)) return apicore::WriteError(w, 400, "invalid asset name: " + name);
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  Result<std::string> bytes = objects->Live.Scenario->DocsAsset(name);
  if (!bytes.ok()) {
    if (IsMissingFile(bytes.error())) return apicore::WriteError(w, 404, "docs asset not found: " + name);
    return apicore::WriteError(w, 500, bytes.error().message());
  }
  apicore::SandboxAuthoredContent(w);
  // The type follows from the name: `chart.svg` is sent as `image/svg+xml`, while `LICENSE`,
  // having no extension, goes out as `application/octet-stream`.
  WriteBytes(w, MediaTypeOf(name), *bytes);
}

// Stores the text without parsing it: `fg: [unclosed` is saved and answers 204, and the scenario's
// own answer then simply carries no theme.
void Handlers::handleScenarioThemePut(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  if (Status saved = objects->Live.Scenario->SaveTheme(*body); !saved.ok()) {
    if (Is(saved.error(), models::ErrReadOnly)) {
      return apicore::WriteError(w, 403, "scenario is read-only: " + r.PathValue("scenario"));
    }
    return apicore::WriteError(w, 500, saved.error().message());
  }
  w.WriteHeader(204);
}

// Takes no request body. The count may be zero, which is a success: the answer is then
// `{"albums":0}`.
void Handlers::handleGenerateAssets(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<ScenarioObjects> objects = scenarioObjects(w, r);
  if (!objects) return;
  Result<int> albums = objects->Live.Scenario->GenerateAssets();
  if (!albums.ok()) {
    if (Is(albums.error(), models::ErrReadOnly)) {
      return apicore::WriteError(w, 403,
                                 "scenario is a read-only preset; copy it to your workbench to generate its assets");
    }
    // scenarioObjects did find the scenario, but files it needs are missing by now, so it is
    // answered like one that does not exist.
    if (IsMissingFile(albums.error())) {
      return apicore::WriteError(w, 404, "unknown scenario: " + r.PathValue("scenario"));
    }
    return apicore::WriteError(w, 500, albums.error().message());
  }
  apicore::WriteEncoded(w, 200, printfmt::Sprintf(R"({"albums":%d})", *albums));
}

}  // namespace ot::scenario
