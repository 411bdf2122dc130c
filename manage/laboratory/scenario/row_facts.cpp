/*
 * Copies the facts a scenario row keeps out of a compiled config, and tests whether a name can
 * serve as a single file name.
 */
#include "manage/laboratory/scenario/row_facts.h"

namespace ot::labscenario {

// Leaves Invalid at false whatever the config holds.
RowFacts FactsOf(const model::Config& config) {
  RowFacts facts;
  facts.ConfigFingerprint = config.ConfigFingerprint;
  facts.CatalogFingerprints =
      models::CatalogFingerprints(config.CatalogFingerprints.begin(), config.CatalogFingerprints.end());
  facts.MachineCount = static_cast<int64_t>(config.StateMachines.size());
  // Without this block Metadata stays nullopt, which differs from metadata whose fields are empty.
  if (config.Metadata) {
    const model::Metadata& m = *config.Metadata;
    facts.Metadata = models::ScenarioMetadata{
        .DisplayName = m.DisplayName,
        .Tagline = m.Tagline,
        .Description = m.Description,
        .Context = m.Context,
        .Category = m.Category,
        .Tags = m.Tags,
        .Domain = m.Domain,
        .Author = m.Author,
        .Version = m.Version,
    };
  }
  return facts;
}

bool ArtifactNameOK(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The unsigned type matters: as signed char, UTF-8 bytes from 0x80 up would be negative and fail
  // the 0x20 test.
  for (unsigned char c : name) {
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace ot::labscenario
