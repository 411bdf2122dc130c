/*
 * Creates, lists, deletes and resolves the keys in guest_links through a shared database handle.
 * Create and ListByParentID name the same five columns in the same order, because DecodeLink reads
 * them by position. The methods with their own SQL convert the IDs first, then run one statement
 * under a Deadline, with values bound as parameters. Where a single row is expected, its absence
 * becomes ErrNotFound, and other database errors are wrapped with the lab or scenario concerned.
 */
#include "data/pg/stores/guest_link_store.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// The link's own id is a plain UUID, read and printed as the typed ids are.
struct LinkIDTag {
  static constexpr std::string_view kWord = "guest link";
};
using LinkID = models::ID<LinkIDTag>;

// The reads follow the column order of the SQL, so a column added or moved there must be changed
// here too. They are not checked one by one: status() is asked once, before the record is
// returned.
Result<models::GuestLink> DecodeLink(const backend::Row& row) {
  models::GuestLink link;
  RowReader read(row);
  LinkID id;
  read.Scan(id);
  read.Scan(link.LabID);
  read.Scan(link.ScenarioID);
  read.Text(link.Key);
  read.Time(link.CreatedAt);
  OT_RETURN_IF_ERROR(read.status());
  link.ID = id.Bytes();
  return link;
}

}  // namespace

Result<models::GuestLink> GuestLinkStore::Create(const Context& ctx, const models::LabID& lab,
                                                 const models::ScenarioID& scenario, std::string_view key) const {
  OT_ASSIGN_OR_RETURN(backend::Param lab_arg, ToParam(lab));
  OT_ASSIGN_OR_RETURN(backend::Param scenario_arg, ToParam(scenario));
  Deadline deadline(ctx);
  // The insert takes its values from a select that yields a row only if the scenario is in this
  // lab, on a published workbench, and all three are ready. Check and insert are thus one
  // statement. If a condition fails, nothing is inserted and RETURNING gives no row.
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "INSERT INTO guest_links (lab_id, scenario_id, key) "
                    "SELECT w.lab_id, s.id, $3::text FROM scenarios s JOIN workbenches w ON w.id = s.workbench_id "
                    "JOIN labs l ON l.id = w.lab_id WHERE w.lab_id = $1 AND s.id = $2 AND w.kind = 'published' "
                    "AND l.lifecycle_state = 'ready' AND w.lifecycle_state = 'ready' "
                    "AND s.lifecycle_state = 'ready' RETURNING id, lab_id, scenario_id, key, created_at",
                    {lab_arg, scenario_arg, key});
  if (!row) {
    // A wrong lab, an unpublished workbench and an unready state look alike to the caller. A key
    // already in use is a server error and takes the next line.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("guest link repository: creating target %s: %w", scenario.String(), row.error()));
  }
  auto link = DecodeLink(*row);
  if (!link) {
    return Fail(printfmt::Errorf("guest link repository: creating target %s: %w", scenario.String(), link.error()));
  }
  return link;
}

Result<std::vector<models::GuestLink>> GuestLinkStore::ListByParentID(const Context& ctx,
                                                                      const models::LabID& lab) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(lab));
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT id, lab_id, scenario_id, key, created_at FROM guest_links WHERE lab_id = $1 "
                         "ORDER BY created_at, id",
                         {arg});
  if (!rows) return Fail(printfmt::Errorf("guest link repository: listing lab %s: %w", lab.String(), rows.error()));
  std::vector<models::GuestLink> links;
  // One row that cannot be decoded fails the whole call, so a caller never gets a shortened list.
  // A lab without links gives an empty vector.
  for (const backend::Row& row : *rows) {
    auto link = DecodeLink(row);
    if (!link) {
      return Fail(printfmt::Errorf("guest link repository: decoding lab %s row: %w", lab.String(), link.error()));
    }
    links.push_back(std::move(*link));
  }
  return links;
}

Status GuestLinkStore::DeleteByID(const Context& ctx, const models::UUIDBytes& id) const {
  return deleteID(ctx, *db_, Table::kGuestLinks, "guest link", backend::Param(models::id_internal::formatID(id)));
}

Result<models::ScenarioID> GuestLinkStore::ResolveScenarioID(const Context& ctx, const models::LabID& lab,
                                                             std::string_view key) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(lab));
  Deadline deadline(ctx);
  auto row =
      db_->QueryRow(deadline.ctx(), "SELECT scenario_id FROM guest_links WHERE lab_id = $1 AND key = $2", {arg, key});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    // The message names the lab but leaves out the key, which is what opens the scenario.
    return Fail(printfmt::Errorf("guest link repository: resolving lab %s key: %w", lab.String(), row.error()));
  }
  models::ScenarioID scenario;
  if (Status scanned = ScanColumn(*row, 0, scenario); !scanned.ok()) {
    return Fail(printfmt::Errorf("guest link repository: resolving lab %s key: %w", lab.String(), scanned.error()));
  }
  return scenario;
}

}  // namespace ot::stores
