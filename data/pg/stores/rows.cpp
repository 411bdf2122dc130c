/*
 * Decodes database rows into records by column position and turns record values back into
 * statement parameters. A RowReader walks one row with next_ as its cursor, and status_ holds the
 * first failure, after which the remaining reads leave their outputs alone. The Read functions
 * make one call per column, in the order of the matching column list in the header, and don't look
 * at the status themselves. After a failure they return a half-filled record, so the status must
 * be checked before the record is used, as DecodeRow does.
 */
#include "data/pg/stores/rows.h"

#include <chrono>

#include "base/jsonrecord/record.h"

namespace ot::stores {

void RowReader::Keep(Status status) {
  if (status_.ok() && !status.ok()) status_ = std::move(status);
}

void RowReader::Text(std::string& out) {
  if (!ok()) return;
  out = row_.Text(next_++);
}

void RowReader::OptionalText(std::optional<std::string>& out) {
  if (!ok()) return;
  out = row_.OptionalText(next_++);
}

void RowReader::OptionalSlug(std::optional<models::Slug>& out) {
  if (!ok()) return;
  models::ColumnValue value;
  if (!row_.IsNull(next_)) value = row_.Text(next_);
  // The cursor moves once for NULL and text alike; skipping the step for NULL would shift every
  // later column by one.
  ++next_;
  Keep(models::ScanOptional(value, out));
}

void RowReader::Bool(bool& out) {
  if (!ok()) return;
  Result<bool> value = row_.Bool(next_++);
  if (!value) return Keep(Fail(value.error()));
  out = *value;
}

void RowReader::Int(int64_t& out) {
  if (!ok()) return;
  Result<int64_t> value = row_.Int64(next_++);
  if (!value) return Keep(Fail(value.error()));
  out = *value;
}

void RowReader::Time(models::Time& out) {
  if (!ok()) return;
  Result<backend::Micros> value = row_.Time(next_++);
  if (!value) return Keep(Fail(value.error()));
  out = backend::ToNanos(*value);
}

void RowReader::Catalogs(models::CatalogFingerprints& out) {
  if (!ok()) return;
  // Parsed into a local first, so JSON that fails to parse leaves `out` as it was. NULL skips the
  // parse and yields the empty map.
  models::CatalogFingerprints catalogs;
  if (!row_.IsNull(next_)) Keep(jsonrecord::Unmarshal(row_.Text(next_), catalogs));
  ++next_;
  if (ok()) out = std::move(catalogs);
}

void RowReader::Metadata(std::optional<models::ScenarioMetadata>& out) {
  if (!ok()) return;
  if (row_.IsNull(next_)) {
    ++next_;
    out.reset();
    return;
  }
  models::ScenarioMetadata metadata;
  Keep(jsonrecord::Unmarshal(row_.Text(next_++), metadata));
  if (ok()) out = std::move(metadata);
}

// The 18 reads must stay in step with kLabColumns, since only position ties a value to its field.
// If one side were reordered, neighbouring text columns such as name, domain and root_domain would
// swap without any error.
models::Lab ReadLab(RowReader& read) {
  models::Lab lab;
  read.Scan(lab.ID);
  read.Scan(lab.Slug);
  read.Text(lab.Name);
  read.Text(lab.Domain);
  read.Text(lab.RootDomain);
  read.Bool(lab.AllowPublicAccess);
  read.Bool(lab.AllowPublicAIUse);
  read.Bool(lab.AllowDomainAIUse);
  read.Text(lab.Repo);
  read.Text(lab.Bucket);
  read.Text(lab.SyncPrefix);
  read.OptionalSlug(lab.PendingSlug);
  read.Scan(lab.ContentState);
  read.Text(lab.MoveError);
  read.Scan(lab.LifecycleState);
  read.Text(lab.LifecycleError);
  read.Time(lab.CreatedAt);
  read.Time(lab.UpdatedAt);
  return lab;
}

models::Workbench ReadWorkbench(RowReader& read) {
  models::Workbench workbench;
  read.Scan(workbench.ID);
  read.Scan(workbench.LabID);
  read.Scan(workbench.Slug);
  read.Scan(workbench.Kind);
  read.OptionalText(workbench.OwnerUserID);
  read.OptionalSlug(workbench.PendingSlug);
  read.Scan(workbench.ContentState);
  read.Text(workbench.MoveError);
  read.Scan(workbench.LifecycleState);
  read.Text(workbench.LifecycleError);
  read.Time(workbench.CreatedAt);
  read.Time(workbench.UpdatedAt);
  return workbench;
}

models::Scenario ReadScenario(RowReader& read) {
  models::Scenario scenario;
  read.Scan(scenario.ID);
  read.Scan(scenario.WorkbenchID);
  read.Scan(scenario.Slug);
  read.Text(scenario.Name);
  read.Text(scenario.ConfigFingerprint);
  read.Catalogs(scenario.CatalogFingerprints);
  read.Int(scenario.MachineCount);
  read.Metadata(scenario.Metadata);
  read.Bool(scenario.Invalid);
  read.OptionalSlug(scenario.PendingSlug);
  read.Scan(scenario.ContentState);
  read.Text(scenario.MoveError);
  read.Scan(scenario.LifecycleState);
  read.Text(scenario.LifecycleError);
  read.Time(scenario.DeployedAt);
  read.Time(scenario.UpdatedAt);
  return scenario;
}

models::Experiment ReadExperiment(RowReader& read) {
  models::Experiment experiment;
  read.Scan(experiment.ID);
  read.Scan(experiment.ScenarioID);
  read.Scan(experiment.Slug);
  read.Text(experiment.ScenarioNameAtSeed);
  read.Text(experiment.ConfigFingerprint);
  read.Catalogs(experiment.CatalogFingerprints);
  read.Int(experiment.SeedCount);
  read.Text(experiment.Status);
  read.Text(experiment.LastError);
  read.Bool(experiment.ContentMissing);
  read.Time(experiment.CreatedAt);
  read.Time(experiment.UpdatedAt);
  return experiment;
}

models::ResolvedExperiment ReadResolvedExperiment(RowReader& read) {
  models::ResolvedExperiment resolved;
  // Fills the base part through the same reader. Starting from column 0 this leaves the cursor at
  // 12, so the slugs come from columns 12, 13 and 14 and the query must select them right after
  // kExperimentColumns.
  static_cast<models::Experiment&>(resolved) = ReadExperiment(read);
  read.Scan(resolved.LabSlug);
  read.Scan(resolved.WorkbenchSlug);
  read.Scan(resolved.ScenarioSlug);
  return resolved;
}

backend::Param TimeParam(models::Time time) {
  // Floor rounds toward the past on both sides of the epoch: 1.9 µs becomes 1 µs and -0.5 µs
  // becomes -1 µs. A time with a finer part reads back slightly earlier than it was.
  return backend::Param(std::chrono::floor<std::chrono::microseconds>(time));
}

Result<backend::Param> CatalogsParam(const models::CatalogFingerprints& catalogs) {
  // Never JSON null: an absent map is the empty object.
  if (catalogs.empty()) return backend::Param("{}");
  OT_ASSIGN_OR_RETURN(std::string json, jsonrecord::Marshal(catalogs));
  return backend::Param(std::move(json));
}

Result<backend::Param> MetadataParam(const std::optional<models::ScenarioMetadata>& metadata) {
  // This is SQL NULL, not the JSON text null: RowReader::Metadata tests for NULL and would hand
  // the text to the parser.
  if (!metadata) return backend::Null();
  OT_ASSIGN_OR_RETURN(std::string json, jsonrecord::Marshal(*metadata));
  return backend::Param(std::move(json));
}

Result<backend::Param> SlugParam(const models::Slug& slug) {
  OT_ASSIGN_OR_RETURN(std::string text, slug.Value());
  return backend::Param(std::move(text));
}

}  // namespace ot::stores
