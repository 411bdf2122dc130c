// Fuzz target for manage/laboratory/layout: the input is split at 0x1f into a lab, workbench,
// scenario and experiment slug, a path relative to the scenario folder and a file name
// (entity, checkpoint id, scenario name at seed). Checks that every path the resolver returns,
// read up to its first NUL as the C calls would, is the labs root or lies inside it, with no
// "." or ".." segment left for the file system to resolve. A crash, sanitizer report or broken
// invariant below is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/filesystem/filelayout/paths.h"
#include "manage/laboratory/layout/layout.h"

namespace {

constexpr std::string_view kRoot = "/labs";

std::vector<std::string> Fields(std::string_view input, size_t count) {
  std::vector<std::string> fields;
  while (fields.size() + 1 < count) {
    size_t cut = input.find('\x1f');
    if (cut == std::string_view::npos) break;
    fields.emplace_back(input.substr(0, cut));
    input.remove_prefix(cut + 1);
  }
  fields.emplace_back(input);
  fields.resize(count);
  return fields;
}

void CheckInside(const std::string& path) {
  const std::string c_path = path.substr(0, path.find('\0'));
  if (ot::filelayout::CleanPath(c_path) != c_path) __builtin_trap();
  if (c_path != kRoot && !c_path.starts_with(std::string(kRoot) + "/")) __builtin_trap();
}

void CheckInside(const ot::Result<std::string>& path) {
  if (path.ok()) CheckInside(*path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace layout = ot::layout;
  const std::vector<std::string> f = Fields(std::string_view(reinterpret_cast<const char*>(data), size), 6);
  ot::models::Lab lab;
  lab.Slug = ot::models::Slug(f[0]);
  ot::models::Workbench workbench;
  workbench.Slug = ot::models::Slug(f[1]);
  ot::models::Scenario scenario;
  scenario.Slug = ot::models::Slug(f[2]);
  ot::models::Experiment experiment;
  experiment.Slug = ot::models::Slug(f[3]);
  experiment.ScenarioNameAtSeed = f[5];
  ot::models::ResolvedExperiment resolved;
  resolved.Slug = experiment.Slug;
  resolved.LabSlug = lab.Slug;
  resolved.WorkbenchSlug = workbench.Slug;
  resolved.ScenarioSlug = scenario.Slug;

  const layout::Resolver resolver(kRoot, "dev");
  const layout::ScenarioTarget s{lab, workbench, scenario};
  const layout::ExperimentTarget e{lab, workbench, scenario, experiment};
  const layout::Target targets[] = {layout::LabTarget{lab}, layout::WorkbenchTarget{lab, workbench}, s, e,
                                    layout::ResolvedExperimentTarget{resolved}};
  for (const layout::Target& target : targets) {
    CheckInside(resolver.ContentRoot(target));
    (void)resolver.GitRelative(target);
    (void)resolver.ObjectKey(target);
    CheckInside(resolver.CheckpointZip(target, f[5]));
  }
  const ot::models::Slug next(f[5]);
  CheckInside(resolver.MoveDestination(layout::MoveLab{lab, next}));
  CheckInside(resolver.MoveDestination(layout::MoveWorkbench{lab, workbench, next}));
  CheckInside(resolver.MoveDestination(layout::MoveScenario{lab, workbench, scenario, next}));
  CheckInside(resolver.ScenarioFilePath(s, layout::RelativeScenarioFile{f[4]}));
  CheckInside(resolver.ScenarioEntityDocument(s, f[5]));
  CheckInside(resolver.ExperimentConfig(e));
  for (const std::string& path : {resolver.ScenarioViz(s), resolver.ScenarioDocumentsSpec(s),
                                  resolver.ScenarioDocumentsDir(s), resolver.ScenarioAssets(s)}) {
    if (!path.empty()) CheckInside(path);
  }
  (void)layout::StudioPath(s);
  (void)layout::ScenarioRESTPath(s);
  return 0;
}
