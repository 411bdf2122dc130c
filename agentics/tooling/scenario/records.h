// The JSON forms the scenario tools hand out for the laboratory's own values: issue lists, the
// scenario outline, documents, the editor context and metric checks, each written as its owner
// writes it; and the field lists of the document services' records a workflow sends in (a
// document configuration, a drafted document), keyed as documents.yaml and the documents index
// key them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/jsonrecord/record.h"
#include "core/engine/issue/validation_issue.h"
#include "core/osi/metrics.h"
#include "features/docgen/config.h"
#include "features/docgen/docgen.h"
#include "features/editor/editor.h"
#include "manage/laboratory/content/outline.h"

namespace ot::scenariotools {

// Validation issues as the shared issue record: message, path, position, stage, rule.
struct IssueList {
  issue::IssueList Items{};
  Result<std::string> MarshalJSON() const;
  Status UnmarshalJSON(std::string_view json);
};

// A scenario's outline; left out of a result when it holds nothing.
struct Outline {
  content::ScenarioModelUnsafe Value{};
  bool IsZero() const { return Value == content::ScenarioModelUnsafe{}; }
  Result<std::string> MarshalJSON() const;
  // Outlines are written only; reading one back fails.
  Status UnmarshalJSON(std::string_view json);
};

// A rendered document, as the documents index stores it.
struct Document {
  docgen::Document Value{};
  Result<std::string> MarshalJSON() const;
  // Documents are written only; reading one back fails.
  Status UnmarshalJSON(std::string_view json);
};

// The editor context of a selection.
struct EditorContext {
  editor::Context Value{};
  Result<std::string> MarshalJSON() const;
  // Contexts are written only; reading one back fails.
  Status UnmarshalJSON(std::string_view json);
};

// Metric checks keyed by their field names, the outcome as its number.
struct MetricChecks {
  std::vector<osi::MetricQueryCheck> Items{};
  Result<std::string> MarshalJSON() const;
  // Checks are written only; reading them back fails.
  Status UnmarshalJSON(std::string_view json);
};

}  // namespace ot::scenariotools

namespace ot::jsonrecord {

template <>
struct Record<docgen::FieldRef> {
  static constexpr std::string_view kName = "docgen.FieldRef";
  static constexpr auto kFields =
      std::tuple{Field("key", &docgen::FieldRef::key), Field("label", &docgen::FieldRef::label, kOmitEmpty)};
};
template <>
struct Record<docgen::Match> {
  static constexpr std::string_view kName = "docgen.Match";
  static constexpr auto kFields =
      std::tuple{Field("field", &docgen::Match::field), Field("equals", &docgen::Match::equals)};
};
template <>
struct Record<docgen::Section> {
  using S = docgen::Section;
  static constexpr std::string_view kName = "docgen.Section";
  static constexpr auto kFields = std::tuple{
      Field("type", &S::type),          Field("heading", &S::heading, kOmitEmpty),
      Field("fields", &S::fields, kOmitEmpty), Field("entity", &S::entity, kOmitEmpty),
      Field("match", &S::match, kOmitEmpty),   Field("prompt", &S::prompt, kOmitEmpty),
      Field("max_tokens", &S::max_tokens, kOmitEmpty)};
};
template <>
struct Record<docgen::DocSpec> {
  using S = docgen::DocSpec;
  static constexpr std::string_view kName = "docgen.DocSpec";
  static constexpr auto kFields =
      std::tuple{Field("name", &S::name), Field("title", &S::title, kOmitEmpty), Field("entity", &S::entity),
                 Field("template", &S::template_ref, kOmitEmpty), Field("sections", &S::sections, kOmitEmpty)};
};
template <>
struct Record<docgen::Config> {
  static constexpr std::string_view kName = "docgen.Config";
  static constexpr auto kFields =
      std::tuple{Field("version", &docgen::Config::version), Field("documents", &docgen::Config::documents)};
};
template <>
struct Record<docgen::NarrativeSection> {
  using N = docgen::NarrativeSection;
  static constexpr std::string_view kName = "docgen.NarrativeSection";
  static constexpr auto kFields = std::tuple{Field("prompt", &N::prompt), Field("max_tokens", &N::max_tokens),
                                             Field("text", &N::text, kOmitEmpty)};
};
template <>
struct Record<docgen::Draft> {
  using D = docgen::Draft;
  static constexpr std::string_view kName = "docgen.Draft";
  static constexpr auto kFields = std::tuple{Field("spec", &D::spec), Field("entity_id", &D::entity_id),
                                             Field("narratives", &D::narratives, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
