// The document configuration of a scenario: documents.yaml (every document) and the per-entity
// spec files of the documents folder (one document for one entity kind).
//
//   OT_ASSIGN_OR_RETURN(docgen::Config config, docgen::ParseConfig(bytes));
//   OT_ASSIGN_OR_RETURN(docgen::DocSpec spec, docgen::ParseDocSpec(bytes, "Customer"));
//
// Plain values; the YAML keys and the JSON keys are the same words.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"

namespace ot::docgen {

struct FieldRef {
  std::string key{};
  std::string label{};  // empty: the key itself
  bool operator==(const FieldRef&) const = default;
};

struct Match {
  std::string field{};   // a field of the looked-up entity kind
  std::string equals{};  // a text template over the document's own instance
  bool operator==(const Match&) const = default;
};

struct Section {
  std::string type{};  // "fields", "lookup" or "narrative"
  std::string heading{};
  std::vector<FieldRef> fields{};
  std::string entity{};          // lookup
  std::optional<Match> match{};  // lookup
  std::string prompt{};          // narrative
  int64_t max_tokens = 0;        // narrative: zero or less means 700
  bool operator==(const Section&) const = default;
};

struct DocSpec {
  std::string name{};
  std::string title{};
  std::string entity{};
  std::string template_ref{};  // key "template"
  std::vector<Section> sections{};
  bool operator==(const DocSpec&) const = default;
};

struct Config {
  int64_t version = 0;
  std::vector<DocSpec> documents{};
  bool operator==(const Config&) const = default;
};

// Decodes and validates documents.yaml.
Result<Config> ParseConfig(std::string_view data);
// Decodes and validates one per-entity spec file; `entity_name` is the file's stem.
Result<DocSpec> ParseDocSpec(std::string_view data, std::string_view entity_name);

// The YAML text of a configuration, with the keys' omission rules; it parses back to `config`.
Result<std::string> ConfigYAML(const Config& config);
// The YAML text of one per-entity spec file; it parses back to `spec` under its entity's name.
Result<std::string> DocSpecYAML(const DocSpec& spec);

}  // namespace ot::docgen
