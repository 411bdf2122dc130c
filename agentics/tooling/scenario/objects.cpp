/*
 * Turns a caller's scenario slugs into the live laboratory objects a tool works on, and reduces
 * the two ways of sending a configuration to one YAML text. The scenario and experiment lookups
 * share one template and differ only in the access target they ask for. That template fails when
 * no scenario comes back, and the experiment lookup then adds its own check.
 */
#include "agentics/tooling/scenario/internal.h"

#include "base/printfmt/printfmt.h"
#include "manage/laboratory/laboratory.h"

namespace ot::scenariotools {
namespace {

template <class Target>
Result<labaccess::Reached> ObjectsFor(const Context& ctx, labaccess::LabRegistry& lab, const tooling::Caller& caller,
                                      const tooling::ScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(access::FriendlyScenario scenario, labaccess::ScenarioTarget(slugs));
  access::Target target;
  // The scenario is itself a target; an experiment target instead wraps it in its Scenario member.
  if constexpr (std::is_same_v<Target, access::FriendlyScenario>) {
    target = scenario;
  } else {
    target = Target{.Scenario = scenario};
  }
  labaccess::ReachedOrFailed got = labaccess::LabObjectsForTarget(ctx, lab, caller, target);
  if (got.Err) return Fail(*got.Err);
  // A lookup without an error may still carry no scenario, so callers rely on this check before
  // dereferencing it.
  if (!got.Live.Scenario) return Fail(Error::From(models::ErrNoScenario));
  return labaccess::Reached{.Actor = std::move(got.Actor), .Live = std::move(got.Live)};
}

}  // namespace

Result<std::string> ConfigText(std::string_view yaml, std::string_view config_json) {
  // Equal emptiness catches both misuses: neither given (true == true) and both given (false ==
  // false).
  if (yaml.empty() == config_json.empty()) return Fail(Error::From(ErrOneConfig));
  if (!yaml.empty()) return std::string(yaml);
  return laboratory::JSONConfigToYAML(config_json);
}

Result<labaccess::Reached> ScenarioObjects(const Context& ctx, labaccess::LabRegistry& lab,
                                           const tooling::Caller& caller, const tooling::ScenarioSlugs& slugs) {
  return ObjectsFor<access::FriendlyScenario>(ctx, lab, caller, slugs);
}

Result<labaccess::Reached> ExperimentObjects(const Context& ctx, labaccess::LabRegistry& lab,
                                             const tooling::Caller& caller, const tooling::ScenarioSlugs& slugs) {
  OT_ASSIGN_OR_RETURN(labaccess::Reached got, ObjectsFor<access::FriendlyExperiment>(ctx, lab, caller, slugs));
  if (!got.Live.Experiment) return Fail(Error::From(models::ErrNoExperiment));
  return got;
}

Error InvalidArguments(std::string_view tool, std::string_view detail) {
  return printfmt::Errorf("%s: %w: %s", tool, Error::From(tooling::ErrInvalidArguments), detail);
}

}  // namespace ot::scenariotools
