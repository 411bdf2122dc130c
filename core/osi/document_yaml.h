// How the semantic-model and overlay records read from YAML and write back as YAML nodes; shared
// by the model file and the overlay file, which hold the same inner records.
#pragma once

#include <string_view>
#include <tuple>

#include "base/yaml/emit.h"
#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/osi/document.h"
#include "core/osi/overlay.h"

namespace ot::yaml {

// Like the specializations after it, this pairs YAML keys with the members they fill. A strict
// ParseOSIModel refuses undeclared keys, so a new member needs an entry here to be read, and the
// Writer below needs a matching change to put it back into a file.
template <>
struct Record<osi::OSIAIContext> {
  using T = osi::OSIAIContext;
  static constexpr std::string_view kName = "osi.OSIAIContext";
  static constexpr auto kFields = std::tuple{Field("instructions", &T::Instructions), Field("synonyms", &T::Synonyms),
                                             Field("examples", &T::Examples)};
};

template <>
struct Record<osi::OSIDialectExpression> {
  using T = osi::OSIDialectExpression;
  static constexpr std::string_view kName = "osi.OSIDialectExpression";
  static constexpr auto kFields = std::tuple{Field("dialect", &T::Dialect), Field("expression", &T::Expression)};
};

// The text of an expression sits two levels down, in a list with one entry per dialect:
// COUNT(orders.ID) is held as dialects: [{dialect: ANSI_SQL, expression: COUNT(orders.ID)}].
template <>
struct Record<osi::OSIExpression> {
  using T = osi::OSIExpression;
  static constexpr std::string_view kName = "osi.OSIExpression";
  static constexpr auto kFields = std::tuple{Field("dialects", &T::Dialects)};
};

// The presence of this record already carries meaning: an empty mapping still marks its field as a
// dimension, with is_time left at false.
template <>
struct Record<osi::OSIDimension> {
  using T = osi::OSIDimension;
  static constexpr std::string_view kName = "osi.OSIDimension";
  static constexpr auto kFields = std::tuple{Field("is_time", &T::IsTime)};
};

// Dimension and AIContext are optional members, so a file without the dimension key yields a
// measure, which DeriveAnalyticsDatasets passes over.
template <>
struct Record<osi::OSIField> {
  using T = osi::OSIField;
  static constexpr std::string_view kName = "osi.OSIField";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::Name),   Field("expression", &T::Expression),   Field("dimension", &T::Dimension),
                 Field("label", &T::Label), Field("description", &T::Description), Field("ai_context", &T::AIContext)};
};

// PrimaryKey and Fields are plain vectors, so once decoded a missing key and an empty list look
// the same; only ai_context keeps that difference.
template <>
struct Record<osi::OSIDataset> {
  using T = osi::OSIDataset;
  static constexpr std::string_view kName = "osi.OSIDataset";
  static constexpr auto kFields = std::tuple{Field("name", &T::Name),
                                             Field("source", &T::Source),
                                             Field("primary_key", &T::PrimaryKey),
                                             Field("description", &T::Description),
                                             Field("ai_context", &T::AIContext),
                                             Field("fields", &T::Fields)};
};

// The two column lists are separate entries, and nothing in this table ties their lengths
// together. Code that pairs them by position has to test the sizes itself, as
// DeriveAnalyticsDatasets does.
template <>
struct Record<osi::OSIRelationship> {
  using T = osi::OSIRelationship;
  static constexpr std::string_view kName = "osi.OSIRelationship";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::Name), Field("from", &T::From), Field("to", &T::To),
                 Field("from_columns", &T::FromColumns), Field("to_columns", &T::ToColumns)};
};

// Model and overlay files both hold this record, so renaming a key here changes both formats,
// including the files that AppendMetrics loads and rewrites.
template <>
struct Record<osi::OSIMetric> {
  using T = osi::OSIMetric;
  static constexpr std::string_view kName = "osi.OSIMetric";
  static constexpr auto kFields = std::tuple{Field("name", &T::Name), Field("expression", &T::Expression),
                                             Field("description", &T::Description), Field("ai_context", &T::AIContext)};
};

