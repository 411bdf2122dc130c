/*
 * Reads and writes experiment rows with parameterised SQL. Methods first turn their arguments into
 * parameters, so an invalid id stops the call before anything is sent, and then hold one Deadline
 * over all their statements. Create, TransitionStatus and Reset write with a RETURNING clause and
 * hand the returned key to read, which fetches the row together with its lab, workbench and
 * scenario slugs. The queries for whole experiments share one SELECT and one row decoder and
 * differ only in their WHERE and ORDER BY. The database handle is the object's only state, so
 * nothing is remembered between calls.
 */
#include "data/pg/stores/experiment_store.h"

#include <algorithm>
#include <array>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// ReadResolvedExperiment decodes every row of this SELECT, so the columns, with the lab, workbench
// and scenario slugs last in that order, must change together with it. Callers append their own
// WHERE, which relies on the trailing space and on the aliases e, s, w and l.
const std::string kResolved = "SELECT " + std::string(kExperimentColumns) +
                              ", l.slug, w.slug, s.slug FROM experiments e JOIN scenarios s ON s.id = e.scenario_id "
                              "JOIN workbenches w ON w.id = s.workbench_id JOIN labs l ON l.id = w.lab_id ";

// The words ListByStatus accepts. A status added to the models must be added here too, or listing
// by it is refused. Create and TransitionStatus don't consult this list.
constexpr std::array<std::string_view, 5> kStatuses = {models::ExperimentCreating, models::ExperimentReady,
                                                       models::ExperimentRunning, models::ExperimentError,
                                                       models::ExperimentDeleting};

}  // namespace

Result<models::ResolvedExperiment> ExperimentStore::Create(const Context& ctx,
                                                           const models::CreateExperimentParams& params) const {
  OT_ASSIGN_OR_RETURN(backend::Param scenario, ToParam(params.ScenarioID));
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  OT_ASSIGN_OR_RETURN(backend::Param catalogs, CatalogsParam(params.CatalogFingerprints));
  // Only an empty status is replaced; any other goes to the statement as given.
  const std::string status = params.Status.empty() ? std::string(models::ExperimentReady) : params.Status;
  // One limit covers both the insert and the read-back: if the insert takes 4 s, the read has at
  // most 6 s left.
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "INSERT INTO experiments (scenario_id, slug, scenario_name_at_seed, config_fingerprint, "
                           "catalog_fingerprints, seed_count, status, created_at) "
                           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8) RETURNING id",
                           {scenario, slug, params.ScenarioNameAtSeed, params.ConfigFingerprint, catalogs,
                            static_cast<long long>(params.SeedCount), status, TimeParam(params.CreatedAt)});
  if (!row) {
    // Tested before the general wrapping so that callers can recognise the duplicate with Is. The
    // test looks at the SQLSTATE alone, not at which constraint was hit, and the server's own
    // error is left out of the result.
    if (IsUniqueViolation(row.error())) {
      return Fail(printfmt::Errorf("%w: experiment %s", Error::From(models::ErrAlreadyExists), params.Slug.String()));
    }
    return Fail(printfmt::Errorf("experiment repository: creating slug %q: %w", params.Slug.String(), row.error()));
  }
  models::ExperimentID id;
  if (Status scanned = ScanColumn(*row, 0, id); !scanned.ok()) {
    return Fail(printfmt::Errorf("experiment repository: creating slug %q: %w", params.Slug.String(), scanned.error()));
  }
  // The insert stands even if this read fails, so a caller that simply retries Create with the
  // same slug gets ErrAlreadyExists.
  return read(deadline.ctx(), params.ScenarioID, id);
}

