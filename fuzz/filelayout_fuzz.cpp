// Fuzz target for core/filesystem/filelayout: the input is a name from a user or a scenario
// (a scenario slug, an experiment id, a checkpoint id, a scenario file name). Checks that no
// path built from it leaves its folder, and runs the name functions over it. A crash,
// sanitizer report or broken invariant below is a bug.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/filesystem/filelayout/filelayout.h"

namespace {

// `path` is `folder` + "/" + one segment that is neither "." nor "..".
bool DirectlyInside(const std::string& path, std::string_view folder) {
  if (!path.starts_with(folder) || path.size() <= folder.size() + 1 || path[folder.size()] != '/') return false;
  const std::string_view rest = std::string_view(path).substr(folder.size() + 1);
  return rest != "." && rest != ".." && rest.find('/') == std::string_view::npos &&
         rest.find('\0') == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  namespace fl = ot::filelayout;

  const std::string scenario = fl::ScenarioDir("/lab", name);
  if (!scenario.empty() && !DirectlyInside(scenario, "/lab")) __builtin_trap();
  const std::string experiment = fl::ExperimentDir("/lab", "s", name);
  if (!experiment.empty() && !DirectlyInside(experiment, "/lab/s/experiments")) __builtin_trap();
  const std::string checkpoint = fl::CheckpointDir("/lab", "s", "e", name);
  if (!checkpoint.empty() && !DirectlyInside(checkpoint, "/lab/s/experiments/e/checkpoints")) __builtin_trap();

  const std::string sanitized = fl::SanitizeName(name);
  if (sanitized.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos) __builtin_trap();
  (void)fl::SafeTableName(name);
  // A stem names files in the experiment folder, so it too must be one local segment.
  if (const auto stem = fl::ArtifactStem(name, "scenario"); stem && !fl::localSegment(*stem)) __builtin_trap();
  if (const auto stem = fl::ArtifactStem("", name); stem && !fl::localSegment(*stem)) __builtin_trap();
  (void)fl::ExperimentScratch(name);
  return 0;
}
