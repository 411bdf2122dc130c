// The metadata block of a scenario config, stamped on the scenario row at deployment so that
// listings need not load configs. Every field has the same key in YAML and in JSON and is
// left out of both when empty:
//
//   ScenarioMetadata m{.DisplayName = "Cell growth"};
//   jsonrecord::Marshal(m);          // {"display_name":"Cell growth"}
//   MarshalMetadataYAML(m);          // "display_name: Cell growth\n"
#pragma once

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/errors/error.h"
#include "base/jsonrecord/record.h"

namespace ot::models {

struct ScenarioMetadata {
  std::string DisplayName;
  std::string Tagline;
  std::string Description;
  std::string Context;
  std::string Category;
  std::vector<std::string> Tags;
  std::string Domain;
  std::string Author;
  std::string Version;

  bool operator==(const ScenarioMetadata&) const = default;
};

// The block as YAML (a mapping of the non-empty fields, in field order; "{}\n" when all are
// empty), and read back from YAML text (unknown keys ignored; a key of the wrong shape fails).
Result<std::string> MarshalMetadataYAML(const ScenarioMetadata& metadata);
Result<ScenarioMetadata> UnmarshalMetadataYAML(std::string_view text);

}  // namespace ot::models

template <>
struct ot::jsonrecord::Record<ot::models::ScenarioMetadata> {
  using M = ot::models::ScenarioMetadata;
  static constexpr std::string_view kName = "models.ScenarioMetadata";
  static constexpr auto kFields = std::tuple{Field("display_name", &M::DisplayName, kOmitEmpty),
                                             Field("tagline", &M::Tagline, kOmitEmpty),
                                             Field("description", &M::Description, kOmitEmpty),
                                             Field("context", &M::Context, kOmitEmpty),
                                             Field("category", &M::Category, kOmitEmpty),
                                             Field("tags", &M::Tags, kOmitEmpty),
                                             Field("domain", &M::Domain, kOmitEmpty),
                                             Field("author", &M::Author, kOmitEmpty),
                                             Field("version", &M::Version, kOmitEmpty)};
};
