/*
 * Gives a scenario its default experiment, keeping the live one when it suits the request and
 * otherwise creating one, after deleting the one it replaces. The scenario hands itself to the
 * service, which waits for it to be stable, takes the lock for its ID and lets seedLocked decide.
 * The flag in the returned pair is true when this call created the experiment and false when it
 * was already there.
 */
#include <exception>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/experiment/seed_count.h"
#include "manage/laboratory/scenario/scenario.h"

namespace ot::labscenario {

Result<std::pair<LabExperimentPtr, bool>> Scenario::SeedExperiment(const Context& ctx, const labexperiment::Spec& spec,
                                                                   const models::Actor& actor) {
  return service().SeedExperiment(ctx, *this, spec, actor);
}

Result<std::pair<LabExperimentPtr, bool>> Service::SeedExperiment(const Context& ctx, Scenario& target,
                                                                  labexperiment::Spec spec,
                                                                  const models::Actor& actor) const {
  // A caller without write permission cannot choose how to seed: a request for 500 becomes the
  // default spec.
  if (!target.permissions_.Write) spec = labexperiment::Spec{};
  // Waiting for the scenario's opening happens before the lock: an opening that readies a
  // published scenario seeds through this call, and its own wait must not queue behind itself.
  OT_ASSIGN_OR_RETURN(Scenario fresh, stableScenario(ctx, target));
  target.take(fresh);
  // One lock per scenario, held through the retry below, so of two requests at once the second
  // finds what the first created. The wait ends with an error when the context does.
  OT_ASSIGN_OR_RETURN(LockGuard held, LockGuard::Take(ctx, seeding_.For(target.Row.ID)));
  try {
    auto outcome = seedLocked(ctx, target, spec, actor);
    // The slug can be taken by a row the registry did not know at the first look. The second pass
    // asks the registry again and may find that experiment; a second duplicate is returned to the
    // caller.
    if (!outcome && Is(outcome.error(), models::ErrAlreadyExists)) outcome = seedLocked(ctx, target, spec, actor);
    return outcome;
  } catch (const std::exception& e) {
    return Fail(printfmt::Errorf("seeding scenario %s: %s", target.Row.ID.String(), e.what()));
  } catch (...) {
    return Fail(printfmt::Errorf("seeding scenario %s: unknown exception", target.Row.ID.String()));
  }
}

Result<std::pair<LabExperimentPtr, bool>> Service::seedLocked(const Context& ctx, const Scenario& target,
                                                              const labexperiment::Spec& spec,
                                                              const models::Actor& actor) const {
  // The row again under the lock: a deletion that won meanwhile leaves it "deleting".
  OT_ASSIGN_OR_RETURN(Scenario current, rereadScenario(ctx, target));
  OT_ASSIGN_OR_RETURN(LabExperimentPtr existing, deps_.ScenarioExperiment(ctx, current.Row.ID));
  if (existing) {
    bool keep = true;
    if (current.permissions_.Write) {
      // Only a writer's spec is compared. With a live experiment of 10, a writer asking for 10
      // keeps it and one asking for 12 replaces it, while a reader is given it as it is.
      OT_ASSIGN_OR_RETURN(keep, existing->Matches(spec));
    }
    if (keep) return std::make_pair(existing, false);
    // A replacement that the caller's tier refuses must not cost the experiment it replaces.
    OT_ASSIGN_OR_RETURN(std::string dir, ScenarioRoot(current));
    OT_RETURN_IF_ERROR(labexperiment::CheckSeedCount(dir, spec, actor));
    // Creation waits for the deletion to succeed; if it fails, seeding stops here.
    if (Status deleted = deps_.DeleteExperiment(ctx, existing); !deleted.ok()) {
      return Fail(
          printfmt::Errorf("replacing the scenario's experiment %s: %w", existing->Record().ID.String(), deleted.error()));
    }
  }
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(current));
  OT_ASSIGN_OR_RETURN(LabExperimentPtr created,
                      labexperiment::Create(ctx, labexperiment::CreateInput{
                                                     .Store = deps_.Experiments,
                                                     .Dataset = deps_.Dataset,
                                                     .Changed = deps_.Changed,
                                                     .RegisterExperiment = deps_.RegisterExperiment,
                                                     .AdmitExperiment = deps_.AdmitExperiment,
                                                     .Layout = layout_,
                                                     .ScenarioDir = folder,
                                                     .ScenarioID = current.Row.ID,
                                                     .ScenarioName = current.Row.Name,
                                                     .Spec = spec,
                                                     .Actor = actor,
                                                 }));
  return std::make_pair(created, true);
}

}  // namespace ot::labscenario