Result<models::ResolvedExperiment> ExperimentStore::read(const Context& ctx, const models::ScenarioID& scenario,
                                                         const models::ExperimentID& id) const {
  OT_ASSIGN_OR_RETURN(backend::Param experiment_arg, ToParam(id));
  OT_ASSIGN_OR_RETURN(backend::Param scenario_arg, ToParam(scenario));
  // The scenario is part of the condition, so an experiment's id paired with another scenario
  // counts as not found.
  auto row = db_->QueryRow(ctx, kResolved + "WHERE e.id = $1 AND e.scenario_id = $2", {experiment_arg, scenario_arg});
  if (!row) {
    // The backend's "no rows" is swapped for the models' error, so callers need not know the
    // backend's errors.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("experiment repository: reading %s: %w", id.String(), row.error()));
  }
  auto resolved = DecodeRow(*row, ReadResolvedExperiment);
  if (!resolved) return Fail(printfmt::Errorf("experiment repository: reading %s: %w", id.String(), resolved.error()));
  return resolved;
}

Result<models::ResolvedExperiment> ExperimentStore::GetByID(const Context& ctx, const models::ScenarioID& scenario,
                                                            const models::ExperimentID& id) const {
  Deadline deadline(ctx);
  return read(deadline.ctx(), scenario, id);
}

Result<models::ResolvedExperiment> ExperimentStore::GetBySlug(const Context& ctx, const models::ScenarioID& scenario,
                                                              const models::Slug& slug) const {
  OT_ASSIGN_OR_RETURN(backend::Param scenario_arg, ToParam(scenario));
  OT_ASSIGN_OR_RETURN(backend::Param slug_arg, SlugParam(slug));
  Deadline deadline(ctx);
  auto row =
      db_->QueryRow(deadline.ctx(), kResolved + "WHERE e.scenario_id = $1 AND e.slug = $2", {scenario_arg, slug_arg});
  // A failing query and a row that can't be decoded get the same wording. The lambda holds
  // references to the arguments and is used only within this call.
  auto failed = [&](const Error& err) {
    return printfmt::Errorf("experiment repository: reading %s of scenario %s: %w", slug.String(), scenario.String(), err);
  };
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(failed(row.error()));
  }
  auto resolved = DecodeRow(*row, ReadResolvedExperiment);
  if (!resolved) return Fail(failed(resolved.error()));
  return resolved;
}

Result<std::vector<models::ResolvedExperiment>> ExperimentStore::ListByParentID(
    const Context& ctx, const models::ScenarioID& scenario) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(scenario));
  Deadline deadline(ctx);
  // An unknown scenario and one without experiments look alike here: neither is reported as
  // ErrNotFound. Creation times come from the caller and can be equal, so the id settles the
  // order.
  auto rows =
      db_->Query(deadline.ctx(), kResolved + "WHERE e.scenario_id = $1 ORDER BY e.created_at DESC, e.id", {arg});
  if (!rows) {
    return Fail(printfmt::Errorf("experiment repository: listing scenario %s: %w", scenario.String(), rows.error()));
  }
  // A single row that fails to decode fails the whole listing; no partial list is returned.
  auto listed = DecodeRows(*rows, ReadResolvedExperiment);
  if (!listed) {
    return Fail(
        printfmt::Errorf("experiment repository: decoding scenario %s row: %w", scenario.String(), listed.error()));
  }
  return listed;
}

namespace {

// The ids of the experiments below the workbenches that `where` selects with `$1`.
Result<std::vector<models::ExperimentID>> listIDs(const Context& ctx, backend::Database& db, std::string_view where,
                                                  const backend::Param& arg, const std::string& what) {
  Deadline deadline(ctx);
  // `where` becomes statement text, so it must be fixed text from this code, never caller input;
  // the value travels as $1. The joins stop at workbenches because w.lab_id already names the lab.
  auto rows = db.Query(deadline.ctx(),
                       "SELECT e.id FROM experiments e JOIN scenarios s ON s.id = e.scenario_id "
                       "JOIN workbenches w ON w.id = s.workbench_id WHERE " +
                           std::string(where) + " ORDER BY e.id",
                       {arg});
  if (!rows) return Fail(printfmt::Errorf("experiment repository: listing %s IDs: %w", what, rows.error()));
  std::vector<models::ExperimentID> ids;
  for (const backend::Row& row : *rows) {
    models::ExperimentID id;
    // An id that can't be read discards the ones collected so far, so a caller never mistakes a
    // short list for a complete one.
    if (Status scanned = ScanColumn(row, 0, id); !scanned.ok()) {
      return Fail(printfmt::Errorf("experiment repository: decoding %s ID: %w", what, scanned.error()));
    }
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

Result<std::vector<models::ExperimentID>> ExperimentStore::ListIDsByLabID(const Context& ctx,
                                                                          const models::LabID& lab) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(lab));
  // The last argument only feeds error messages, giving "experiment repository: listing lab <id>
  // IDs: ...".
  return listIDs(ctx, *db_, "w.lab_id = $1", arg, "lab " + lab.String());
}

Result<std::vector<models::ExperimentID>> ExperimentStore::ListIDsByWorkbenchID(
    const Context& ctx, const models::WorkbenchID& workbench) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(workbench));
  return listIDs(ctx, *db_, "w.id = $1", arg, "workbench " + workbench.String());
}

