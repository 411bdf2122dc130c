/*
 * Builds the scenario service, guards changes to a scenario, and finds, reads and moves its
 * content. Before a change, MutableScenario checks the write permission the caller's Scenario
 * carries and then reads lab, workbench and scenario rows again, so the decision rests on current
 * rows and not on the caller's copy. ReadSource validates the YAML text to learn which files it
 * names and then reads those. Locks come from one table keyed by scenario ID and are held through
 * LockGuard. Validation results become either a typed error or the sorted answer an editor
 * receives.
 */
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/scenariofile/scenariofile.h"
#include "data/models/errors.h"
#include "manage/laboratory/scenario/package_dir.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/scenario/scenario.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::labscenario {

// The format string indents the first issue and the loop indents the later ones, so issues
// "broken" and "careful" give "config validation failed with 2 issue(s):\n  broken\n  careful".
std::string ValidationError::Error() const {
  if (Issues.empty()) return "config validation failed";
  std::string joined;
  for (size_t i = 0; i < Issues.size(); ++i) {
    if (i > 0) joined += "\n  ";
    joined += Issues[i].String();
  }
  return printfmt::Sprintf("config validation failed with %d issue(s):\n  %s", static_cast<int>(Issues.size()), joined);
}

// The error keeps its concrete type, which is how EditorValidation can later tell a list of issues
// from a parse failure with As.
ot::Error MakeValidationError(issue::IssueList issues, std::shared_ptr<const model::Config> partial) {
  return ot::Error::Typed(ValidationError{std::move(issues), std::move(partial)}, "*scenario.ValidationError");
}

ValidationResponse EditorValidation(const issue::IssueList& issues, const std::optional<ot::Error>& refusal) {
  ValidationResponse out;
  // A refusal of another type means no usable issue list exists: its message becomes the parse
  // error, the given issues are dropped and Valid keeps its initial value.
  if (refusal && As<ValidationError>(*refusal) == nullptr) {
    out.ParseError = refusal->message();
    return out;
  }
  for (const issue::ValidationIssue& i : issues) {
    switch (i.Rule->Severity) {
      case issue::Severity::kError:
        out.Errors.push_back(i);
        break;
      case issue::Severity::kWarning:
        out.Warnings.push_back(i);
        break;
      case issue::Severity::kInfo:
        out.Info.push_back(i);
        break;
    }
  }
  // Only errors make the config invalid. A ValidationError refusal that carries one warning and
  // one info still gives Valid = true.
  out.Valid = out.Errors.empty();
  return out;
}

// The ordered JSON type keeps keys in the order they are added here, and empty groups are left
// out, so a reader must treat every key except "valid" as optional.
std::string ValidationResponse::JSON() const {
  nlohmann::ordered_json j;
  j["valid"] = Valid;
  if (!ParseError.empty()) j["parse_error"] = ParseError;
  if (!Errors.empty()) j["errors"] = issue::ToJSON(Errors);
  if (!Warnings.empty()) j["warnings"] = issue::ToJSON(Warnings);
  if (!Info.empty()) j["info"] = issue::ToJSON(Info);
  return j.dump();
}

// Callers asking for the same ID share one lock object. The table's mutex covers only the lookup
// and creation; waiting for the scenario happens later, on the returned lock, so a busy scenario
// does not block lookups of others.
std::shared_ptr<ScenarioLock> Service::LockTable::For(const models::ScenarioID& id) {
  std::lock_guard lock(mu_);
  auto& slot = locks_[id.String()];
  if (!slot) slot = std::make_shared<ScenarioLock>();
  return slot;
}

// Returns false only when the context is done while somebody else holds the lock. A free lock is
// taken without looking at the context.
bool ScenarioLock::Acquire(const Context& ctx) {
  std::unique_lock lock(mu_);
  // Waiting in short slices lets a cancelled or expired caller give up instead of queueing
  // behind a long seeding.
  while (held_) {
    if (ctx.Done()) return false;
    freed_.wait_for(lock, std::chrono::milliseconds(20));
  }
  held_ = true;
  return true;
}

