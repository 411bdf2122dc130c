// The steps of ValidateConfig, one function each, in the order the driver runs them. Each
// appends its findings, in its own order, to `out`, with their config paths; the driver
// resolves paths and positions once for the whole list.
#pragma once

#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/issue/validation_issue.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::validate {

// Appends an issue of `rule` at `path`, its template filled with `args`.
void Report(issue::IssueList& out, const issue::Rule& rule, provenance::ConfigPath path, std::vector<printfmt::Arg> args);

// Structure, selectors and brackets.
void validateConfigRoot(const model::Config& cfg, issue::IssueList& out);
void validateStateMachines(const model::Config& cfg, issue::IssueList& out);
// Dataset naming (dataset_names.cpp).
void validateFilterReservedNames(const model::Config& cfg, issue::IssueList& out);
void validateReservedMachineNames(const model::Config& cfg, issue::IssueList& out);
void validateCollidingMachineNames(const model::Config& cfg, issue::IssueList& out);
void validateLeadingColumnNames(const model::Config& cfg, issue::IssueList& out);
// Passivation, loop-backs and liveness.
void validatePassivation(const model::Config& cfg, issue::IssueList& out);
void validateLoopBacks(const model::Config& cfg, issue::IssueList& out);
void validateStateLiveness(const model::Config& cfg, issue::IssueList& out);
// Policy tables.
void validatePolicyTables(const model::Config& cfg, issue::IssueList& out);
// Messaging contracts.
void validateMessagingContracts(const model::Config& cfg, issue::IssueList& out);
void validateRepeatedMessages(const model::Config& cfg, issue::IssueList& out);
// Scheduling, frames and visibility.
void validateScheduling(const model::Config& cfg, issue::IssueList& out);
void validateFrames(const model::Config& cfg, issue::IssueList& out);
void validateSyncVisibility(const model::Config& cfg, issue::IssueList& out);
// Spawning and references.
void validateSpawnAndReferences(const model::Config& cfg, issue::IssueList& out);
// Inheritance, lookups and field functions.
void validateInheritance(const model::Config& cfg, issue::IssueList& out);
void validateLookupValueTypes(const model::Config& cfg, issue::IssueList& out);
void validateFakerTemplates(const model::Config& cfg, issue::IssueList& out);
void validateAssetAlbums(const model::Config& cfg, issue::IssueList& out);
void validateForEachMessages(const model::Config& cfg, issue::IssueList& out);
// Run bounds: cascade depth, spawn counts, literal initial locations (run_bounds.cpp).
void validateRunBounds(const model::Config& cfg, issue::IssueList& out);

}  // namespace ot::validate
