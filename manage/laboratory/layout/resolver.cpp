/*
 * Derives folder paths, Git-relative paths and object keys for labs, workbenches, scenarios and
 * experiments from the slugs in their records. ContentRoot is the base of it: it takes the slugs
 * that SegmentsOf lists, checks each one and appends it to the cleaned root. The scenario and
 * experiment file methods add fixed names below that folder, and names that come from the caller
 * are checked before they are joined. A move is first turned into an ordinary target carrying its
 * new slug. GitRelative cuts the lab's folder off the front, and ObjectKey puts a bucket prefix
 * before what is left.
 */
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/filesystem/filelayout/names.h"
#include "core/filesystem/filelayout/paths.h"
#include "manage/laboratory/labenv/labenv.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::layout {
namespace {

// One slug of a target, named by the kind of its record.
struct Segment {
  // Names the record kind in the unsafe-slug error; it is empty for the null-slug marker, which is
  // never reported.
  std::string_view kind;
  // Points into the target the list was made from, so a Segment must not outlive that target.
  const models::Slug* slug;
};

// The slugs a target's folder is made of, outermost first, with the "experiments" folder
// marked by a null slug.
std::vector<Segment> SegmentsOf(const Target& target) {
  // std::visit throws on a valueless variant, so ContentRoot rules that out before it calls this.
  return std::visit(
      [](const auto& t) -> std::vector<Segment> {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, LabTarget>) {
          return {{"lab", &t.Lab.Slug}};
        } else if constexpr (std::is_same_v<T, WorkbenchTarget>) {
          return {{"lab", &t.Lab.Slug}, {"workbench", &t.Workbench.Slug}};
        } else if constexpr (std::is_same_v<T, ScenarioTarget>) {
          return {{"lab", &t.Lab.Slug}, {"workbench", &t.Workbench.Slug}, {"scenario", &t.Scenario.Slug}};
        } else if constexpr (std::is_same_v<T, ExperimentTarget>) {
          return {{"lab", &t.Lab.Slug},
                  {"workbench", &t.Workbench.Slug},
                  {"scenario", &t.Scenario.Slug},
                  {"", nullptr},
                  {"experiment", &t.Experiment.Slug}};
        } else {
          // Stops the build when a new target kind is added without a branch here, instead of
          // treating it as a resolved experiment.
          static_assert(std::is_same_v<T, ResolvedExperimentTarget>);
          // A resolved experiment carries its parents' slugs itself, so the same five segments
          // come from one record.
          return {{"lab", &t.Experiment.LabSlug},
                  {"workbench", &t.Experiment.WorkbenchSlug},
                  {"scenario", &t.Experiment.ScenarioSlug},
                  {"", nullptr},
                  {"experiment", &t.Experiment.Slug}};
        }
      },
      target);
}

// The lab record of a target that holds one.
const models::Lab* LabOf(const Target& target) {
  // Answers null here instead of letting std::visit throw, so GitRelative can report both this and
  // a resolved experiment as an unknown target.
  if (target.valueless_by_exception()) return nullptr;
  return std::visit(
      [](const auto& t) -> const models::Lab* {
        if constexpr (std::is_same_v<std::decay_t<decltype(t)>, ResolvedExperimentTarget>) {
          return nullptr;
        } else {
          return &t.Lab;
        }
      },
      target);
}

// Describes where the moved item will be: a copy of its record with the slug replaced by the
// requested one, under unchanged parents. The caller's record keeps its old slug. MoveDestination
// rejects a valueless variant before calling this.
Target TargetOf(const MoveTarget& move) {
  return std::visit(
      [](const auto& m) -> Target {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, MoveLab>) {
          models::Lab lab = m.Lab;
          lab.Slug = m.Slug;
          return LabTarget{std::move(lab)};
        } else if constexpr (std::is_same_v<T, MoveWorkbench>) {
          models::Workbench workbench = m.Workbench;
          workbench.Slug = m.Slug;
          return WorkbenchTarget{m.Lab, std::move(workbench)};
        } else {
          static_assert(std::is_same_v<T, MoveScenario>);
          models::Scenario scenario = m.Scenario;
          scenario.Slug = m.Slug;
          return ScenarioTarget{m.Lab, m.Workbench, std::move(scenario)};
        }
      },
      move);
}

