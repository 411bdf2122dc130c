// The field lists of the scenario tools' arguments and results (included by scenario.h).
#pragma once

#include "agentics/tooling/scenario/scenario.h"

namespace ot::jsonrecord {

template <>
struct Record<scenariotools::ValidateArgs> {
  using R = scenariotools::ValidateArgs;
  static constexpr std::string_view kName = "scenario.ValidateArgs";
  // Both texts are omittable because the record cannot express "exactly one"; ConfigText enforces
  // that when the tool runs. The empty key with kEmbedded puts the slugs' own keys beside yaml
  // instead of in a nested object.
  static constexpr auto kFields = std::tuple{
      Field("yaml", &R::YAML, kOmitEmpty).Describe("the scenario config YAML to validate"),
      Field("config_json", &R::ConfigJSON, kOmitEmpty).Describe("the scenario config as a JSON string"),
      Field("", &R::Slugs, kEmbedded)};
};
template <>
struct Record<scenariotools::Validation> {
  using R = scenariotools::Validation;
  static constexpr std::string_view kName = "scenario.Validation";
  // Warnings and info are written even when empty, so a reader can rely on both keys. Errors and
  // issues are optionals that vanish when unset, and the outline is left out when its IsZero
  // holds. Clearing one of these three members is therefore enough to hide it from a caller.
  static constexpr auto kFields = std::tuple{
      Field("valid", &R::Valid),           Field("errors", &R::Errors, kOmitEmpty), Field("warnings", &R::Warnings),
      Field("info", &R::Info),             Field("issues", &R::Issues, kOmitEmpty),
      Field("projection", &R::Projection, kOmitEmpty)};
};
template <>
struct Record<scenariotools::SourceArgs> {
  static constexpr std::string_view kName = "scenario.SourceArgs";
  // The slugs are of the optional kind, so an empty object is a usable request: it asks for the
  // caller's single deployed scenario.
  static constexpr auto kFields = std::tuple{Field("", &scenariotools::SourceArgs::Slugs, kEmbedded)};
};
// Declared ahead of Source, whose files list holds these: C++ requires a specialization to be
// declared before a use that would instantiate it. Keep element records above the records that
// contain them.
template <>
struct Record<scenariotools::SourceFile> {
  static constexpr std::string_view kName = "scenario.SourceFile";
  static constexpr auto kFields = std::tuple{Field("path", &scenariotools::SourceFile::Path),
                                             Field("content", &scenariotools::SourceFile::Content)};
};
template <>
struct Record<scenariotools::Source> {
  using R = scenariotools::Source;
  static constexpr std::string_view kName = "scenario.Source";
  // An empty files list is still written, which tells a reader that the scenario has no data
  // files.
  static constexpr auto kFields =
      std::tuple{Field("", &R::Slugs, kEmbedded), Field("yaml", &R::YAML), Field("files", &R::Files)};
};

template <>
struct Record<scenariotools::DeployArgs> {
  using R = scenariotools::DeployArgs;
  static constexpr std::string_view kName = "scenario.DeployArgs";
  // The slugs are three plain fields here, not an embedded group, so each can carry its own
  // description of cloning. Every field is omittable since a call supplies just one of the three
  // sources. Saving has no key, so arguments read from JSON keep its default, SaveValidated.
  static constexpr auto kFields = std::tuple{
      Field("lab", &R::Lab, kOmitEmpty)
          .Describe("clone a deployed scenario: its lab slug (from list_scenarios), with workbench and scenario"),
      Field("workbench", &R::Workbench, kOmitEmpty)
          .Describe("clone a deployed scenario: its workbench slug, with lab and scenario"),
      Field("scenario", &R::Scenario, kOmitEmpty).Describe("clone a deployed scenario: its slug, with lab and workbench"),
      Field("yaml", &R::YAML, kOmitEmpty).Describe("deploy this config YAML directly"),
      Field("config_json", &R::ConfigJSON, kOmitEmpty).Describe("deploy this config as a JSON string")};
};
template <>
struct Record<scenariotools::Deployed> {
  using R = scenariotools::Deployed;
  static constexpr std::string_view kName = "scenario.Deployed";
  // A count of zero is written as 0, not dropped.
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded), Field("name", &R::Name),
                                             Field("machine_count", &R::MachineCount)};
};

