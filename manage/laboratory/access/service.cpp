/*
 * Translates each resolution or list request into the parameter type of the access store and hands
 * back the store's answer, so visibility and permissions are decided there and not here. Guest
 * links take another path: the key is followed through the link, scenario, workbench and lab
 * stores, and the read-only permission is set in this code. The methods are const and keep no
 * state between calls beyond the shared store pointers.
 */
#include "data/models/errors.h"
#include "manage/laboratory/access/access.h"
#include "manage/laboratory/labidentity/labidentity.h"

namespace ot::access {

Result<FriendlyScenario> ParseScenarioSlugs(std::string_view lab, std::string_view workbench,
                                            std::string_view scenario) {
  FriendlyScenario parsed;
  // Each step returns its error at once, so a later slug is not looked at after a bad one. Caller
  // is left at its default, and whoever resolves the result has to fill it in.
  OT_ASSIGN_OR_RETURN(parsed.LabSlug, labidentity::ParseLabSlug(lab));
  OT_ASSIGN_OR_RETURN(parsed.WorkbenchSlug, labidentity::ParseWorkbenchSlug(workbench));
  OT_ASSIGN_OR_RETURN(parsed.ScenarioSlug, models::ParseSlug(scenario));
  return parsed;
}

Service::Service(std::shared_ptr<const stores::AccessStore> access,
                 std::shared_ptr<const stores::GuestLinkStore> guest_links,
                 std::shared_ptr<const stores::ScenarioStore> scenarios,
                 std::shared_ptr<const stores::WorkbenchStore> workbenches,
                 std::shared_ptr<const stores::LabStore> labs)
    : access_(std::move(access)),
      guest_links_(std::move(guest_links)),
      scenarios_(std::move(scenarios)),
      workbenches_(std::move(workbenches)),
      labs_(std::move(labs)) {}

Result<models::ResolvedScenario> Service::ResolveScenario(const Context& ctx,
                                                          const ScenarioResolution& resolution) const {
  // Each branch below either fills params or returns, so the store is not called with the default
  // value. A new case in the variant needs a branch here, or it ends in the error.
  stores::ScenarioResolution params;
  if (const auto* friendly = std::get_if<FriendlyScenario>(&resolution)) {
    // The fields are set by position: lab, workbench, scenario, caller. The three slugs share one
    // type, so swapping two of them would still compile.
    params = stores::ResolveScenarioParams{friendly->LabSlug, friendly->WorkbenchSlug, friendly->ScenarioSlug,
                                           friendly->Caller};
  } else if (const auto* by_id = std::get_if<ScenarioByID>(&resolution)) {
    params = stores::ResolveScenarioIDParams{by_id->ScenarioID, by_id->Caller};
  } else {
    // Reached by std::monostate, which is what a default-constructed resolution holds.
    return Fail(Error::New("laboratory access: unknown scenario resolution"));
  }
  return access_->ResolveScenario(ctx, params);
}

Result<models::ResolvedWorkbench> Service::ResolveWorkbench(const Context& ctx,
                                                            const WorkbenchResolution& resolution) const {
  stores::WorkbenchResolution params;
  if (const auto* hierarchy = std::get_if<WorkbenchByHierarchy>(&resolution)) {
    params = stores::ResolveWorkbenchParams{hierarchy->LabID, hierarchy->WorkbenchID, hierarchy->Caller};
  } else if (const auto* home = std::get_if<HomeWorkbench>(&resolution)) {
    // No ids are passed: the store has to find the home workbench from the caller alone.
    params = stores::ResolveHomeWorkbenchParams{home->Caller};
  } else if (const auto* by_id = std::get_if<WorkbenchByID>(&resolution)) {
    params = stores::ResolveWorkbenchIDParams{by_id->WorkbenchID, by_id->Caller};
  } else {
    return Fail(Error::New("laboratory access: unknown workbench resolution"));
  }
  return access_->ResolveWorkbench(ctx, params);
}

Result<models::ResolvedScenario> Service::ResolveGuest(const Context& ctx, const models::LabID& lab,
                                                       std::string_view key) const {
  // Each lookup supplies the id for the next: key to scenario id, scenario to workbench, workbench
  // to its lab. The first failure ends the chain and is returned as it is. No principal takes
  // part, because the key itself is the grant.
  OT_ASSIGN_OR_RETURN(models::ScenarioID id, guest_links_->ResolveScenarioID(ctx, lab, key));
  OT_ASSIGN_OR_RETURN(models::Scenario scenario, scenarios_->GetByID(ctx, id));
  OT_ASSIGN_OR_RETURN(models::Workbench workbench, workbenches_->GetByID(ctx, scenario.WorkbenchID));
  // The link row names the lab, but the scenario may have moved since: the grant holds only
  // inside the lab it was made for.
  if (workbench.LabID != lab) return Fail(Error::From(models::ErrNotFound));
  // Loaded after the check, so the row is both the lab that was asked for and the one that holds
  // the workbench.
  OT_ASSIGN_OR_RETURN(models::Lab lab_row, labs_->GetByID(ctx, lab));
  // Only Read is named; the other permissions keep their defaults. The rows are moved, so they
  // must not be used after this point.
  return models::ResolvedScenario{.Lab = std::move(lab_row),
                                  .Workbench = std::move(workbench),
                                  .Scenario = std::move(scenario),
                                  .Permissions = {.Read = true}};
}

Result<std::vector<models::ResolvedScenario>> Service::ListScenarios(const Context& ctx,
                                                                     const models::Actor& actor) const {
  return access_->ListScenarios(ctx, stores::ListScenariosParams{actor.Principal()});
}

Result<std::vector<models::ResolvedWorkbench>> Service::ListWorkbenches(const Context& ctx,
                                                                        const models::Actor& actor) const {
  // The scenario parameters serve here as well, since all they are given is the principal.
  return access_->ListWorkbenches(ctx, stores::ListScenariosParams{actor.Principal()});
}

Result<std::vector<stores::ScenarioExperiment>> Service::ListScenarioExperiments(const Context& ctx,
                                                                                 const models::Actor& actor,
                                                                                 const models::Slug& experiment) const {
  return access_->ListScenarioExperiments(ctx, stores::ListScenariosParams{actor.Principal()}, experiment);
}

}  // namespace ot::access
