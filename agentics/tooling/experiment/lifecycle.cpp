// The run and lifecycle tools: run_experiment, get_run_status, checkpoint_experiment,
// resume_experiment, reset_experiment and hibernate.
#include <limits>

#include "agentics/tooling/experiment/experiment.h"
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/procedure/procedure.h"

namespace ot::experimenttools {
namespace {

// Wraps the shared error with %w, so code further up can still recognise it with Is, while the
// text names the tool and the detail.
Error InvalidArguments(std::string_view tool, std::string_view detail) {
  return printfmt::Errorf("%s: %w: %s", tool, Error::From(tooling::ErrInvalidArguments), detail);
}

// The scenario's lab experiment, through the finder, as a resident experiment or its record.
struct At {
  // Holds the scenario's resolved slugs and target. Tools answer with these slugs because the
  // caller may have left its own out.
  Resolved Where{};
  // The experiment and the actor to use it as. After Locate succeeds, the experiment pointer is
  // not null.
  Reached Got{};
};
// Works in two steps: the finder turns the slugs, which may be missing, into a scenario, then the
// lab is asked for that scenario's experiment. Target picks the kind of access, and the finder
// decides which scenarios count, so each tool states both in its call.
template <class Target>
Result<At> Locate(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                  const ScenarioFinder& find, const tooling::OptionalScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(Resolved where, RuntimeOf(ctx, lab, caller, find, slugs));
  // Reads where.Target, so it has to come before where is moved into the result below.
  labaccess::ReachedOrFailed got = labaccess::LabObjectsForTarget(ctx, lab, caller, Target{.Scenario = where.Target});
  // The lookup's own error goes first. If the null check came before it, a refusal would be
  // reported as a missing experiment.
  if (got.Err) return Fail(*got.Err);
  if (!got.Live.Experiment) return Fail(Error::From(models::ErrNoExperiment));
  return At{.Where = std::move(where), .Got = Reached{.Experiment = got.Live.Experiment, .Actor = got.Actor}};
}

// The wider finder, for any scenario the caller can read. Status and reset use it.
const ScenarioFinder kReadable = ReadableScenario;
// The narrower finder, for the caller's own scenarios. Checkpoint, resume and hibernate use it, so
// swapping the two constants in a call changes who may do what.
const ScenarioFinder kOwn = labaccess::OwnScenario;

// Shared body of run_experiment: check the seed count, find the scenario, choose the kind of run
// by the kind of caller, start it, then translate the outcome.
Result<RunStarted> Run(const Context& ctx, const std::shared_ptr<registry::Registry>& registry,
                       labaccess::LabRegistry& lab, const DocumentsHook& documents, const tooling::Caller& caller,
                       RunArgs args) {
  // Checked before any lab access; a step ignores the seed count, so there the check is moot.
  if (args.SeedCount > kSeedCeiling) {
    // A count equal to the ceiling is accepted; only a larger one is refused. The message gives
    // both numbers, so the caller can correct the call.
    return Fail(InvalidArguments(
        "run_experiment", printfmt::Sprintf("seed_count %d is above the ceiling of %d", args.SeedCount, kSeedCeiling)));
  }
  // Looks for the scenario directly and not through Locate, which fails when there is no
  // experiment yet. Here that is a normal case, as the run creates one.
  OT_ASSIGN_OR_RETURN(labaccess::Reached found, ReadableScenario(ctx, lab, caller, args.Slugs));
  if (!found.Live.Scenario) return Fail(Error::From(models::ErrNoScenario));
  // Null for a caller that is not a workflow step. The same pointer later decides whether there is
  // anyone to hand the run's actor to.
  const auto* step = std::get_if<tooling::GraphStep>(&caller);
  procedure::RunInput input;
  if (step != nullptr) {
    // A step passes on the turns alone; the seed count and the documents hook play no part in its
    // run.
    input = procedure::Run{.Turns = args.Turns};
  } else {
    // Other callers start a run that also carries the seed count and the hook for what follows it.
    input = procedure::Start{
        .Turns = args.Turns, .SeedCount = args.SeedCount, .After = procedure::AfterRun{.Documents = documents}};
  }
  procedure::Ran ran = procedure::RunExperiment(ctx, registry, found.Actor, input);
  // Later steps of the workflow act on the experiment the run made, even when it failed.
  if (step != nullptr && step->OnActor) step->OnActor(ran.Actor);
  if (ran.Err) {
    // Too many turns is the caller's mistake, so it is reported as an invalid argument under the
    // tool's name. Other errors pass through unchanged.
    if (Is(*ran.Err, ostrel::ErrTurnsOverflow)) return Fail(InvalidArguments("run_experiment", ran.Err->message()));
    return Fail(*ran.Err);
  }
  // The slugs come from the scenario that was found, so they are complete even when the caller
  // named none. If the run gives no experiment and no error, the status is empty.
  return RunStarted{.Slugs = labaccess::SlugsOf(*found.Live.Scenario),
                    .Status = ran.Experiment ? ran.Experiment->Status() : std::string()};
}

}  // namespace

std::shared_ptr<const tooling::Op<RunArgs, RunStarted>> RunExperiment(std::shared_ptr<registry::Registry> registry,
                                                                      DocumentsHook documents) {
  // The registry is copied and not moved, because the closure below needs it too: the lab handle
  // finds the scenario, and the registry starts the run.
  auto lab = labaccess::Over(registry);
  return tooling::New(tooling::Spec<RunArgs, RunStarted>{
      .Name = "run_experiment",
      .Description =
          "Run the experiment of any scenario you can read for the given number of turns, naming the scenario by its "
          "lab, workbench and scenario slugs (from list_scenarios; leave all three out to run your only deployed "
          "scenario). Continues the scenario's one experiment, which is created when the scenario has none (a "
          "scenario has exactly one experiment). The run is ASYNCHRONOUS: this returns {lab, workbench, scenario, "
          "status} immediately — poll get_run_status with those slugs until done:true. seed_count is the number of "
          "seed entities per root machine, overriding each machine's spawn.seed; omitted, each gets its spawn.seed, "
          "else 100. It is capped at a HARD ceiling of 2,000,000 entities (the soft advisory limit is 1,000,000). "
          "NOTE: a scenario whose entities spawn children can grow past the seed count during the run — that mid-run "
          "growth is not capped here, only the seed input is.",
      .Effect = tooling::Mutating,
      .Run = [registry, lab, documents = std::move(documents)](const Context& ctx, const tooling::Caller& caller,
                                                               RunArgs args) -> Result<RunStarted> {
        return Run(ctx, registry, *lab, documents, caller, std::move(args));
      },
      .MCP = tooling::MCPView{.Title = "Run experiment", .Widget = tooling::Widget::RunStatusWidget},
  });
}

// Meant to be called again and again after a run is started. It is marked read-only, though it may
// wake an experiment at rest in order to report on it.
std::shared_ptr<const tooling::Op<ExperimentArgs, RunStatus>> GetRunStatus(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<ExperimentArgs, RunStatus>{
      .Name = "get_run_status",
      .Description = "Get the live status of the experiment of any scenario you can read, by the scenario's lab, "
                     "workbench and scenario slugs (leave all three out for your only deployed scenario): {lab, "
                     "workbench, scenario, status (ready|running|error), turn, entity_counts (per machine type), "
                     "done}. done is true once a started run has finished; poll this after run_experiment.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ExperimentArgs args) -> Result<RunStatus> {
        OT_ASSIGN_OR_RETURN(At at, Locate<access::FriendlyExperiment>(ctx, *lab, caller, kReadable, args.Slugs));
        // A snapshot, not a live view, so it has to be taken again after the experiment has been
        // brought back.
        labexperiment::Info view = labexperiment::View(*at.Got.Experiment);
        if (view.Status != "running" && at.Got.Experiment->ResidentRun() == nullptr) {
          // At rest (hibernated, or put to rest for another): the next use brings it back from
          // its newest checkpoint. When that fails the record's own status is the answer.
          if (at.Got.Experiment->Runtime().ok()) view = labexperiment::View(*at.Got.Experiment);
        }
        // Uses whichever snapshot is the latest. When the experiment was woken, status and turn
        // are those it has after waking.
        RunStatus status{.Slugs = at.Where.Slugs, .Status = view.Status, .Turn = view.CurrentTurn};
        // Adds to an entry that starts at zero, so a machine that appeared twice in the snapshot
        // would be summed and not overwritten.
        for (const auto& [machine, count] : view.EntityCounts) status.EntityCounts[machine] += count;
        // Every status other than "running" counts as done, "error" included. A poller therefore
        // stops on a failed run as well and has to read the status to tell the two apart.
        status.Done = view.Status != "running";
        return status;
      },
      .MCP = tooling::MCPView{.Title = "Get run status", .Widget = tooling::Widget::RunStatusWidget},
  });
}

