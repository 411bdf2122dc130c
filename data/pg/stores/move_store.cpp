#include "data/pg/stores/move_store.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// What one request variant means in SQL: its fixed table, its two parameters ($1 the id, $2
// the target slug) and the condition that the target is free and allowed for the row.
struct MoveSQL {
  std::string_view table;
  backend::Param id;
  backend::Param slug;
  std::string_view available;
  // Locks the row's lab; the row's path of slugs from the lab down, and its depth.
  std::string_view lock_lab;
  std::string_view path;
  size_t depth;
};

// Siblings carry the target when it is their slug or the slug they are moving to. The allowed
// targets are those the table's checks accept once the slug is written. A folder's path is made
// of its parents' slugs, so a move begins only while its parents' content and every child's
// content are settled: a lab moving under a moving workbench would split row and folder names.
constexpr std::string_view kLabAvailable =
    "NOT EXISTS (SELECT 1 FROM labs sibling WHERE (sibling.slug = $2 OR sibling.pending_slug = $2) "
    "AND sibling.id <> $1) AND $2 NOT IN ('gallery', 'settings', 'admin') "
    "AND NOT EXISTS (SELECT 1 FROM workbenches child WHERE child.lab_id = $1 AND child.content_state <> 'ready') "
    "AND NOT EXISTS (SELECT 1 FROM scenarios child JOIN workbenches parent ON parent.id = child.workbench_id "
    "WHERE parent.lab_id = $1 AND child.content_state <> 'ready')";
constexpr std::string_view kWorkbenchAvailable =
    "NOT EXISTS (SELECT 1 FROM workbenches sibling JOIN workbenches current ON current.id = $1 "
    "WHERE sibling.lab_id = current.lab_id AND (sibling.slug = $2 OR sibling.pending_slug = $2) "
    "AND sibling.id <> $1) AND kind = 'personal' AND $2 !~ '^[a-z2-7]{8}(-[a-z2-7]{8}){3}$' "
    "AND EXISTS (SELECT 1 FROM labs parent WHERE parent.id = workbenches.lab_id AND parent.content_state = 'ready') "
    "AND NOT EXISTS (SELECT 1 FROM scenarios child WHERE child.workbench_id = $1 AND child.content_state <> 'ready')";
constexpr std::string_view kScenarioAvailable =
    "NOT EXISTS (SELECT 1 FROM scenarios sibling JOIN scenarios current ON current.id = $1 "
    "WHERE sibling.workbench_id = current.workbench_id AND (sibling.slug = $2 OR sibling.pending_slug = $2) "
    "AND sibling.id <> $1) AND EXISTS (SELECT 1 FROM workbenches parent JOIN labs grand ON grand.id = parent.lab_id "
    "WHERE parent.id = scenarios.workbench_id AND parent.content_state = 'ready' AND grand.content_state = 'ready')";

// Every move in one lab takes the lab row's lock first. Under READ COMMITTED each statement's
// checks see only what was committed when it began, so a lab move and a workbench move could each
// find the other's row still "ready" and both begin; behind the lock, the intent's statement
// starts after every earlier mover of the lab has committed.
constexpr std::string_view kLockLabOfLab = "SELECT 1 FROM labs WHERE id = $1 FOR NO KEY UPDATE";
constexpr std::string_view kLockLabOfWorkbench =
    "SELECT 1 FROM labs WHERE id = (SELECT lab_id FROM workbenches WHERE id = $1) FOR NO KEY UPDATE";
constexpr std::string_view kLockLabOfScenario =
    "SELECT 1 FROM labs WHERE id = (SELECT parent.lab_id FROM workbenches parent JOIN scenarios current "
    "ON current.workbench_id = parent.id WHERE current.id = $1) FOR NO KEY UPDATE";
// The row's folder path as slugs joined by '/' (a slug holds no '/'), compared with the path the
// mover read inside the intent's statement, so that a move completed by another mover since is
// seen on the row's current version.
constexpr std::string_view kLabPath = "labs.slug";
constexpr std::string_view kWorkbenchPath =
    "(SELECT grand.slug || '/' || workbenches.slug FROM labs grand WHERE grand.id = workbenches.lab_id)";
constexpr std::string_view kScenarioPath =
    "(SELECT grand.slug || '/' || parent.slug || '/' || scenarios.slug FROM workbenches parent "
    "JOIN labs grand ON grand.id = parent.lab_id WHERE parent.id = scenarios.workbench_id)";

Result<MoveSQL> Resolve(const models::MoveRequest& request) {
  if (request.valueless_by_exception()) return Fail(Error::New("move repository: unknown request"));
  return std::visit(
      [](const auto& variant) -> Result<MoveSQL> {
        using T = std::decay_t<decltype(variant)>;
        OT_ASSIGN_OR_RETURN(backend::Param id, ToParam(variant.ID));
        OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(variant.Slug));
        if constexpr (std::is_same_v<T, models::MoveLab>) {
          return MoveSQL{"labs", id, slug, kLabAvailable, kLockLabOfLab, kLabPath, 1};
        } else if constexpr (std::is_same_v<T, models::MoveWorkbench>) {
          return MoveSQL{"workbenches", id, slug, kWorkbenchAvailable, kLockLabOfWorkbench, kWorkbenchPath, 2};
        } else {
          static_assert(std::is_same_v<T, models::MoveScenario>);
          return MoveSQL{"scenarios", id, slug, kScenarioAvailable, kLockLabOfScenario, kScenarioPath, 3};
        }
      },
      request);
}

models::Slug TargetOf(const models::MoveRequest& request) {
  return std::visit([](const auto& variant) { return variant.Slug; }, request);
}

ot::Error Refused() {
  return printfmt::Errorf("move repository: row is busy or target slug conflicts: %w",
                       Error::From(models::ErrContentNotMutable));
}

}  // namespace

