/*
 * Turns a tool caller and a target into an actor and the live objects it reaches, and settles
 * which scenario counts as the caller's own. CreateActor picks the route by the kind of caller: a
 * Request goes straight to the registry, while a Run or GraphStep first tries the actor it
 * carries. LabObjectsForTarget adds the live objects, and OwnScenario goes through it once or
 * twice, for the home workbench and for the scenario it settles on. PageTarget only parses the
 * visitor's page into a target and looks nothing up. No function here keeps anything between
 * calls.
 */
#include "agentics/tooling/labaccess/labaccess.h"

#include <utility>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/models/id.h"
#include "manage/laboratory/access/access.h"

namespace ot::labaccess {
namespace {

// Forwards each call unchanged, with no caching and no checks of its own, so errors arrive as the
// registry gave them. The shared pointer keeps the registry alive as long as the adapter.
class RegistryAdapter final : public LabRegistry {
 public:
  explicit RegistryAdapter(std::shared_ptr<registry::Registry> registry) : registry_(std::move(registry)) {}
  Result<models::Actor> CreateActor(const Context& ctx, const models::Caller& caller,
                                    const access::Target& target) override {
    return registry_->CreateActor(ctx, caller, target);
  }
  Result<registry::LabObjects> NewLabObjects(const Context& ctx, const models::Actor& actor) override {
    return registry_->NewLabObjects(ctx, actor);
  }
  Result<std::vector<labscenario::Scenario>> ListRowScenarios(const Context& ctx, const models::Actor& actor) override {
    return registry_->ListRowScenarios(ctx, actor);
  }