template <>
struct Record<scenariotools::ScaffoldArgs> {
  static constexpr std::string_view kName = "scenario.ScaffoldArgs";
  // Takes ScenarioSlugs, not the optional kind that SourceArgs uses, so the request has to name
  // its scenario.
  static constexpr auto kFields = std::tuple{Field("", &scenariotools::ScaffoldArgs::Slugs, kEmbedded)};
};
template <>
struct Record<scenariotools::SaveSpecsArgs> {
  using R = scenariotools::SaveSpecsArgs;
  static constexpr std::string_view kName = "scenario.SaveSpecsArgs";
  // Only the YAML text is carried; the tool's result is the docgen configuration, whose field list
  // comes from features/docgen/json_fields.h.
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded),
                                             Field("yaml", &R::YAML).Describe("the drafted documents.yaml")};
};
template <>
struct Record<scenariotools::SpecArgs> {
  using R = scenariotools::SpecArgs;
  static constexpr std::string_view kName = "scenario.SpecArgs";
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded), Field("entity", &R::Entity).Describe("the entity type the document is for")};
};
template <>
struct Record<scenariotools::RenderArgs> {
  using R = scenariotools::RenderArgs;
  static constexpr std::string_view kName = "scenario.RenderArgs";
  // An empty format is dropped on writing and comes back as the empty default, which reads as md,
  // so the round trip keeps its meaning. The template has no such default and is written even when
  // empty.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded), Field("entity", &R::Entity).Describe("the entity type the document is for"),
      Field("template", &R::Template).Describe("the template body to render in place of the declared one"),
      Field("format", &R::Format, kOmitEmpty).Describe("the template's format: md, html or typ; empty reads as md")};
};
template <>
struct Record<scenariotools::DraftArgs> {
  using R = scenariotools::DraftArgs;
  static constexpr std::string_view kName = "scenario.DraftArgs";
  // For each omittable field, being absent has a meaning of its own: the declared specs, every
  // entity type, the maximum count. A Count of 0 is dropped on writing and defaults to 0 on
  // reading, so it still asks for the maximum.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded),
      Field("config", &R::Config, kOmitEmpty).Describe("specs to draft in place of the scenario's declared ones"),
      Field("entities", &R::Entities, kOmitEmpty).Describe("the entity types whose specs are drafted; all when empty"),
      Field("count", &R::Count, kOmitEmpty).Describe("the documents each spec yields; the maximum when zero")};
};
template <>
struct Record<scenariotools::WriteArgs> {
  using R = scenariotools::WriteArgs;
  static constexpr std::string_view kName = "scenario.WriteArgs";
  // The draft is one element of a DocumentDrafts result, so a workflow can take it from there,
  // fill in the prose and send it back under this key.
  static constexpr auto kFields = std::tuple{
      Field("", &R::Slugs, kEmbedded),
      Field("draft", &R::Draft).Describe("the drafted document, its narrative sections' prose written"),
      Field("model", &R::Model, kOmitEmpty).Describe("the model that wrote the prose")};
};
template <>
struct Record<scenariotools::ContextArgs> {
  using R = scenariotools::ContextArgs;
  static constexpr std::string_view kName = "scenario.ContextArgs";
  // The selection is written even at its default value, while an empty buffer or question is left
  // out.
  static constexpr auto kFields =
      std::tuple{Field("", &R::Slugs, kEmbedded), Field("buffer", &R::Buffer, kOmitEmpty).Describe("the config buffer"),
                 Field("selection", &R::Selection).Describe("the selection or caret in the buffer"),
                 Field("question", &R::Question, kOmitEmpty).Describe("what is asked about the selection")};
};
template <>
struct Record<scenariotools::ScaffoldField> {
  static constexpr std::string_view kName = "scenario.ScaffoldField";
  static constexpr auto kFields = std::tuple{Field("name", &scenariotools::ScaffoldField::Name),
                                             Field("category", &scenariotools::ScaffoldField::Category)};
};
template <>
struct Record<scenariotools::ScaffoldEntity> {
  using R = scenariotools::ScaffoldEntity;
  static constexpr std::string_view kName = "scenario.ScaffoldEntity";
  // An entity without fields or references loses those keys, so a reader must take a missing list
  // as an empty one.
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("kind", &R::Kind),
                                             Field("fields", &R::Fields, kOmitEmpty),
                                             Field("ref_names", &R::RefNames, kOmitEmpty)};
};
template <>
struct Record<scenariotools::ScaffoldEntities> {
  static constexpr std::string_view kName = "scenario.ScaffoldEntities";
  // The list sits in an object under one key, which stays present when there are no entities.
  static constexpr auto kFields = std::tuple{Field("entities", &scenariotools::ScaffoldEntities::Entities)};
};
template <>
struct Record<scenariotools::DocumentSpec> {
  static constexpr std::string_view kName = "scenario.DocumentSpec";
  // A missing variables key means the spec has none; the summary is written even when empty.
  static constexpr auto kFields = std::tuple{Field("summary", &scenariotools::DocumentSpec::Summary),
                                             Field("variables", &scenariotools::DocumentSpec::Variables, kOmitEmpty)};
};
template <>
struct Record<scenariotools::Rendered> {
  using R = scenariotools::Rendered;
  static constexpr std::string_view kName = "scenario.Rendered";
  // Each field is dropped at its default, so a missing bytes key means 0. For example, Format
  // "md", Bytes 0 and Error "x" give {"format":"md","error":"x"}. A reader should look for the
  // error key to detect a template failure, not for the absence of bytes.
  static constexpr auto kFields = std::tuple{Field("format", &R::Format, kOmitEmpty),
                                             Field("bytes", &R::Bytes, kOmitEmpty), Field("error", &R::Error, kOmitEmpty)};
};
template <>
struct Record<scenariotools::DocumentDrafts> {
  static constexpr std::string_view kName = "scenario.DocumentDrafts";
  static constexpr auto kFields = std::tuple{Field("drafts", &scenariotools::DocumentDrafts::Drafts)};
};