// Saves the current turn and leaves the experiment in memory. It is limited to the caller's own
// scenarios, while reading the status is not.
std::shared_ptr<const tooling::Op<ExperimentArgs, Checkpoint>> CheckpointExperiment(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<ExperimentArgs, Checkpoint>{
      .Name = "checkpoint_experiment",
      .Description = "Write a checkpoint of the experiment of one of your scenarios, by the scenario's slugs, at its "
                     "current turn, so you can resume from exactly this point later. Returns {checkpoint_id, turn}. "
                     "This keeps the experiment live in memory; to also free the memory use hibernate.",
      .Effect = tooling::Mutating,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ExperimentArgs args) -> Result<Checkpoint> {
        OT_ASSIGN_OR_RETURN(At at, Locate<access::FriendlyExperiment>(ctx, *lab, caller, kOwn, args.Slugs));
        OT_ASSIGN_OR_RETURN(ostrel::PersistOutcome written, at.Got.Experiment->Persist(at.Got.Actor));
        // Id and turn come from the same write, so they belong together. Asking the experiment for
        // its turn afterwards could give a later one.
        return Checkpoint{.CheckpointID = written.CheckpointID, .Turn = written.Turn};
      },
      .MCP = tooling::MCPView{.Title = "Checkpoint experiment"},
  });
}

