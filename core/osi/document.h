// The records of an OSI 0.1.1 semantic-model file, and their YAML text.
//
//   OSIDocument doc{.Version = "0.1.1", .SemanticModel = {{.Name = "shop", .Datasets = {...}}}};
//   OT_ASSIGN_OR_RETURN(std::string text, MarshalOSIModel(doc));   // two comment lines, then YAML
//   OT_ASSIGN_OR_RETURN(OSIDocument back, ParseOSIModel(text, /*strict=*/false));
//
// Optional members are std::optional where the file tells "absent" from "present and empty"
// (an empty `ai_context: {}` replaces the generated one in a merge). Plain values; thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"

namespace ot::osi {

inline constexpr std::string_view kOSIVersion = "0.1.1";
inline constexpr std::string_view kANSISQL = "ANSI_SQL";

struct OSIAIContext {
  std::string Instructions{};
  std::vector<std::string> Synonyms{};
  std::vector<std::string> Examples{};
  bool operator==(const OSIAIContext&) const = default;
};

struct OSIDialectExpression {
  std::string Dialect{};  // "ANSI_SQL" when written here; other dialects are carried along
  std::string Expression{};
  bool operator==(const OSIDialectExpression&) const = default;
};

struct OSIExpression {
  std::vector<OSIDialectExpression> Dialects{};
  bool operator==(const OSIExpression&) const = default;
};

struct OSIDimension {
  bool IsTime = false;
  bool operator==(const OSIDimension&) const = default;
};

struct OSIField {
  std::string Name{};
  OSIExpression Expression{};
  std::optional<OSIDimension> Dimension{};  // present: a dimension; absent: a measure
  std::string Label{};
  std::string Description{};
  std::optional<OSIAIContext> AIContext{};
  bool operator==(const OSIField&) const = default;
};

struct OSIDataset {
  std::string Name{};
  std::string Source{};
  std::vector<std::string> PrimaryKey{};
  std::string Description{};
  std::optional<OSIAIContext> AIContext{};
  std::vector<OSIField> Fields{};
  bool operator==(const OSIDataset&) const = default;
};

struct OSIRelationship {
  std::string Name{};
  std::string From{};
  std::string To{};
  std::vector<std::string> FromColumns{};
  std::vector<std::string> ToColumns{};
  bool operator==(const OSIRelationship&) const = default;
};

struct OSIMetric {
  std::string Name{};
  OSIExpression Expression{};
  std::string Description{};
  std::optional<OSIAIContext> AIContext{};
  bool operator==(const OSIMetric&) const = default;
};

struct OSISemanticModel {
  std::string Name{};
  std::string Description{};
  std::optional<OSIAIContext> AIContext{};
  std::vector<OSIDataset> Datasets{};
  std::vector<OSIRelationship> Relationships{};
  std::vector<OSIMetric> Metrics{};
  bool operator==(const OSISemanticModel&) const = default;
};

struct OSIDocument {
  std::string Version{};
  std::vector<OSISemanticModel> SemanticModel{};
  bool operator==(const OSIDocument&) const = default;
};

// The file's bytes: two comment lines, then the document in block style with two-space
// indentation. Error: "marshaling OSI model: %w".
Result<std::string> MarshalOSIModel(const OSIDocument& doc);

// Decodes YAML text into a document; `strict` refuses keys that no record declares. The
// decoder's error comes back unchanged.
Result<OSIDocument> ParseOSIModel(std::string_view text, bool strict);

// The one expression of `dialect` with its text: {{"ANSI_SQL", text}}.
OSIExpression ANSIExpression(std::string text);

}  // namespace ot::osi
