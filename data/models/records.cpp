/*
 * Small read-only tests and one display helper for the records; the state and kind checks compare
 * the exact text.
 */
#include "data/models/records.h"

namespace ot::models {

bool WorkbenchKind::Valid() const {
  return *this == WorkbenchPersonal || *this == WorkbenchDev || *this == WorkbenchPublished;
}

bool ContentState::Mutable() const { return *this == ContentReady; }

bool LifecycleState::Settled() const { return *this == LifecycleReady; }

std::string Lab::DisplayName() const { return Name.empty() ? Slug.String() : Name; }

bool Experiment::MatchesScenario(const Scenario& scenario) const {
  if (ConfigFingerprint != scenario.ConfigFingerprint) return false;
  // Equal sizes plus every entry matched means equal maps. Without this, a catalog present only in
  // the scenario would go unnoticed.
  if (CatalogFingerprints.size() != scenario.CatalogFingerprints.size()) return false;
  for (const auto& [name, fingerprint] : CatalogFingerprints) {
    auto it = scenario.CatalogFingerprints.find(name);
    if (it == scenario.CatalogFingerprints.end() || it->second != fingerprint) return false;
  }
  return true;
}

}  // namespace ot::models