 private:
  std::shared_ptr<registry::Registry> registry_;
};

// All three slugs must agree, because a scenario is named by its lab and workbench as well as by
// its own slug.
bool SameSlugs(const models::ResolvedScenario& held, const models::Slug& lab, const models::Slug& workbench,
               const models::Slug& scenario) {
  return held.Lab.Slug == lab && held.Workbench.Slug == workbench && held.Scenario.Slug == scenario;
}

// Whether the actor already holds what the target asks for.
bool Holds(const models::ActorObjects& objects, const access::Target& target) {
  // Each kind of target is compared with the objects the actor holds, not with the target it was
  // built from. Here both ids must match, so an experiment is not accepted under another
  // scenario's id.
  if (const auto* t = std::get_if<access::ExperimentTarget>(&target)) {
    return objects.Experiment && objects.Experiment->ScenarioID == t->ScenarioID &&
           objects.Experiment->ID == t->ExperimentID;
  }
  if (const auto* t = std::get_if<access::ScenarioByID>(&target)) {
    return objects.Scenario && objects.Scenario->Scenario.ID == t->ScenarioID;
  }
  if (const auto* t = std::get_if<access::FriendlyScenario>(&target)) {
    return objects.Scenario && SameSlugs(*objects.Scenario, t->LabSlug, t->WorkbenchSlug, t->ScenarioSlug);
  }
  // Both kinds of experiment target named by slugs share the check below. Any target not handled
  // in this function, such as HomeWorkbench, leaves the pointer null and gives false, which costs
  // one more registry call.
  const access::FriendlyScenario* named = nullptr;
  if (const auto* t = std::get_if<access::FriendlyExperiment>(&target)) named = &t->Scenario;
  if (const auto* t = std::get_if<access::FriendlyExperimentRecord>(&target)) named = &t->Scenario;
  // The held experiment must belong to the held scenario and have the slug "default". An actor on
  // acme/dev/flock with another experiment open is therefore not reused.
  return named != nullptr && objects.Scenario &&
         SameSlugs(*objects.Scenario, named->LabSlug, named->WorkbenchSlug, named->ScenarioSlug) &&
         objects.Experiment && objects.Experiment->ScenarioID == objects.Scenario->Scenario.ID &&
         objects.Experiment->Slug.String() == "default";
}

// The step flag changes one thing only: what HomeWorkbench means. For a run it stays the
// principal's own home, as the registry resolves it.
Result<models::Actor> RunActor(const Context& ctx, LabRegistry& lab, const models::Actor& actor,
                               const access::Target& target, bool step) {
  // Comes first, as the lines below read the actor's objects and principal. A Run or GraphStep
  // made without an actor ends here, whatever its target.
  if (!actor.Built()) return Fail(Error::From(models::ErrActorNotBuilt));
  const models::ActorObjects objects = actor.Objects();
  if (Holds(objects, target)) return actor;
  access::Target asked = target;
  if (step && std::holds_alternative<access::HomeWorkbench>(target)) {
    // A workflow node works in its run's own workbench.
    if (!objects.Workbench) return Fail(Error::From(models::ErrNoWorkbench));
    // Naming the workbench by id keeps the registry from resolving the principal's home, which may
    // be a different workbench from the one the run works in.
    asked = access::WorkbenchByID{.WorkbenchID = objects.Workbench->Workbench.ID};
  }
  // Only the principal is carried over. The registry resolves the target afresh for it, and the
  // objects of the old actor do not pass to the new one.
  return lab.CreateActor(ctx, models::ByToken{actor.Principal()}, asked);
}

// The run's scenario id when it answers the request: the caller's actor holds a scenario, and
// the slugs given equal it, or none were given by a step.
std::optional<models::ScenarioID> RunScenario(const tooling::Caller& caller, const tooling::ScenarioSlugs& slugs,
                                              bool given) {
  // Stays empty for a Request, which carries no actor and so has no scenario of its own here.
  std::optional<models::Actor> actor;
  bool step = false;
  if (const auto* s = std::get_if<tooling::GraphStep>(&caller)) {
    actor = s->Actor;
    step = true;
  } else if (const auto* r = std::get_if<tooling::Run>(&caller)) {
    actor = r->Actor;
  }
  Result<tooling::ScenarioSlugs> own = tooling::RunScenario(actor, tooling::ScenarioScope);
  // This failure is not reported: it only means that the run cannot answer, and OwnScenario goes
  // on to the home workbench.
  if (!own.ok()) return std::nullopt;
  // With an actor on acme/dev/flock, those same slugs give its id for a run and a step alike, and
  // other slugs give nothing. With no slugs, a step gets flock and a run gets nothing, so a run
  // has to name the scenario or rely on its home workbench.
  if (given && *own != slugs) return std::nullopt;
  if (!given && !step) return std::nullopt;
  // Both dereferences depend on the check of own above, which passes only for an actor that holds
  // a scenario.
  return actor->Objects().Scenario->Scenario.ID;
}

}  // namespace

std::shared_ptr<LabRegistry> Over(std::shared_ptr<registry::Registry> registry) {
  return std::make_shared<RegistryAdapter>(std::move(registry));
}

std::string NotYourScenarioError::Error() const {
  // The slugs are passed twice in different orders: scenario, lab, workbench for the sentence,
  // then lab, workbench, scenario for the quoted call. Keep the arguments in step with the text
  // when changing either.
  return printfmt::Sprintf(
      "scenario %s (lab %s, workbench %s) is not one of your deployed scenarios, and this tool works only on those (a "
      "published scenario is read-only); copy it with deploy_scenario {\"lab\": %q, \"workbench\": %q, \"scenario\": "
      "%q}, then use the new scenario's slugs",
      Slugs.Scenario, Slugs.Lab, Slugs.Workbench, Slugs.Lab, Slugs.Workbench, Slugs.Scenario);
}

Error NotYourScenario(const tooling::ScenarioSlugs& slugs) {
  // The result can be read in two ways: PayloadOf finds the slugs, and Is matches
  // models::ErrNotFound.
  return Error::TypedWrapping(NotYourScenarioError{slugs}, Error::From(models::ErrNotFound),
                              "*labaccess.NotYourScenarioError");
}

Result<models::Actor> CreateActor(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                                  const access::Target& target) {
  // There is no actor to reuse, so a Request reaches the registry each time.
  if (const auto* request = std::get_if<tooling::Request>(&caller))
    return lab.CreateActor(ctx, request->Caller, target);
  if (const auto* run = std::get_if<tooling::Run>(&caller)) return RunActor(ctx, lab, run->Actor, target, false);
  if (const auto* step = std::get_if<tooling::GraphStep>(&caller)) return RunActor(ctx, lab, step->Actor, target, true);
  return Fail(tooling::UnknownCallerError(caller));
}

ReachedOrFailed LabObjectsForTarget(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                                    const access::Target& target) {
  Result<models::Actor> actor = CreateActor(ctx, lab, caller, target);
  // Actor is left unbuilt here, unlike in the failure below, where it is filled in. Err has to be
  // looked at before either field is used.
  if (!actor.ok()) return ReachedOrFailed{.Err = actor.error()};
  Result<registry::LabObjects> live = lab.NewLabObjects(ctx, *actor);
  if (!live.ok()) return ReachedOrFailed{.Actor = *actor, .Err = live.error()};
  return ReachedOrFailed{.Actor = *actor, .Live = std::move(*live)};
}

Result<access::FriendlyScenario> ScenarioTarget(const tooling::ScenarioSlugs& slugs) {
  Result<access::FriendlyScenario> target = access::ParseScenarioSlugs(slugs.Lab, slugs.Workbench, slugs.Scenario);
  if (!target.ok()) {
    // Both errors are wrapped, so a slug that cannot be parsed still matches ErrNotFound while the
    // message ends with the parser's reason.
    return Fail(printfmt::Errorf(
        "lab %q, workbench %q and scenario %q name no scenario (list_scenarios gives each scenario's slugs): %w: %w",
        slugs.Lab, slugs.Workbench, slugs.Scenario, Error::From(models::ErrNotFound), target.error()));
  }
  return target;
}

tooling::ScenarioSlugs SlugsOf(const labscenario::Scenario& scenario) {
  return tooling::ScenarioSlugs{.Lab = scenario.LabRecord().Slug.String(),
                                .Workbench = scenario.WorkbenchRecord().Slug.String(),
                                .Scenario = scenario.Record().Slug.String()};
}

namespace {

// For callers that need the live objects: any error ends the call, and an actor that was built
// without them is dropped.
Result<Reached> Objects(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                        const access::Target& target) {
  ReachedOrFailed got = LabObjectsForTarget(ctx, lab, caller, target);
  if (got.Err) return Fail(*got.Err);
  return Reached{.Actor = std::move(got.Actor), .Live = std::move(got.Live)};
}

}  // namespace

Result<Reached> OwnScenario(const Context& ctx, LabRegistry& lab, const tooling::Caller& caller,
                            const tooling::OptionalScenarioSlugs& slugs) {
  // Slugs given in part fail here, before the registry is asked anything.
  OT_ASSIGN_OR_RETURN(auto named, slugs.Named());
  const auto& [given_slugs, given] = named;
  // This shortcut skips the home workbench, so the run's own scenario is accepted even when it
  // lies elsewhere, such as flock in acme/dev for a principal whose home is acme/ada.
  if (std::optional<models::ScenarioID> own = RunScenario(caller, given_slugs, given)) {
    return Objects(ctx, lab, caller, access::ScenarioByID{.ScenarioID = *own});
  }
  // For a step this is the workbench of its run, since RunActor rewrites the target.
  OT_ASSIGN_OR_RETURN(Reached home, Objects(ctx, lab, caller, access::HomeWorkbench{}));
  if (!home.Live.Workbench) return Fail(Error::From(models::ErrNoWorkbench));
  const models::WorkbenchID home_id = home.Live.Workbench->Record().ID;
  if (given) {
    OT_ASSIGN_OR_RETURN(access::FriendlyScenario target, ScenarioTarget(given_slugs));
    OT_ASSIGN_OR_RETURN(Reached found, Objects(ctx, lab, caller, target));
    // Being able to reach a scenario is not enough. One that the caller can open in another
    // workbench, such as a published one, passes the lookup above and is turned away here by
    // comparing workbench ids.
    if (!found.Live.Scenario || found.Live.Scenario->WorkbenchRecord().ID != home_id) {
      return Fail(NotYourScenario(given_slugs));
    }
    return found;
  }
  // Without slugs the home workbench must hold exactly one scenario: none and several each have
  // their own error, so the choice is never a guess.
  OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> listed, home.Live.Workbench->Scenarios(ctx));
  if (listed.empty()) return Fail(Error::From(ErrNoOwnScenario));
  if (listed.size() > 1) return Fail(Error::From(ErrAmbiguousOwnScenario));
  // Looked up again by id because the home actor was built for the workbench, while the result
  // must carry an actor and live objects for the scenario.
  return Objects(ctx, lab, caller, access::ScenarioByID{.ScenarioID = listed.front().ID()});
}

