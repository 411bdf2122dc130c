/*
 * Moves the content folder of a lab, workbench or scenario to the place its new slug gives it, and
 * keeps the stored row in step with the disk. Move first has normalise load the rows and work out
 * both paths, then records the intent, renames the folder through moveFolder and completes the
 * move in the store. A failed rename is recorded on the row as missing or conflicting content. The
 * steps are built to be repeated: a row with an unfinished move accepts the same slug again, and a
 * source folder that is already gone counts as moved.
 */
#include "manage/laboratory/contentmove/contentmove.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::contentmove {
namespace {

// The typed error keeps the errno value, which moveFolder and IsNotExist later read through
// As<PathError>.
ot::Error PathFailure(std::string op, std::string path, int code) {
  return ot::Error::Typed(PathError{std::move(op), std::move(path), code});
}

ot::Error NotMutable() { return ot::Error::From(models::ErrContentNotMutable); }

// A row may move when its content is settled, or when it carries a pending move to the same
// slug (which is resumed).
bool mutableMoveTarget(const models::ContentState& state, const std::optional<models::Slug>& pending,
                       const models::Slug& slug) {
  // Settled content may go to any slug. With a move to b unfinished, only b is accepted: asking
  // for c would lose track of where the folder may already be.
  if (state == models::ContentReady) return true;
  bool unfinished =
      state == models::ContentMoving || state == models::ContentMissing || state == models::ContentConflict;
  return unfinished && pending && *pending == slug;
}

// Whether the path exists, without following a final link.
Result<bool> Exists(const std::string& path) {
  struct stat info {};
  // lstat reports the link itself, so even a dangling link counts as existing and blocks a move
  // onto it.
  if (::lstat(path.c_str(), &info) == 0) return true;
  int code = errno;
  // Only ENOENT proves absence. Other failures, such as a denied permission, are returned, because
  // reading them as absent would let moveFolder report a move that never happened.
  if (code == ENOENT) return false;
  return Fail(printfmt::Errorf("laboratory content move: inspect content path: %w", PathFailure("lstat", path, code)));
}

// "/a/b" gives "/a", "/a" gives "/", and a name without a slash gives ".".
std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Folders under the labs root can come from git checkouts and buckets, so a parent folder may be
// a link; a rename through it would move content outside the labs root. Every existing folder
// between the root and `path` must be a real folder.
Status CheckNoLinkedParents(const std::string& root, const std::string& path) {
  // root must be a prefix of path without a trailing slash. For root /labs and path /labs/a/b/c
  // the search starts at index 6 and checks /labs/a, then /labs/a/b. The last component is left to
  // the caller.
  for (size_t slash = path.find('/', root.size() + 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
    const std::string parent = path.substr(0, slash);
    struct stat info {};
    if (::lstat(parent.c_str(), &info) != 0) {
      // Nothing can exist below a missing folder, so the remaining parents need no check.
      if (errno == ENOENT) return {};
      return printfmt::Errorf("laboratory content move: inspect content path: %w", PathFailure("lstat", parent, errno));
    }
    // lstat does not follow the link, so a link to a folder fails this test too.
    if (!S_ISDIR(info.st_mode)) return printfmt::Errorf("laboratory content move: %q is not a folder", parent);
  }
  return {};
}

// A rename changes the entries of its parent folders, and those reach the disk for certain only
// when the folders themselves are synced.
Status SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return PathFailure("open", folder, errno);
  int synced = ::fsync(fd);
  // Saved before close, which may change errno.
  int code = errno;
  ::close(fd);
  if (synced != 0) return PathFailure("fsync", folder, code);
  return {};
}

}  // namespace

std::string PathError::Error() const { return Op + " " + Path + ": " + std::strerror(Code); }

bool IsNotExist(const ot::Error& err) {
  const PathError* path = As<PathError>(err);
  return path != nullptr && path->Code == ENOENT;
}

Status RenameNoReplace(const std::string& from, const std::string& to) {
  // With RENAME_NOREPLACE the kernel checks the target and renames in one step, failing with
  // EEXIST if something is there. A plain rename could silently replace an empty folder.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
    return PathFailure("rename", from + " " + to, errno);
  }
  // An error from here on means the rename took place but may not be durable. A repeated
  // moveFolder finds the source gone and returns success.
  OT_RETURN_IF_ERROR(SyncFolder(Parent(from)));
  // When both paths share a parent, one sync covers both entries.
  if (Parent(to) != Parent(from)) OT_RETURN_IF_ERROR(SyncFolder(Parent(to)));
  return {};
}

