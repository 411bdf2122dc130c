// Who asks for an actor, and what the registry reports when something in the laboratory
// changes. Both are sealed unions: the registry switches over every case with std::visit and
// refuses anything else.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "data/models/actor.h"
#include "data/models/id.h"
#include "data/models/named_text.h"
#include "data/models/records.h"
#include "platform/auth/principal.h"

namespace ot::models {

// A principal resolved from a credential (bearer token, API token or session cookie).
struct ByToken {
  auth::Principal Principal;
};
// An existing actor pointed at a new target; its principal is reused.
struct ByActor {
  models::Actor Actor;
};
// A visitor who presented a guest-link key of a lab.
struct ByGuestLink {
  auth::Principal Principal;
  models::LabID LabID;
  std::string Key;
};
using Caller = std::variant<ByToken, ByActor, ByGuestLink>;

namespace change_internal {
struct ScenarioAspectTag {
  static constexpr std::string_view kWord = "scenario aspect";
};
struct ExperimentAspectTag {
  static constexpr std::string_view kWord = "experiment aspect";
};
}  // namespace change_internal

// What about a scenario changed.
using ScenarioAspect = NamedText<change_internal::ScenarioAspectTag>;
inline const ScenarioAspect ScenarioAspectName{"name"};        // the scenario's name changed
inline const ScenarioAspect ScenarioAspectConfig{"config"};    // its config was rewritten
inline const ScenarioAspect ScenarioAspectFiles{"files"};      // one of its package files was written
inline const ScenarioAspect ScenarioAspectCreated{"created"};  // it was created
inline const ScenarioAspect ScenarioAspectRemoved{"removed"};  // it was deleted

// What happened to an experiment.
using ExperimentAspect = NamedText<change_internal::ExperimentAspectTag>;
inline const ExperimentAspect ExperimentSeeded{"seeded"};
inline const ExperimentAspect ExperimentReset{"reset"};
inline const ExperimentAspect ExperimentHibernated{"hibernated"};
inline const ExperimentAspect ExperimentRemoved{"removed"};

// A scenario row or its files changed.
struct ScenarioChanged {
  LabID Lab;
  ScenarioID Scenario;
  ScenarioAspect Aspect;
};
// An experiment was seeded, reset, hibernated or removed; the record as it now is.
struct ExperimentChanged {
  models::Experiment Experiment;
  ExperimentAspect Aspect;
};
// A run of an experiment started.
struct ExperimentStarted {
  models::Experiment Experiment;
};
// A run of an experiment finished.
struct ExperimentRan {
  models::Experiment Experiment;
};
// The provider keys of a lab changed.
struct ProviderKeysChanged {
  LabID Lab;
};
// A workflow session of that principal (its id) changed.
struct WorkflowsChanged {
  WorkflowSessionID Session;
  std::string Principal;
};
using Change = std::variant<ScenarioChanged, ExperimentChanged, ExperimentStarted, ExperimentRan, ProviderKeysChanged,
                            WorkflowsChanged>;

}  // namespace ot::models
