// validate_scenario and get_scenario_yaml: a verdict on a configuration, and the source of one of
// the caller's own scenarios.
#include <variant>

#include "agentics/tooling/scenario/internal.h"
#include "base/printfmt/printfmt.h"
#include "manage/laboratory/laboratory.h"

namespace ot::scenariotools {
namespace {

// Decides three things below: whether an empty draft is accepted, and whether the full issue list
// and the outline may leave the tool.
bool IsStep(const tooling::Caller& caller) { return std::holds_alternative<tooling::GraphStep>(caller); }

// A workflow step checking a draft validates its YAML as it stands, even empty; everyone else
// gives exactly one configuration.
Result<std::string> ConfigToValidate(const tooling::Caller& caller, const ValidateArgs& args) {
  // With config_json set, a step falls under the common rule too: a step sending both texts gets
  // ErrOneConfig, while one sending neither validates the empty text.
  if (IsStep(caller) && args.ConfigJSON.empty()) return args.YAML;
  return ConfigText(args.YAML, args.ConfigJSON);
}

// The actor and objects a configuration is validated with: the named own scenario's, or the
// caller's home workbench's.
Result<labaccess::Reached> ValidationObjects(const Context& ctx, labaccess::LabRegistry& lab,
                                             const tooling::Caller& caller,
                                             const tooling::OptionalScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(auto named, slugs.Named());
  // The second half of the pair says whether a scenario was named; slugs that Named rejects have
  // already returned their error.
  if (named.second) return labaccess::OwnScenario(ctx, lab, caller, slugs);
  labaccess::ReachedOrFailed home = labaccess::LabObjectsForTarget(ctx, lab, caller, access::HomeWorkbench{});
  if (home.Err) return Fail(*home.Err);
  return labaccess::Reached{.Actor = std::move(home.Actor), .Live = std::move(home.Live)};
}

// Package files win over a named scenario: when any are given, the text is validated with those
// files and not in the scenario's folder. A null scenario means the bare text is validated alone.
content::Source ValidationSource(const ValidateArgs& args, const std::string& text,
                                 const std::shared_ptr<labscenario::Scenario>& scenario) {
  if (!args.Files.empty()) return content::PackageSource{.Config = text, .Files = args.Files};
  if (!scenario) return content::ConfigSource{.Data = text};
  // Validated in the scenario's folder, beside the data files its package holds.
  return content::EditingBufferConfig{.ID = scenario->ID().String(), .Data = text};
}

// The refusal alone decides Valid, so warnings do not make a configuration invalid. The issue list
// and outline are filled in for every caller here and trimmed later in ValidateScenario.
Validation Verdict(const issue::IssueList& issues, const std::optional<Error>& refusal, Outline projection) {
  Validation out{.Valid = !refusal.has_value(),
                 .Warnings = IssueList{laboratory::WarningIssues(issues)},
                 .Info = IssueList{laboratory::InfoIssues(issues)},
                 .Issues = IssueList{issues},
                 .Projection = std::move(projection)};
  if (!refusal) return out;
  issue::IssueList errors = laboratory::ErrorIssues(issues);
  // A refused verdict must explain itself, so errors are sought in three places: the given issues,
  // the refusal's own list, and finally its message as a single issue. A config_json that fails to
  // convert arrives with no issues, so unless its error carries a validation list, the caller sees
  // one issue whose message starts with "config_json: ".
  if (errors.empty()) {
    const auto* invalid = As<labscenario::ValidationError>(*refusal);
    if (invalid != nullptr && !invalid->Issues.empty()) {
      errors = invalid->Issues;
    } else {
      issue::ValidationIssue only;
      only.Message = refusal->message();
      only.Stage = issue::Stage::kValidation;
      errors.push_back(std::move(only));
    }
  }
  out.Errors = IssueList{std::move(errors)};
  return out;
}

// Separates two kinds of failure. A bad configuration returns successfully as a Validation with
// Valid false, while misuse of the call, failed access or an internal error is returned as an
// error.
Result<Validation> Judge(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                         const ValidateArgs& args) {
  Result<std::string> text = ConfigToValidate(caller, args);
  if (!text.ok()) {
    // Supplying neither or both texts is a mistake in the call and says nothing about a
    // configuration, so it is not turned into a verdict.
    if (Is(text.error(), ErrOneConfig)) return Fail(text.error());
    // A config_json that does not convert is a verdict for the model to act on, not a failure.
    return Verdict({}, printfmt::Errorf("config_json: %w", text.error()), Outline{});
  }
  OT_ASSIGN_OR_RETURN(labaccess::Reached objects, ValidationObjects(ctx, lab, caller, args.Slugs));
  // Checked before the dereference two steps below.
  if (!objects.Live.Workbench) return Fail(Error::From(models::ErrNoWorkbench));
  const content::Source source = ValidationSource(args, *text, objects.Live.Scenario);
  Result<content::Validated> validated = objects.Live.Workbench->ValidateScenario(objects.Actor, source);
  if (validated.ok()) {
    Outline outline{content::ProjectValidated(validated->Config.get(), false, *text)};
    return Verdict(validated->Issues, std::nullopt, std::move(outline));
  }
  const auto* invalid = As<labscenario::ValidationError>(validated.error());
  // Only a ValidationError speaks about the configuration; anything else means validation could
  // not be carried out and is passed on.
  if (invalid == nullptr) return Fail(validated.error());
  // The outline is built from the part that did load, so a step that asked for it can still get
  // one for a refused draft.
  Outline outline{content::ProjectValidated(invalid->Partial.get(), true, *text)};
  return Verdict(invalid->Issues, validated.error(), std::move(outline));
}

}  // namespace

// The lab wrapper is made once, when the tool is constructed, and the closure shares it between
// calls. Each call's arguments and verdict are its own.
std::shared_ptr<const tooling::Op<ValidateArgs, Validation>> ValidateScenario(Registry registry) {
  return tooling::New(tooling::Spec<ValidateArgs, Validation>{
      .Name = "validate_scenario",
      .Description =
          "Validate a scenario config without deploying it. Supply exactly one of yaml or config_json (the config as "
          "a JSON string), and optionally a deployed scenario's lab, workbench and scenario slugs, all three, to "
          "validate it as an edit of that scenario, beside the data files its package holds. Returns {valid:true} "
          "when it loads, links, and passes schema validation, or {valid:false, errors:[…]} with the line-level "
          "validation messages otherwise. Use this to check a config before deploy_scenario.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          ValidateArgs args) -> Result<Validation> {
        OT_ASSIGN_OR_RETURN(Validation verdict, Judge(ctx, *lab, caller, args));
        // Outside callers see the verdict; the full list and the outline are for workflow steps.
        const bool step = IsStep(caller);
        if (!step) verdict.Issues.reset();
        // A step must also have asked for the outline. Resetting it to the empty value makes
        // IsZero true, which drops the key from the JSON.
        if (!step || !args.Projection) verdict.Projection = Outline{};
        return verdict;
      },
      .MCP = tooling::MCPView{.Title = "Validate scenario", .Widget = tooling::Widget::NoWidget},
  });
}

