// Boot, pending moves, and the reconciliation of one lab and one scenario with their folders.
#include "manage/laboratory/reconcile/reconcile.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/compile.h"
#include "core/filesystem/filelayout/names.h"
#include "data/models/errors.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/labidentity/labidentity.h"
#include "manage/laboratory/reconcile/entries.h"
#include "manage/laboratory/scenario/row_facts.h"
#include "manage/laboratory/workbench/workbench.h"
#include "manage/scenariofile/scenariofile.h"

namespace ot::reconcile {
namespace {

// Gathers failures so that one bad item does not stop the work on the others.
class Collected {
 public:
  void Add(const Error& err) { errors_.push_back(err); }
  void Add(const Status& status) {
    if (!status.ok()) errors_.push_back(status.error());
  }
  bool Empty() const { return errors_.empty(); }
  Status Done() const {
    if (errors_.empty()) return {};
    // A single error is handed on as it is; joining happens from two upwards.
    if (errors_.size() == 1) return errors_.front();
    return Error::Join(errors_);
  }

 private:
  std::vector<Error> errors_;
};

Error LinkError(const std::string& path) {
  return printfmt::Errorf("reconciliation: folder %s: a link stands on its path", path);
}

// What a folder under the labs root is, links refused: absent, a folder, or an error.
Result<bool> RealFolder(const std::string& root, const std::string& path) {
  // The caller must tell absent from error: absent may mark a row's content as missing, whereas a
  // link, a plain file or a failed inspection comes back as an error and leaves the row alone.
  OT_ASSIGN_OR_RETURN(workbench::FolderKind kind, workbench::InspectBelow(root, path));
  switch (kind) {
    case workbench::FolderKind::Absent:
      return false;
    case workbench::FolderKind::Folder:
      return true;
    case workbench::FolderKind::Link:
      return Fail(LinkError(path));
    case workbench::FolderKind::NotFolder:
      return Fail(printfmt::Errorf("reconciliation: %s is not a folder", path));
  }
  // Reached only by a value outside the listed kinds, since each case above returns.
  return Fail(printfmt::Errorf("reconciliation: %s: unknown folder kind", path));
}

// Drops the folder and the last extension: /labs/demo/pump.v2.yaml gives pump.v2.
std::string Stem(const std::string& path) { return std::filesystem::path(path).stem().string(); }

}  // namespace

namespace {

// The candidate of the folder; nullopt when it holds no scenario config (or is gone).
Result<std::optional<std::pair<std::shared_ptr<const model::Config>, std::string>>> ReadCandidate(
    const std::string& dir, bool& invalid) {
  // There are three outcomes. No config gives nullopt, and any other lookup failure is an error. A
  // config that is found gives a candidate even when it does not compile, so a broken scenario can
  // still be recorded.
  Result<std::string> config = labscenariofile::FindConfig(dir);
  if (!config) {
    if (labscenariofile::IsNotExist(config.error())) return std::nullopt;
    return Fail(config.error());
  }
  compile::CompileResult compiled = compile::Compile(compile::FileSource{.Path = *config});
  if (!compiled.HasError && compiled.Config) {
    invalid = false;
    return std::make_optional(std::make_pair(compiled.Config, compiled.Config->Name));
  }
  // Here the config pointer is null and the file's stem stands in for the name that could not be
  // read; callers must test invalid before they dereference the config.
  invalid = true;
  return std::make_optional(std::make_pair(std::shared_ptr<const model::Config>(), Stem(*config)));
}

}  // namespace

// The root is read from deps_, as the parameter has been moved from by then, so deps_ has to be
// declared before layout_.
Service::Service(Dependencies deps) : deps_(std::move(deps)), layout_(deps_.Root, "") {}

// Checks the required dependencies once, so the methods use them without null tests. Opened and
// Changed are not required here and are tested where they are called.
Result<Service> New(Dependencies deps) {
  if (deps.Root.empty() || !deps.ScenarioLifecycle || !deps.WorkbenchLifecycle || !deps.LabLifecycle || !deps.Labs ||
      !deps.Workbenches || !deps.Scenarios || !deps.Experiments || !deps.Moves || !deps.ContentMoves) {
    return Fail(Error::New("reconcile: root and hierarchy lifecycles are required"));
  }
  return Service(std::move(deps));
}

// Runs the pending moves first, then the recovery of scenarios, workbenches, labs and experiments.
// Each step runs even if an earlier one failed, and the failures are returned together.
Status Service::Boot(const Context& ctx) const {
  Collected errors;
  errors.Add(Moves(ctx));
  errors.Add(deps_.ScenarioLifecycle->Recover(ctx));
  errors.Add(deps_.WorkbenchLifecycle->RecoverWorkbenches(ctx));
  errors.Add(deps_.LabLifecycle->RecoverLabs(ctx));
  errors.Add(labexperiment::Recover(ctx, *deps_.Experiments, layout_));
  return errors.Done();
}

// Runs the pending moves in the order given. With a null lab it takes them all; otherwise it takes
// those that belong to that lab. One failed move does not hold up the next.
Status Service::movesOf(const Context& ctx, const models::Lab* only,
                        const std::vector<models::MoveIntent>& pending) const {
  Collected errors;
  for (const models::MoveIntent& intent : pending) {
    contentmove::Source source;
    // Starts true when no lab filter is given, which also spares the row lookups below.
    bool ours = only == nullptr;
    if (const auto* lab = std::get_if<models::MoveLab>(&intent.Request)) {
      source = contentmove::Lab{deps_.Root, lab->ID, lab->Slug};
      ours = ours || lab->ID == only->ID;
    } else if (const auto* bench = std::get_if<models::MoveWorkbench>(&intent.Request)) {
      source = contentmove::Workbench{deps_.Root, bench->ID, bench->Slug};
      if (!ours) {
        // The request holds just the workbench's own record, so its lab comes from the stored row.
        // A failed lookup counts as not ours, and the move is passed over without an error.
        Result<models::Workbench> row = deps_.Workbenches->GetByID(ctx, bench->ID);
        ours = row && row->LabID == only->ID;
      }
    } else if (const auto* scenario = std::get_if<models::MoveScenario>(&intent.Request)) {
      source = contentmove::Scenario{deps_.Root, scenario->ID, scenario->Slug};
      if (!ours) {
        Result<models::Scenario> row = deps_.Scenarios->GetByID(ctx, scenario->ID);
        // A scenario is two steps from its lab: scenario row to workbench row to lab ID. If the
        // first lookup fails, its error is carried along so that the second is not attempted.
        Result<models::Workbench> parent =
            row ? deps_.Workbenches->GetByID(ctx, row->WorkbenchID) : Result<models::Workbench>(Fail(row.error()));
        ours = parent && parent->LabID == only->ID;
      }
    } else {
      // The source was never set for this request, so it must not reach the move call below.
      errors.Add(Error::New("reconcile: unknown pending move request"));
      continue;
    }
    if (ours) errors.Add(deps_.ContentMoves->Move(ctx, source));
  }
  return errors.Done();
}

// Works across all labs; failing to list the pending moves ends it before any is run.
Status Service::Moves(const Context& ctx) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::MoveIntent> pending, deps_.Moves->ListPending(ctx));
  return movesOf(ctx, nullptr, pending);
}

