/*
 * Converts scenario metadata to and from YAML by two separate routes. Reading is driven by the
 * field list below, while writing builds the mapping key by key so that empty fields can be
 * dropped. The keys are therefore spelled out in both places, and a new field has to be added to
 * each of them as well as to the JSON list in the header.
 */
#include "data/models/metadata.h"

#include "base/yaml/decode.h"
#include "base/yaml/emit.h"

template <>
struct ot::yaml::Record<ot::models::ScenarioMetadata> {
  using M = ot::models::ScenarioMetadata;
  static constexpr std::string_view kName = "models.ScenarioMetadata";
  static constexpr auto kFields = std::tuple{Field("display_name", &M::DisplayName),
                                             Field("tagline", &M::Tagline),
                                             Field("description", &M::Description),
                                             Field("context", &M::Context),
                                             Field("category", &M::Category),
                                             Field("tags", &M::Tags),
                                             Field("domain", &M::Domain),
                                             Field("author", &M::Author),
                                             Field("version", &M::Version)};
};

namespace ot::models {

Result<std::string> MarshalMetadataYAML(const ScenarioMetadata& metadata) {
  yaml::Document doc;
  yaml::Node& top = yaml::NewMapping(doc);
  // With every field empty nothing is appended, and the bare mapping is emitted as "{}".
  const auto text = [&](std::string_view key, const std::string& value) {
    if (value.empty()) return;
    yaml::Append(doc, top, yaml::NewScalar(doc, key), yaml::NewScalar(doc, value));
  };
  text("display_name", metadata.DisplayName);
  text("tagline", metadata.Tagline);
  text("description", metadata.Description);
  text("context", metadata.Context);
  text("category", metadata.Category);
  // Handled here, between category and domain, to keep the output in field order.
  if (!metadata.Tags.empty()) {
    yaml::Node& tags = yaml::NewSequence(doc);
    for (const std::string& tag : metadata.Tags) yaml::Append(doc, tags, yaml::NewScalar(doc, tag));
    yaml::Append(doc, top, yaml::NewScalar(doc, "tags"), tags);
  }
  text("domain", metadata.Domain);
  text("author", metadata.Author);
  text("version", metadata.Version);
  // The nodes were made through doc, so the text is produced while doc is still in scope.
  return yaml::Emit(top);
}

Result<ScenarioMetadata> UnmarshalMetadataYAML(std::string_view text) {
  yaml::Document doc;
  ScenarioMetadata metadata;
  // An error returns from here, so the caller gets a whole record or none.
  OT_RETURN_IF_ERROR(yaml::DecodeText(text, doc, metadata));
  return metadata;
}

}  // namespace ot::models
