// Slug moves of labs, workbenches and scenarios: a slug names both a row and a folder under the
// labs root, so a move records its intent in the row (pending slug, content "moving"), renames
// the folder, then finalises the row. A crash or failure between the steps leaves the row
// "moving", "missing" or "conflict", which blocks other changes of it and of its children until
// Move is called again with the same slug (the recovery path, also taken by reconciliation).
//
//   contentmove::Service moves = contentmove::New(set.Labs, set.Workbenches, set.Scenarios, set.Moves);
//   OT_RETURN_IF_ERROR(moves.Move(ctx, contentmove::Scenario{root, scenario.ID, *models::ParseSlug("b")}));
//
// Errors wrap their cause with %w, so models::ErrContentNotMutable is found through the wrapping
// ("laboratory content move: beginning intent: move repository: row is busy or target slug
// conflicts: laboratory content is moving, missing, or conflicting"). Lab slugs are not checked
// against the reserved set here, nor workbench slugs against the guest-key shape: callers apply
// labidentity first.
//
// Move holds no lock and may run from any thread: two moves of one row are serialised by the
// move store's BeginMove, which takes the intent only while the row and its parents still carry
// the slugs this mover read (the second resumes the same move or is refused), the rename never
// replaces an existing folder (renameat2 with RENAME_NOREPLACE), and both parent folders are
// synced before the row is finalised. A folder between the labs root and either path that is a
// link (a checkout may hold one) fails the move as a conflict, so nothing is renamed outside the
// labs root. The stores must outlive the Service.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <variant>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/stores/lab_store.h"
#include "data/pg/stores/move_store.h"
#include "data/pg/stores/scenario_store.h"
#include "data/pg/stores/workbench_store.h"

namespace ot::contentmove {

// What moves: the labs root, the row's id and its new slug.
struct Lab {
  std::string Root;
  models::LabID ID;
  models::Slug Slug;
};
struct Workbench {
  std::string Root;
  models::WorkbenchID ID;
  models::Slug Slug;
};
struct Scenario {
  std::string Root;
  models::ScenarioID ID;
  models::Slug Slug;
};
using Source = std::variant<Lab, Workbench, Scenario>;

// A failed system call on a path, with its errno, so that "not exist" can be told apart.
struct PathError {
  std::string Op;
  std::string Path;
  int Code = 0;
  std::string Error() const;
};
// Whether the error is, or wraps, a PathError with ENOENT.
bool IsNotExist(const ot::Error& err);

// Renames `from` to `to` without replacing anything at `to`, and makes the rename durable
// (both parent folders synced). Failures are PathErrors.
using Renamer = std::function<Status(const std::string& from, const std::string& to)>;
Status RenameNoReplace(const std::string& from, const std::string& to);

class Service {
 public:
  Service(std::shared_ptr<const stores::LabStore> labs, std::shared_ptr<const stores::WorkbenchStore> workbenches,
          std::shared_ptr<const stores::ScenarioStore> scenarios, std::shared_ptr<const stores::MoveStore> moves,
          Renamer rename = RenameNoReplace);

  // Moves the source's row and folder to the source's slug, or resumes a pending move to it.
  // Success: the row's slug is the new slug, its content "ready", and the folder carries the
  // new name (or there was no folder to rename). A move to the current slug records nothing.
  Status Move(const Context& ctx, const Source& source) const;

 private:
  struct Normalised;
  Result<Normalised> normalise(const Context& ctx, const Source& source) const;
  Status moveFolder(const std::string& root, const std::string& from, const std::string& to) const;

  std::shared_ptr<const stores::LabStore> labs_;
  std::shared_ptr<const stores::WorkbenchStore> workbenches_;
  std::shared_ptr<const stores::ScenarioStore> scenarios_;
  std::shared_ptr<const stores::MoveStore> moves_;
  Renamer rename_;
};

Service New(std::shared_ptr<const stores::LabStore> labs, std::shared_ptr<const stores::WorkbenchStore> workbenches,
            std::shared_ptr<const stores::ScenarioStore> scenarios, std::shared_ptr<const stores::MoveStore> moves);

}  // namespace ot::contentmove
