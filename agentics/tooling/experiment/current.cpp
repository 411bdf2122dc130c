// read_current_experiment and its chat command "/experiment".
#include "agentics/tooling/experiment/experiment.h"
#include "base/printfmt/printfmt.h"

namespace ot::experimenttools {
namespace {

// Turns the experiment on the caller's page into a short status. Read goes from the page to a
// target, to the live lab objects and then to the entity counts, and returns at the first step
// that yields nothing. Such a return fills just Unread, and this function words the errors so that
// a not-found error reads like a missing target. A failed read is therefore still a successful
// tool result. The tool hands back the struct itself, while the slash command shows the one line
// FormatCurrentExperiment makes of it.
std::string Unread(const Error& err) {
  if (Is(err, models::ErrNotFound)) return "the open experiment was not found";
  return "the open experiment could not be read: " + err.message();
}

// Never fails: every problem is reported in `unread`, for the model to read.
CurrentExperiment Read(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller) {
  const std::optional<tooling::Page> page = tooling::PageOf(caller);
  // A page with an empty experiment ID counts as no page at all, and the lab is not asked.
  if (!page || page->ExperimentID.empty()) return CurrentExperiment{.Unread = "no experiment open"};
  const std::optional<access::Target> target = labaccess::PageTarget(caller, tooling::ExperimentScope);
  if (!target) return CurrentExperiment{.Unread = "the open experiment was not found"};
  labaccess::ReachedOrFailed got = labaccess::LabObjectsForTarget(ctx, lab, caller, *target);
  if (got.Err) return CurrentExperiment{.Unread = Unread(*got.Err)};
  // Both pointers are dereferenced below, so a null one is answered here even though the lookup
  // reported no error.
  if (!got.Live.Experiment || !got.Live.Scenario)
    return CurrentExperiment{.Unread = "the open experiment was not found"};
  Result<Types> types = EntityTypesOf(*got.Live.Experiment, got.Actor);
  if (!types.ok()) return CurrentExperiment{.Unread = Unread(types.error())};
  const tooling::ScenarioSlugs slugs = labaccess::SlugsOf(*got.Live.Scenario);
  // Unread stays empty here, which is how FormatCurrentExperiment knows that the other fields were
  // read.
  return CurrentExperiment{.Slugs = {slugs.Lab, slugs.Workbench, slugs.Scenario},
                           .Status = got.Live.Experiment->Status(),
                           .Turn = types->Turn,
                           .Total = types->Total,
                           .Types = std::move(types->Entities)};
}

}  // namespace

std::string FormatCurrentExperiment(const CurrentExperiment& current) {
  // Unread is tested first because status, turn and total hold just their defaults when it is set.
  if (!current.Unread.empty()) return "experiment: " + current.Unread;
  std::string out =
      printfmt::Sprintf("experiment: %s · turn %d · %d entities", current.Status, current.Turn, current.Total);
  // Without types the line ends after the total, with no empty brackets.
  if (!current.Types.empty()) {
    std::string listed;
    for (const EntityTypeView& type : current.Types) {
      // The separator goes before each entry except the first, so no trailing comma has to be cut
      // off.
      listed += (listed.empty() ? "" : ", ") + printfmt::Sprintf("%s %d", type.Name, type.Count);
    }
    out += " (" + listed + ")";
  }
  return out;
}

std::shared_ptr<const tooling::Op<CurrentExperimentArgs, CurrentExperiment>> ReadCurrentExperiment(
    std::shared_ptr<registry::Registry> registry) {
  return tooling::New(tooling::Spec<CurrentExperimentArgs, CurrentExperiment>{
      .Name = "read_current_experiment",
      .Description = "Read the scenario's lab, workbench and scenario slugs, status, turn and entity counts for the "
                     "experiment open in the studio. Reports when none is open.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          CurrentExperimentArgs) -> Result<CurrentExperiment> {
        return Read(ctx, *lab, caller);
      },
      .ModelTool = true,
      .Slash =
          tooling::SlashView<CurrentExperiment>{.Name = "/experiment",
                                                .Usage = "/experiment",
                                                .Description = "Show the open experiment's status and entity counts",
                                                .Format = FormatCurrentExperiment},
  });
}

}  // namespace ot::experimenttools
