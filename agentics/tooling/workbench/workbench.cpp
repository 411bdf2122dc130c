/*
 * Builds two read-only tools over one shared laboratory registry. Each factory moves its registry
 * pointer into the tool's Run closure, so the tool keeps the registry alive for as long as it
 * exists itself. A call first resolves the caller, then either turns the scenarios the registry
 * lists into rows or hands the plan to the home workbench. A failure at any of these steps ends
 * the call and becomes its error.
 */
#include "agentics/tooling/workbench/workbench.h"

#include <utility>

namespace ot::workbenchtools {

std::shared_ptr<const tooling::Op<ListScenariosArgs, ScenarioList>> ListScenarios(
    std::shared_ptr<labaccess::LabRegistry> lab) {
  return tooling::New(tooling::Spec<ListScenariosArgs, ScenarioList>{
      .Name = "list_scenarios",
      .Description =
          "List the available scenarios. Each row gives a scenario's lab, workbench and scenario slugs (pass all "
          "three as the lab, workbench and scenario arguments of the other tools), name, machine count, and whether "
          "you can edit it (own scenarios are editable; shared published scenarios are read-only).",
      .Effect = tooling::ReadOnly,
      .Run = [lab = std::move(lab)](const Context& ctx, const tooling::Caller& caller,
                                    ListScenariosArgs) -> Result<ScenarioList> {
        // CallerOnly picks no workbench, because the listing spans several: one answer can hold
        // rows of a personal workbench next to rows of a published one.
        OT_ASSIGN_OR_RETURN(models::Actor actor, labaccess::CreateActor(ctx, *lab, caller, access::CallerOnly{}));
        OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> listed, lab->ListRowScenarios(ctx, actor));
        ScenarioList out;
        for (const labscenario::Scenario& scenario : listed) {
          const models::Scenario record = scenario.Record();
          // Editable and Owned answer different questions. Editable is this actor's own write
          // permission; Owned only says that the workbench has some owning user, not that the
          // caller is that user.
          out.Scenarios.push_back(ScenarioRow{.Slugs = labaccess::SlugsOf(scenario),
                                              .Name = record.Name,
                                              .MachineCount = record.MachineCount,
                                              .Editable = scenario.Permissions().Write,
                                              .Owned = scenario.WorkbenchRecord().OwnerUserID.has_value(),
                                              .HasViz = scenario.HasViz(),
                                              .HasDocuments = scenario.HasDocuments(),
                                              .Metadata = record.Metadata});
        }
        return out;
      },
      .MCP = tooling::MCPView{.Title = "List scenarios", .Widget = tooling::Widget::ScenarioBrowserWidget},
  });
}

std::shared_ptr<const tooling::Op<QuickstartArgs, models::QuickstartPackage>> AssembleQuickstart(
    std::shared_ptr<labaccess::LabRegistry> lab) {
  return tooling::New(tooling::Spec<QuickstartArgs, models::QuickstartPackage>{
      .Name = "assemble_quickstart",
      .Description = "Assemble a quickstart plan into a scenario package to deploy on your workbench: its config, "
                     "theme, documents and diagram.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = std::move(lab)](const Context& ctx, const tooling::Caller& caller,
                                    QuickstartArgs args) -> Result<models::QuickstartPackage> {
        labaccess::ReachedOrFailed home = labaccess::LabObjectsForTarget(ctx, *lab, caller, access::HomeWorkbench{});
        if (home.Err) return Fail(*home.Err);
        // Resolving without an error does not promise a workbench, so the pointer is tested before
        // the next line dereferences it.
        if (!home.Live.Workbench) return Fail(Error::From(models::ErrNoWorkbench));
        return home.Live.Workbench->AssembleQuickstart(args.Plan);
      },
  });
}

}  // namespace ot::workbenchtools