// Works from the top down: moves, the lab's name, its workbenches, their scenarios, then the
// experiments. A level is finished before the one below it, because folder paths are built from
// the parents' records. Later failures are mostly collected, so one scenario cannot block its
// siblings.
Status Service::Lab(const Context& ctx, const models::Slug& slug) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::MoveIntent> pending, deps_.Moves->ListPending(ctx));
  OT_ASSIGN_OR_RETURN(models::Lab lab, deps_.Labs->GetBySlug(ctx, slug));
  // Only this lab's own moves: a move stuck in another lab holds up nothing here, and a stuck
  // move here holds up only its own subtree (skipped below by its pending slug).
  Collected errors;
  errors.Add(movesOf(ctx, &lab, pending));
  // The moves just run may have changed the lab's slug, so the row is read again, and by ID
  // because the old slug might no longer find it.
  OT_ASSIGN_OR_RETURN(lab, deps_.Labs->GetByID(ctx, lab.ID));
  // A slug still pending means the lab's move did not finish. Its folder may be under either name,
  // so nothing below it is touched.
  if (lab.PendingSlug || !lab.ContentState.Mutable()) return errors.Done();

  // A failed name import is not fatal: the lab as read before is used for the rest of the pass.
  Result<models::Lab> named = deps_.LabLifecycle->ImportName(ctx, lab);
  if (named) {
    lab = *named;
  } else {
    errors.Add(named.error());
  }

  Result<std::vector<models::Workbench>> benches = importWorkbenches(ctx, lab);
  if (!benches) {
    errors.Add(benches.error());
    // Without the workbench rows there is nothing to walk, so the pass ends with what has been
    // collected.
    return errors.Done();
  }
  for (const models::Workbench& bench : *benches) {
    // Skips the whole subtree while a move owns it or its content state does not allow changes.
    if (bench.PendingSlug || !bench.ContentState.Mutable()) continue;
    errors.Add(importScenarios(ctx, lab, bench));
    // Listed after the import, so scenarios just found on disk are covered in the same pass.
    Result<std::vector<models::Scenario>> rows = deps_.Scenarios->ListByParentID(ctx, bench.ID);
    if (!rows) {
      errors.Add(rows.error());
      continue;
    }
    for (const models::Scenario& row : *rows) {
      if (row.PendingSlug) continue;  // the move owns its folder until it finishes
      // Without an Opened callback, no scenario counts as open.
      bool open = deps_.Opened && deps_.Opened(row.ID);
      // A dev scenario that is not open and has no folder is left as it is, not marked missing. If
      // it is open, or belongs to another kind of workbench, an absent folder goes on to Scenario
      // and is marked. The disk is looked at last, when the cheaper tests have not settled it.
      if (bench.Kind == models::WorkbenchDev && !open && !folderOnDisk(lab, bench, row)) continue;
      errors.Add(Scenario(ctx, lab, bench, row, ScenarioAndExperiments{}));
    }
  }
  return errors.Done();
}