// What the later steps need from the source: the request for the store, and the two paths under
// root for the rename.
struct Service::Normalised {
  models::MoveRequest request;
  std::string root;
  std::string from;
  std::string to;
  // The slugs `from` was built of, lab first: the intent is taken only while they still hold.
  std::vector<models::Slug> read_path;
};

// The renamer should report failures as PathError, since moveFolder recognises a taken target or a
// vanished source only by that type's code.
Service::Service(std::shared_ptr<const stores::LabStore> labs,
                 std::shared_ptr<const stores::WorkbenchStore> workbenches,
                 std::shared_ptr<const stores::ScenarioStore> scenarios, std::shared_ptr<const stores::MoveStore> moves,
                 Renamer rename)
    : labs_(std::move(labs)),
      workbenches_(std::move(workbenches)),
      scenarios_(std::move(scenarios)),
      moves_(std::move(moves)),
      rename_(std::move(rename)) {}

Service New(std::shared_ptr<const stores::LabStore> labs, std::shared_ptr<const stores::WorkbenchStore> workbenches,
            std::shared_ptr<const stores::ScenarioStore> scenarios, std::shared_ptr<const stores::MoveStore> moves) {
  return Service(std::move(labs), std::move(workbenches), std::move(scenarios), std::move(moves));
}

// Loads the current rows by ID and derives both paths from them, so the caller supplies only the
// ID, the root and the new slug. Nothing is changed here; a row that may not move ends in
// NotMutable.
Result<Service::Normalised> Service::normalise(const Context& ctx, const Source& source) const {
  // std::visit would throw on a variant without a value.
  if (source.valueless_by_exception()) return Fail(ot::Error::New("laboratory content move: unknown source"));
  return std::visit(
      [&](const auto& s) -> Result<Normalised> {
        using T = std::decay_t<decltype(s)>;
        // The slug is parsed again because it is about to become a folder name.
        OT_ASSIGN_OR_RETURN(models::Slug slug, models::ParseSlug(s.Slug.String()));
        const layout::Resolver resolver(s.Root, "");
        if constexpr (std::is_same_v<T, Lab>) {
          OT_ASSIGN_OR_RETURN(models::Lab lab, labs_->GetByID(ctx, s.ID));
          if (!mutableMoveTarget(lab.ContentState, lab.PendingSlug, slug)) return Fail(NotMutable());
          OT_ASSIGN_OR_RETURN(std::string from, resolver.ContentRoot(layout::LabTarget{lab}));
          OT_ASSIGN_OR_RETURN(std::string to, resolver.MoveDestination(layout::MoveLab{lab, slug}));
          return Normalised{models::MoveLab{lab.ID, slug}, resolver.Root(), std::move(from), std::move(to), {lab.Slug}};
        } else if constexpr (std::is_same_v<T, Workbench>) {
          OT_ASSIGN_OR_RETURN(models::Workbench workbench, workbenches_->GetByID(ctx, s.ID));
          OT_ASSIGN_OR_RETURN(models::Lab lab, labs_->GetByID(ctx, workbench.LabID));
          // The lab's folder is part of both paths, so the lab must be settled. If it were moving
          // itself, the paths could point to its old place.
          if (lab.ContentState != models::ContentReady) return Fail(NotMutable());
          if (!mutableMoveTarget(workbench.ContentState, workbench.PendingSlug, slug)) return Fail(NotMutable());
          OT_ASSIGN_OR_RETURN(std::string from, resolver.ContentRoot(layout::WorkbenchTarget{lab, workbench}));
          OT_ASSIGN_OR_RETURN(std::string to, resolver.MoveDestination(layout::MoveWorkbench{lab, workbench, slug}));
          return Normalised{models::MoveWorkbench{workbench.ID, slug},
                            resolver.Root(),
                            std::move(from),
                            std::move(to),
                            {lab.Slug, workbench.Slug}};
        } else {
          static_assert(std::is_same_v<T, Scenario>);
          OT_ASSIGN_OR_RETURN(models::Scenario scenario, scenarios_->GetByID(ctx, s.ID));
          OT_ASSIGN_OR_RETURN(models::Workbench workbench, workbenches_->GetByID(ctx, scenario.WorkbenchID));
          OT_ASSIGN_OR_RETURN(models::Lab lab, labs_->GetByID(ctx, workbench.LabID));
          // A scenario lies below two folders that can move, so both the lab and the workbench
          // must be settled.
          if (lab.ContentState != models::ContentReady || workbench.ContentState != models::ContentReady) {
            return Fail(NotMutable());
          }
          if (!mutableMoveTarget(scenario.ContentState, scenario.PendingSlug, slug)) return Fail(NotMutable());
          OT_ASSIGN_OR_RETURN(std::string from, resolver.ContentRoot(layout::ScenarioTarget{lab, workbench, scenario}));
          OT_ASSIGN_OR_RETURN(std::string to,
                              resolver.MoveDestination(layout::MoveScenario{lab, workbench, scenario, slug}));
          return Normalised{models::MoveScenario{scenario.ID, slug},
                            resolver.Root(),
                            std::move(from),
                            std::move(to),
                            {lab.Slug, workbench.Slug, scenario.Slug}};
        }
      },
      source);
}