bool HasControlCharacter(std::string_view text) {
  for (char c : text) {
    // Without the cast, bytes of 0x80 and above would be negative where char is signed and would
    // count as control characters, refusing UTF-8 names. 0x7f is DEL, which lies outside the low
    // range.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return true;
  }
  return false;
}

// A single safe name (entity, checkpoint id), as a slug must be.
bool SafeName(std::string_view name) { return validStoredSlug(name); }

}  // namespace

// Both tests must pass: the text has to be one local path segment and hold no control characters.
// ContentRoot applies this to slugs already stored, so a bad row yields an error and not a path.
bool validStoredSlug(std::string_view slug) { return filelayout::localSegment(slug) && !HasControlCharacter(slug); }

// The root is cleaned once here, and ContentRoot relies on that when it joins without cleaning
// again. The environment goes into object keys only.
Resolver::Resolver(std::string_view root, std::string environment)
    : root_(filelayout::CleanPath(root)), environment_(std::move(environment)) {}

// Joins root and slugs from the outside in. With root /labs and slugs demo, dev, pump and run1, an
// experiment gives /labs/demo/dev/pump/experiments/run1. The first unsafe slug ends the walk with
// an error naming its kind, so no partial path is returned.
Result<std::string> Resolver::ContentRoot(const Target& target) const {
  if (target.valueless_by_exception()) return Fail(Error::New("laboratory layout: unknown target"));
  std::string path = root_;
  for (const Segment& segment : SegmentsOf(target)) {
    // The null slug is a marker for the fixed folder between a scenario and its experiments; it
    // has to be handled before the slug is dereferenced below.
    if (segment.slug == nullptr) {
      path += "/";
      path += kExperimentsDir;
      continue;
    }
    if (!validStoredSlug(segment.slug->String())) {
      return Fail(printfmt::Errorf("laboratory layout: unsafe %s row slug %q", segment.kind, segment.slug->String()));
    }
    path += "/";
    path += segment.slug->String();
  }
  // Every segment is one plain name, so the join needs no cleaning beyond the root's.
  return root_ == "/" ? path.substr(1) : path;
}

// Goes through ContentRoot, so the new slug and the parents' slugs pass the same checks as those
// of a stored target.
Result<std::string> Resolver::MoveDestination(const MoveTarget& target) const {
  if (target.valueless_by_exception()) return Fail(Error::New("laboratory layout: unknown move target"));
  return ContentRoot(TargetOf(target));
}

// Checks the raw text first, then the cleaned path, because dot segments in the raw text can hide
// both an escape from the folder and the real first folder.
Result<std::string> CleanScenarioFilePath(std::string_view raw) {
  const Error not_contained = Error::New("laboratory layout: scenario file path must be relative and contained");
  if (raw.empty() || raw.front() == '/' || HasControlCharacter(raw)) return Fail(not_contained);
  std::string cleaned = filelayout::CleanPath(raw);
  // The slash in the prefix test matters: a file called ..notes is an ordinary name and is let
  // through.
  if (cleaned == ".." || cleaned.starts_with("../")) return Fail(not_contained);
  // Without a slash, find gives npos and the whole path is the first segment, so the bare folder
  // name is refused as well as paths below it.
  std::string_view first = std::string_view(cleaned).substr(0, cleaned.find('/'));
  if (first == kExperimentsDir || first == kGenerationsDir) {
    return Fail(printfmt::Errorf("laboratory layout: %s is runtime-owned", first));
  }
  return cleaned;
}

Result<std::string> Resolver::ScenarioFilePath(const ScenarioTarget& target, const ScenarioFileSource& source) const {
  if (source.valueless_by_exception()) return Fail(Error::New("laboratory layout: unknown scenario file source"));
  // The valueless check above keeps std::get from throwing on an empty source.
  OT_ASSIGN_OR_RETURN(std::string cleaned, CleanScenarioFilePath(std::get<RelativeScenarioFile>(source).Path));
  OT_ASSIGN_OR_RETURN(std::string folder, ContentRoot(target));
  // A path that cleans to a single dot means the scenario folder itself, so nothing is appended.
  return cleaned == "." ? folder : folder + "/" + cleaned;
}