// Makes rows for the workbench folders found in the lab, then returns the lab's full list. When
// the lab folder is absent, the stored rows are still returned, so their scenarios can be checked
// against the disk.
Result<std::vector<models::Workbench>> Service::importWorkbenches(const Context& ctx, const models::Lab& lab) const {
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::LabTarget{lab}));
  Result<bool> present = RealFolder(deps_.Root, folder);
  if (!present) return Fail(printfmt::Errorf("reconciliation: reading lab content: %w", present.error()));
  if (*present) {
    Result<std::vector<Entry>> entries = ReadEntries(folder);
    if (!entries) return Fail(printfmt::Errorf("reconciliation: reading lab content: %w", entries.error()));
    OT_ASSIGN_OR_RETURN(std::vector<models::Workbench> rows, deps_.Workbenches->ListByParentID(ctx, lab.ID));
    // Holds the names that moves are heading for; a folder already renamed to one of them belongs
    // to that move.
    std::set<std::string> pending;
    for (const models::Workbench& row : rows) {
      if (row.PendingSlug) pending.insert(row.PendingSlug->String());
    }
    for (const Entry& entry : *entries) {
      // Accepts just the two fixed folder names, so other folders in the lab are passed over
      // without an error. The comparison is exact, and the kind below is built from the same text.
      if (!entry.Folder || (entry.Name != "dev" && entry.Name != "published") || pending.count(entry.Name)) continue;
      Result<models::Slug> slug = labidentity::ParseWorkbenchSlug(entry.Name);
      if (!slug) continue;
      Result<models::Workbench> row = deps_.Workbenches->Reconcile(ctx, {.LabID = lab.ID,
                                                                         .Slug = *slug,
                                                                         .Kind = models::WorkbenchKind(entry.Name),
                                                                         .OwnerUserID = std::nullopt,
                                                                         .LifecycleState = {}});
      // Unlike a bad scenario, a failed workbench row ends the import, and with it the caller's
      // pass.
      if (!row) return Fail(row.error());
    }
  }
  return deps_.Workbenches->ListByParentID(ctx, lab.ID);
}