std::optional<access::Target> PageTarget(const tooling::Caller& caller, tooling::Scope scope) {
  const std::optional<tooling::Page> page = tooling::PageOf(caller);
  // A scenario id on any surface but the studio is ignored, even when it is well formed.
  if (!page || page->Surface != "app" || page->ScenarioID.empty()) return std::nullopt;
  Result<models::ScenarioID> scenario = models::ParseScenarioID(page->ScenarioID);
  // The id is text from the page, so one that does not parse counts as no target rather than as an
  // error.
  if (!scenario.ok()) return std::nullopt;
  // There is no default case, so a compiler that checks switches over enums can point out a scope
  // added later. The return after the switch covers a value outside the enumerators.
  switch (scope) {
    case tooling::Scope::ScenarioScope:
      return access::ScenarioByID{.ScenarioID = *scenario};
    case tooling::Scope::ExperimentScope: {
      Result<models::ExperimentID> experiment = models::ParseExperimentID(page->ExperimentID);
      // There is no falling back to the scenario: under ExperimentScope a page with a scenario but
      // no valid experiment id gives nothing.
      if (!experiment.ok()) return std::nullopt;
      return access::ExperimentTarget{.ScenarioID = *scenario, .ExperimentID = *experiment};
    }
    case tooling::Scope::Unscoped:
    case tooling::Scope::ScenarioIfAnyScope:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ot::labaccess