// Nothing checks who calls this, so only the current holder may. One waiter is woken because only
// one can take the lock, and it is woken after the mutex is free so that it need not block on it
// again.
void ScenarioLock::Release() {
  {
    std::lock_guard lock(mu_);
    held_ = false;
  }
  freed_.notify_one();
}

Result<LockGuard> LockGuard::Take(const Context& ctx, std::shared_ptr<ScenarioLock> lock) {
  // Reading the context's error is valid here because Acquire fails for no other reason than a
  // finished context.
  if (!lock->Acquire(ctx)) return Fail(ctx.Err().error());
  return LockGuard(std::move(lock));
}

LockGuard::~LockGuard() {
  if (lock_) lock_->Release();
}

// The environment names the bucket prefix of object keys, so links name what the mirror uploads.
Service::Service(Dependencies deps) : deps_(std::move(deps)), layout_(deps_.Root, labenv::Environment()) {
  // Kept as a replaceable function member. A folder that does not exist is no error for
  // remove_all, so removing twice succeeds.
  removeAll_ = [](const std::string& folder) -> Status {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    if (ec) return Fail(printfmt::Errorf("unlinkat %s: %s", folder, ec.message()));
    return {};
  };
}

Result<std::shared_ptr<Service>> Service::New(Dependencies deps) {
  // Stores are checked before callbacks, so when both are missing the caller sees the stores
  // message.
  if (deps.Root.empty() || !deps.Labs || !deps.Workbenches || !deps.Scenarios || !deps.Experiments ||
      !deps.ContentMoves) {
    return Fail("scenario: root and concrete stores are required");
  }
  if (!deps.Evict || !deps.ScenarioExperiment || !deps.AdmitExperiment || !deps.RegisterExperiment ||
      !deps.DeleteExperiment || !deps.Changed || !deps.SyncContent || !deps.AwaitExperiments) {
    return Fail("scenario: every registry callback is required");
  }
  // The service must be owned by a shared_ptr, because NewScenario and rereadScenario call
  // shared_from_this to keep it alive inside the scenarios they return.
  return std::shared_ptr<Service>(new Service(std::move(deps)));
}

Scenario Service::NewScenario(models::Lab lab, models::Workbench workbench, models::Scenario row,
                              models::Permissions permissions) const {
  return Scenario(std::move(lab), std::move(workbench), std::move(row), permissions, shared_from_this());
}

Result<std::string> Service::WorkbenchRoot(const labscenario::Workbench& workbench) const {
  return layout_.ContentRoot(layout::WorkbenchTarget{workbench.Lab, workbench.Record});
}

Result<std::string> Service::ScenarioRoot(const Scenario& target) const {
  return layout_.ContentRoot(layout::ScenarioTarget{target.Lab, target.Workbench, target.Row});
}

Result<std::string> Service::ConfigPath(const Scenario& target) const {
  OT_ASSIGN_OR_RETURN(std::string folder, ScenarioRoot(target));
  auto found = scenariofile::FindConfig(folder);
  if (found) return *found;
  // Only a row marked invalid gets the fallback below; for any other row the finder's error is the
  // answer.
  if (!target.Row.Invalid) return Fail(found.error());
  std::string candidate;
  auto recorded = labscenariofile::RecordedConfig(folder);
  if (recorded) {
    candidate = *recorded;
  } else if (Is(recorded.error(), files::ErrMissing)) {
    // Without a marker file the scenario's name gives the candidate: a row named "herd" leads to
    // herd.yaml in its folder.
    candidate = folder + "/" + target.Row.Name + ".yaml";
    // A name that is no plain file name names no candidate.
    if (!ostrel::ArtifactStem("", target.Row.Name)) return Fail(found.error());
  } else {
    return Fail(recorded.error());
  }
  // The candidate is only a name so far. It is returned when the package folder really holds such
  // a file; otherwise the finder's original error comes back.
  OT_ASSIGN_OR_RETURN(PackageDir dir, PackageDir::Open(folder));
  if (dir.IsFile(std::filesystem::path(candidate).filename().string())) return candidate;
  return Fail(found.error());
}