// Returns an empty string when the folder cannot be derived, as do the three methods after it; the
// reason is dropped, so callers must test for empty before using the path.
std::string Resolver::ScenarioViz(const ScenarioTarget& target) const {
  auto folder = ContentRoot(target);
  return folder ? *folder + "/viz/index.html" : std::string();
}

std::string Resolver::ScenarioDocumentsSpec(const ScenarioTarget& target) const {
  auto folder = ContentRoot(target);
  return folder ? *folder + "/documents.yaml" : std::string();
}

std::string Resolver::ScenarioDocumentsDir(const ScenarioTarget& target) const {
  auto folder = ContentRoot(target);
  return folder ? *folder + "/documents" : std::string();
}

std::string Resolver::ScenarioAssets(const ScenarioTarget& target) const {
  auto folder = ContentRoot(target);
  return folder ? *folder + "/assets" : std::string();
}

// The entity name comes from outside the record, so it must be one plain segment before it becomes
// a file name; pump gives documents/pump.yaml below the scenario folder.
Result<std::string> Resolver::ScenarioEntityDocument(const ScenarioTarget& target, std::string_view entity) const {
  if (!SafeName(entity)) return Fail(printfmt::Errorf("laboratory layout: unsafe entity document name %q", entity));
  OT_ASSIGN_OR_RETURN(std::string folder, ContentRoot(target));
  return folder + "/documents/" + std::string(entity) + ".yaml";
}

Result<std::string> Resolver::CheckpointZip(const Target& experiment, std::string_view checkpoint_id) const {
  if (!SafeName(checkpoint_id)) return Fail(printfmt::Errorf("laboratory layout: unsafe checkpoint id %q", checkpoint_id));
  // The parameter type admits labs, workbenches and scenarios as well, so the kind is checked at
  // run time; both forms of experiment target are accepted.
  if (!std::holds_alternative<ExperimentTarget>(experiment) &&
      !std::holds_alternative<ResolvedExperimentTarget>(experiment)) {
    return Fail(Error::New("laboratory layout: checkpoints belong to an experiment target"));
  }
  OT_ASSIGN_OR_RETURN(std::string folder, ContentRoot(experiment));
  return folder + "/checkpoints/" + std::string(checkpoint_id) + ".zip";
}

Result<std::string> Resolver::ExperimentConfig(const ExperimentTarget& target) const {
  OT_ASSIGN_OR_RETURN(std::string folder, ContentRoot(target));
  const std::string& name = target.Experiment.ScenarioNameAtSeed;
  auto stem = filelayout::ArtifactStem("", name);
  // A stem that differs from the stored name is refused too, not just a failed one, so the file
  // name is exactly the name recorded at seeding plus .yaml.
  if (!stem || *stem != name) {
    return Fail(printfmt::Errorf("laboratory layout: unsafe experiment config name %q", name));
  }
  return folder + "/" + *stem + ".yaml";
}

// Needs a target that holds its lab record, so a resolved experiment is refused here although
// ContentRoot accepts it. The lab itself gives an empty path.
Result<std::string> Resolver::GitRelative(const Target& target) const {
  const models::Lab* lab = LabOf(target);
  if (lab == nullptr) return Fail(Error::New("laboratory layout: unknown target"));
  auto lab_folder = ContentRoot(LabTarget{*lab});
  if (!lab_folder) return Fail(printfmt::Errorf("laboratory layout: deriving Git path: %w", lab_folder.error()));
  auto folder = ContentRoot(target);
  if (!folder) return Fail(printfmt::Errorf("laboratory layout: deriving Git path: %w", folder.error()));
  // The target's folder is the lab's folder with plain segments appended.
  if (*folder == *lab_folder) return std::string();
  // One more than the lab folder's length also drops the separator: /labs/demo has 10 characters,
  // so /labs/demo/dev/pump is cut at 11, leaving dev/pump.
  return folder->substr(lab_folder->size() + 1);
}

Result<std::string> Resolver::ObjectKey(const Target& target) const {
  OT_ASSIGN_OR_RETURN(std::string relative, GitRelative(target));
  // LabOf cannot be null here, since GitRelative has already failed for a target without a lab
  // record.
  std::string prefix = labenv::BucketPrefixFor(environment_, LabOf(target)->Slug);
  // The lab itself gets the bare prefix, with no trailing slash.
  return relative.empty() ? prefix : prefix + "/" + relative;
}

}  // namespace ot::layout
