/*
 * Turns the slugs of a tool call into the experiment, machine or scenario the tool works on.
 * Lookups go through labaccess, which returns the actor together with the live objects it reached.
 * MachineOf builds on ExperimentOf, while RuntimeOf leaves the choice of scenario to the finder
 * passed in and keeps only its target and slugs.
 */
#include "agentics/tooling/experiment/resolve.h"

#include "core/experiment/errors.h"

namespace ot::experimenttools {

Result<Reached> ExperimentOf(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                             const tooling::ScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(access::FriendlyScenario target, labaccess::ScenarioTarget(slugs));
  labaccess::ReachedOrFailed got =
      labaccess::LabObjectsForTarget(ctx, lab, caller, access::FriendlyExperiment{.Scenario = target});
  if (got.Err) return Fail(*got.Err);
  // A lookup can succeed without an experiment; failing here means callers of ExperimentOf needn't
  // test the pointer.
  if (!got.Live.Experiment) return Fail(Error::From(models::ErrNoExperiment));
  return Reached{.Experiment = got.Live.Experiment, .Actor = got.Actor};
}

Result<ReachedMachine> MachineOf(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                                 const tooling::ScenarioSlugs& slugs, std::string_view machine_type) {
  OT_ASSIGN_OR_RETURN(Reached at, ExperimentOf(ctx, lab, caller, slugs));
  OT_ASSIGN_OR_RETURN(auto resolved, at.Experiment->ResolveMachine(machine_type));
  // The second member of the pair tells whether the type was found, so the name is used only after
  // this check.
  if (!resolved.second) return Fail(Error::From(experiment::ErrEntityNotFound));
  return ReachedMachine{.At = std::move(at), .Machine = resolved.first};
}

Result<labaccess::Reached> ReadableScenario(const Context& ctx, labaccess::LabRegistry& lab,
                                            const tooling::Caller& caller,
                                            const tooling::OptionalScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(auto named, slugs.Named());
  // Without slugs the caller's own scenario is meant; an error from Named() has already returned
  // above.
  if (!named.second) return labaccess::OwnScenario(ctx, lab, caller, slugs);
  OT_ASSIGN_OR_RETURN(access::FriendlyScenario target, labaccess::ScenarioTarget(named.first));
  labaccess::ReachedOrFailed got = labaccess::LabObjectsForTarget(ctx, lab, caller, target);
  if (got.Err) return Fail(*got.Err);
  return labaccess::Reached{.Actor = std::move(got.Actor), .Live = std::move(got.Live)};
}

Result<Resolved> RuntimeOf(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                           const ScenarioFinder& find, const tooling::OptionalScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(labaccess::Reached found, find(ctx, lab, caller, slugs));
  if (!found.Live.Scenario) return Fail(Error::From(models::ErrNoScenario));
  // Taken from the scenario found, not from the arguments, which may have been left out.
  const tooling::ScenarioSlugs resolved = labaccess::SlugsOf(*found.Live.Scenario);
  OT_ASSIGN_OR_RETURN(access::FriendlyScenario target, labaccess::ScenarioTarget(resolved));
  return Resolved{.Target = std::move(target), .Slugs = resolved};
}

Result<Types> EntityTypesOf(labexperiment::LabExperiment& experiment, const models::Actor& actor) {
  OT_ASSIGN_OR_RETURN(ostrel::EntityTypesReport report, experiment.EntityTypes(actor));
  Types out{.Turn = report.Turn, .Total = report.Total};
  // Keeps the report's order; the total is the report's own, not a sum made here.
  for (const auto& type : report.Types) out.Entities.push_back(EntityTypeView{.Name = type.Name, .Count = type.Count});
  return out;
}

}  // namespace ot::experimenttools
