// The access service: turns the scenario and workbench resolutions of the registry's targets
// into queries of the access store, which decides by SQL what a principal may see and with
// which permissions, and resolves guest link keys into read-only scenarios.
//
//   access::Service access(set.Access, set.GuestLinks, set.Scenarios, set.Workbenches, set.Labs);
//   OT_ASSIGN_OR_RETURN(access::FriendlyScenario s, access::ParseScenarioSlugs(lab, wb, scenario));
//   s.Caller = principal;
//   OT_ASSIGN_OR_RETURN(models::ResolvedScenario found, access.ResolveScenario(ctx, s));
//
// Whatever a caller may not see (missing, not ready, invisible, outside a guest grant) is
// models::ErrNotFound, "laboratory record not found". Store errors pass through unchanged. The
// service holds only shared stores and may be used from any number of tasks at once.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "data/models/records.h"
#include "data/pg/stores/access_store.h"
#include "data/pg/stores/guest_link_store.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"
#include "manage/laboratory/access/targets.h"

namespace ot::access {

// The three slugs that name a scenario, checked lab, workbench, scenario; the first failure
// unchanged. The result's Caller is empty.
Result<FriendlyScenario> ParseScenarioSlugs(std::string_view lab, std::string_view workbench,
                                            std::string_view scenario);

class Service {
 public:
  Service(std::shared_ptr<const stores::AccessStore> access, std::shared_ptr<const stores::GuestLinkStore> guest_links,
          std::shared_ptr<const stores::ScenarioStore> scenarios,
          std::shared_ptr<const stores::WorkbenchStore> workbenches, std::shared_ptr<const stores::LabStore> labs);

  // The ready scenario the resolution's Caller may read, with its permissions;
  // "laboratory access: unknown scenario resolution" for no case.
  Result<models::ResolvedScenario> ResolveScenario(const Context& ctx, const ScenarioResolution& resolution) const;
  // The visible ready workbench, or the Caller's home workbench; "laboratory access: unknown
  // workbench resolution" for no case.
  Result<models::ResolvedWorkbench> ResolveWorkbench(const Context& ctx, const WorkbenchResolution& resolution) const;
  // The scenario the lab's guest link with this key names, read only whoever asks and whatever
  // the lab's settings. A key of another lab, or of a scenario that moved out of the lab, is
  // ErrNotFound.
  Result<models::ResolvedScenario> ResolveGuest(const Context& ctx, const models::LabID& lab,
                                                std::string_view key) const;

  Result<std::vector<models::ResolvedScenario>> ListScenarios(const Context& ctx, const models::Actor& actor) const;
  Result<std::vector<models::ResolvedWorkbench>> ListWorkbenches(const Context& ctx, const models::Actor& actor) const;
  Result<std::vector<stores::ScenarioExperiment>> ListScenarioExperiments(const Context& ctx,
                                                                          const models::Actor& actor,
                                                                          const models::Slug& experiment) const;

 private:
  std::shared_ptr<const stores::AccessStore> access_;
  std::shared_ptr<const stores::GuestLinkStore> guest_links_;
  std::shared_ptr<const stores::ScenarioStore> scenarios_;
  std::shared_ptr<const stores::WorkbenchStore> workbenches_;
  std::shared_ptr<const stores::LabStore> labs_;
};

}  // namespace ot::access