// The records nested in this one are specialized above it, and a new nested record belongs there
// too: C++ wants an explicit specialization declared before any use that would instantiate the
// general template.
template <>
struct Record<osi::OSISemanticModel> {
  using T = osi::OSISemanticModel;
  static constexpr std::string_view kName = "osi.OSISemanticModel";
  static constexpr auto kFields = std::tuple{
      Field("name", &T::Name),         Field("description", &T::Description),     Field("ai_context", &T::AIContext),
      Field("datasets", &T::Datasets), Field("relationships", &T::Relationships), Field("metrics", &T::Metrics)};
};

// The semantic_model key holds a list despite its singular name. The analytics view reads only the
// first entry.
template <>
struct Record<osi::OSIDocument> {
  using T = osi::OSIDocument;
  static constexpr std::string_view kName = "osi.OSIDocument";
  static constexpr auto kFields = std::tuple{Field("version", &T::Version), Field("semantic_model", &T::SemanticModel)};
};

// Narrower than OSIDataset: an overlay can describe a dataset, but source, primary_key and fields
// are not keys of this record.
template <>
struct Record<osi::OSIOverlayDataset> {
  using T = osi::OSIOverlayDataset;
  static constexpr std::string_view kName = "osi.OSIOverlayDataset";
  static constexpr auto kFields =
      std::tuple{Field("name", &T::Name), Field("description", &T::Description), Field("ai_context", &T::AIContext)};
};

// Origin is kept as a list of metric names under ai_generated, not as a flag on the metric. A
// suggested metric therefore needs an entry in both lists, which is why AppendMetrics pushes to
// the two together.
template <>
struct Record<osi::OSIOverlay> {
  using T = osi::OSIOverlay;
  static constexpr std::string_view kName = "osi.OSIOverlay";
  static constexpr auto kFields = std::tuple{Field("description", &T::Description), Field("ai_context", &T::AIContext),
                                             Field("datasets", &T::Datasets), Field("metrics", &T::Metrics),
                                             Field("ai_generated", &T::AIGenerated)};
};

}  // namespace ot::yaml

namespace ot::osi::internal {

// Node builders over one document: every record key by key in file order, leaving out what
// its file layout leaves out.
class Writer {
 public:
  // Keeps a reference to the document, which must outlive the Writer.
  explicit Writer(yaml::Document& doc) : doc_(doc) {}

  // The new node has no parent yet; it becomes part of the tree when Put or Item links it to one.
  yaml::Node& Map() { return yaml::NewMapping(doc_); }
  void Text(yaml::Node& map, std::string_view key, std::string_view value);
  void TextIfAny(yaml::Node& map, std::string_view key, std::string_view value);
  void Texts(yaml::Node& map, std::string_view key, const std::vector<std::string>& values);
  void TextsIfAny(yaml::Node& map, std::string_view key, const std::vector<std::string>& values);
  void Put(yaml::Node& map, std::string_view key, const yaml::Node& value);
  yaml::Node& Sequence() { return yaml::NewSequence(doc_); }
  void Item(yaml::Node& seq, const yaml::Node& value) { yaml::Append(doc_, seq, value); }

  // Takes the record itself and not the optional, so the caller decides first whether the key is
  // written at all. That keeps an absent ai_context apart from an empty one.
  yaml::Node& AIContext(const OSIAIContext& c);
  yaml::Node& Expression(const OSIExpression& e);
  yaml::Node& Metric(const OSIMetric& m);
  yaml::Node& Dataset(const OSIDataset& d);
  yaml::Node& Relationship(const OSIRelationship& r);
  // No builder here takes a whole OSIDocument or OSIOverlay, so the top-level mapping is left to
  // the code that uses the Writer.
  yaml::Node& SemanticModel(const OSISemanticModel& m);

 private:
  yaml::Document& doc_;
};

}  // namespace ot::osi::internal
