// The published scenarios opened at start-up, so that each one's default experiment is readied
// (seeded and run when it is missing, refreshed when it no longer matches its scenario) without
// waiting for a caller to open it: a request for an example's experiment names the experiment
// itself, which resolves only once it exists.
#include <string>
#include <vector>

#include "base/log/log.h"
#include "runtime/local/store/store.h"

namespace ot::localstore {

void OpenPublished(const Context& ctx, registry::Registry& reg) {
  Result<auth::Principal> op = Operator(ctx, reg);
  if (!op.ok()) {
    log::Default().Warn("opening the published scenarios: finding the operator", {{"error", op.error()}});
    return;
  }
  Result<lab::Lab> lab = reg.LabBySlug(ctx, *models::ParseSlug(kLabSlug));
  if (!lab.ok()) {
    log::Default().Warn("opening the published scenarios: reading the lab", {{"error", lab.error()}});
    return;
  }
  // The lab's target waits for its boot, which brings newly installed examples into the rows.
  Result<models::Actor> on_lab = reg.CreateActor(ctx, models::ByToken{*op}, access::LabTarget{.LabID = lab->ID()});
  if (!on_lab.ok()) {
    log::Default().Warn("opening the published scenarios: reaching the lab", {{"error", on_lab.error()}});
    return;
  }
  Result<std::vector<labscenario::Scenario>> scenarios = reg.ListRowScenarios(ctx, *on_lab);
  if (!scenarios.ok()) {
    log::Default().Warn("opening the published scenarios: listing them", {{"error", scenarios.error()}});
    return;
  }
  for (const labscenario::Scenario& scenario : *scenarios) {
    if (scenario.Lab.ID != lab->ID() || scenario.Workbench.Kind != models::WorkbenchPublished) continue;
    // Live objects open the scenario from its rows; the open readies its experiment in a task of
    // its own, which the registry's Close waits for.
    Result<models::Actor> actor =
        reg.CreateActor(ctx, models::ByToken{*op}, access::ScenarioByID{.ScenarioID = scenario.ID()});
    Result<registry::LabObjects> live =
        actor.ok() ? reg.NewLabObjects(ctx, *actor) : Result<registry::LabObjects>(Fail(actor.error()));
    if (!live.ok()) {
      log::Default().Warn("opening a published scenario",
                          {{"scenario", scenario.Slug().String()}, {"error", live.error()}});
    }
  }
}

}  // namespace ot::localstore