Result<std::vector<models::ResolvedExperiment>> ExperimentStore::ListByStatus(
    const Context& ctx, const std::vector<std::string>& statuses) const {
  // An empty array would match no row anyway, so the round trip is saved.
  if (statuses.empty()) return std::vector<models::ResolvedExperiment>{};
  // The statuses travel as one bound array literal; each is one of the five words, so quoting
  // it is all the literal needs.
  std::string array = "{";
  for (const std::string& status : statuses) {
    // One unknown word refuses the whole call before anything is sent, even if the other statuses
    // are valid.
    if (std::find(kStatuses.begin(), kStatuses.end(), status) == kStatuses.end()) {
      return Fail(printfmt::Errorf("experiment repository: listing statuses: unknown status %q", status));
    }
    // The size is 1 while only the brace is there, so the first word gets no comma. For ready and
    // running the text grows from { to {"ready" to {"ready","running" and is closed after the
    // loop. A repeated status does no harm, as ANY only tests membership.
    if (array.size() > 1) array += ',';
    array += '"' + status + '"';
  }
  array += '}';
  Deadline deadline(ctx);
  // updated_at is set by TransitionStatus, Reset and SetContentMissing, so any of these moves a
  // row to the end of this order.
  auto rows =
      db_->Query(deadline.ctx(), kResolved + "WHERE e.status = ANY($1::text[]) ORDER BY e.updated_at, e.id", {array});
  if (!rows) return Fail(printfmt::Errorf("experiment repository: listing statuses: %w", rows.error()));
  auto listed = DecodeRows(*rows, ReadResolvedExperiment);
  if (!listed) return Fail(printfmt::Errorf("experiment repository: decoding recovery row: %w", listed.error()));
  return listed;
}

Result<models::ResolvedExperiment> ExperimentStore::TransitionStatus(const Context& ctx, const models::ExperimentID& id,
                                                                     std::string_view from, std::string_view to,
                                                                     std::string_view last_error) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  // Test and write are one statement, so when two callers both move a row from "ready" to
  // "running", the second finds "running" and matches nothing. last_error is overwritten on every
  // transition, so passing "" clears an earlier message. The scenario is returned because read
  // needs it and the caller gave only the id.
  auto row = db_->QueryRow(deadline.ctx(),
                           "UPDATE experiments SET status = $3, last_error = $4, updated_at = now() "
                           "WHERE id = $1 AND status = $2 RETURNING scenario_id",
                           {arg, from, to, last_error});
  if (!row) {
    // No second read looks for the cause, so a caller that must tell a deleted row from a changed
    // one has to read it itself.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrStatusConflict));
    return Fail(
        printfmt::Errorf("experiment repository: transitioning %s from %q to %q: %w", id.String(), from, to, row.error()));
  }
  models::ScenarioID scenario;
  if (Status scanned = ScanColumn(*row, 0, scenario); !scanned.ok()) {
    return Fail(printfmt::Errorf("experiment repository: transitioning %s from %q to %q: %w", id.String(), from, to,
                              scanned.error()));
  }
  // Another caller may act between the two statements. The status returned can then differ from
  // `to`, and a row deleted in between gives ErrNotFound although the transition took place.
  return read(deadline.ctx(), scenario, id);
}