// Succeeds when the content is at its target or when there was no source to move, and never merges
// or overwrites.
Status Service::moveFolder(const std::string& root, const std::string& from, const std::string& to) const {
  // Both parent chains are checked before anything is examined or renamed, so a linked folder
  // stops the move early.
  OT_RETURN_IF_ERROR(CheckNoLinkedParents(root, from));
  OT_RETURN_IF_ERROR(CheckNoLinkedParents(root, to));
  OT_ASSIGN_OR_RETURN(bool from_exists, Exists(from));
  OT_ASSIGN_OR_RETURN(bool to_exists, Exists(to));
  // An earlier attempt renamed it already, or there never was content.
  if (!from_exists) return {};
  const ot::Error both = ot::Error::New("laboratory content move: source and target content both exist");
  // The existing target might hold someone's content, so choosing between the two is left to the
  // user.
  if (to_exists) return both;
  Status renamed = rename_(from, to);
  if (renamed.ok()) return {};
  if (const PathError* failure = As<PathError>(renamed.error())) {
    // The target appeared since it was examined: another mover or a user put it there.
    if (failure->Code == EEXIST) return both;
    // Another mover of the same row may have finished the rename first.
    if (failure->Code == ENOENT) {
      // ENOENT can also mean that the target's parent folder is missing. Only a vanished source
      // together with a present target shows that the rename was done elsewhere.
      auto from_now = Exists(from);
      auto to_now = Exists(to);
      if (from_now.ok() && to_now.ok() && !*from_now && *to_now) return {};
    }
  }
  return printfmt::Errorf("laboratory content move: rename content: %w", renamed.error());
}

// The order of the steps carries the recovery: intent, rename, completion. Stopping after any of
// them leaves a state from which the same request can go on.
Status Service::Move(const Context& ctx, const Source& source) const {
  OT_ASSIGN_OR_RETURN(Normalised move, normalise(ctx, source));
  // The folder already has its final path, so no intent is written and the store stays as it is.
  if (move.from == move.to) return {};
  // A refused intent ends the move before the disk is touched.
  if (auto begun = moves_->BeginMove(ctx, move.request, move.read_path); !begun.ok()) {
    return printfmt::Errorf("laboratory content move: beginning intent: %w", begun.error());
  }
  if (Status moved = moveFolder(move.root, move.from, move.to); !moved.ok()) {
    // A path that does not exist is recorded as missing content, and every other failure as a
    // conflict. mutableMoveTarget accepts both states again for the same pending slug.
    const models::ContentState& state = IsNotExist(moved.error()) ? models::ContentMissing : models::ContentConflict;
    Status recorded = moves_->RecordMoveFailure(ctx, move.request, state, moved.error().message());
    // Both errors are returned, so a failure to record does not hide why the rename failed.
    if (!recorded.ok()) return ot::Error::Join({moved.error(), recorded.error()});
    return moved;
  }
  // The folder is not moved back when this fails. A repeated Move finds no source folder, skips
  // the rename and reaches this step again.
  if (Status completed = moves_->CompleteMove(ctx, move.request); !completed.ok()) {
    return printfmt::Errorf("laboratory content move: content moved but finalization remains pending: %w",
                         completed.error());
  }
  return {};
}

}  // namespace ot::contentmove
