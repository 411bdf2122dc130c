// deploy_scenario: a new scenario for MCP clients and models; for a workflow step, a save into
// the step's own scenario (a draft when asked), or its first deploy.
#include <variant>

#include "agentics/tooling/scenario/internal.h"
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/laboratory.h"
#include "manage/procedure/procedure.h"

namespace ot::scenariotools {
namespace {

// ConfigText settles the choice between the two config fields. Its ErrOneConfig becomes
// ErrOneSource because a clone is a third way to give a source here. Other errors, such as
// config_json that does not parse, pass through unchanged.
Result<std::string> ConfigOf(const DeployArgs& args) {
  Result<std::string> text = ConfigText(args.YAML, args.ConfigJSON);
  if (!text.ok() && Is(text.error(), ErrOneConfig)) return Fail(Error::From(ErrOneSource));
  return text;
}

// The scenario to copy, when the slugs name one.
Result<std::pair<tooling::ScenarioSlugs, bool>> CopySource(const DeployArgs& args) {
  // The bool is false when no slugs are given. A partial set, such as lab and workbench without
  // scenario, is an error and not a false, so callers have to look at both.
  return tooling::OptionalScenarioSlugs{.Lab = args.Lab, .Workbench = args.Workbench, .Scenario = args.Scenario}
      .Named();
}

// The slugs are read first: a partial set fails even beside a good yaml, and a full set rules out
// both config fields. Only without slugs does ConfigOf pick the text, so `{}` gets its
// ErrOneSource from there.
Result<procedure::DeployContent> DeployContent(const DeployArgs& args) {
  OT_ASSIGN_OR_RETURN(auto copy, CopySource(args));
  if (copy.second) {
    if (!args.YAML.empty() || !args.ConfigJSON.empty()) return Fail(Error::From(ErrOneSource));
    // Works on the slugs alone, so a malformed one such as "Not A Slug" is reported with the
    // "clone: " prefix before the registry is asked for anything.
    Result<access::FriendlyScenario> target = labaccess::ScenarioTarget(copy.first);
    if (!target.ok()) return Fail(printfmt::Errorf("clone: %w", target.error()));
    return procedure::DeployContent{procedure::Copy{.Scenario = *target}};
  }
  OT_ASSIGN_OR_RETURN(std::string text, ConfigOf(args));
  return procedure::DeployContent{procedure::Validated{.YAML = std::move(text), .Files = args.Files}};
}

// The step's counterpart of DeployContent. A copy is refused in either saving mode, so what comes
// out is config text, marked as a draft or as one to validate.
Result<procedure::Content> SaveContent(const DeployArgs& args) {
  Result<std::pair<tooling::ScenarioSlugs, bool>> copy = CopySource(args);
  // ErrDraftCopy is joined first, so the message opens with the refusal and the slug fault follows
  // on the next line.
  if (!copy.ok()) return Fail(Error::Join({Error::From(ErrDraftCopy), copy.error()}));
  if (copy->second) return Fail(Error::From(ErrDraftCopy));
  OT_ASSIGN_OR_RETURN(std::string text, ConfigOf(args));
  if (args.Saving == SaveDraft) return procedure::Content{procedure::Draft{.YAML = std::move(text), .Files = args.Files}};
  return procedure::Content{procedure::Validated{.YAML = std::move(text), .Files = args.Files}};
}

// Slugs and name are reported separately because they can differ: a second deploy of "herd" gets a
// slug starting "herd-".
Deployed DeployedOf(const labscenario::Scenario& scenario) {
  const models::Scenario record = scenario.Record();
  return Deployed{.Slugs = labaccess::SlugsOf(scenario), .Name = record.Name, .MachineCount = record.MachineCount};
}

// The same Save request serves both step cases; the objects the actor holds decide between saving
// in place and a first deploy.
Result<Deployed> SaveForRun(const Context& ctx, const Registry& registry, const tooling::GraphStep& step,
                            const DeployArgs& args) {
  // Checked before the arguments are looked at. A return here or from SaveContent leaves OnActor
  // uncalled, since no save was tried.
  if (!step.Actor.Built()) return Fail(Error::From(models::ErrActorNotBuilt));
  OT_ASSIGN_OR_RETURN(procedure::Content content, SaveContent(args));
  Result<procedure::Saved> saved =
      procedure::SaveScenario(ctx, registry, step.Actor, procedure::Save{.Content = std::move(content)});
  // The later steps go on with the actor the save leaves: the new scenario's after a first
  // deploy, and the one they had when the save failed (the procedure re-points it only on success).
  if (step.OnActor) step.OnActor(saved.ok() ? saved->Actor : step.Actor);
  if (!saved.ok()) return Fail(saved.error());
  return DeployedOf(saved->Scenario);
}

// The caller's variant alternative picks the path. A graph step brings its own actor; for the
// others one is created on the home workbench.
Result<Deployed> Deploy(const Context& ctx, const Registry& registry, labaccess::LabRegistry& lab,
                        const tooling::Caller& caller, const DeployArgs& args) {
  if (const auto* step = std::get_if<tooling::GraphStep>(&caller)) return SaveForRun(ctx, registry, *step, args);
  if (args.Saving == SaveDraft) return Fail(Error::From(ErrDraftByRun));
  // The content is settled before the actor is created, so bad arguments fail without a
  // CreateActor call.
  OT_ASSIGN_OR_RETURN(procedure::DeployContent content, DeployContent(args));
  OT_ASSIGN_OR_RETURN(models::Actor actor, labaccess::CreateActor(ctx, lab, caller, access::HomeWorkbench{}));
  OT_ASSIGN_OR_RETURN(procedure::Saved saved,
                      procedure::SaveScenario(ctx, registry, actor, procedure::Deploy{.Content = std::move(content)}));
  return DeployedOf(saved.Scenario);
}

}  // namespace

// The lambda keeps its own registry value and one lab view built from it here, which all calls of
// this tool share.
std::shared_ptr<const tooling::Op<DeployArgs, Deployed>> DeployScenario(Registry registry) {
  return tooling::New(tooling::Spec<DeployArgs, Deployed>{
      .Name = "deploy_scenario",
      .Description =
          "Deploy a scenario into your private workspace so you can run experiments against it. Supply exactly one "
          "source: lab, workbench and scenario (clone the deployed scenario with those slugs, from list_scenarios), "
          "yaml (deploy a config directly), or config_json (deploy a config as a JSON string — it is stored as its "
          "YAML equivalent). Every deploy creates a NEW scenario with slugs of its own — existing deployments are "
          "never touched, so deploying the same source twice yields two independent scenarios. Returns the deployed "
          "scenario's lab, workbench and scenario slugs, name and machine count; name it by those slugs in the other "
          "tools.",
      .Effect = tooling::Mutating,
      .Run = [registry, lab = labaccess::Over(registry)](const Context& ctx, const tooling::Caller& caller,
                                                         DeployArgs args) -> Result<Deployed> {
        return Deploy(ctx, registry, *lab, caller, args);
      },
      .MCP = tooling::MCPView{.Title = "Deploy scenario", .Widget = tooling::Widget::NoWidget},
  });
}

}  // namespace ot::scenariotools