// Covers two cases: a given checkpoint is loaded explicitly, while without one the experiment is
// simply used, which brings it back if it was at rest.
std::shared_ptr<const tooling::Op<ResumeArgs, Resumed>> ResumeExperiment(std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<ResumeArgs, Resumed>{
      .Name = "resume_experiment",
      .Description = "Resume the experiment of one of your scenarios, by the scenario's slugs, from a checkpoint in "
                     "place, and return the scenario's slugs and the experiment's turn. With checkpoint_id, the "
                     "experiment loads that specific checkpoint; without it, it comes back from its newest checkpoint "
                     "(the same effect as acquiring a hibernated experiment). The resumed experiment is fully "
                     "runnable from the checkpointed turn.",
      .Effect = tooling::Mutating,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ResumeArgs args) -> Result<Resumed> {
        OT_ASSIGN_OR_RETURN(At at, Locate<access::FriendlyExperiment>(ctx, *lab, caller, kOwn, args.Slugs));
        registry::LabExperimentPtr experiment = at.Got.Experiment;
        if (!args.CheckpointID.empty()) {
          // Loading returns the experiment to go on with, so the local pointer is replaced and the
          // turn below is read from that one, not from the one first found.
          OT_ASSIGN_OR_RETURN(experiment, experiment->LoadCheckpoint(ctx, at.Got.Actor, args.CheckpointID));
        }
        // Can fail, and the error is then the tool's answer. Without a checkpoint id this is the
        // only call made on the experiment, so it is also what shows that it can be used.
        OT_ASSIGN_OR_RETURN(int64_t turn, experiment->Turn());
        // ResumedFrom repeats the argument, so it is empty when the newest checkpoint was used; it
        // does not name that checkpoint.
        return Resumed{.Slugs = at.Where.Slugs, .Turn = turn, .ResumedFrom = args.CheckpointID};
      },
      .MCP = tooling::MCPView{.Title = "Resume experiment"},
  });
}

