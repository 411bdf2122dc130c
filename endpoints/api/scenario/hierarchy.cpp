// The listings and the lab and workbench hierarchy: what the caller may see, never more.
#include <optional>

#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/scenario/handlers.h"

namespace ot::scenario {

namespace {

// The caller's lab answer for the path's lab id, or nothing when it is not among them.
std::optional<LabResponse> FindLab(std::vector<LabResponse> labs, const models::LabID& id) {
  const std::string want = id.String();
  for (LabResponse& lab : labs) {
    if (lab.ID == want) return std::move(lab);
  }
  return std::nullopt;
}

}  // namespace

void Handlers::handleListScenarios(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) return apicore::WriteError(w, 500, actor.error().message());
  Result<std::vector<labscenario::Scenario>> listed = lab().ListRowScenarios(r.Ctx, *actor);
  if (!listed.ok()) return apicore::WriteError(w, 500, listed.error().message());
  std::vector<ScenarioRowResponse> rows;
  rows.reserve(listed->size());
  for (const labscenario::Scenario& live : *listed) rows.push_back(rowScenarioRowResponse(live, *actor));
  apicore::WriteJSON(w, 200, rows);
}

void Handlers::handleListLabs(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) return apicore::WriteError(w, 500, actor.error().message());
  Result<Hierarchy> tree = listHierarchy(r.Ctx, *actor);
  if (!tree.ok()) return apicore::WriteError(w, 500, tree.error().message());
  apicore::WriteJSON(w, 200, rowLabResponses(tree->Workbenches, tree->Permissions, tree->Scenarios, *actor));
}

void Handlers::handleGetLab(http::ResponseWriter& w, const http::Request& r) const {
  // The guard refused malformed ids; parsing again gives the canonical form.
  Result<models::LabID> id = models::ParseLabID(r.PathValue("lab"));
  if (!id.ok()) return http::NotFound(w, r);
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) return apicore::WriteError(w, 500, actor.error().message());
  Result<Hierarchy> tree = listHierarchy(r.Ctx, *actor);
  if (!tree.ok()) return apicore::WriteError(w, 500, tree.error().message());
  std::optional<LabResponse> found =
      FindLab(rowLabResponses(tree->Workbenches, tree->Permissions, tree->Scenarios, *actor), *id);
  if (!found) return apicore::WriteError(w, 404, "lab not found");
  if (r.EscapedPath().ends_with("/workbenches")) return apicore::WriteJSON(w, 200, found->Workbenches);
  apicore::WriteJSON(w, 200, *found);
}

void Handlers::handleListLabWorkbenches(http::ResponseWriter& w, const http::Request& r) const { handleGetLab(w, r); }

void Handlers::handleGetWorkbench(http::ResponseWriter& w, const http::Request& r) const {
  Result<models::WorkbenchID> id = models::ParseWorkbenchID(r.PathValue("workbench"));
  if (!id.ok()) return http::NotFound(w, r);
  Result<models::Actor> actor = actorFor(r, access::CallerOnly{});
  if (!actor.ok()) return apicore::WriteError(w, 500, actor.error().message());
  Result<Hierarchy> tree = listHierarchy(r.Ctx, *actor);
  if (!tree.ok()) return apicore::WriteError(w, 500, tree.error().message());
  const workbench::Workbench* bench = nullptr;
  for (const workbench::Workbench& listed : tree->Workbenches) {
    if (listed.ID() == *id) {
      bench = &listed;
      break;
    }
  }
  if (bench == nullptr) return apicore::WriteError(w, 404, "workbench not found");
  auto perms = tree->Permissions.find(*id);
  WorkbenchResponse out =
      workbenchResponse(*bench, perms == tree->Permissions.end() ? models::Permissions{} : perms->second);
  for (const labscenario::Scenario& live : tree->Scenarios) {
    if (live.Workbench.ID == *id) out.Scenarios.push_back(rowScenarioResponseFor(live));
  }
  if (r.EscapedPath().ends_with("/scenarios")) return apicore::WriteJSON(w, 200, out.Scenarios);
  apicore::WriteJSON(w, 200, out);
}

void Handlers::handleListWorkbenchScenarios(http::ResponseWriter& w, const http::Request& r) const {
  handleGetWorkbench(w, r);
}

}  // namespace ot::scenario