// Brings folders that have no usable row into the store. Failures on single folders are collected
// and the loop goes on, while failing to read the folder or the rows ends the import at once.
Status Service::importScenarios(const Context& ctx, const models::Lab& lab, const models::Workbench& bench) const {
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::WorkbenchTarget{lab, bench}));
  Result<bool> present = RealFolder(deps_.Root, folder);
  if (!present) return Fail(printfmt::Errorf("reconciliation: reading workbench content: %w", present.error()));
  // No folder means nothing to import, not a failure; the caller still walks the stored rows
  // afterwards.
  if (!*present) return {};
  Result<std::vector<Entry>> entries = ReadEntries(folder);
  if (!entries) return Fail(printfmt::Errorf("reconciliation: reading workbench content: %w", entries.error()));
  OT_ASSIGN_OR_RETURN(std::vector<models::Scenario> rows, deps_.Scenarios->ListByParentID(ctx, bench.ID));
  std::set<std::string> pending;
  for (const models::Scenario& row : rows) {
    if (row.PendingSlug) pending.insert(row.PendingSlug->String());
  }

  Collected errors;
  for (const Entry& entry : *entries) {
    // The generations folder is not a scenario and would otherwise be tried as one.
    if (!entry.Folder || entry.Name == layout::kGenerationsDir) continue;
    Result<models::Slug> slug = models::ParseSlug(entry.Name);
    if (!slug) {
      errors.Add(printfmt::Errorf("reconciliation: scenario directory %q: %w", entry.Name, slug.error()));
      continue;
    }
    // A folder a move renamed before it finished its row: the move's, not a new scenario.
    if (pending.count(entry.Name)) continue;
    auto row = std::find_if(rows.begin(), rows.end(), [&](const models::Scenario& r) { return r.Slug == *slug; });
    // A healthy row is left alone, so its folder is not compiled again on each pass. A folder
    // without a row, or whose row is invalid or missing its content, is read: with Invalid false
    // and the state missing, the inner test is false, and the folder goes on unless its move is
    // pending.
    if (row != rows.end() && (row->PendingSlug || (!row->Invalid && row->ContentState != models::ContentMissing))) {
      continue;
    }
    const std::string dir = (std::filesystem::path(folder) / entry.Name).string();
    bool invalid = false;
    auto candidate = ReadCandidate(dir, invalid);
    if (!candidate) {
      errors.Add(candidate.error());
      continue;
    }
    // A folder without a config is simply not a scenario; no error is raised, in contrast to
    // experiment folders.
    if (!*candidate) continue;
    // The folder's own modification time serves as the deployment time, as nothing else on disk is
    // consulted for it.
    Result<models::Time> deployed = ModTime(dir);
    if (!deployed) {
      errors.Add(deployed.error());
      continue;
    }
    labscenario::RowFacts facts;
    // An invalid candidate has a null config, so its facts stay at their defaults and must not be
    // computed.
    if (!invalid) facts = labscenario::FactsOf(*(*candidate)->first);
    Result<models::Scenario> done = deps_.Scenarios->Reconcile(ctx, {.WorkbenchID = bench.ID,
                                                                     .Slug = *slug,
                                                                     .Name = (*candidate)->second,
                                                                     .ConfigFingerprint = facts.ConfigFingerprint,
                                                                     .CatalogFingerprints = facts.CatalogFingerprints,
                                                                     .MachineCount = facts.MachineCount,
                                                                     .Metadata = facts.Metadata,
                                                                     .Invalid = invalid,
                                                                     .DeployedAt = *deployed,
                                                                     .LifecycleState = {}});
    if (!done) {
      errors.Add(done.error());
      continue;
    }
    // Sent after the row is stored, so a listener can look it up by the ID given. The created
    // aspect is also used for an existing row that was invalid or missing and has now been read
    // again.
    if (deps_.Changed) {
      deps_.Changed(
          models::ScenarioChanged{.Lab = bench.LabID, .Scenario = done->ID, .Aspect = models::ScenarioAspectCreated});
    }
  }
  return errors.Done();
}

