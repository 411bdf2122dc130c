/*
 * Turns one constant table of routes into registrations on the HTTP mux. Each row joins a method
 * and path pattern to a guard, a handler name and a build state; RegisterRoutes walks the rows,
 * resolves the name to a member function through a second table, binds it to this Handlers object
 * and wraps it in the row's guard. The two tables are tied by the handler name alone, so they have
 * to be changed together. The same rows are handed out by RouteTable for callers that only want to
 * read them.
 */
#include "endpoints/api/scenario/routes.h"

#include <map>
#include <string>

#include "base/printfmt/printfmt.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/apicore/targets.h"
#include "endpoints/api/scenario/handlers.h"

namespace ot::scenario {

namespace {

// Joined to its neighbours as adjacent string literals: "GET " S "/yaml" becomes "GET
// /scenarios/{lab}/{workbench}/{scenario}/yaml". It is defined after the includes and undefined
// right after the table, because a macro this short would rewrite any other S, such as the alias
// of that name in responses.h.
#define S "/scenarios/{lab}/{workbench}/{scenario}"

// The guard follows the placeholders of the path: rows built on S use kSlugs, those with {lab} as
// the leading placeholder elsewhere use kLabID, those under /workbenches/{workbench} use
// kWorkbenchID, and paths without placeholders use kNone. A new row should keep to this, since the
// guard is chosen from this column and not from the pattern. A row marked kHere also needs an
// entry of the same name in BuiltHandlers; a kAbsent row needs none.
constexpr RouteRow kRoutes[] = {
    {"GET /agent/config", Guard::kNone, "handleAgentConfig", Built::kAbsent},
    {"POST /scenarios/yaml", Guard::kNone, "handleDeployScenarioYAML", Built::kHere},
    {"POST /scenarios/bundle", Guard::kNone, "handleDeployScenarioBundle", Built::kHere},
    {"GET /scenarios", Guard::kNone, "handleListScenarios", Built::kHere},
    {"GET /labs", Guard::kNone, "handleListLabs", Built::kHere},
    {"GET /labs/{lab}", Guard::kLabID, "handleGetLab", Built::kHere},
    {"GET /labs/{lab}/workbenches", Guard::kLabID, "handleListLabWorkbenches", Built::kHere},
    {"GET /workbenches/{workbench}", Guard::kWorkbenchID, "handleGetWorkbench", Built::kHere},
    {"GET /workbenches/{workbench}/scenarios", Guard::kWorkbenchID, "handleListWorkbenchScenarios", Built::kHere},
    {"GET /scenario-templates", Guard::kNone, "handleListTemplates", Built::kHere},
    {"POST /scenarios/new", Guard::kNone, "handleNewScenario", Built::kHere},
    {"GET " S, Guard::kSlugs, "handleGetScenario", Built::kHere},
    {"DELETE " S, Guard::kSlugs, "handleDeleteScenario", Built::kHere},
    {"PUT " S, Guard::kSlugs, "handleUpdateScenario", Built::kHere},
    {"POST " S "/validate", Guard::kSlugs, "handleValidateScenario", Built::kHere},
    {"POST " S "/context", Guard::kSlugs, "handleScenarioContext", Built::kAbsent},
    {"POST " S "/model", Guard::kSlugs, "handleScenarioBufferModel", Built::kHere},
    {"GET " S "/yaml", Guard::kSlugs, "handleScenarioYAML", Built::kHere},
    {"GET " S "/files", Guard::kSlugs, "handleScenarioFiles", Built::kHere},
    {"GET " S "/files/content", Guard::kSlugs, "handleScenarioFileContent", Built::kHere},
    {"GET " S "/docs/markdown", Guard::kSlugs, "handleScenarioDocsGet", Built::kHere},
    {"PUT " S "/docs/markdown", Guard::kSlugs, "handleScenarioDocsPut", Built::kHere},
    {"GET " S "/docs/{file}", Guard::kSlugs, "handleScenarioDocsAssetGet", Built::kHere},
    {"GET " S "/theme", Guard::kSlugs, "handleScenarioThemeGet", Built::kHere},
    {"PUT " S "/theme", Guard::kSlugs, "handleScenarioThemePut", Built::kHere},
    {"GET " S "/viz", Guard::kSlugs, "handleScenarioViz", Built::kHere},
    {"GET " S "/export", Guard::kSlugs, "handleScenarioExport", Built::kHere},
    {"POST " S "/assets", Guard::kSlugs, "handleGenerateAssets", Built::kHere},
    {"POST " S "/copy", Guard::kSlugs, "handleCopyScenario", Built::kHere},
    {"POST " S "/rename", Guard::kSlugs, "handleRenameScenario", Built::kHere},
    {"GET " S "/experiment/model", Guard::kSlugs, "handleScenarioModel", Built::kHere},
    {"GET /templates/examples", Guard::kNone, "handleTemplateExamples", Built::kAbsent},
    {"GET /user", Guard::kNone, "handleGetUser", Built::kHere},
    {"PUT /user/settings", Guard::kNone, "handleUpdateUserSettings", Built::kHere},
    {"POST /auth/session", Guard::kNone, "handleStartSession", Built::kHere},
    {"DELETE /auth/session", Guard::kNone, "handleEndSession", Built::kHere},
    {"POST /auth/visitor", Guard::kNone, "handleEnsureVisitor", Built::kHere},
    {"GET /settings", Guard::kNone, "handleGetSettings", Built::kHere},
    {"POST /labs", Guard::kNone, "handleCreateLab", Built::kHere},
    {"GET /labs/{lab}/settings", Guard::kLabID, "handleGetLabSettings", Built::kHere},
    {"PUT /labs/{lab}/settings", Guard::kLabID, "handleUpdateLabSettings", Built::kHere},
    {"POST /labs/{lab}/provider-keys/{vendor}/verify", Guard::kLabID, "handleVerifyLabProviderKey", Built::kHere},
    {"POST /labs/{lab}/sync", Guard::kLabID, "handleSyncLab", Built::kHere},
    {"POST /labs/{lab}/move", Guard::kLabID, "handleMoveLab", Built::kHere},
    {"POST /workbenches/{workbench}/move", Guard::kWorkbenchID, "handleMoveWorkbench", Built::kHere},
    {"GET /labs/{lab}/guest-links", Guard::kLabID, "handleListGuestLinks", Built::kHere},
    {"POST /labs/{lab}/guest-links", Guard::kLabID, "handleCreateGuestLink", Built::kHere},
    {"DELETE /labs/{lab}/guest-links/{key}", Guard::kLabID, "handleDeleteGuestLink", Built::kHere},
    {"GET /guest/{lab}/{key}", Guard::kLabID, "handleGuestScenario", Built::kHere},
    {"POST " S "/publish", Guard::kSlugs, "handlePublishScenario", Built::kHere},
    {"POST " S "/move", Guard::kSlugs, "handleMoveScenario", Built::kHere},
};

#undef S

using Method = void (Handlers::*)(http::ResponseWriter&, const http::Request&) const;

// The built handlers by the table's names.
const std::map<std::string_view, Method>& BuiltHandlers() {
  // Built on the first call, which the language makes thread-safe for a local static, and only
  // read afterwards. The keys are views of string literals, so they stay valid for the whole
  // program. A method with another signature fails to compile here, but a misspelled name shows
  // only when RegisterRoutes looks it up; an entry that no row names is simply not registered.
  static const std::map<std::string_view, Method> handlers = {
      {"handleDeployScenarioYAML", &Handlers::handleDeployScenarioYAML},
      {"handleDeployScenarioBundle", &Handlers::handleDeployScenarioBundle},
      {"handleListScenarios", &Handlers::handleListScenarios},
      {"handleListLabs", &Handlers::handleListLabs},
      {"handleGetLab", &Handlers::handleGetLab},
      {"handleListLabWorkbenches", &Handlers::handleListLabWorkbenches},
      {"handleGetWorkbench", &Handlers::handleGetWorkbench},
      {"handleListWorkbenchScenarios", &Handlers::handleListWorkbenchScenarios},
      {"handleListTemplates", &Handlers::handleListTemplates},
      {"handleNewScenario", &Handlers::handleNewScenario},
      {"handleGetScenario", &Handlers::handleGetScenario},
      {"handleDeleteScenario", &Handlers::handleDeleteScenario},
      {"handleUpdateScenario", &Handlers::handleUpdateScenario},
      {"handleValidateScenario", &Handlers::handleValidateScenario},
      {"handleScenarioBufferModel", &Handlers::handleScenarioBufferModel},
      {"handleScenarioYAML", &Handlers::handleScenarioYAML},
      {"handleScenarioFiles", &Handlers::handleScenarioFiles},
      {"handleScenarioFileContent", &Handlers::handleScenarioFileContent},
      {"handleScenarioDocsGet", &Handlers::handleScenarioDocsGet},
      {"handleScenarioDocsPut", &Handlers::handleScenarioDocsPut},
      {"handleScenarioDocsAssetGet", &Handlers::handleScenarioDocsAssetGet},
      {"handleScenarioThemeGet", &Handlers::handleScenarioThemeGet},
      {"handleScenarioThemePut", &Handlers::handleScenarioThemePut},
      {"handleScenarioViz", &Handlers::handleScenarioViz},
      {"handleScenarioExport", &Handlers::handleScenarioExport},
      {"handleGenerateAssets", &Handlers::handleGenerateAssets},
      {"handleCopyScenario", &Handlers::handleCopyScenario},
      {"handleRenameScenario", &Handlers::handleRenameScenario},
      {"handleScenarioModel", &Handlers::handleScenarioModel},
      {"handleGetUser", &Handlers::handleGetUser},
      {"handleUpdateUserSettings", &Handlers::handleUpdateUserSettings},
      {"handleStartSession", &Handlers::handleStartSession},
      {"handleEndSession", &Handlers::handleEndSession},
      {"handleEnsureVisitor", &Handlers::handleEnsureVisitor},
      {"handleGetSettings", &Handlers::handleGetSettings},
      {"handleCreateLab", &Handlers::handleCreateLab},
      {"handleGetLabSettings", &Handlers::handleGetLabSettings},
      {"handleUpdateLabSettings", &Handlers::handleUpdateLabSettings},
      {"handleVerifyLabProviderKey", &Handlers::handleVerifyLabProviderKey},
      {"handleSyncLab", &Handlers::handleSyncLab},
      {"handleMoveLab", &Handlers::handleMoveLab},
      {"handleMoveWorkbench", &Handlers::handleMoveWorkbench},
      {"handleListGuestLinks", &Handlers::handleListGuestLinks},
      {"handleCreateGuestLink", &Handlers::handleCreateGuestLink},
      {"handleDeleteGuestLink", &Handlers::handleDeleteGuestLink},
      {"handleGuestScenario", &Handlers::handleGuestScenario},
      {"handlePublishScenario", &Handlers::handlePublishScenario},
      {"handleMoveScenario", &Handlers::handleMoveScenario},
  };
  return handlers;
}

// Takes the handler by value and moves it into the wrapper, so the result owns it. With kNone the
// handler comes back unwrapped.
http::Handler Guarded(Guard guard, http::Handler next) {
  switch (guard) {
    case Guard::kNone:
      return next;
    case Guard::kLabID:
      return apicore::GuardLabID(std::move(next));
    case Guard::kWorkbenchID:
      return apicore::GuardWorkbenchID(std::move(next));
    case Guard::kSlugs:
      return apicore::GuardSlugs(std::move(next));
  }
  // Reached only for a value outside the cases above. A new Guard value needs its own case, since
  // the handler is returned here without a wrapper.
  return next;
}

}  // namespace

// The span points into the constant table, so it stays valid for the whole program; it also
// includes the kAbsent rows, which RegisterRoutes leaves out.
std::span<const RouteRow> RouteTable() { return kRoutes; }

// Registers in table order and stops at the first failure, by which time the earlier rows have
// already been handed to the mux; a caller that gets an error holds a partly filled mux.
Status Handlers::RegisterRoutes(http::Mux& mux) const {
  for (const RouteRow& row : kRoutes) {
    Method method = nullptr;
    switch (row.Built) {
      case Built::kAbsent:
        // Continues the for loop, not the switch, so nothing is registered for this row; the break
        // in the other cases only leaves the switch and goes on to the binding below.
        continue;
      case Built::kGuardOnly:
        // A pending route still passes through Guarded below with its own guard, so only the final
        // answer differs from a built route.
        method = &Handlers::handlePending;
        break;
      case Built::kHere: {
        auto found = BuiltHandlers().find(row.Handler);
        // A name missing from the map is reported as an error at registration, with the handler
        // and pattern, instead of leaving a null method to be called on the first request.
        if (found == BuiltHandlers().end()) {
          return printfmt::Errorf("scenario routes: no handler %s for %s", row.Handler, row.Pattern);
        }
        method = found->second;
        break;
      }
    }
    // Copies the method pointer, because the local ends with this iteration and each route must
    // keep its own. The object is captured only as a pointer, so this Handlers must outlive every
    // use of the mux, and all requests share it through const methods.
    http::Handler bound = [this, method](http::ResponseWriter& w, const http::Request& r) { (this->*method)(w, r); };
    // The guard goes around the bound handler: for "GET /labs/{lab}" the mux receives GuardLabID
    // wrapped around the call to handleGetLab.
    OT_RETURN_IF_ERROR(mux.Handle(row.Pattern, Guarded(row.Guard, std::move(bound))));
  }
  return {};
}

// Has the same signature as the built handlers so that it fits Method; the request stays unnamed
// because the answer does not depend on it.
void Handlers::handlePending(http::ResponseWriter& w, const http::Request&) const {
  apicore::WriteError(w, 501, "this route is not available in this build yet");
}

}  // namespace ot::scenario