template <>
struct Record<scenariotools::OSIModelArgs> {
  static constexpr std::string_view kName = "scenario.OSIModelArgs";
  static constexpr auto kFields = std::tuple{Field("", &scenariotools::OSIModelArgs::Slugs, kEmbedded)};
};
template <>
struct Record<scenariotools::OSIModel> {
  static constexpr std::string_view kName = "scenario.OSIModel";
  static constexpr auto kFields = std::tuple{Field("yaml", &scenariotools::OSIModel::YAML)};
};
template <>
struct Record<scenariotools::OSIMetric> {
  using R = scenariotools::OSIMetric;
  static constexpr std::string_view kName = "scenario.OSIMetric";
  // Descriptions are optional, but a name and an expression are written even when empty.
  static constexpr auto kFields =
      std::tuple{Field("name", &R::Name).Describe("the metric's name"),
                 Field("description", &R::Description, kOmitEmpty).Describe("what the metric measures"),
                 Field("expression", &R::Expression).Describe("the metric's ANSI SQL expression")};
};
template <>
struct Record<scenariotools::OSIMetricsArgs> {
  using R = scenariotools::OSIMetricsArgs;
  static constexpr std::string_view kName = "scenario.OSIMetricsArgs";
  // Validating and adding metrics share this record, so a list that passed the check can be sent
  // on unchanged.
  static constexpr auto kFields = std::tuple{Field("", &R::Slugs, kEmbedded),
                                             Field("metrics", &R::Metrics, kOmitEmpty).Describe("the metrics")};
};
template <>
struct Record<scenariotools::OSIMetricChecks> {
  static constexpr std::string_view kName = "scenario.OSIMetricChecks";
  // MetricChecks writes its own JSON and refuses to be read, so this result can be written but not
  // parsed back.
  static constexpr auto kFields = std::tuple{Field("checks", &scenariotools::OSIMetricChecks::Checks)};
};
template <>
struct Record<scenariotools::OSIMetricsAdded> {
  static constexpr std::string_view kName = "scenario.OSIMetricsAdded";
  // Zero is written, so a caller can tell that nothing was added without treating a missing key as
  // a count.
  static constexpr auto kFields = std::tuple{Field("added", &scenariotools::OSIMetricsAdded::Added)};
};

}  // namespace ot::jsonrecord