// Leans towards true: a path that cannot be derived or inspected counts as present, so the caller
// goes on to Scenario, which meets the problem itself and reports it. A link or a plain file
// counts as present too.
bool Service::folderOnDisk(const models::Lab& lab, const models::Workbench& bench,
                           const models::Scenario& scenario) const {
  Result<std::string> folder = layout_.ContentRoot(layout::ScenarioTarget{lab, bench, scenario});
  if (!folder) return true;
  Result<workbench::FolderKind> kind = workbench::InspectBelow(deps_.Root, *folder);
  return !kind || *kind != workbench::FolderKind::Absent;
}

// Compares one scenario row with its folder and records whether its content is missing; the scope
// decides whether its experiments follow. An unclear state on disk, such as a link or an
// unreadable config lookup, returns before any row is changed.
Status Service::Scenario(const Context& ctx, const models::Lab& lab, const models::Workbench& bench,
                         const models::Scenario& scenario, const ScenarioScope& scope) const {
  OT_ASSIGN_OR_RETURN(std::string folder, layout_.ContentRoot(layout::ScenarioTarget{lab, bench, scenario}));
  OT_ASSIGN_OR_RETURN(bool present, RealFolder(deps_.Root, folder));
  // Content is missing in two cases: there is no folder, or the folder has no config file.
  bool missing = !present;
  if (present) {
    Result<std::string> config = labscenariofile::FindConfig(folder);
    if (!config) {
      // Failing to look is not the same as not finding, so other errors must not mark the row
      // missing.
      if (!labscenariofile::IsNotExist(config.error())) return Fail(config.error());
      missing = true;
    }
  }
  Collected errors;
  // A row whose move is pending keeps the state the move gave it; the move finishes it.
  Result<models::Scenario> fresh = deps_.Scenarios->GetByID(ctx, scenario.ID);
  // The row may have changed since the caller listed it, so the pending slug is judged on a fresh
  // copy. If that read fails, the missing flag is not written, but the experiments are still
  // handled.
  if (!fresh) {
    errors.Add(fresh.error());
  } else if (fresh->PendingSlug) {
    return errors.Done();  // its folder and its experiments' are the move's until it finishes
  } else {
    // Written in both directions, so a folder that has come back clears what an earlier pass set.
    errors.Add(deps_.Scenarios->SetContentMissing(ctx, scenario.ID, missing));
  }
  if (std::holds_alternative<ScenarioOnly>(scope)) return errors.Done();
  // Also catches a valueless scope, since holds_alternative is false for it.
  if (!std::holds_alternative<ScenarioAndExperiments>(scope)) {
    errors.Add(Error::New("reconciliation: nil or unknown scenario scope <nil>"));
    return errors.Done();
  }
  // Import comes before marking, because markExperiments lists the rows anew and so sees the ones
  // just added. Marking also runs when the scenario is missing, so its experiments are checked
  // too.
  if (!missing) errors.Add(importExperiments(ctx, scenario, folder));
  errors.Add(markExperiments(ctx, lab, bench, scenario));
  return errors.Done();
}

