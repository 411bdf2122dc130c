/*
 * Adapts a running registry to the facade's Lab interface. A facade target is translated to the
 * access layer's own type, the registry builds an actor for it, and that actor selects the live
 * objects and supplies the ids and REST path. The live experiment is read from the stores instead,
 * by status. Close and the destructor both close the shared registry.
 */
#include "runtime/local/application/registry_lab.h"

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "data/models/records.h"
#include "data/pg/stores/experiment_store.h"
#include "endpoints/api/apicore/registry.h"
#include "manage/laboratory/access/targets.h"

namespace ot::application {

namespace {

// Visitor for std::visit, which needs an overload for each alternative: a kind added to Target
// does not compile until it is mapped here.
struct FacadeTargetToAccess {
  access::Target operator()(const HomeWorkbench&) const { return access::HomeWorkbench{}; }
  access::Target operator()(const ScenarioByID& t) const { return access::ScenarioByID{.ScenarioID = t.Scenario}; }
  access::Target operator()(const FriendlyScenario& t) const {
    return access::FriendlyScenario{.LabSlug = t.Lab, .WorkbenchSlug = t.Workbench, .ScenarioSlug = t.Scenario};
  }
  access::Target operator()(const ExperimentTarget& t) const {
    return access::ExperimentTarget{.ScenarioID = t.Scenario, .ExperimentID = t.Experiment};
  }
};

}  // namespace

// The adapter is built from the member reg_, since the parameter has been moved from by then; this
// relies on reg_ being declared before lab_.
RegistryLab::RegistryLab(std::shared_ptr<registry::Registry> reg, stores::Set set)
    : reg_(std::move(reg)), lab_(apicore::AdaptRegistry(reg_)), set_(std::move(set)) {}

RegistryLab::~RegistryLab() { reg_->Close(); }

Result<Resolved> RegistryLab::Resolve(const Context& ctx, const auth::Principal& op, const Target& target) {
  OT_ASSIGN_OR_RETURN(models::Actor actor,
                      reg_->CreateActor(ctx, models::ByToken{op}, std::visit(FacadeTargetToAccess{}, target)));
  OT_ASSIGN_OR_RETURN(registry::LabObjects live, reg_->NewLabObjects(ctx, actor));
  Resolved resolved{.Actor = actor, .Objects = std::move(live)};
  // A local copy, so the reference taken from it below stays valid while the strings are built. An
  // actor with no scenario or experiment leaves the matching strings empty.
  models::ActorObjects objects = actor.Objects();
  if (objects.Scenario) {
    const models::ResolvedScenario& s = *objects.Scenario;
    resolved.ScenarioID = s.Scenario.ID.String();
    resolved.ScenarioRESTPath =
        "/scenarios/" + s.Lab.Slug.String() + "/" + s.Workbench.Slug.String() + "/" + s.Scenario.Slug.String();
  }
  if (objects.Experiment) resolved.ExperimentID = objects.Experiment->ID.String();
  return resolved;
}

// The experiment whose run is under way, when exactly one is: with one resident experiment at a
// time, that is the one the user is working with.
Result<std::optional<Address>> RegistryLab::ActiveExperiment(const Context& ctx) {
  OT_ASSIGN_OR_RETURN(std::vector<models::ResolvedExperiment> running,
                      set_.Experiments->ListByStatus(ctx, {std::string(models::ExperimentRunning)}));
  // Zero running experiments, or two, give a successful result holding nothing rather than an
  // error; a failed store query is returned as an error above.
  if (running.size() != 1) return std::optional<Address>{};
  return std::optional<Address>{
      Address{.ScenarioID = running[0].ScenarioID.String(), .ExperimentID = running[0].ID.String()}};
}

// Closing again (the destructor does) waits for nothing new.
Status RegistryLab::Close() {
  reg_->Close();
  return {};
}

}  // namespace ot::application
