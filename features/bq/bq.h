// Warehouse schemas: the tables, columns and a few sample rows of a BigQuery dataset, for the
// scenario assistant.
//
//   OT_ASSIGN_OR_RETURN(bq::Reference ref, bq::Parse(pasted));       // "proj.sales" or a console address
//   OT_ASSIGN_OR_RETURN(bq::Dataset schema, bq::FetchSchema(ctx, ref.Project, ref.Dataset));
//   OT_ASSIGN_OR_RETURN(std::vector<bq::Table> tables,
//                       bq::FetchTableRows(ctx, ref.Project, ref.Dataset, {"orders", "customers"}));
//
// The warehouse is reached through its REST API (version 2) with the process's default cloud
// credentials, through one client made on first use and kept for the life of the process (a
// failure to make it is not remembered). Every call is bounded by a deadline (15 seconds), at most
// 30 tables are described, 5 rows read per table and 8 tables fetched at once. Ids are escaped as
// one path segment each, so a pasted name cannot reshape a call that carries the token. Answers
// are capped in size and the warehouse's messages cut at 1 KiB. Thread-safe.
#pragma once

#include <chrono>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/cloudauth/cloudauth.h"
#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/jsonrecord/record.h"

namespace ot::bq {

struct Field {
  std::string Name{};
  std::string Type{};
  std::string Mode{};  // "NULLABLE" when the warehouse gives none
  std::string Description{};
};

struct Table {
  std::string Name{};
  std::vector<Field> Fields{};
  std::vector<std::map<std::string, std::string>> SampleRows{};  // column name to the cell's text
};

struct Dataset {
  std::string Project{};
  std::string Dataset{};
  std::vector<Table> Tables{};
};

struct Reference {
  std::string Project{};
  std::string Dataset{};
};

// A pasted reference: "project.dataset", "project:dataset", or a console address whose `ws`
// parameter names both. Errors read "bq: empty reference", "bq: invalid URL: ...", "bq: cannot
// extract project/dataset from BigQuery Console URL" and "bq: cannot parse ...".
Result<Reference> Parse(std::string_view reference);

// Whether a project, dataset or table id given apart (not pasted) may go into a call: not
// empty, at most 1,024 bytes, not "." or "..", and no control character, "/",
// "\\", "?", "#" or "%", so it stays one path segment of the warehouse's address.
bool ValidID(std::string_view id);

// The dataset's first 30 tables with their top-level columns; a table that cannot be read is
// left out. Errors: "bq: create service: ...", "bq: list tables in P.D: ...".
Result<Dataset> FetchSchema(const Context& ctx, std::string_view project, std::string_view dataset);

// One table per name, in order, each with its columns and up to 5 rows; a table that cannot be
// read has its name only, one whose rows cannot be listed no rows. Errors: "bq: create service: ...".
Result<std::vector<Table>> FetchTableRows(const Context& ctx, std::string_view project, std::string_view dataset,
                                          const std::vector<std::string>& tables);

inline constexpr std::string_view kDefaultBaseURL = "https://bigquery.googleapis.com/bigquery/v2";

// Where the warehouse is and how calls are bounded. Configure replaces the settings and forgets
// the client made with the old ones; call it at start-up (tests point it at a local fake).
struct Settings {
  std::string BaseURL = std::string(kDefaultBaseURL);
  cloudauth::Environment Credentials = cloudauth::StartupEnvironment();
  cloudauth::Options Auth{};
  std::chrono::milliseconds Deadline{15000};
};
void Configure(Settings settings);

}  // namespace ot::bq

namespace ot::jsonrecord {

template <>
struct Record<bq::Field> {
  using R = bq::Field;
  static constexpr std::string_view kName = "bq.Field";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("type", &R::Type), Field("mode", &R::Mode),
                                             Field("description", &R::Description, kOmitEmpty)};
};
template <>
struct Record<bq::Table> {
  using R = bq::Table;
  static constexpr std::string_view kName = "bq.Table";
  static constexpr auto kFields = std::tuple{Field("name", &R::Name), Field("fields", &R::Fields),
                                             Field("sample_rows", &R::SampleRows, kOmitEmpty)};
};
template <>
struct Record<bq::Dataset> {
  using R = bq::Dataset;
  static constexpr std::string_view kName = "bq.Dataset";
  static constexpr auto kFields =
      std::tuple{Field("project", &R::Project), Field("dataset", &R::Dataset), Field("tables", &R::Tables)};
};

}  // namespace ot::jsonrecord