// Drops the state held in memory. It is the one tool here marked destructive, and it works on any
// scenario the caller can read.
std::shared_ptr<const tooling::Op<ExperimentArgs, Reset>> ResetExperiment(
    std::shared_ptr<registry::Registry> registry) {
  auto lab = labaccess::Over(registry);
  return tooling::New(tooling::Spec<ExperimentArgs, Reset>{
      .Name = "reset_experiment",
      .Description =
          "Reset the experiment of any scenario you can read, by the scenario's slugs, back to its baseline. With a "
          "checkpoint, that discards any drift since its newest checkpoint: the next use resumes it from that "
          "checkpoint. With no checkpoint, the baseline is its scenario's seed: the experiment is refreshed, seeded "
          "again and run to its scenario's default turns in the background, and the result has refreshed: true. "
          "Contrast with hibernate, which PRESERVES the current state by checkpointing it first — reset throws drift "
          "away, hibernate parks it.",
      .Effect = tooling::Destructive,
      .Run = [registry, lab](const Context& ctx, const tooling::Caller& caller, ExperimentArgs args) -> Result<Reset> {
        // Asks for the experiment's record, as hibernate does, where the status, checkpoint and
        // resume tools ask for the experiment itself.
        OT_ASSIGN_OR_RETURN(At at, Locate<access::FriendlyExperimentRecord>(ctx, *lab, caller, kReadable, args.Slugs));
        // The returned flag tells the two kinds of reset apart: true when there was no checkpoint
        // and the scenario is seeded and run again, false when the next use goes back to the
        // newest checkpoint.
        OT_ASSIGN_OR_RETURN(bool refreshed, registry->EvictExperiment(ctx, at.Got.Actor, at.Got.Experiment));
        return Reset{.Slugs = at.Where.Slugs, .Refreshed = refreshed};
      },
      .MCP = tooling::MCPView{.Title = "Reset experiment"},
  });
}

// Saves and frees in one registry call, so there is no moment between the two steps for this tool
// to handle. It is limited to the caller's own scenarios.
std::shared_ptr<const tooling::Op<ExperimentArgs, Hibernated>> Hibernate(std::shared_ptr<registry::Registry> registry) {
  auto lab = labaccess::Over(registry);
  return tooling::New(tooling::Spec<ExperimentArgs, Hibernated>{
      .Name = "hibernate",
      .Description = "Hibernate the experiment of one of your scenarios, by the scenario's slugs: checkpoint its "
                     "current state, then free its in-memory runtime. The state is preserved — the next use "
                     "(get_run_status, run_experiment, or resume_experiment) brings it back exactly where it parked, "
                     "at the hibernated turn. Returns {checkpoint_id, turn}. Contrast with reset_experiment, which "
                     "discards drift back to the previous checkpoint instead of saving it.",
      .Effect = tooling::Mutating,
      .Run = [registry, lab](const Context& ctx, const tooling::Caller& caller,
                             ExperimentArgs args) -> Result<Hibernated> {
        OT_ASSIGN_OR_RETURN(At at, Locate<access::FriendlyExperimentRecord>(ctx, *lab, caller, kOwn, args.Slugs));
        // After this call the in-memory run is gone, so the answer is built from the outcome and
        // the slugs found earlier and does not ask the experiment anything more.
        OT_ASSIGN_OR_RETURN(ostrel::PersistOutcome parked,
                            registry->HibernateExperiment(at.Got.Actor, at.Got.Experiment));
        return Hibernated{.Slugs = at.Where.Slugs, .CheckpointID = parked.CheckpointID, .Turn = parked.Turn};
      },
      .MCP = tooling::MCPView{.Title = "Hibernate experiment"},
  });
}

}  // namespace ot::experimenttools
