#include "endpoints/api/apicore/targets.h"

#include "base/gofmt/gofmt.h"
#include "data/models/errors.h"
#include "data/models/id.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::apicore {

Result<FriendlyScenario> scenarioSlugs(const http::Request& r) {
  Result<models::Slug> lab = labidentity::ParseLabSlug(r.PathValue("lab"));
  if (!lab.ok()) return Fail(lab.error());
  Result<models::Slug> workbench = labidentity::ParseWorkbenchSlug(r.PathValue("workbench"));
  if (!workbench.ok()) return Fail(workbench.error());
  Result<models::Slug> scenario = models::ParseSlug(r.PathValue("scenario"));
  if (!scenario.ok()) return Fail(scenario.error());
  return FriendlyScenario{.LabSlug = *lab, .WorkbenchSlug = *workbench, .ScenarioSlug = *scenario};
}

Result<FriendlyScenario> ScenarioTarget(const http::Request& r) {
  Result<FriendlyScenario> target = scenarioSlugs(r);
  if (target.ok()) return target;
  return Fail(gofmt::Errorf("scenario %s/%s/%s: %w", r.PathValue("lab"), r.PathValue("workbench"),
                            r.PathValue("scenario"), Error::From(models::ErrNotFound)));
}

Result<FriendlyExperiment> ExperimentTarget(const http::Request& r) {
  Result<FriendlyScenario> scenario = ScenarioTarget(r);
  if (!scenario.ok()) return Fail(scenario.error());
  return FriendlyExperiment{.Scenario = *scenario};
}

Result<FriendlyExperimentRecord> ExperimentRecordTarget(const http::Request& r) {
  Result<FriendlyScenario> scenario = ScenarioTarget(r);
  if (!scenario.ok()) return Fail(scenario.error());
  return FriendlyExperimentRecord{.Scenario = *scenario};
}

Result<CallerOnly> CallerTarget(const http::Request&) { return CallerOnly{}; }

http::Handler GuardSlugs(http::Handler next) {
  return [next = std::move(next)](http::ResponseWriter& w, const http::Request& r) {
    if (Result<FriendlyScenario> slugs = scenarioSlugs(r); !slugs.ok()) {
      WriteError(w, 400, "invalid scenario path: " + slugs.error().message());
      return;
    }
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