Result<models::ResolvedExperiment> ExperimentStore::Reset(const Context& ctx, const models::ExperimentID& id,
                                                          const models::ResetExperimentParams& params) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  OT_ASSIGN_OR_RETURN(backend::Param catalogs, CatalogsParam(params.CatalogFingerprints));
  Deadline deadline(ctx);
  // The condition names no status, so this also overrides a transition that is under way
  // elsewhere. created_at is replaced as well, which moves the experiment within ListByParentID's
  // newest-first order.
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "UPDATE experiments SET status = 'ready', last_error = '', content_missing = FALSE, "
                    "scenario_name_at_seed = $2, config_fingerprint = $3, catalog_fingerprints = $4, "
                    "created_at = $5, updated_at = now() WHERE id = $1 RETURNING scenario_id",
                    {arg, params.ScenarioNameAtSeed, params.ConfigFingerprint, catalogs, TimeParam(params.CreatedAt)});
  if (!row) {
    // With the id as the only condition, no row can only mean that the experiment doesn't exist,
    // hence ErrNotFound and not the status conflict of TransitionStatus.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("experiment repository: resetting %s: %w", id.String(), row.error()));
  }
  models::ScenarioID scenario;
  if (Status scanned = ScanColumn(*row, 0, scenario); !scanned.ok()) {
    return Fail(printfmt::Errorf("experiment repository: resetting %s: %w", id.String(), scanned.error()));
  }
  return read(deadline.ctx(), scenario, id);
}

Status ExperimentStore::Reconcile(const Context& ctx, const models::CreateExperimentParams& params) const {
  OT_ASSIGN_OR_RETURN(backend::Param scenario, ToParam(params.ScenarioID));
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  OT_ASSIGN_OR_RETURN(backend::Param catalogs, CatalogsParam(params.CatalogFingerprints));
  Deadline deadline(ctx);
  // An existing row is left exactly as it is, including its status and its content_missing flag,
  // so running this again for the same folder changes nothing. The conflict clause covers only the
  // scenario and slug pair; a violation of another constraint is still an error.
  auto done = db_->Exec(deadline.ctx(),
                        "INSERT INTO experiments (scenario_id, slug, scenario_name_at_seed, config_fingerprint, "
                        "catalog_fingerprints, seed_count, status, content_missing, created_at) "
                        "VALUES ($1, $2, $3, $4, $5, $6, $7, FALSE, $8) ON CONFLICT (scenario_id, slug) DO NOTHING",
                        {scenario, slug, params.ScenarioNameAtSeed, params.ConfigFingerprint, catalogs,
                         static_cast<long long>(params.SeedCount), params.Status, TimeParam(params.CreatedAt)});
  // The affected count is not looked at, so a caller can't tell an inserted row from one that was
  // already there. The status is bound as given, without Create's default.
  if (!done) return printfmt::Errorf("reconciliation: experiment slug %q: %w", params.Slug.String(), done.error());
  return {};
}

Status ExperimentStore::SetContentMissing(const Context& ctx, const models::ExperimentID& id, bool missing) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto done = db_->Exec(deadline.ctx(), "UPDATE experiments SET content_missing = $2, updated_at = now() WHERE id = $1",
                        {arg, missing});
  if (!done)
    return printfmt::Errorf("experiment repository: setting content presence for %s: %w", id.String(), done.error());
  // The count is of rows matched, not of values changed. Setting the flag to the value it already
  // has still counts 1 and renews updated_at, so 0 means the id is unknown.
  if (done->affected == 0) return Error::From(models::ErrNotFound);
  return {};
}

Status ExperimentStore::DeleteByID(const Context& ctx, const models::ExperimentID& id) const {
  // The helper converts the id and opens its own Deadline, so none is started here. No status is
  // checked: a running experiment's row is deleted like any other.
  return deleteID(ctx, *db_, Table::kExperiments, "experiment", id);
}

}  // namespace ot::stores
