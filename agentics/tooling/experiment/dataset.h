// The dataset tools: an experiment's result dataset described, queried (read-only and confined
// by the lab experiment), checked for a metric expression, and exported with links to the files.
//
//   auto query = experimenttools::QueryDataset(registry);
//   query->Invoke(ctx, caller, R"({"lab":"a","workbench":"dev","scenario":"s","sql":"select 1"})");
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agentics/tooling/experiment/resolve.h"
#include "agentics/tooling/tooling.h"
#include "data/models/dataset_schema.h"

namespace ot::experimenttools {

// Defines what the four dataset tools take and return, and how those structs map to JSON. The
// argument structs embed an ExperimentRef, whose keys sit beside "sql", "limit" or "format", so a
// caller sends one flat object. Arguments are read through the Record of their struct and results
// written through theirs, so a new field needs an entry there to appear in JSON. The Record
// specializations follow the structs because they take pointers to members, which need complete
// types, and they live in the namespace of the template they specialize.
inline constexpr int64_t kCheckSQLRows = 5;               // rows a check returns at most
inline constexpr std::chrono::minutes kSignedURLTTL{15};  // lifetime asked for download links

struct QueryArgs {
  ExperimentRef Ref{};
  std::string SQL{};
  // Zero means not given. In the tests a 5000-row query without a limit returns 1000 rows marked
  // as truncated, and a limit of 20000 is cut to 10000.
  int64_t Limit = 0;
};
// Has no limit field, so a caller cannot raise the row cap of a check.
struct CheckArgs {
  ExperimentRef Ref{};
  std::string SQL{};
};
struct DownloadArgs {
  ExperimentRef Ref{};
  // Empty selects the default. Other text is parsed leniently: the tests pass " Parquet " with
  // spaces and a capital and get parquet.
  std::string Format{};
};
struct DatasetFile {
  std::string Name{};
  int64_t Size = 0;
};
struct SignedURL {
  std::string Name{};
  std::string URL{};
};
struct ResourceLink {
  std::string Type{};
  std::string URI{};
  std::string Name{};
};
// Files is filled in both cases. Beyond that, either SignedURLs has entries, or Note and
// ResourceLink are set; DownloadDataset does not mix the two.
struct DatasetDownload {
  std::string Format{};
  std::vector<DatasetFile> Files{};
  std::vector<SignedURL> SignedURLs{};
  std::string Note{};
  // The type is qualified because the member bears the same name; unqualified, the name would
  // change its meaning inside the struct.
  std::optional<experimenttools::ResourceLink> ResourceLink{};
};

// "file://" and the path, with the bytes a URI cannot hold as they stand (controls, space, "%",
// "#", "?", non-ASCII) percent-encoded.
std::string FileURI(std::string_view path);

std::shared_ptr<const tooling::Op<ExperimentRef, models::DatasetSchema>> DescribeDataset(
    std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<QueryArgs, models::DatasetRows>> QueryDataset(
    std::shared_ptr<registry::Registry> registry);
std::shared_ptr<const tooling::Op<CheckArgs, models::DatasetRows>> CheckSQL(
    std::shared_ptr<registry::Registry> registry);
// The tool's closure holds this shared pointer itself, so the registry lives at least as long as
// the tool.
std::shared_ptr<const tooling::Op<DownloadArgs, DatasetDownload>> DownloadDataset(
    std::shared_ptr<registry::Registry> registry);

}  // namespace ot::experimenttools

namespace ot::jsonrecord {

template <>
struct Record<experimenttools::QueryArgs> {
  using R = experimenttools::QueryArgs;
  static constexpr std::string_view kName = "experiment.QueryArgs";
  // The empty name goes with kEmbedded: the slugs get no key of their own, and their fields join
  // this object.
  static constexpr auto kFields =
      std::tuple{Field("", &R::Ref, kEmbedded), Field("sql", &R::SQL).Describe("the query to run"),
                 Field("limit", &R::Limit, kOmitEmpty).Describe("maximum rows to return")};
};
template <>
struct Record<experimenttools::CheckArgs> {
  using R = experimenttools::CheckArgs;
  static constexpr std::string_view kName = "experiment.CheckArgs";
  static constexpr auto kFields =
      std::tuple{Field("", &R::Ref, kEmbedded), Field("sql", &R::SQL).Describe("the expression to check")};
};
template <>
struct Record<experimenttools::DownloadArgs> {
  using R = experimenttools::DownloadArgs;
  static constexpr std::string_view kName = "experiment.DownloadArgs";
  static constexpr auto kFields = std::tuple{
      Field("", &R::Ref, kEmbedded),
      Field("format", &R::Format, kOmitEmpty).Describe("the export format: csv (default), parquet or jsonl")};
};
template <>
struct Record<experimenttools::DatasetFile> {
  using R = experimenttools::DatasetFile;
  static constexpr std::string_view kName = "experiment.DatasetFile";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("size", &R::Size)};
};
template <>
struct Record<experimenttools::SignedURL> {
  using R = experimenttools::SignedURL;
  static constexpr std::string_view kName = "experiment.SignedURL";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("url", &R::URL)};
};
template <>
struct Record<experimenttools::ResourceLink> {
  using R = experimenttools::ResourceLink;
  static constexpr std::string_view kName = "experiment.ResourceLink";
  static constexpr auto kFields = std::tuple{Field("type", &R::Type), Field("uri", &R::URI), Field("name", &R::Name)};
};
template <>
struct Record<experimenttools::DatasetDownload> {
  using R = experimenttools::DatasetDownload;
  static constexpr std::string_view kName = "experiment.DatasetDownload";
  // The last three fields drop out when unset, so a local export shows no "signed_urls" key at all
  // and a signed one shows no note or link. "format" and "files" carry no such flag.
  static constexpr auto kFields = std::tuple{
      Field("format", &R::Format), Field("files", &R::Files), Field("signed_urls", &R::SignedURLs, kOmitEmpty),
      Field("note", &R::Note, kOmitEmpty), Field("resource_link", &R::ResourceLink, kOmitEmpty)};
};

}  // namespace ot::jsonrecord
