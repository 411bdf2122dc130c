// The one place that turns records of the lab hierarchy into paths under the labs root: the
// folders of labs, workbenches, scenarios and experiments, the folder a record moves to, the
// well-known files of a scenario folder, scenario files named by relative paths, the path of a
// record inside its lab (for git), its key in the lab's bucket and its two URL paths.
//
//   layout::Resolver resolver("/data/labs", labenv::Environment());
//   OT_ASSIGN_OR_RETURN(std::string folder,
//                       resolver.ContentRoot(layout::ScenarioTarget{lab, workbench, scenario}));
//   OT_ASSIGN_OR_RETURN(std::string seed, resolver.ScenarioFilePath(target,
//   layout::RelativeScenarioFile{"seed/a.csv"})); OT_ASSIGN_OR_RETURN(std::string key, resolver.ObjectKey(target)); //
//   "dev-acme/dev/s"
//
// Slugs and names come from rows, requests, bundles and synced folders, so every segment is
// checked before it is joined (validStoredSlug: one local segment without control characters)
// and no operation returns a path outside the labs root, for any input. The path-only
// operations (ScenarioViz, ScenarioDocumentsSpec, ScenarioDocumentsDir, ScenarioAssets) return
// the empty text for a target with an unsafe slug, which callers treat as a refusal.
//
// Paths are composed lexically; nothing here reads the file system or the database. Reading a
// file under a returned path goes through base/files (ReadFileInFolder), which resolves links
// and refuses one that leads out of its folder. A Resolver is an immutable value; every
// operation may run from any thread.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "base/errors/error.h"
#include "data/models/records.h"

namespace ot::layout {

// Runtime-owned folders directly inside a scenario folder.
inline constexpr std::string_view kExperimentsDir = "experiments";
inline constexpr std::string_view kGenerationsDir = "generations";

// Records whose folder is asked for, held by value.
struct LabTarget {
  models::Lab Lab;
};
struct WorkbenchTarget {
  models::Lab Lab;
  models::Workbench Workbench;
};
struct ScenarioTarget {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Scenario Scenario;
};
struct ExperimentTarget {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Scenario Scenario;
  models::Experiment Experiment;
};
// An experiment whose parents are named by the slugs it carries.
struct ResolvedExperimentTarget {
  models::ResolvedExperiment Experiment;
};
using Target = std::variant<LabTarget, WorkbenchTarget, ScenarioTarget, ExperimentTarget, ResolvedExperimentTarget>;

// A record and the new slug of its innermost record.
struct MoveLab {
  models::Lab Lab;
  models::Slug Slug;
};
struct MoveWorkbench {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Slug Slug;
};
struct MoveScenario {
  models::Lab Lab;
  models::Workbench Workbench;
  models::Scenario Scenario;
  models::Slug Slug;
};
using MoveTarget = std::variant<MoveLab, MoveWorkbench, MoveScenario>;

// A path relative to a scenario folder, with "/" separators.
struct RelativeScenarioFile {
  std::string Path;
};
using ScenarioFileSource = std::variant<RelativeScenarioFile>;

// Whether a stored slug may be used as one path segment: not empty, not "." or "..", no "/",
// backslash, NUL or other control character.
bool validStoredSlug(std::string_view slug);

// A path relative to a scenario folder, cleaned lexically ("." for the folder itself), or the
// errors of ScenarioFilePath below: "laboratory layout: scenario file path must be relative and
// contained" and "laboratory layout: %s is runtime-owned".
Result<std::string> CleanScenarioFilePath(std::string_view path);

class Resolver {
 public:
  // `root` is cleaned lexically; `environment` names the deployment whose bucket prefix object
  // keys carry (labenv::Environment(), read once by the caller at start).
  Resolver(std::string_view root, std::string environment);

  const std::string& Root() const { return root_; }

  // The folder of a target. Errors: "laboratory layout: unsafe %s row slug %q" for the first
  // unsafe slug in the order lab, workbench, scenario, experiment; "laboratory layout:
  // unknown target".
  Result<std::string> ContentRoot(const Target& target) const;
  // The folder the target's innermost record moves to; the same slug checks, and "laboratory
  // layout: unknown move target".
  Result<std::string> MoveDestination(const MoveTarget& target) const;
  // A file named relative to a scenario folder: "laboratory layout: scenario file path must be
  // relative and contained" (empty, absolute, escaping, or holding a control character),
  // "laboratory layout: %s is runtime-owned" (under experiments or generations).
  Result<std::string> ScenarioFilePath(const ScenarioTarget& target, const ScenarioFileSource& source) const;

  std::string ScenarioViz(const ScenarioTarget& target) const;
  std::string ScenarioDocumentsSpec(const ScenarioTarget& target) const;
  std::string ScenarioDocumentsDir(const ScenarioTarget& target) const;
  std::string ScenarioAssets(const ScenarioTarget& target) const;
  // documents/<entity>.yaml; "laboratory layout: unsafe entity document name %q".
  Result<std::string> ScenarioEntityDocument(const ScenarioTarget& target, std::string_view entity) const;
  // checkpoints/<id>.zip of an experiment; "laboratory layout: unsafe checkpoint id %q".
  Result<std::string> CheckpointZip(const Target& experiment, std::string_view checkpoint_id) const;
  // The frozen configuration <scenario name at seed>.yaml in the experiment folder;
  // "laboratory layout: unsafe experiment config name %q".
  Result<std::string> ExperimentConfig(const ExperimentTarget& target) const;

  // The target's folder relative to its lab's folder ("" for the lab itself). A resolved
  // experiment carries no lab record: "laboratory layout: unknown target".
  Result<std::string> GitRelative(const Target& target) const;
  // The key of the target's folder in its lab's bucket: the deployment's bucket prefix of the
  // lab's slug, "/", and the path inside the lab (the prefix alone for the lab itself).
  Result<std::string> ObjectKey(const Target& target) const;

 private:
  std::string root_;
  std::string environment_;
};

// "docs/<scenario slug>.md", relative to the scenario folder.
std::string ScenarioOverviewRelative(const ScenarioTarget& target);
// "/lab/workbench/scenario/", each slug escaped as a URL path segment.
std::string StudioPath(const ScenarioTarget& target);
// "/scenarios/lab/workbench/scenario", each slug escaped as a URL path segment.
std::string ScenarioRESTPath(const ScenarioTarget& target);
// One URL path segment: everything but letters, digits, "-_.~" and "$&+:=@" as %XX.
std::string PathSegmentEscape(std::string_view segment);

}  // namespace ot::layout