Result<labscenario::Workbench> Service::MutableWorkbench(const Context& ctx,
                                                         const labscenario::Workbench& target) const {
  OT_ASSIGN_OR_RETURN(models::Lab lab, deps_.Labs->GetByID(ctx, target.Record.LabID));
  if (!lab.ContentState.Mutable()) return Fail(Error::From(models::ErrContentNotMutable));
  OT_ASSIGN_OR_RETURN(models::Workbench workbench, deps_.Workbenches->GetByID(ctx, target.Record.ID));
  // The lab was looked up through the caller's old record. If the workbench has since moved to
  // another lab, the IDs differ and it counts as not found.
  if (workbench.LabID != lab.ID) return Fail(Error::From(models::ErrNotFound));
  if (!workbench.ContentState.Mutable()) return Fail(Error::From(models::ErrContentNotMutable));
  return labscenario::Workbench{std::move(lab), std::move(workbench)};
}

Result<Scenario> Service::rereadScenario(const Context& ctx, const Scenario& target) const {
  OT_ASSIGN_OR_RETURN(labscenario::Workbench fresh, MutableWorkbench(ctx, {target.Lab, target.Workbench}));
  OT_ASSIGN_OR_RETURN(models::Scenario row, deps_.Scenarios->GetByID(ctx, target.Row.ID));
  if (row.WorkbenchID != fresh.Record.ID) return Fail(Error::From(models::ErrNotFound));
  if (!row.ContentState.Mutable()) return Fail(Error::From(models::ErrContentNotMutable));
  return Scenario(std::move(fresh.Lab), std::move(fresh.Record), std::move(row), target.permissions_,
                  shared_from_this());
}

Result<Scenario> Service::stableScenario(const Context& ctx, const Scenario& target) const {
  // Waiting comes before rereading, so the returned rows include whatever changed during the wait.
  deps_.AwaitExperiments(ctx, target.Row.ID);
  return rereadScenario(ctx, target);
}

Result<Scenario> Service::MutableScenario(const Context& ctx, const Scenario& target) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  return stableScenario(ctx, target);
}

// The caller's Row is replaced only after the move and the reread succeed, so a refused move
// leaves the old slug in place. The change is announced last, when the new row can already be
// read.
Status Service::move(const Context& ctx, Scenario& target, const models::Slug& slug) const {
  if (!target.permissions_.Write) return Fail(Error::From(models::ErrReadOnly));
  OT_RETURN_IF_ERROR(deps_.ContentMoves->Move(ctx, contentmove::Scenario{deps_.Root, target.Row.ID, slug}));
  OT_ASSIGN_OR_RETURN(models::Scenario row, deps_.Scenarios->GetByID(ctx, target.Row.ID));
  target.Row = std::move(row);
  deps_.Changed(models::ScenarioChanged{target.Lab.ID, target.Row.ID, models::ScenarioAspectName});
  return {};
}

// Only a failure to get the YAML text is an error. An unresolved folder, a config that cannot be
// parsed or an unreadable declared file just leaves Files shorter.
Result<labscenario::Source> Service::ReadSource(const Scenario& target) const {
  OT_ASSIGN_OR_RETURN(std::string text, YAML(target));
  labscenario::Source out{text, {}};
  auto folder = ScenarioRoot(target);
  if (!folder) return out;
  std::shared_ptr<const model::Config> config;
  if (auto validated = content::Validate(content::BufferSource{text, *folder}); validated) {
    config = validated->Config;
  } else if (const auto* refused = As<content::ValidationError>(validated.error())) {
    config = refused->Partial;
  }
  if (!config) return out;
  std::vector<std::string> names;
  for (const model::StateMachine& machine : config->StateMachines) {
    if (!machine.LoadFile.empty()) names.push_back(machine.LoadFile);
  }
  if (config->Catalogs) {
    for (const auto& [name, catalog] : *config->Catalogs) {
      if (!catalog.SourceFile.empty()) names.push_back(catalog.SourceFile);
    }
  }
  // Sorting lets unique drop repeats, so a file named by two machines is read once. Declared
  // desks.csv and clerks.csv are read as clerks.csv, desks.csv.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    auto data = ReadFile(target, name);
    if (data) out.Files.push_back(PackageFile{name, std::move(*data)});
  }
  return out;
}

}  // namespace ot::labscenario
