/*
 * Reads and writes the rows of `scenarios`, mostly by one pattern: convert the arguments to
 * parameters, start the deadline, run one statement that returns the full column list, and decode
 * the result with ReadScenario. Conversion comes first, so an id or slug that can't be converted
 * fails before a statement is sent. The rules about a row's state sit in the WHERE clauses, which
 * makes check and change a single step. A refused write therefore shows up as no row, or as zero
 * affected rows, and the method turns that into an error.
 */
#include "data/pg/stores/scenario_store.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// Held as a std::string so that it can be joined to the SQL literals with +. The columns carry the
// alias s, so a statement that uses them must give scenarios that alias, inserts and updates
// included.
const std::string kColumns(kScenarioColumns);

std::string StartState(const models::LifecycleState& state) {
  return state.empty() ? models::LifecycleReady.String() : state.String();
}

// The parameters $1 to $9 of an insert: workbench, slug, name, config fingerprint, catalogs,
// machine count, metadata, invalid, deployed_at.
Result<std::vector<backend::Param>> InsertParams(const models::CreateScenarioParams& params) {
  // The conversions that can fail run before the list is built. Position in the list decides the $
  // number, and both Create and Reconcile rely on it, so a new value needs the same place in both
  // statements.
  OT_ASSIGN_OR_RETURN(backend::Param workbench, ToParam(params.WorkbenchID));
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  OT_ASSIGN_OR_RETURN(backend::Param catalogs, CatalogsParam(params.CatalogFingerprints));
  OT_ASSIGN_OR_RETURN(backend::Param metadata, MetadataParam(params.Metadata));
  return std::vector<backend::Param>{workbench,
                                     slug,
                                     params.Name,
                                     params.ConfigFingerprint,
                                     catalogs,
                                     static_cast<long long>(params.MachineCount),
                                     metadata,
                                     params.Invalid,
                                     TimeParam(params.DeployedAt)};
}

}  // namespace

Result<models::Scenario> ScenarioStore::Create(const Context& ctx, const models::CreateScenarioParams& params) const {
  OT_ASSIGN_OR_RETURN(std::vector<backend::Param> args, InsertParams(params));
  // Becomes $10. Reconcile sends only the nine shared parameters, so a LifecycleState in its
  // params has no effect there.
  args.emplace_back(StartState(params.LifecycleState));
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "INSERT INTO scenarios AS s (workbench_id, slug, name, config_fingerprint, "
                           "catalog_fingerprints, machine_count, metadata, invalid, deployed_at, lifecycle_state) "
                           "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING " +
                               kColumns,
                           args);
  if (!row) {
    if (IsUniqueViolation(row.error())) {
      return Fail(printfmt::Errorf("%w: scenario %s", Error::From(models::ErrAlreadyExists), params.Slug.String()));
    }
    return Fail(printfmt::Errorf("scenario repository: creating slug %q: %w", params.Slug.String(), row.error()));
  }
  auto scenario = DecodeRow(*row, ReadScenario);
  if (!scenario) {
    return Fail(printfmt::Errorf("scenario repository: creating slug %q: %w", params.Slug.String(), scenario.error()));
  }
  return scenario;
}

