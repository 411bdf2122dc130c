// What a scenario row records of its compiled config, and the rule for names that become file
// names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/engine/model/config.h"
#include "data/models/records.h"

namespace ot::labscenario {

// The stamped facts of a row; an invalid scenario has none (empty fingerprint, no catalogs,
// machine count 0, no metadata).
struct RowFacts {
  std::string ConfigFingerprint;
  models::CatalogFingerprints CatalogFingerprints;
  int64_t MachineCount = 0;
  std::optional<models::ScenarioMetadata> Metadata;
  bool Invalid = false;
};
RowFacts FactsOf(const model::Config& config);

// A scenario name that is one path segment: not empty, not "." or "..", without "/", "\" or a
// control character.
bool ArtifactNameOK(std::string_view name);

}  // namespace ot::labscenario
