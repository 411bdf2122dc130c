/*
 * Turns a request's path values into the registry's target types and screens malformed paths
 * before a handler runs. The scenario targets and GuardSlugs rest on the same scenarioSlugs check,
 * so they accept the same slugs and differ in how a bad one is answered. A guard wraps a handler
 * and either writes the refusal itself or passes the request on unchanged.
 */
#include "endpoints/api/apicore/targets.h"

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/models/id.h"
#include "manage/laboratory/access/access.h"

namespace ot::apicore {

Result<access::FriendlyScenario> scenarioSlugs(const http::Request& r) {
  return access::ParseScenarioSlugs(r.PathValue("lab"), r.PathValue("workbench"), r.PathValue("scenario"));
}

Result<access::FriendlyScenario> ScenarioTarget(const http::Request& r) {
  Result<access::FriendlyScenario> target = scenarioSlugs(r);
  if (target.ok()) return target;
  // The slug parser's own message is dropped and ErrNotFound wrapped instead, so a route without
  // GuardSlugs reports a malformed path like a record that does not exist, with 404 rather than
  // 400.
  return Fail(printfmt::Errorf("scenario %s/%s/%s: %w", r.PathValue("lab"), r.PathValue("workbench"),
                            r.PathValue("scenario"), Error::From(models::ErrNotFound)));
}

Result<access::FriendlyExperiment> ExperimentTarget(const http::Request& r) {
  Result<access::FriendlyScenario> scenario = ScenarioTarget(r);
  // The error goes up unchanged, so the wrapped ErrNotFound still decides the status.
  if (!scenario.ok()) return Fail(scenario.error());
  return access::FriendlyExperiment{.Scenario = *scenario};
}

Result<access::FriendlyExperimentRecord> ExperimentRecordTarget(const http::Request& r) {
  Result<access::FriendlyScenario> scenario = ScenarioTarget(r);
  if (!scenario.ok()) return Fail(scenario.error());
  return access::FriendlyExperimentRecord{.Scenario = *scenario};
}

Result<access::CallerOnly> CallerTarget(const http::Request&) { return access::CallerOnly{}; }

http::Handler GuardSlugs(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    if (Result<access::FriendlyScenario> slugs = scenarioSlugs(r); !slugs.ok()) {
      WriteError(w, 400, "invalid scenario path: " + slugs.error().message());
      return;
    }
    // Checked second, so a request with both a bad slug and a bad guest lab reports the slug.
    if (RequestCaller caller = callerFromContext(r.Ctx); caller.guestErr) {
      WriteError(w, 400, caller.guestErr->message());
      return;
    }
    next(w, r);
  };
}

http::Handler GuardLabID(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    std::string lab = r.PathValue("lab");
    if (!lab.empty() && !models::ParseLabID(lab).ok()) {
      http::NotFound(w, r);
      return;
    }
    next(w, r);
  };
}

http::Handler GuardWorkbenchID(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    std::string workbench = r.PathValue("workbench");
    if (!workbench.empty() && !models::ParseWorkbenchID(workbench).ok()) {
      http::NotFound(w, r);
      return;
    }
    next(w, r);
  };
}

}  // namespace ot::apicore