// One statement with three outcomes: it inserts when the slug has no row, updates the listed facts
// when the row is ready, and otherwise returns nothing. The NOT EXISTS test comes before the
// conflict handling, so it blocks the refresh as well as the insert: if a sibling `a` has pending
// slug `b`, reconciling folder `b` returns no row even when a ready `b` exists. The casts are
// needed because parameters in a SELECT list don't take their types from the target columns.
Result<models::Scenario> ScenarioStore::Reconcile(const Context& ctx,
                                                  const models::CreateScenarioParams& params) const {
  OT_ASSIGN_OR_RETURN(std::vector<backend::Param> args, InsertParams(params));
  Deadline deadline(ctx);
  // A folder named after a sibling's pending slug is that sibling's move in progress.
  auto row = db_->QueryRow(
      deadline.ctx(),
      "INSERT INTO scenarios AS s (workbench_id, slug, name, config_fingerprint, catalog_fingerprints, "
      "machine_count, metadata, invalid, deployed_at, content_state) "
      "SELECT $1::uuid, $2::text, $3::text, $4::text, $5::jsonb, $6::integer, $7::jsonb, $8::boolean, "
      "$9::timestamptz, 'ready' "
      "WHERE NOT EXISTS (SELECT 1 FROM scenarios sibling "
      "WHERE sibling.workbench_id = $1::uuid AND sibling.pending_slug = $2::text) "
      "ON CONFLICT (workbench_id, slug) DO UPDATE SET name = EXCLUDED.name, "
      "config_fingerprint = EXCLUDED.config_fingerprint, catalog_fingerprints = EXCLUDED.catalog_fingerprints, "
      "machine_count = EXCLUDED.machine_count, metadata = EXCLUDED.metadata, invalid = EXCLUDED.invalid, "
      "content_state = 'ready', updated_at = now() WHERE s.lifecycle_state = 'ready' RETURNING " +
          kColumns,
      args);
  if (!row) return Fail(printfmt::Errorf("reconciliation: scenario slug %q: %w", params.Slug.String(), row.error()));
  auto scenario = DecodeRow(*row, ReadScenario);
  if (!scenario) {
    return Fail(printfmt::Errorf("reconciliation: scenario slug %q: %w", params.Slug.String(), scenario.error()));
  }
  return scenario;
}

Result<models::Scenario> ScenarioStore::GetByID(const Context& ctx, const models::ScenarioID& id) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "SELECT " + kColumns + " FROM scenarios s WHERE s.id = $1 AND s.lifecycle_state = 'ready'", {arg});
  if (!row) {
    // The filter leaves out rows being created or deleted, so this also covers an id that exists
    // but isn't ready.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("scenario repository: reading %s: %w", id.String(), row.error()));
  }
  auto scenario = DecodeRow(*row, ReadScenario);
  if (!scenario) return Fail(printfmt::Errorf("scenario repository: reading %s: %w", id.String(), scenario.error()));
  return scenario;
}

Result<std::vector<models::Scenario>> ScenarioStore::ListByParentID(const Context& ctx,
                                                                    const models::WorkbenchID& workbench) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(workbench));
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT " + kColumns +
                             " FROM scenarios s WHERE s.workbench_id = $1 AND s.lifecycle_state = 'ready' "
                             "ORDER BY s.deployed_at DESC, s.id",
                         {arg});
  if (!rows) {
    return Fail(printfmt::Errorf("scenario repository: listing workbench %s: %w", workbench.String(), rows.error()));
  }
  auto scenarios = DecodeRows(*rows, ReadScenario);
  if (!scenarios) {
    return Fail(
        printfmt::Errorf("scenario repository: decoding workbench %s row: %w", workbench.String(), scenarios.error()));
  }
  return scenarios;
}

Result<models::Scenario> ScenarioStore::Update(const Context& ctx, const models::ScenarioID& id,
                                               const models::UpdateScenarioPatch& patch) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  OT_ASSIGN_OR_RETURN(backend::Param catalogs, CatalogsParam(patch.CatalogFingerprints));
  OT_ASSIGN_OR_RETURN(backend::Param metadata, MetadataParam(patch.Metadata));
  // Absent fields must reach the statement as NULL, because COALESCE then keeps the stored value;
  // a count of 0 isn't NULL and is written. Catalogs and metadata can't work this way, as an empty
  // map is sent as {} and NULL is a real metadata value, so their CASE flags decide. With
  // MetadataSet true and no Metadata, $8 is NULL and the column is cleared; with MetadataSet false
  // the same NULL is ignored.
  std::optional<long long> machines;
  if (patch.MachineCount) machines = *patch.MachineCount;
  Deadline deadline(ctx);
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "UPDATE scenarios s SET name = COALESCE($2, s.name), "
                    "config_fingerprint = COALESCE($3, s.config_fingerprint), "
                    "catalog_fingerprints = CASE WHEN $4::boolean THEN $5::jsonb ELSE s.catalog_fingerprints END, "
                    "machine_count = COALESCE($6::integer, s.machine_count), "
                    "metadata = CASE WHEN $7::boolean THEN $8::jsonb ELSE s.metadata END, "
                    "invalid = COALESCE($9::boolean, s.invalid), updated_at = now() "
                    "WHERE s.id = $1 AND s.content_state = 'ready' AND s.lifecycle_state = 'ready' RETURNING " +
                        kColumns,
                    {arg, patch.Name, patch.ConfigFingerprint, patch.CatalogsSet, catalogs, machines, patch.MetadataSet,
                     metadata, patch.Invalid});
  if (!row) {
    // An unknown id, content that isn't ready and a lifecycle that isn't ready all end as no row.
    // contentMutationError gets the database and the id to choose the error, within what remains
    // of the same deadline.
    if (Is(row.error(), backend::ErrNoRows)) {
      return Fail(contentMutationError(deadline.ctx(), *db_, Table::kScenarios, arg).error());
    }
    return Fail(printfmt::Errorf("scenario repository: updating %s: %w", id.String(), row.error()));
  }
  auto scenario = DecodeRow(*row, ReadScenario);
  if (!scenario) return Fail(printfmt::Errorf("scenario repository: updating %s: %w", id.String(), scenario.error()));
  return scenario;
}

