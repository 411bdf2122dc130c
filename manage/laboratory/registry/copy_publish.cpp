// Copying a scenario into another workbench and publishing one from a personal workbench into
// the lab's published workbench. Both deploy the source's YAML text with its folder for the
// files it refers to; the deployment itself is the workbench's.
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::registry {

namespace {

inline constexpr Sentinel kPublishedWorkbenchMissing{"published workbench not found"};

// The destination resolved for `principal`, whatever Caller it carried.
Result<access::WorkbenchResolution> ForPrincipal(const access::WorkbenchResolution& destination,
                                                 const auth::Principal& principal) {
  if (const auto* home = std::get_if<access::HomeWorkbench>(&destination)) {
    access::HomeWorkbench out = *home;
    out.Caller = principal;
    return access::WorkbenchResolution{out};
  }
  if (const auto* by_id = std::get_if<access::WorkbenchByID>(&destination)) {
    access::WorkbenchByID out = *by_id;
    out.Caller = principal;
    return access::WorkbenchResolution{out};
  }
  if (const auto* by_hierarchy = std::get_if<access::WorkbenchByHierarchy>(&destination)) {
    access::WorkbenchByHierarchy out = *by_hierarchy;
    out.Caller = principal;
    return access::WorkbenchResolution{out};
  }
  return Fail(Error::New("laboratory: nil or unknown copy destination <nil>"));
}

// What the deployment of a copy starts from: the scenario's text and, for the files it names,
// its folder.
Result<labscenario::DeploySource> SourceOf(const labscenario::Service& scenarios,
                                           const labscenario::Scenario& scenario) {
  OT_ASSIGN_OR_RETURN(std::string yaml, scenario.YAML());
  OT_ASSIGN_OR_RETURN(std::string dir, scenarios.ScenarioRoot(scenario));
  return labscenario::DeploySource{
      labscenario::AuthoredSource{content::BufferSource{.Data = std::move(yaml), .Dir = std::move(dir)}}};
}

}  // namespace

Result<labscenario::Scenario> Registry::CopyScenario(const Context& ctx, const models::Actor& a,
                                                     const access::WorkbenchResolution& destination) {
  OT_ASSIGN_OR_RETURN(LabObjects live, NewLabObjects(ctx, a));
  if (!live.Scenario || !live.Scenario->Permissions().Read) return Fail(Error::From(models::ErrNotFound));
  OT_ASSIGN_OR_RETURN(labscenario::DeploySource source, SourceOf(*scenarios_, *live.Scenario));
  OT_ASSIGN_OR_RETURN(access::WorkbenchResolution target, ForPrincipal(destination, a.Principal()));
  OT_ASSIGN_OR_RETURN(models::ResolvedWorkbench resolved, access_->ResolveWorkbench(ctx, target));
  if (!resolved.Permissions.Write) return Fail(Error::From(models::ErrReadOnly));
  workbench::Workbench into = workbenches_->NewWorkbench(resolved.Lab, resolved.Workbench, resolved.Permissions);
  return into.DeployScenario(ctx, source);
}

// Publishing is not atomic: once the copy exists, the later failures say which step failed and
// nothing is undone.
Result<labscenario::Scenario> Registry::PublishScenario(const Context& ctx, const models::Actor& a) {
  OT_ASSIGN_OR_RETURN(LabObjects live, NewLabObjects(ctx, a));
  if (!live.Scenario || !live.Lab) return Fail(Error::From(models::ErrNotFound));
  const labscenario::Scenario& source_scenario = *live.Scenario;
  if (!source_scenario.Permissions().Write || !source_scenario.Workbench.OwnerUserID) {
    return Fail(Error::From(models::ErrReadOnly));
  }
  // A personal workbench alone does not make a publisher: a caller from outside the lab who got
  // one in a public lab must not write into the lab's published workbench.
  if (Status member = lab::RequireMember(live.Lab->Record(), a); !member.ok()) {
    return Fail(Error::From(models::ErrReadOnly));
  }
  OT_ASSIGN_OR_RETURN(std::vector<lab::LiveWorkbench> workbenches, live.Lab->Workbenches(ctx));
  const lab::LiveWorkbench* published = nullptr;
  for (const lab::LiveWorkbench& candidate : workbenches) {
    if (candidate.Resolved.Workbench.Kind == models::WorkbenchPublished) {
      published = &candidate;
      break;
    }
  }
  if (!published) return Fail(Error::From(kPublishedWorkbenchMissing));
  OT_ASSIGN_OR_RETURN(labscenario::DeploySource source, SourceOf(*scenarios_, source_scenario));
  workbench::Workbench into = workbenches_->NewWorkbench(published->Resolved.Lab, published->Resolved.Workbench,
                                                         published->Resolved.Permissions);
  OT_ASSIGN_OR_RETURN(labscenario::Scenario deployed, into.DeployScenario(ctx, source));
  if (Status removed = scenarios_->Delete(ctx, source_scenario); !removed.ok()) {
    return Fail(printfmt::Errorf("published, but removing the source failed: %w", removed.error()));
  }
  Result<labscenario::Scenario> resolved = resolveScenarioByID(ctx, deployed.ID(), a.Principal());
  if (!resolved)
    return Fail(printfmt::Errorf("published, but resolving the published scenario failed: %w", resolved.error()));
  return resolved;
}

}  // namespace ot::registry
