// Deployments: scenario text, bundles and templates into the chosen workbench, the import
// refusal that keeps an invalid draft of a refused text, and the template list.
#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/issue/validation_issue.h"
#include "data/models/errors.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"
#include "manage/laboratory/bundle/bundle.h"
#include "manage/laboratory/content/scenario_templates/scenario_templates.h"
#include "manage/laboratory/lab/lab.h"

#include <nlohmann/json.hpp>

namespace ot::scenario {

namespace {

// A request without a body leaves Template empty. KnownTemplate lets the empty name through, so
// the workbench then receives a TemplateSource with an empty ID.
struct NewScenarioRequest {
  std::string Template;
};

// The issues of a scenario validation error, from either the scenario or the content package.
const issue::IssueList* IssuesOf(const Error& err) {
  // Both packages define their own ValidationError, so each type is tried in turn. The result
  // points into the error and is valid only while that error lives, which is why ImportRefusal
  // copies the list.
  if (const auto* refused = As<labscenario::ValidationError>(err)) return &refused->Issues;
  if (const auto* refused = As<content::ValidationError>(err)) return &refused->Issues;
  return nullptr;
}

void WriteRefusal(http::ResponseWriter& w, const Refusal& refusal) {
  apicore::WriteJSON(w, 422, ImportErrorResponseOf(refusal));
}

}  // namespace

}  // namespace ot::scenario

template <>
struct ot::jsonrecord::Record<ot::scenario::NewScenarioRequest> {
  using S = ot::scenario::NewScenarioRequest;
  static constexpr std::string_view kName = "scenario.NewScenarioRequest";
  static constexpr auto kFields = std::tuple{Field("template", &S::Template)};
};

namespace ot::scenario {

// ScenarioID and APIPath stay empty when no draft was kept, and the answer then carries the issues
// alone.
ImportErrorResponse ImportErrorResponseOf(const Refusal& refusal) {
  return ImportErrorResponse{
      .Errors = {issue::ToJSON(refusal.Issues).dump()}, .ScenarioID = refusal.ScenarioID, .APIPath = refusal.APIPath};
}

// Refused stays false when the error is not a validation error, which tells the caller to map it
// to a status itself. For a refused text this deploys a second time, now as an invalid draft, so
// the call can change the workbench.
Refusal ImportRefusal(const Context& ctx, const workbench::Workbench& destination, const content::Source& source,
                      const Error& err) {
  const issue::IssueList* issues = IssuesOf(err);
  if (issues == nullptr) return Refusal{};
  Refusal out;
  out.Refused = true;
  out.Issues = *issues;
  // Only a plain text can become a draft. A refused bundle returns here with its issues and no id.
  const auto* text = std::get_if<content::ConfigSource>(&source);
  if (text == nullptr) return out;
  // The draft needs a name to be stored under, and the text did not validate, so the name is
  // recovered from the raw data. With "name: ../up" none is recovered and no draft is made.
  const std::string name = content::RecoverName(text->Data);
  if (name.empty()) return out;
  Result<labscenario::Scenario> draft =
      destination.DeployScenario(ctx, labscenario::InvalidDraftSource{.Name = name, .YAML = text->Data});
  // If the draft cannot be stored either, the caller still gets the original issues, without id
  // and path.
  if (draft.ok()) {
    out.ScenarioID = draft->ID().String();
    out.APIPath = draft->RESTPath();
  }
  return out;
}

void Handlers::deploy(http::ResponseWriter& w, const http::Request& r, const content::Source& source,
                      bool bundle) const {
  // An empty target means the answer has already been written to w, so nothing more may be sent.
  auto target = deployWorkbenchForRequest(w, r);
  if (!target) return;
  auto& [bench, actor] = *target;
  Result<labscenario::Scenario> created = bench.DeployScenario(r.Ctx, labscenario::AuthoredSource{source});
  if (created.ok()) return writeCreated(w, *created, actor);
  const Error& err = created.error();
  // Validation comes first for texts and bundles alike, because its answer lists the issues
  // instead of one message.
  if (Refusal refusal = ImportRefusal(r.Ctx, bench, source, err); refusal.Refused) return WriteRefusal(w, refusal);
  // A damaged archive is the client's fault and gets 422. Other bundle failures give 500, even a
  // not-found error that would be 404 for a text.
  if (bundle) {
    if (As<bundle::BundleIntegrityError>(err) != nullptr || As<bundle::BundleMalformedError>(err) != nullptr) {
      return apicore::WriteError(w, 422, err.message());
    }
    return apicore::WriteError(w, 500, err.message());
  }
  if (Is(err, models::ErrNotFound) || IsMissingFile(err)) return apicore::WriteError(w, 404, err.message());
  if (Is(err, models::ErrReadOnly) || Is(err, lab::ErrLabReadOnly)) return apicore::WriteError(w, 403, err.message());
  apicore::WriteError(w, 500, err.message());
}

void Handlers::handleDeployScenarioYAML(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kScenarioBodyLimit);
  if (!body) return;
  // The body is only a view, so it is copied into the source, which lives until deploy returns.
  deploy(w, r, content::ConfigSource{.Data = std::string(*body)}, false);
}

void Handlers::handleDeployScenarioBundle(http::ResponseWriter& w, const http::Request& r) const {
  std::optional<std::string_view> body = apicore::ReadBody(w, r, apicore::kBundleBodyLimit);
  if (!body) return;
  deploy(w, r, content::BundleSource{.Data = std::string(*body)}, true);
}

void Handlers::handleListTemplates(http::ResponseWriter& w, const http::Request&) const {
  Result<std::vector<scenario_templates::Template>> listed = scenario_templates::List();
  if (!listed.ok()) {
    return apicore::WriteError(w, 500, "listing scenario templates: " + listed.error().message());
  }
  apicore::WriteEncoded(w, 200, scenario_templates::ToJSON(*listed));
}

// Only an exact id of the built-in list names a template: anything else never reaches a path.
bool KnownTemplate(std::string_view name) {
  if (name.empty()) return true;
  Result<std::vector<scenario_templates::Template>> listed = scenario_templates::List();
  // When the list cannot be read, a non-empty name counts as unknown and the request ends in 404.
  if (!listed.ok()) return false;
  for (const scenario_templates::Template& t : *listed) {
    if (t.ID == name) return true;
  }
  return false;
}

void Handlers::handleNewScenario(http::ResponseWriter& w, const http::Request& r) const {
  NewScenarioRequest request;
  // A true result means the body was refused and answered, for example 400 for "{" or 413 above
  // the limit.
  if (apicore::ReadJSONBody(w, r, request)) return;
  auto target = deployWorkbenchForRequest(w, r);
  if (!target) return;
  auto& [bench, actor] = *target;
  // The target is resolved first, so a request with a bad target and an unknown template gets the
  // target's error.
  if (!KnownTemplate(request.Template)) return apicore::WriteError(w, 404, "unknown template: " + request.Template);
  Result<labscenario::Scenario> created =
      bench.DeployScenario(r.Ctx, labscenario::AuthoredSource{content::TemplateSource{.ID = request.Template}});
  if (created.ok()) return writeCreated(w, *created, actor);
  const Error& err = created.error();
  if (IsMissingFile(err)) return apicore::WriteError(w, 404, "unknown template: " + request.Template);
  // A template that fails validation is answered with a plain message; ImportRefusal is not used,
  // so no draft is kept.
  if (IssuesOf(err) != nullptr) return apicore::WriteError(w, 422, err.message());
  apicore::WriteError(w, 500, err.message());
}

}  // namespace ot::scenario
