/*
 * Runs a fixed table of check functions over one config and gathers their findings in a single
 * list. Report is how a check adds a finding: it builds the issue from a rule and its arguments
 * and attaches the config path. After the last step the whole list goes through issue::Resolve
 * with the source map.
 */
#include "core/engine/compile/validate/validate.h"

#include <utility>

#include "core/engine/compile/validate/checks.h"

namespace ot::validate {

// The path is taken by value and moved into the issue, so a caller that passes a shared path gives
// away a copy and can report with it again.
void Report(issue::IssueList& out, const issue::Rule& rule, provenance::ConfigPath path, std::vector<printfmt::Arg> args) {
  issue::ValidationIssue found = issue::New(rule, std::move(args));
  found.ConfigPath = std::move(path);
  out.push_back(std::move(found));
}

namespace {

using Step = void (*)(const model::Config&, issue::IssueList&);

// The steps in the order their findings are listed; later steps may assume nothing of earlier
// ones, each reads the config alone.
constexpr Step kSteps[] = {
    validateConfigRoot,
    validateStateMachines,
    validateFilterReservedNames,
    validateReservedMachineNames,
    validateCollidingMachineNames,
    validateLeadingColumnNames,
    validatePassivation,
    validateLoopBacks,
    validateStateLiveness,
    validatePolicyTables,
    validateMessagingContracts,
    validateRepeatedMessages,
    validateScheduling,
    validateFrames,
    validateSyncVisibility,
    validateSpawnAndReferences,
    validateInheritance,
    validateLookupValueTypes,
    validateFakerTemplates,
    validateAssetAlbums,
    validateForEachMessages,
    validateRunBounds,
};

}  // namespace

issue::IssueList ValidateConfig(const model::Config& cfg, const provenance::SourceMap* source_map, bool holes) {
  if (holes) return {};
  issue::IssueList found;
  for (const Step step : kSteps) step(cfg, found);
  return issue::Resolve(found, source_map);
}

}  // namespace ot::validate
