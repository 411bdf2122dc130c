// The scenario route group: the lab hierarchy, deployments, one scenario, its source and its
// package files, registered as one table in a fixed order.
//
//   scenario::Handlers group(core);
//   OT_RETURN_IF_ERROR(group.RegisterRoutes(mux));      // patterns relative to /api
//
// Every handler takes the caller the request core stored with the request and acts through an
// actor that the registry builds for it; none reads credentials itself. The group holds no
// request state: after RegisterRoutes it is only read and serves any number of request tasks.
// It must outlive the handlers it registered. Preview runs are the registry's tasks (its Close
// waits for them); they keep only the logger, which must outlive that Close.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "base/http/mux.h"
#include "base/http/request.h"
#include "base/http/writer.h"
#include "base/log/log.h"
#include "data/models/actor.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/scenario/preview.h"
#include "endpoints/api/scenario/responses.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::scenario {

// The live objects of a request's scenario with the actor they were built for.
struct ScenarioObjects {
  registry::LabObjects Live;
  models::Actor Actor;
};

// The live lab of a lab route with the actor it was built for.
struct LabRequest {
  std::shared_ptr<lab::Lab> Lab;
  models::Actor Actor;
};

// What ImportRefusal found: refused means the route answers 422 with these.
struct Refusal {
  bool Refused = false;
  issue::IssueList Issues;
  std::string ScenarioID;
  std::string APIPath;
};

// The refusal of a deployment into `destination` of `source` that failed with `err`: only a
// scenario validation error refuses; a YAML text whose name can be read is kept as an invalid
// draft (whose failure is ignored), a bundle or template never is.
Refusal ImportRefusal(const Context& ctx, const workbench::Workbench& destination, const content::Source& source,
                      const Error& err);
// The answer to a refused import.
ImportErrorResponse ImportErrorResponseOf(const Refusal& refusal);

class Handlers {
 public:
  // The core must stand over the real registry (core.Lab() not null) and outlive the group.
  Handlers(const apicore::Core& core, log::Logger* logger = nullptr);

  // Registers the group's routes in table order (see routes.h); fails on a conflicting pattern.
  Status RegisterRoutes(http::Mux& mux) const;