// Adds rows for experiment folders the store does not know. Rows that already exist are not
// rewritten, whatever their folder now holds.
Status Service::importExperiments(const Context& ctx, const models::Scenario& scenario,
                                  const std::string& folder) const {
  const std::string dir = (std::filesystem::path(folder) / layout::kExperimentsDir).string();
  Result<bool> present = RealFolder(deps_.Root, dir);
  if (!present) return Fail(printfmt::Errorf("reconciliation: reading experiment content: %w", present.error()));
  // A scenario without an experiments folder just has none to import.
  if (!*present) return {};
  Result<std::vector<Entry>> entries = ReadEntries(dir);
  if (!entries) return Fail(printfmt::Errorf("reconciliation: reading experiment content: %w", entries.error()));
  OT_ASSIGN_OR_RETURN(std::vector<models::ResolvedExperiment> rows,
                      deps_.Experiments->ListByParentID(ctx, scenario.ID));
  std::set<std::string> known;
  for (const models::ResolvedExperiment& row : rows) known.insert(row.Slug.String());

  Collected errors;
  for (const Entry& entry : *entries) {
    if (!entry.Folder) continue;
    Result<models::Slug> slug = models::ParseSlug(entry.Name);
    if (!slug) {
      errors.Add(printfmt::Errorf("reconciliation: experiment directory %q: %w", entry.Name, slug.error()));
      continue;
    }
    // Compared by folder name before any config is compiled, so known experiments cost no more
    // than the listing.
    if (known.count(entry.Name)) continue;
    const std::string path = (std::filesystem::path(dir) / entry.Name).string();
    bool invalid = false;
    auto candidate = ReadCandidate(path, invalid);
    if (!candidate) {
      errors.Add(candidate.error());
      continue;
    }
    // Stricter than for scenarios: a folder here without a config, or with one that does not
    // compile, is reported and gets no row. The test also guards the dereference below, as an
    // invalid candidate holds a null config.
    if (!*candidate || invalid) {
      errors.Add(printfmt::Errorf("reconciliation: scenario directory %q has no valid config YAML", path));
      continue;
    }
    const model::Config& config = *(*candidate)->first;
    // The name becomes the frozen config's file name: only a safe one is taken.
    if (Result<std::string> stem = filelayout::ArtifactStem("", config.Name); !stem) {
      errors.Add(printfmt::Errorf("reconciliation: experiment directory %q: %w", entry.Name, stem.error()));
      continue;
    }
    // The folder's modification time stands for the creation time.
    Result<models::Time> created = ModTime(path);
    if (!created) {
      errors.Add(created.error());
      continue;
    }
    labscenario::RowFacts facts = labscenario::FactsOf(config);
    // The row starts as ready with a seed count of zero; name and fingerprints come from the
    // experiment's own config, not from the scenario's present one.
    errors.Add(deps_.Experiments->Reconcile(ctx, {.ScenarioID = scenario.ID,
                                                  .Slug = *slug,
                                                  .ScenarioNameAtSeed = config.Name,
                                                  .ConfigFingerprint = facts.ConfigFingerprint,
                                                  .CatalogFingerprints = facts.CatalogFingerprints,
                                                  .SeedCount = 0,
                                                  .Status = std::string(models::ExperimentReady),
                                                  .CreatedAt = *created}));
  }
  return errors.Done();
}

// Writes for each settled experiment whether its folder is missing. It looks for the folder alone
// and does not check for a config inside.
Status Service::markExperiments(const Context& ctx, const models::Lab& lab, const models::Workbench& bench,
                                const models::Scenario& scenario) const {
  OT_ASSIGN_OR_RETURN(std::vector<models::ResolvedExperiment> rows,
                      deps_.Experiments->ListByParentID(ctx, scenario.ID));
  Collected errors;
  for (const models::ResolvedExperiment& row : rows) {
    // Experiments in any other status are left untouched, even if their folder is absent.
    if (row.Status != models::ExperimentReady && row.Status != models::ExperimentError) continue;
    // The path is built from the parents' records passed in, not from the parent slugs the row
    // carries; the cast copies just the plain experiment part of the row.
    Result<std::string> folder = layout_.ContentRoot(
        layout::ExperimentTarget{lab, bench, scenario, static_cast<const models::Experiment&>(row)});
    if (!folder) {
      errors.Add(folder.error());
      continue;
    }
    Result<bool> present = RealFolder(deps_.Root, *folder);
    // A link or a failed inspection leaves this row as it was, and the loop goes on to the next.
    if (!present) {
      errors.Add(present.error());
      continue;
    }
    // Set both ways, so an experiment whose folder has returned is no longer flagged as missing.
    errors.Add(deps_.Experiments->SetContentMissing(ctx, row.ID, !*present));
  }
  return errors.Done();
}

}  // namespace ot::reconcile
