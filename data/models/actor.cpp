/*
 * Builds actors and derives changed copies of them; the has_ flags, not the stored objects, say
 * which objects an actor carries.
 */
#include "data/models/actor.h"

#include <utility>

namespace ot::models {

Actor NewActor(const auth::Principal& principal) {
  Actor actor;
  actor.built_ = true;
  actor.principal_ = principal;
  return actor;
}

ActorObjects Actor::Objects() const {
  ActorObjects objects;
  if (has_lab_) objects.Lab = lab_;
  if (has_workbench_) objects.Workbench = workbench_;
  if (has_scenario_) objects.Scenario = scenario_;
  if (has_experiment_) objects.Experiment = experiment_;
  return objects;
}

Actor Actor::WithKeys(const ActorKeys& keys) const {
  Actor copy = *this;
  // Starts empty, so the given keys replace the old ones instead of merging. The result has a
  // vendor map even when keys.Vendors is absent.
  std::map<secrets::CredentialKind, ActorKey> vendors;
  if (keys.Vendors) {
    for (const auto& [kind, key] : *keys.Vendors) {
      if (key.Key.Set()) vendors.emplace(kind, key);
    }
  }
  copy.keys_.Vendors = std::move(vendors);
  copy.keys_.Preferred = keys.Preferred;
  return copy;
}

Actor Actor::WithObjects(const ActorObjects& objects) const {
  Actor copy = *this;
  copy.has_lab_ = objects.Lab.has_value();
  // An absent object resets its slot to a default value, so the defaulted comparison of two actors
  // never sees leftovers.
  copy.lab_ = objects.Lab.value_or(models::Lab{});
  copy.has_workbench_ = objects.Workbench.has_value();
  copy.workbench_ = objects.Workbench.value_or(ResolvedWorkbench{});
  copy.has_scenario_ = objects.Scenario.has_value();
  copy.scenario_ = objects.Scenario.value_or(ResolvedScenario{});
  copy.has_experiment_ = objects.Experiment.has_value();
  copy.experiment_ = objects.Experiment.value_or(models::Experiment{});
  return copy;
}

}  // namespace ot::models
