// What a caller asks an actor for: the fourteen targets of the registry's CreateActor, and the
// two narrower unions the access service resolves.
//
//   access::Target t = access::ScenarioByID{.ScenarioID = id};     // Caller may stay empty
//   access::Target g = access::GuestGrant{.LabID = lab, .Key = key};
//
// The `Caller` field of the workbench and scenario targets is never trusted: the registry
// replaces it with the principal of the caller that asks before anything is resolved. Plain
// values; std::monostate is no target and is refused.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "data/models/id.h"
#include "data/models/records.h"
#include "data/models/slug.h"
#include "data/models/workflow.h"
#include "platform/auth/principal.h"

namespace ot::access {

// The principal alone, no records.
struct CallerOnly {};
// A lab.
struct LabTarget {
  models::LabID LabID{};
};
// A lab to be synchronised again; accepted even when its boot failed.
struct LabResync {
  models::LabID LabID{};
};
// The caller's home workbench.
struct HomeWorkbench {
  auth::Principal Caller{};
};
struct WorkbenchByID {
  models::WorkbenchID WorkbenchID{};
  auth::Principal Caller{};
};
struct WorkbenchByHierarchy {
  models::LabID LabID{};
  models::WorkbenchID WorkbenchID{};
  auth::Principal Caller{};
};
struct ScenarioByID {
  models::ScenarioID ScenarioID{};
  auth::Principal Caller{};
};
struct FriendlyScenario {
  models::Slug LabSlug{};
  models::Slug WorkbenchSlug{};
  models::Slug ScenarioSlug{};
  auth::Principal Caller{};
};
// The scenario a lab's guest link key grants.
struct GuestGrant {
  models::LabID LabID{};
  std::string Key{};
};
// The records of a stored workflow session's scope; scenario and experiment may be zero.
struct StoredScope {
  models::WorkflowScope Scope{};
};
// An experiment, acquired for serving.
struct ExperimentTarget {
  models::ScenarioID ScenarioID{};
  models::ExperimentID ExperimentID{};
};
// An experiment's record, without making it resident.
struct ExperimentRecordTarget {
  models::ScenarioID ScenarioID{};
  models::ExperimentID ExperimentID{};
};
// The default experiment of a scenario named by slugs, acquired for serving.
struct FriendlyExperiment {
  FriendlyScenario Scenario{};
};
// That experiment's record, without making it resident.
struct FriendlyExperimentRecord {
  FriendlyScenario Scenario{};
};

using Target = std::variant<std::monostate, CallerOnly, LabTarget, LabResync, HomeWorkbench, WorkbenchByID,
                            WorkbenchByHierarchy, ScenarioByID, FriendlyScenario, GuestGrant, StoredScope,
                            ExperimentTarget, ExperimentRecordTarget, FriendlyExperiment, FriendlyExperimentRecord>;

using WorkbenchResolution = std::variant<std::monostate, HomeWorkbench, WorkbenchByID, WorkbenchByHierarchy>;
using ScenarioResolution = std::variant<std::monostate, FriendlyScenario, ScenarioByID>;

// The Go-like type name of a target's case, for %T in messages ("access.LabTarget", "<nil>").
std::string_view TypeName(const Target& target);

}  // namespace ot::access
