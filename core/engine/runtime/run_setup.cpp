#include "core/engine/runtime/run_setup.h"

#include <utility>

#include "core/engine/compile/load/config_builder.h"
#include "core/engine/compile/load/scheduling.h"

namespace ot::runtime {

Result<RunConfig> PrepareRunConfig(std::shared_ptr<const model::Config> compiled, const RunSetup& setup) {
  if (compiled == nullptr) return Fail("run setup: config is nil");
  const bool unite =
      setup.UniteEnvironment && compiled->Environment != nullptr && !compiled->Connectivity.EnvironmentUnited;
  if (setup.ClockOverride.empty() && !unite) return RunConfig{.Config = std::move(compiled)};

  auto own = std::make_shared<model::Config>(*compiled);
  RunConfig out;
  if (!setup.ClockOverride.empty()) {
    out.Issues = load::ApplyClockOverride(*own, setup.ClockOverride);
    const issue::IssueList errors = issue::ErrorIssues(out.Issues);
    if (!errors.empty()) return Fail("clock override: " + issue::Join(errors));
  }
  if (unite) load::UniteEnvironment(*own);
  out.Config = std::move(own);
  return out;
}

}  // namespace ot::runtime
