// The lab group's scenario names and the scenario group: listing, importing, validating,
// saving, copying and renaming the local lab's scenarios as the operator.
#include <algorithm>
#include <array>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/logs.h"
#include "data/models/errors.h"
#include "endpoints/api/scenario/handlers.h"
#include "endpoints/api/scenario/preview.h"
#include "manage/laboratory/content/content.h"
#include "manage/laboratory/registry/registry.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/fault.h"
#include "runtime/local/application/operations.h"
#include "runtime/local/application/payload.h"
#include "runtime/local/application/rows.h"
#include "runtime/local/application/scenario_input.h"
#include "runtime/local/application/scenario_source.h"

namespace ot::application {

namespace {

// The names of the scenario group; every other name on a scenario goes on to the experiment group.
constexpr std::array<std::string_view, 13> kScenarioOperations = {
    "validate",        "source.settings", "source.save",  "source.context",   "scenario.copy",
    "scenario.rename", "source.yaml",     "source.docs",  "source.docs.save", "source.file",
    "source.files",    "source.model",    "source.bundle"};

// The seed count that the settings of an edited text report: the editor's runs seed 100.
constexpr int64_t kEditorSeedCount = 100;

// The one error for an object that is absent: import and the editor's compile return it without a
// workbench, and the scenario group returns it without a scenario.
Error NotFound() { return Error::From(models::ErrNotFound); }

// The extension of a file name: from its last "." to the end, unless a "/" follows that ".".
std::string_view ExtensionOf(std::string_view name) {
  // The last "." decides: "farm.ostrel.txt" yields ".txt", and "dir.ostrel/farm" yields nothing
  // because a "/" follows its only ".".
  size_t dot = name.rfind('.');
  // A name without a "." has to leave here, since substr at npos throws.
  if (dot == std::string_view::npos || name.find('/', dot) != std::string_view::npos) return {};
  return name.substr(dot);
}

// Compares the whole extension without regard to ASCII case, so "Farm.OSTREL" and "x.OsTrEl" count
// as bundles.
bool IsBundleName(std::string_view name) {
  std::string_view ext = ExtensionOf(name);
  static constexpr std::string_view kBundle = ".ostrel";
  // Equal lengths keep the index into kBundle in range below, and rule out a name that has no
  // extension.
  if (ext.size() != kBundle.size()) return false;
  for (size_t i = 0; i < ext.size(); ++i) {
    char c = ext[i];
    // Folds A to Z by arithmetic, so the result doesn't depend on the process locale: 'O' becomes
    // 'o', other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kBundle[i]) return false;
  }
  return true;
}

// Seeds the new scenario's experiment and runs its default turns in the background, tracked by
// the registry, whose Close waits for the run and its checkpoint. Its outcome is no part of the
// reply: the preview logs its own failures.
void StartPreview(registry::Registry& reg, labscenario::Scenario scenario, const models::Actor& actor) {
  (void)scenario::RunPreview(reg, scenario, actor);
}

// Reads the scenarios as the local actor and turns each into a row. A row that can't be encoded
// fails the whole listing rather than being left out.
Result<canonjson::Value> ListScenarios(const Scope& scope) {
  OT_ASSIGN_OR_RETURN(std::shared_ptr<registry::Registry> reg, RegistryOf(scope));
  OT_ASSIGN_OR_RETURN(models::Actor actor, LocalActor(scope, *reg));
  OT_ASSIGN_OR_RETURN(std::vector<labscenario::Scenario> scenarios, reg->ListRowScenarios(scope.ctx, actor));
  // Starts as an empty array, so a lab without scenarios answers [] and not null.
  canonjson::Value::Array rows;
  for (const labscenario::Scenario& live : scenarios) {
    OT_ASSIGN_OR_RETURN(canonjson::Value row, ValueOf(RowOf(live)));
    rows.push_back(std::move(row));
  }
  return canonjson::Value(std::move(rows));
}

// Ends in one of three ways: the new scenario's row, a successful reply that describes a refused
// source, or an error.
Result<canonjson::Value> ImportScenario(const Scope& scope, std::string_view payload) {
  ImportInput input;
  // The record marks "data" as base64, so malformed text fails here, before a workbench is looked
  // up or anything is deployed.
  OT_RETURN_IF_ERROR(DecodeCommandPayload(payload, input));
  OT_ASSIGN_OR_RETURN(std::shared_ptr<registry::Registry> reg, RegistryOf(scope));
  OT_ASSIGN_OR_RETURN(Resolved home, scope.app.Objects(scope.ctx, HomeWorkbench{}));
  if (!home.Objects.Workbench) return Fail(NotFound());
  const workbench::Workbench& bench = *home.Objects.Workbench;

  // The name alone picks the kind; the bytes aren't examined. Just one branch of the conditional
  // runs, so the data is moved once, and input.Data must not be read afterwards.
  content::Source source = IsBundleName(input.Name) ? content::Source(content::BundleSource{std::move(input.Data)})
                                                    : content::Source(content::ConfigSource{std::move(input.Data)});
  Result<labscenario::Scenario> created = bench.DeployScenario(scope.ctx, labscenario::AuthoredSource{source});
  if (!created.ok()) {
    // ImportRefusal gets the same source again to tell a refused text from another failure. A
    // refusal goes back as a value, so the caller sees the operation succeed; otherwise the
    // deploy's own error is returned.
    scenario::Refusal refusal = scenario::ImportRefusal(scope.ctx, bench, source, created.error());
    if (refusal.Refused) return ValueOf(scenario::ImportErrorResponseOf(refusal));
    return Fail(created.error());
  }
  // Reached with a created scenario only. The preview runs as the actor that UpdateActor returns
  // for it, and its outcome is not awaited in a reply that is built from the created scenario.
  StartPreview(*reg, *created, reg->UpdateActor(home.Actor, registry::CreatedScenario{.Scenario = *created}));
  return ValueOf(RowOf(*created));
}

// The compile of the editor's text as if it stood in the scenario's folder, as the operator.
Result<content::Validated> ValidateBuffer(const Resolved& resolved, const std::string& text) {
  if (!resolved.Objects.Workbench) return Fail(NotFound());
  return resolved.Objects.Workbench->ValidateScenario(
      resolved.Actor, content::EditingBufferConfig{.ID = resolved.ScenarioID, .Data = text});
}

// Turns a failed compile into a verdict instead of an error, so the editor gets an answer for text
// that doesn't compile.
Result<canonjson::Value> Validate(const Resolved& resolved, const ScenarioInput& input) {
  Result<content::Validated> validated = ValidateBuffer(resolved, input.Source);
  labscenario::ValidationResponse response;
  if (validated.ok()) {
    // A compile that succeeds can still carry issues; they are passed on without an error.
    response = labscenario::EditorValidation(validated->Issues, std::nullopt);
  } else if (const auto* refused = As<labscenario::ValidationError>(validated.error())) {
    // The pointer refers to the error held by validated, which therefore has to outlive this call.
    response = labscenario::EditorValidation(refused->Issues, validated.error());
  } else {
    response = labscenario::EditorValidation({}, validated.error());
  }
  // The response writes its own JSON text, which is parsed back because operations return values.
  return jsonrecord::Parse(response.JSON());
}

canonjson::Value LogSettingValue(const model::LogSetting& setting) {
  return canonjson::Value::Object{{"on", setting.On}, {"source", std::string(model::String(setting.Source))}};
}

// Needs a compiled config to describe, so unlike Validate it fails when the text is refused.
Result<canonjson::Value> SourceSettings(const Resolved& resolved, const ScenarioInput& input) {
  OT_ASSIGN_OR_RETURN(content::Validated validated, ValidateBuffer(resolved, input.Source));
  // Refers into validated, which must stay alive until the reply is built.
  const model::Config& config = *validated.Config;
  // Turns come from the edited text, the seed count from the constant: a text with "default_turns:
  // 4" reports 4 turns and 100 seeds.
  OT_ASSIGN_OR_RETURN(canonjson::Value out, ValueOf(SettingsOf(config, config.DefaultTurns, kEditorSeedCount)));
  const model::Logs logs = model::ResolveLogs(&config, model::RunLogChoice{});
  canonjson::Value::Object catalogs;
  for (const auto& [name, fingerprint] : config.CatalogFingerprints) catalogs.emplace(name, fingerprint);
  // Refers into out, so the members added below become part of the returned value.
  auto& object = std::get<canonjson::Value::Object>(out.V);
  object.emplace("logs", canonjson::Value::Object{{"event_log", LogSettingValue(logs.EventLog)},
                                               {"decision_log", LogSettingValue(logs.DecisionLog)}});
  object.emplace("manifest", canonjson::Value::Object{
                                 {"name", config.Name},
                                 {"config_fingerprint", config.ConfigFingerprint},
                                 {"catalog_fingerprints", std::move(catalogs)},
                                 {"machine_count", static_cast<int64_t>(config.StateMachines.size())},
                             });
  return out;
}

// Stores the text first, then reads the path and name from live, so the reply describes the
// scenario after the update.
Result<canonjson::Value> Save(const Context& ctx, labscenario::Scenario& live, const ScenarioInput& input) {
  OT_RETURN_IF_ERROR(
      live.UpdateConfig(ctx, labscenario::ConfigUpdate{.Config = input.Source, .Files = {}, .Unsafe = false}));
  OT_ASSIGN_OR_RETURN(std::string config_path, live.ConfigPath());
  const std::string root = live.ContentRoot();
  // Works on the path text without touching the disk: /lab/farm/farm.yaml under /lab/farm gives
  // farm.yaml. Paths that can't be related give an empty result.
  const std::string relative = std::filesystem::path(config_path).lexically_relative(root).generic_string();
  if (root.empty() || relative.empty() || relative.starts_with("..")) {
    return Fail(printfmt::Sprintf("Rel: can't make %s relative to %s", config_path, root));
  }
  return canonjson::Value(
      canonjson::Value::Object{{"source", input.Source}, {"name", live.Record().Name}, {"configPath", relative}});
}

// The copy goes to the home workbench, whichever workbench holds the original, and gets a preview
// in the same way as an import.
Result<canonjson::Value> Copy(const Scope& scope, const Resolved& resolved) {
  OT_ASSIGN_OR_RETURN(std::shared_ptr<registry::Registry> reg, RegistryOf(scope));
  OT_ASSIGN_OR_RETURN(labscenario::Scenario copy,
                      reg->CopyScenario(scope.ctx, resolved.Actor, access::HomeWorkbench{}));
  StartPreview(*reg, copy, reg->UpdateActor(resolved.Actor, registry::CreatedScenario{.Scenario = copy}));
  return ValueOf(RowOf(copy));
}

// The row is built after the rename from the same object, which is why live is taken by reference.
Result<canonjson::Value> Rename(const Context& ctx, labscenario::Scenario& live, const ScenarioInput& input) {
  OT_RETURN_IF_ERROR(live.Rename(ctx, input.Name));
  return ValueOf(RowOf(live));
}

}  // namespace

// An empty result means the name isn't handled here, which differs from an operation that ran and
// failed.
Handled LabScenarioOperation(const Scope& scope, std::string_view operation, std::string_view payload) {
  if (operation == "scenario.list") return ListScenarios(scope);
  if (operation == "scenario.import") return ImportScenario(scope, payload);
  return std::nullopt;
}

Handled ScenarioOperation(const Scope& scope, const Resolved& resolved, std::string_view operation,
                          std::string_view payload) {
  // The input is read for every operation on a scenario, the experiment group's included.
  ScenarioInput input;
  if (Status decoded = DecodeCommandPayload(payload, input); !decoded.ok()) return Fail(decoded.error());
  // Tested before the scenario's presence, so a name outside this group is passed on rather than
  // answered with not found.
  if (std::find(kScenarioOperations.begin(), kScenarioOperations.end(), operation) == kScenarioOperations.end()) {
    return std::nullopt;
  }
  if (!resolved.Objects.Scenario) return Fail(NotFound());
  // The scenario's live copy for this request: the changing operations refresh it in place.
  labscenario::Scenario live = *resolved.Objects.Scenario;

  // Validate and the settings take resolved instead of live, because they compile the editor's
  // buffer through the workbench.
  if (operation == "validate") return Validate(resolved, input);
  if (operation == "source.settings") return SourceSettings(resolved, input);
  if (operation == "source.save") return Save(scope.ctx, live, input);
  if (operation == "source.context") return SelectionContext(live, input);
  if (operation == "scenario.copy") return Copy(scope, resolved);
  if (operation == "scenario.rename") return Rename(scope.ctx, live, input);
  // Takes the seven names left over from the list. A name added there without a branch above ends
  // up here.
  return ReadSource(scope.ctx, operation, live, input);
}

}  // namespace ot::application