// Access is resolved through OwnScenario, the same lookup validation uses for a named scenario,
// and the source is then read from the live scenario.
std::shared_ptr<const tooling::Op<SourceArgs, Source>> GetScenarioYAML(Registry registry) {
  return tooling::New(tooling::Spec<SourceArgs, Source>{
      .Name = "get_scenario_yaml",
      .Description =
          "Get the config YAML of one of your deployed scenarios (by its lab, workbench and scenario slugs), with the "
          "data files the config declares (each machine's load_file and each catalog's source); with none of the "
          "three, returns the source of your single deployed scenario when you have exactly one. Use it to read the "
          "current config before editing it.",
      .Effect = tooling::ReadOnly,
      .Run = [lab = labaccess::Over(std::move(registry))](const Context& ctx, const tooling::Caller& caller,
                                                          SourceArgs args) -> Result<Source> {
        OT_ASSIGN_OR_RETURN(labaccess::Reached own, labaccess::OwnScenario(ctx, *lab, caller, args.Slugs));
        if (!own.Live.Scenario) return Fail(Error::From(models::ErrNoScenario));
        OT_ASSIGN_OR_RETURN(labscenario::Source source, own.Live.Scenario->ReadSource());
        // A model gets the answer whole: a package of huge data files is refused, not sent.
        int64_t total = static_cast<int64_t>(source.YAML.size());
        // The YAML is moved out here, so its size has to be taken beforehand.
        Source out{.Slugs = labaccess::SlugsOf(*own.Live.Scenario), .YAML = std::move(source.YAML)};
        for (labscenario::PackageFile& file : source.Files) {
          total += static_cast<int64_t>(file.Data.size());
          // The total runs over the YAML and the files so far, and reaching the limit exactly is
          // allowed. With 1,000,000 bytes of YAML, a first file of 3,194,304 bytes gives 4,194,304
          // and passes; one byte more refuses the whole answer, not just that file.
          if (total > kSourceLimit) {
            return Fail(printfmt::Sprintf("get_scenario_yaml: file %s is %d bytes, too large to return", file.Path,
                                          file.Data.size()));
          }
          // Path and data are moved only after the check, because the refusal message still reads
          // both.
          out.Files.push_back(SourceFile{.Path = std::move(file.Path), .Content = std::move(file.Data)});
        }
        return out;
      },
      .MCP = tooling::MCPView{.Title = "Get scenario YAML", .Widget = tooling::Widget::NoWidget},
  });
}

}  // namespace ot::scenariotools
