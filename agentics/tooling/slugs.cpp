/*
 * Settles which scenario a tool call is about, from either of two sources. Named judges the slugs
 * given in the arguments, which must come all together or not at all; RunScenario reads them from
 * the actor of the calling run, as far as the scope asks for it.
 */
#include "agentics/tooling/slugs.h"

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"

namespace ot::tooling {

Result<std::pair<ScenarioSlugs, bool>> OptionalScenarioSlugs::Named() const {
  // Counts the slugs that are not empty: a lab alone gives 1, which is neither 0 nor 3 and ends in
  // the error.
  const int given = int{!Lab.empty()} + int{!Workbench.empty()} + int{!Scenario.empty()};
  if (given == 0) return std::pair{ScenarioSlugs{}, false};
  if (given == 3) return std::pair{ScenarioSlugs{Lab, Workbench, Scenario}, true};
  return Fail(printfmt::Errorf("%w: give lab, workbench and scenario together, or none of them",
                               Error::From(ErrInvalidArguments)));
}

Result<ScenarioSlugs> RunScenario(const std::optional<models::Actor>& actor, Scope scope) {
  if (!actor || !actor->Built()) return Fail(Error::From(models::ErrActorNotBuilt));
  const models::ActorObjects objects = actor->Objects();
  bool binds = false;  // Unscoped, and any value outside the four, binds nothing
  switch (scope) {
    case Scope::ExperimentScope:
      if (!objects.Experiment) return Fail(Error::From(models::ErrNoExperiment));
      // An experiment scope needs the scenario too. The experiment is checked first, so an actor
      // that has neither reports ErrNoExperiment.
      [[fallthrough]];
    case Scope::ScenarioScope:
      if (!objects.Scenario) return Fail(Error::From(models::ErrNoScenario));
      binds = true;
      break;
    case Scope::ScenarioIfAnyScope:
      binds = objects.Scenario.has_value();
      break;
    case Scope::Unscoped:
      break;
  }
  // Past this line Scenario is known to hold a value: each case that sets binds has checked it.
  if (!binds) return ScenarioSlugs{};
  return ScenarioSlugs{.Lab = objects.Scenario->Lab.Slug.String(),
                       .Workbench = objects.Scenario->Workbench.Slug.String(),
                       .Scenario = objects.Scenario->Scenario.Slug.String()};
}

}  // namespace ot::tooling
