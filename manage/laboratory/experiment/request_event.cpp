// A requested event: one event for one entity, run as a turn of its own under the row's status,
// and what it did read back from the run.
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

Result<EventOutcome> LabExperiment::RequestEvent(const Context& ctx, const models::Actor& actor,
                                                 const InstanceEvent& event) {
  OT_RETURN_IF_ERROR(authorize(actor, /*write=*/true));
  OT_ASSIGN_OR_RETURN(auto found, ResolveInstance(event.MachineType, event.InstanceID));
  if (!found.Found) return Fail(ot::Error::From(ostrel::ErrEntityNotFound));
  OT_RETURN_IF_ERROR(ValidateEvent(found.Handle, event.Event));
  OT_ASSIGN_OR_RETURN(auto before, Runtime());
  // The state before the request, read from the live frame under the facade's read lock: nothing
  // here stops another caller from starting a run meanwhile, and that run must be waited for,
  // not raced.
  std::string previous = before->DecodeStepResult(found.Handle, "", std::nullopt).NewState;

  const ostrel::Request request{.Target = found.Handle, .Event = event.Event, .SingleStep = event.SingleStep};
  OT_RETURN_IF_ERROR(Run(ctx, actor, 1, request, actor.Principal().Tier().MaxTurns()));
  OT_RETURN_IF_ERROR(Wait(ctx));
  // A refused request is an outcome of the run: the row stays "ready" and the refusal is here.
  if (auto err = Err()) return Fail(*err);

  OT_ASSIGN_OR_RETURN(auto run, Runtime());
  auto step = run->DecodeStepResult(found.Handle, std::move(previous), run->RunResult().second);
  EventOutcome out{.PreviousState = std::move(step.PreviousState),
                   .EventFired = std::move(step.EventFired),
                   .NewState = std::move(step.NewState),
                   .Fields = step.Fields.value_or(ostrel::FieldDict{}),
                   .Spawned = std::move(step.Spawned),
                   .Turn = step.Turn,
                   .Outcome = std::string(ostrel::OutcomeText(step.Kind)),
                   .Stayed = step.Kind == ostrel::OutcomeStayed};
  return out;
}

}  // namespace ot::labexperiment
