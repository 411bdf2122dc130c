// Previews of one entity's document, as data or as a PDF; nothing is saved.
#include <optional>
#include <string>

#include "base/jsonrecord/record.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/documents/handlers.h"
#include "features/artifacts/experiment_adapter.h"
#include "features/docgen/json_fields.h"
#include "features/typst/typst.h"
#include "manage/laboratory/laboratory.h"
#include "manage/laboratory/registry/registry.h"
#include "manage/laboratory/scenario/documents.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::documentsapi {

// Config is optional so that a request without one can be told from a request with an empty one.
// Format matters only beside Template.
struct previewDocumentRequest {
  std::string Entity;
  std::optional<docgen::Config> Config;
  std::string Template;
  std::string Format;
  std::string InstanceID;
  bool Provenance = false;
};

}  // namespace ot::documentsapi

// Ties the JSON keys to the members; a member added to the request stays unread until it has a
// Field here.
template <>
struct ot::jsonrecord::Record<ot::documentsapi::previewDocumentRequest> {
  using R = ot::documentsapi::previewDocumentRequest;
  static constexpr std::string_view kName = "previewDocumentRequest";
  static constexpr auto kFields =
      std::tuple{Field("entity", &R::Entity),          Field("config", &R::Config),
                 Field("template", &R::Template),      Field("format", &R::Format),
                 Field("instance_id", &R::InstanceID), Field("provenance", &R::Provenance)};
};

namespace ot::documentsapi {

// Shared by the data and the PDF preview. It reads the body, resolves the caller and the
// experiment, checks the format and renders. Each failing step writes its own answer and returns
// nothing, so callers just return.
std::optional<Handlers::PreviewRender> Handlers::renderPreview(http::ResponseWriter& w, const http::Request& r) const {
  previewDocumentRequest req;
  // A true result means that reading failed and the answer has been written.
  if (apicore::ReadJSONBody(w, r, req)) return std::nullopt;
  // The actor renders too, so the objects are built from it here.
  std::optional<models::Actor> actor = apicore::RequestActor(core_, w, r, apicore::ExperimentTarget);
  if (!actor) return std::nullopt;
  Result<registry::LabObjects> live = core_.laboratory().NewLabObjects(r.Ctx, *actor);
  if (!live.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(live.error()));
    return std::nullopt;
  }
  // The runtime is fetched before rendering, so an experiment without one is answered here. The
  // facade is needed again at the end for the scenario folder.
  Result<labexperiment::LabExperiment::Facade> run = live->Experiment->Runtime();
  if (!run.ok()) {
    apicore::WriteInteractiveError(w, std::optional<Error>(run.error()));
    return std::nullopt;
  }
  // TemplateExt is called for its check and its 400 alone; the extension it returns is dropped. A
  // body such as {"entity":"Cow","format":"pdf"} has no inline template and passes, while the same
  // format beside a template is refused.
  if (!req.Template.empty() && !TemplateExt(w, req.Format)) return std::nullopt;
  // Config and Template are moved because they are not needed again. Entity is copied, since the
  // unknown-entity answer below still names it.
  Result<artifacts::RenderedDocument> rendered =
      live->Scenario->RenderDocument(r.Ctx, *actor, live->Experiment,
                                     labscenario::RenderDocumentInput{.Entity = req.Entity,
                                                                      .Config = std::move(req.Config),
                                                                      .Template = std::move(req.Template),
                                                                      .Format = req.Format,
                                                                      .InstanceID = req.InstanceID,
                                                                      .Provenance = req.Provenance,
                                                                      .Mode = labscenario::PreviewDocument{}});
  // The request's own faults come first: an unknown entity and an entity without live instances
  // are both 404 but differ in text, and a template that cannot be rendered is 422 with its
  // message. What matches none of the named errors becomes a 500.
  if (!rendered.ok()) {
    const Error& err = rendered.error();
    if (Is(err, labscenario::ErrUnknownDocumentEntity)) {
      apicore::WriteError(w, 404, "unknown entity: " + req.Entity);
    } else if (Is(err, artifacts::ErrNoLiveInstance)) {
      apicore::WriteError(w, 404, "no entities available to preview");
    } else if (Is(err, labscenario::ErrDocumentTemplate)) {
      apicore::WriteError(w, 422, err.message());
    } else if (Is(err, laboratory::ErrExperimentNotReady)) {
      apicore::WriteInteractiveError(w, std::optional<Error>(err));
    } else {
      apicore::WriteError(w, 500, apicore::ClientMessage(err));
    }
    return std::nullopt;
  }
  // The document is moved out of the result; the scenario folder travels with it because the PDF
  // route needs it to find the Typst assets.
  return PreviewRender{.Document = std::move(rendered->Document),
                       .ScenarioDir = artifacts::FacadeView(**run).ScenarioDir()};
}

void Handlers::handlePreviewDocument(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<PreviewRender> preview = renderPreview(w, r);
  if (!preview) return;
  apicore::WriteEncoded(w, 200, docgen::DocumentJSON(preview->Document));
}

// Does the same render as the data preview and then compiles its Typst source, so both routes
// refuse a bad request in the same way.
void Handlers::handlePreviewDocumentPDF(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<PreviewRender> preview = renderPreview(w, r);
  if (!preview) return;
  // A markdown or HTML template leaves the typst text empty, and there is nothing to compile.
  if (preview->Document.typst.empty()) {
    apicore::WriteError(w, 415, "preview.pdf is only for Typst templates");
    return;
  }
  Result<std::string> pdf = artifacts::RenderTypstPDF(r.Ctx, preview->Document, preview->ScenarioDir);
  if (!pdf.ok()) {
    // A missing typst program is a state of the server, hence 503. Other compile failures are a
    // 500 that says which step failed.
    if (Is(pdf.error(), typst::ErrUnavailable)) {
      apicore::WriteError(w, 503, "PDF preview unavailable (typst not installed)");
    } else {
      apicore::WriteError(w, 500, "compiling pdf: " + apicore::ClientMessage(pdf.error()));
    }
    return;
  }
  writeText(w, "application/pdf", *pdf);
}

}  // namespace ot::documentsapi