Result<models::MoveIntent> MoveStore::BeginMove(const Context& ctx, const models::MoveRequest& request,
                                                const std::vector<models::Slug>& read_path) const {
  OT_ASSIGN_OR_RETURN(MoveSQL move, Resolve(request));
  Deadline deadline(ctx);
  auto tx = db_->Begin(deadline.ctx());
  if (!tx) return Fail(printfmt::Errorf("move repository: beginning move: %w", tx.error()));
  // A missing row has no lab to lock; the intent's statement then finds nothing.
  if (auto locked = tx->Exec(deadline.ctx(), move.lock_lab, {move.id}); !locked) {
    return Fail(printfmt::Errorf("move repository: beginning move: %w", locked.error()));
  }
  std::string read;
  if (!read_path.empty()) {
    if (read_path.size() != move.depth) return Fail(Error::New("move repository: read path has the wrong depth"));
    for (const models::Slug& slug : read_path) read += (read.empty() ? "" : "/") + slug.String();
  }
  auto row =
      tx->QueryRow(deadline.ctx(),
                   "UPDATE " + std::string(move.table) +
                       " SET pending_slug = $2, content_state = 'moving', move_error = '', updated_at = now() "
                       "WHERE id = $1 AND lifecycle_state = 'ready' AND ((content_state = 'ready' AND slug <> $2 "
                       "AND " +
                       std::string(move.available) +
                       ") OR (content_state IN ('moving', 'missing', 'conflict') AND pending_slug = $2)) "
                       "AND ($3 = '' OR " +
                       std::string(move.path) + " = $3) RETURNING slug",
                   {move.id, move.slug, read});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Refused());
    return Fail(printfmt::Errorf("move repository: beginning move: %w", row.error()));
  }
  models::Slug old_slug;
  if (Status scanned = ScanColumn(*row, 0, old_slug); !scanned.ok()) {
    return Fail(printfmt::Errorf("move repository: beginning move: %w", scanned.error()));
  }
  if (Status committed = tx->Commit(deadline.ctx()); !committed.ok()) {
    return Fail(printfmt::Errorf("move repository: beginning move: %w", committed.error()));
  }
  return models::MoveIntent{request, std::move(old_slug), TargetOf(request)};
}

Result<std::vector<models::MoveIntent>> MoveStore::ListPending(const Context& ctx) const {
  Deadline deadline(ctx);
  std::vector<models::MoveIntent> intents;
  for (std::string_view table : {"labs", "workbenches", "scenarios"}) {
    auto rows =
        db_->Query(deadline.ctx(), "SELECT id::text, slug, pending_slug FROM " + std::string(table) +
                                       " WHERE lifecycle_state = 'ready' AND pending_slug IS NOT NULL ORDER BY id");
    if (!rows) return Fail(printfmt::Errorf("move repository: listing %s intents: %w", table, rows.error()));
    for (const backend::Row& row : *rows) {
      models::Slug old_slug;
      models::Slug new_slug;
      OT_RETURN_IF_ERROR(ScanColumn(row, 1, old_slug));
      OT_RETURN_IF_ERROR(ScanColumn(row, 2, new_slug));
      models::MoveRequest request;
      if (table == "labs") {
        OT_ASSIGN_OR_RETURN(models::LabID id, models::ParseLabID(row.Text(0)));
        request = models::MoveLab{id, new_slug};
      } else if (table == "workbenches") {
        OT_ASSIGN_OR_RETURN(models::WorkbenchID id, models::ParseWorkbenchID(row.Text(0)));
        request = models::MoveWorkbench{id, new_slug};
      } else {
        OT_ASSIGN_OR_RETURN(models::ScenarioID id, models::ParseScenarioID(row.Text(0)));
        request = models::MoveScenario{id, new_slug};
      }
      intents.push_back(models::MoveIntent{std::move(request), std::move(old_slug), std::move(new_slug)});
    }
  }
  return intents;
}

Status MoveStore::CompleteMove(const Context& ctx, const models::MoveRequest& request) const {
  OT_ASSIGN_OR_RETURN(MoveSQL move, Resolve(request));
  Deadline deadline(ctx);
  auto done = db_->Exec(deadline.ctx(),
                        "UPDATE " + std::string(move.table) +
                            " SET slug = pending_slug, pending_slug = NULL, content_state = 'ready', move_error = '', "
                            "updated_at = now() WHERE id = $1 AND lifecycle_state = 'ready' "
                            "AND content_state IN ('moving', 'missing', 'conflict') AND pending_slug = $2",
                        {move.id, move.slug});
  if (!done) return printfmt::Errorf("move repository: completing move: %w", done.error());
  if (done->affected != 1) return Error::New("move repository: move intent changed before completion");
  return {};
}

Status MoveStore::RecordMoveFailure(const Context& ctx, const models::MoveRequest& request,
                                    const models::ContentState& state, std::string_view message) const {
  if (state != models::ContentMissing && state != models::ContentConflict) {
    return Error::New("move repository: failure state must be missing or conflict");
  }
  OT_ASSIGN_OR_RETURN(MoveSQL move, Resolve(request));
  Deadline deadline(ctx);
  auto done = db_->Exec(deadline.ctx(),
                        "UPDATE " + std::string(move.table) +
                            " SET content_state = $3, move_error = $4, updated_at = now() "
                            "WHERE id = $1 AND lifecycle_state = 'ready' AND pending_slug = $2",
                        {move.id, move.slug, state.String(), message});
  if (!done) return printfmt::Errorf("move repository: recording failure: %w", done.error());
  if (done->affected != 1) return Error::New("move repository: no matching move intent");
  return {};
}

}  // namespace ot::stores
