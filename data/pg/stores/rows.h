// The fixed column lists of the hierarchy tables and the decoders that read one row of them
// into the laboratory's records, shared by the record stores and the access store.
//
//   std::string sql = "SELECT " + std::string(kLabColumns) + " FROM labs l WHERE l.id = $1";
//   RowReader read(row);
//   models::Lab lab = ReadLab(read);
//   OT_RETURN_IF_ERROR(read.status());
//
// Each list names its table by a fixed alias (l, w, s, e), so one list serves reads, inserts
// (`INSERT INTO labs AS l`) and updates (`UPDATE labs l`). Decoding follows the list's order:
// a null pending slug stays absent, every time is in UTC, an empty catalog map reads back as
// an absent (empty) map and a null metadata column as no metadata. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/value.h"

namespace ot::stores {

inline constexpr std::string_view kLabColumns =
    "l.id, l.slug, l.name, l.domain, l.root_domain, l.allow_public_access, l.allow_public_ai_use, "
    "l.allow_domain_ai_use, l.repo, l.bucket, l.sync_prefix, l.pending_slug, l.content_state, l.move_error, "
    "l.lifecycle_state, l.lifecycle_error, l.created_at, l.updated_at";
inline constexpr std::string_view kWorkbenchColumns =
    "w.id, w.lab_id, w.slug, w.kind, w.owner_user_id, w.pending_slug, w.content_state, w.move_error, "
    "w.lifecycle_state, w.lifecycle_error, w.created_at, w.updated_at";
inline constexpr std::string_view kScenarioColumns =
    "s.id, s.workbench_id, s.slug, s.name, s.config_fingerprint, s.catalog_fingerprints, s.machine_count, "
    "s.metadata, s.invalid, s.pending_slug, s.content_state, s.move_error, s.lifecycle_state, s.lifecycle_error, "
    "s.deployed_at, s.updated_at";
inline constexpr std::string_view kExperimentColumns =
    "e.id, e.scenario_id, e.slug, e.scenario_name_at_seed, e.config_fingerprint, e.catalog_fingerprints, "
    "e.seed_count, e.status, e.last_error, e.content_missing, e.created_at, e.updated_at";

// Reads the columns of one row in order, keeping the first failure; later reads after a
// failure do nothing.
class RowReader {
 public:
  explicit RowReader(const backend::Row& row, size_t first = 0) : row_(row), next_(first) {}

  template <models::SQLScanner T>
  void Scan(T& out) {
    if (!ok()) return;
    models::ColumnValue value;
    if (!row_.IsNull(next_)) value = row_.Text(next_);
    Keep(out.Scan(value));
    ++next_;
  }
  void Text(std::string& out);
  void OptionalText(std::optional<std::string>& out);
  void OptionalSlug(std::optional<models::Slug>& out);
  void Bool(bool& out);
  void Int(int64_t& out);
  void Time(models::Time& out);
  // A JSON object of texts; an empty one reads as the empty (absent) map.
  void Catalogs(models::CatalogFingerprints& out);
  // A JSON metadata block, or none for NULL.
  void Metadata(std::optional<models::ScenarioMetadata>& out);

  bool ok() const { return status_.ok(); }
  const Status& status() const { return status_; }

 private:
  void Keep(Status status);

  const backend::Row& row_;
  size_t next_;
  Status status_;
};

models::Lab ReadLab(RowReader& read);
models::Workbench ReadWorkbench(RowReader& read);
models::Scenario ReadScenario(RowReader& read);
models::Experiment ReadExperiment(RowReader& read);
// The experiment columns, then the lab, workbench and scenario slugs.
models::ResolvedExperiment ReadResolvedExperiment(RowReader& read);

// One row decoded by `read` (one of the readers above), or its first failure.
template <class Read>
auto DecodeRow(const backend::Row& row, Read read) -> Result<decltype(read(std::declval<RowReader&>()))> {
  RowReader reader(row);
  auto record = read(reader);
  OT_RETURN_IF_ERROR(reader.status());
  return record;
}

// Every row decoded by `read`, or the first failure and no list.
template <class Read>
auto DecodeRows(const std::vector<backend::Row>& rows, Read read)
    -> Result<std::vector<decltype(read(std::declval<RowReader&>()))>> {
  std::vector<decltype(read(std::declval<RowReader&>()))> records;
  records.reserve(rows.size());
  for (const backend::Row& row : rows) {
    OT_ASSIGN_OR_RETURN(auto record, DecodeRow(row, read));
    records.push_back(std::move(record));
  }
  return records;
}

// A record time as a statement parameter (to the microsecond the column keeps).
backend::Param TimeParam(models::Time time);
// The catalog map as a JSON object for a jsonb parameter ("{}" when empty).
Result<backend::Param> CatalogsParam(const models::CatalogFingerprints& catalogs);
// The metadata as JSON, or NULL when absent.
Result<backend::Param> MetadataParam(const std::optional<models::ScenarioMetadata>& metadata);
// The slug as a statement parameter, refused by ParseSlug before any statement runs.
Result<backend::Param> SlugParam(const models::Slug& slug);

}  // namespace ot::stores