  // ---- routes (routes.cpp binds them to the table) ----
  // Lab and workbench hierarchy.
  void handleListScenarios(http::ResponseWriter& w, const http::Request& r) const;
  void handleListLabs(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetLab(http::ResponseWriter& w, const http::Request& r) const;
  void handleListLabWorkbenches(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetWorkbench(http::ResponseWriter& w, const http::Request& r) const;
  void handleListWorkbenchScenarios(http::ResponseWriter& w, const http::Request& r) const;
  // Deployments.
  void handleDeployScenarioYAML(http::ResponseWriter& w, const http::Request& r) const;
  void handleDeployScenarioBundle(http::ResponseWriter& w, const http::Request& r) const;
  void handleListTemplates(http::ResponseWriter& w, const http::Request& r) const;
  void handleNewScenario(http::ResponseWriter& w, const http::Request& r) const;
  // One scenario.
  void handleGetScenario(http::ResponseWriter& w, const http::Request& r) const;
  void handleDeleteScenario(http::ResponseWriter& w, const http::Request& r) const;
  void handleValidateScenario(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioBufferModel(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioModel(http::ResponseWriter& w, const http::Request& r) const;
  // Source editing.
  void handleScenarioYAML(http::ResponseWriter& w, const http::Request& r) const;
  void handleUpdateScenario(http::ResponseWriter& w, const http::Request& r) const;
  void handleRenameScenario(http::ResponseWriter& w, const http::Request& r) const;
  void handleCopyScenario(http::ResponseWriter& w, const http::Request& r) const;
  // Package files.
  void handleScenarioFiles(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioFileContent(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioDocsGet(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioDocsPut(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioDocsAssetGet(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioThemeGet(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioThemePut(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioViz(http::ResponseWriter& w, const http::Request& r) const;
  void handleScenarioExport(http::ResponseWriter& w, const http::Request& r) const;
  void handleGenerateAssets(http::ResponseWriter& w, const http::Request& r) const;
  // Lab creation, settings and key checks.
  void handleCreateLab(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetLabSettings(http::ResponseWriter& w, const http::Request& r) const;
  void handleUpdateLabSettings(http::ResponseWriter& w, const http::Request& r) const;
  void handleVerifyLabProviderKey(http::ResponseWriter& w, const http::Request& r) const;
  // Sync and publishing.
  void handleSyncLab(http::ResponseWriter& w, const http::Request& r) const;
  void handlePublishScenario(http::ResponseWriter& w, const http::Request& r) const;
  // New slugs for a lab, a workbench or a scenario.
  void handleMoveLab(http::ResponseWriter& w, const http::Request& r) const;
  void handleMoveWorkbench(http::ResponseWriter& w, const http::Request& r) const;
  void handleMoveScenario(http::ResponseWriter& w, const http::Request& r) const;
  // Guest links.
  void handleListGuestLinks(http::ResponseWriter& w, const http::Request& r) const;
  void handleCreateGuestLink(http::ResponseWriter& w, const http::Request& r) const;
  void handleDeleteGuestLink(http::ResponseWriter& w, const http::Request& r) const;
  void handleGuestScenario(http::ResponseWriter& w, const http::Request& r) const;
  // Sessions, the caller and its settings.
  void handleStartSession(http::ResponseWriter& w, const http::Request& r) const;
  void handleEndSession(http::ResponseWriter& w, const http::Request& r) const;
  void handleEnsureVisitor(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetUser(http::ResponseWriter& w, const http::Request& r) const;
  void handleGetSettings(http::ResponseWriter& w, const http::Request& r) const;
  void handleUpdateUserSettings(http::ResponseWriter& w, const http::Request& r) const;
  // A route whose handler is not built yet: answers 501 after its guard ran.
  void handlePending(http::ResponseWriter& w, const http::Request& r) const;

 private:
  registry::Registry& lab() const { return *lab_; }
  Result<models::Actor> actorFor(const http::Request& r, const access::Target& target) const;
  Result<models::Actor> scenarioActor(const http::Request& r) const;
  // The lab of `{lab}` and the caller's actor for it; answers through WriteLabError and gives
  // nothing on failure.
  std::optional<LabRequest> labObjects(http::ResponseWriter& w, const http::Request& r) const;
  // The settings answer of a lab: its credential hints and checkout state read afresh.
  void writeLabSettings(http::ResponseWriter& w, int status, const lab::Lab& live, const models::Actor& actor,
                        const lab::Settings& settings) const;
  // Answers through writeScenarioError and gives nothing on failure.
  std::optional<ScenarioObjects> scenarioObjects(http::ResponseWriter& w, const http::Request& r) const;
  // The live workbench of a deployment and its actor; answers and gives nothing on failure.
  std::optional<std::pair<workbench::Workbench, models::Actor>> deployWorkbenchForRequest(http::ResponseWriter& w,
                                                                                          const http::Request& r) const;
  Result<workbench::Workbench> deployWorkbench(const Context& ctx, const models::Actor& actor) const;
  void deploy(http::ResponseWriter& w, const http::Request& r, const content::Source& source, bool bundle) const;
  // 201 with the new scenario after its preview was started.
  void writeCreated(http::ResponseWriter& w, const labscenario::Scenario& created, const models::Actor& actor) const;
  using Reader = Result<std::string> (labscenario::Scenario::*)() const;
  void serveScenarioAsset(http::ResponseWriter& w, const http::Request& r, std::string_view content_type,
                          std::string_view missing, Reader read) const;
  // Hierarchy listings for the actor: (workbenches, permissions, scenarios).
  struct Hierarchy {
    std::vector<workbench::Workbench> Workbenches;
    std::map<models::WorkbenchID, models::Permissions> Permissions;
    std::vector<labscenario::Scenario> Scenarios;
  };
  Result<Hierarchy> listHierarchy(const Context& ctx, const models::Actor& actor) const;

  const apicore::Core& core_;
  std::shared_ptr<registry::Registry> lab_;
  log::Logger* logger_;
};

// The answers shared with the group's other routes.
void writeScenarioError(http::ResponseWriter& w, std::string_view slug, const Error& err);
void writeDeployWorkbenchError(http::ResponseWriter& w, const Error& err);
// 422 with the text for the invalid-preference error, else the fallback.
void writePreferenceError(http::ResponseWriter& w, const Error& err,
                          const std::function<void(http::ResponseWriter&, const Error&)>& fallback);
// The answer of every move route.
void writeMoveResult(http::ResponseWriter& w, const Status& moved);
// The sync mode of the first `reset` value: 1 for "remote", 2 for "local", 0 otherwise.
int syncMode(const http::Request& r);
// The destination of a deployment or copy: the caller's home workbench without `lab` and
// `workbench`, else both as ids ("invalid lab or workbench UUID").
Result<access::WorkbenchResolution> deployTarget(const http::Request& r);

// A file-does-not-exist error of the package readers, the scenario file lookup or the templates.
bool IsMissingFile(const Error& err);

inline constexpr Sentinel ErrInvalidDeployTarget{"invalid lab or workbench UUID"};

}  // namespace ot::scenario
