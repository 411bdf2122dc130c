// The durable bookkeeping of slug moves: a row carries the slug it is moving to in
// pending_slug and the progress of its folder's move in content_state and move_error, so that
// an interrupted move can be found and finished after a crash.
//
//   stores::MoveStore moves(db);
//   OT_ASSIGN_OR_RETURN(models::MoveIntent intent, moves.BeginMove(ctx, models::MoveLab{lab, slug}));
//   ... rename the folder from intent.OldSlug to intent.NewSlug ...
//   OT_RETURN_IF_ERROR(moves.CompleteMove(ctx, intent.Request));
//
// Only rows in lifecycle "ready" of labs, workbenches and scenarios are touched or listed.
// A move is refused (ErrContentNotMutable, wrapped) when the row is missing or busy with
// another move, already carries the target, a sibling carries the target as its slug or its
// pending slug, a parent's content or a child's content is not "ready" (a folder's path holds its
// parents' slugs), or the target is one the row may never take (a reserved lab slug, any new slug
// for the dev and published workbenches, the access-token shape for a personal workbench).
// One statement per call (BeginMove: one short transaction) under the store deadline; thread-safe.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

class MoveStore {
 public:
  explicit MoveStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  // Records the intent and marks the content "moving"; a second call with the same target
  // resumes the move and succeeds. `read_path` holds the slugs the mover read, from the lab down
  // to the row, and built its folder paths from: when given, the intent is taken only while the
  // row and its parents still carry them, so a mover that read a slug another mover has since
  // replaced is refused rather than renaming from a folder that no longer holds the content.
  // Moves within one lab are serialised on the lab's row.
  Result<models::MoveIntent> BeginMove(const Context& ctx, const models::MoveRequest& request,
                                       const std::vector<models::Slug>& read_path = {}) const;
  // Every pending move: labs, then workbenches, then scenarios, each by id.
  Result<std::vector<models::MoveIntent>> ListPending(const Context& ctx) const;
  // Makes the pending slug the row's slug and the content "ready".
  Status CompleteMove(const Context& ctx, const models::MoveRequest& request) const;
  // Records a failed folder move as "missing" or "conflict" with the message.
  Status RecordMoveFailure(const Context& ctx, const models::MoveRequest& request, const models::ContentState& state,
                           std::string_view message) const;

 private:
  std::shared_ptr<backend::Database> db_;
};

}  // namespace ot::stores