Status ScenarioStore::SetContentMissing(const Context& ctx, const models::ScenarioID& id, bool missing) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  // The current content_state isn't tested, so repeating a call succeeds: PostgreSQL counts a
  // matched row as affected even if its value stays the same. Unlike Update, the statement doesn't
  // set updated_at.
  auto done = db_->Exec(deadline.ctx(),
                        "UPDATE scenarios SET content_state = CASE WHEN $2::boolean THEN 'missing' ELSE 'ready' END "
                        "WHERE id = $1 AND lifecycle_state = 'ready'",
                        {arg, missing});
  if (!done) return printfmt::Errorf("reconciliation: setting scenarios content state: %w", done.error());
  if (done->affected == 0) return Error::From(models::ErrNotFound);
  return {};
}

// A compare-and-set: the row moves to `next` only if it is still in `expected`, so when two
// callers race to move it out of the same state, one gets the row and the other an error. Leaving
// ready also needs ready content: from ready to deleting with content missing matches no row,
// while creating to ready passes whatever the content state. A successful step clears the old
// lifecycle_error.
Result<models::Scenario> ScenarioStore::TransitionLifecycle(const Context& ctx, const models::ScenarioID& id,
                                                            const models::LifecycleState& expected,
                                                            const models::LifecycleState& next) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "UPDATE scenarios s SET lifecycle_state = $3, lifecycle_error = '', updated_at = now() "
                    "WHERE s.id = $1 AND s.lifecycle_state = $2 AND ($2 <> 'ready' OR s.content_state = 'ready') "
                    "RETURNING " +
                        kColumns,
                    {arg, expected.String(), next.String()});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) {
      return Fail(lifecycleTransitionError(deadline.ctx(), *db_, Table::kScenarios, arg, expected).error());
    }
    return Fail(printfmt::Errorf("scenario repository: transitioning lifecycle: %w", row.error()));
  }
  auto scenario = DecodeRow(*row, ReadScenario);
  if (!scenario) return Fail(printfmt::Errorf("scenario repository: transitioning lifecycle: %w", scenario.error()));
  return scenario;
}

// Looks across all workbenches for the rows that GetByID and ListByParentID leave out.
Result<std::vector<models::Scenario>> ScenarioStore::ListUnsettled(const Context& ctx) const {
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT " + kColumns + " FROM scenarios s WHERE s.lifecycle_state <> 'ready' ORDER BY s.id");
  if (!rows) return Fail(printfmt::Errorf("scenario repository: listing unsettled rows: %w", rows.error()));
  auto scenarios = DecodeRows(*rows, ReadScenario);
  if (!scenarios) return Fail(printfmt::Errorf("scenario repository: decoding unsettled row: %w", scenarios.error()));
  return scenarios;
}

Status ScenarioStore::RecordLifecycleError(const Context& ctx, const models::ScenarioID& id,
                                           const models::LifecycleState& expected, std::string_view message) const {
  // The caller's ctx is passed on as it is, with no Deadline started here; the table and the word
  // "scenario" point the shared helper at this store.
  return recordLifecycleError(ctx, *db_, Table::kScenarios, "scenario", id, expected, message);
}

Status ScenarioStore::DeleteLifecycle(const Context& ctx, const models::ScenarioID& id,
                                      const models::LifecycleState& expected) const {
  return deleteLifecycle(ctx, *db_, Table::kScenarios, "scenario", id, expected);
}

}  // namespace ot::stores
