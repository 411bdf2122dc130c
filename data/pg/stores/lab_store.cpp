/*
 * Turns lab operations into parameterised SQL on the labs table and the rows that come back into
 * models::Lab values. Ids and slugs are converted to parameters before a statement is sent, so a
 * value that fails to convert never reaches the database. Statements that return labs share one
 * column list and one decoder. Guarded writes carry their state condition in the WHERE clause, and
 * when no row matches, a shared helper is asked for the error that explains it. The database
 * handle is the only member state, so the calls depend on each other just through the rows they
 * leave behind.
 */
#include "data/pg/stores/lab_store.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// Held as a std::string so that it can be joined to SQL literals with +. The statements that use
// it all name the table l, the INSERT included; a new one should keep that alias.
const std::string kColumns(kLabColumns);

// The reader gathers decoding failures in its status, so the lab filled by ReadLab means nothing
// until that status has been checked.
Result<models::Lab> DecodeLab(const backend::Row& row) {
  RowReader read(row);
  models::Lab lab = ReadLab(read);
  OT_RETURN_IF_ERROR(read.status());
  return lab;
}

// The state a new row starts in: the given one, or "ready".
std::string StartState(const models::LifecycleState& state) {
  return state.empty() ? models::LifecycleReady.String() : state.String();
}

}  // namespace

// Uniqueness is left to the database instead of being looked up first: two concurrent creates of
// one slug may both reach the INSERT, and the loser gets a unique violation.
Result<models::Lab> LabStore::Create(const Context& ctx, const models::CreateLabParams& params) const {
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(params.Slug));
  Deadline deadline(ctx);
  // Values are matched by position: $1 is the slug, $10 the starting state and $11 the name. A new
  // column needs its place in the column list, the placeholders and the values alike.
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "INSERT INTO labs AS l (slug, domain, root_domain, allow_public_access, "
                    "allow_public_ai_use, allow_domain_ai_use, repo, bucket, sync_prefix, lifecycle_state, name) "
                    "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11) RETURNING " +
                        kColumns,
                    {slug, params.Domain, params.RootDomain, params.AllowPublicAccess, params.AllowPublicAIUse,
                     params.AllowDomainAIUse, params.Repo, params.Bucket, params.SyncPrefix,
                     StartState(params.LifecycleState), params.Name});
  if (!row) {
    // Tested before the general wrap below, so that callers can match ErrAlreadyExists.
    if (IsUniqueViolation(row.error())) {
      return Fail(printfmt::Errorf("%w: %s", Error::From(models::ErrAlreadyExists), params.Slug.String()));
    }
    return Fail(printfmt::Errorf("lab repository: creating slug %q: %w", params.Slug.String(), row.error()));
  }
  return DecodeLab(*row);
}

// The condition is spliced into the SQL text, so it must be a fixed literal that uses $1 alone, as
// both callers pass; the value itself travels in arg. With "l.slug = $1" the filter reads l.slug =
// $1 AND l.lifecycle_state = 'ready'. A condition with a top-level OR would need its own
// parentheses, because AND binds tighter.
Result<models::Lab> LabStore::get(const Context& ctx, std::string_view condition, const backend::Param& arg) const {
  Deadline deadline(ctx);
  auto row = db_->QueryRow(
      deadline.ctx(),
      "SELECT " + kColumns + " FROM labs l WHERE " + std::string(condition) + " AND l.lifecycle_state = 'ready'",
      {arg});
  if (!row) {
    // An absent lab and one outside "ready" both end here, and the caller cannot tell them apart.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("lab repository: reading lab: %w", row.error()));
  }
  auto lab = DecodeLab(*row);
  if (!lab) return Fail(printfmt::Errorf("lab repository: reading lab: %w", lab.error()));
  return lab;
}

Result<models::Lab> LabStore::GetByID(const Context& ctx, const models::LabID& id) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  return get(ctx, "l.id = $1", arg);
}

// A lab moving from "a" to "b" is still found under "a" until the move completes, since slug
// changes at that point.
Result<models::Lab> LabStore::GetBySlug(const Context& ctx, const models::Slug& slug) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, SlugParam(slug));
  return get(ctx, "l.slug = $1", arg);
}

// True sorts above false, so is_default DESC puts the default lab first. One row that cannot be
// decoded fails the whole listing.
Result<std::vector<models::Lab>> LabStore::List(const Context& ctx) const {
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(), "SELECT " + kColumns +
                                             " FROM labs l WHERE l.lifecycle_state = 'ready' "
                                             "ORDER BY l.is_default DESC, l.slug, l.id");
  if (!rows) return Fail(printfmt::Errorf("lab repository: listing labs: %w", rows.error()));
  std::vector<models::Lab> labs;
  labs.reserve(rows->size());
  for (const backend::Row& row : *rows) {
    auto lab = DecodeLab(row);
    if (!lab) return Fail(printfmt::Errorf("lab repository: decoding lab: %w", lab.error()));
    labs.push_back(std::move(*lab));
  }
  return labs;
}

// COALESCE reads NULL as "keep the column". A patch with just Name set sends NULL for $2 to $9 and
// changes the name through $10. False and the empty string are not NULL, so they are written. An
// empty patch still renews updated_at.
Result<models::Lab> LabStore::Update(const Context& ctx, const models::LabID& id,
                                     const models::UpdateLabPatch& patch) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "UPDATE labs l SET domain = COALESCE($2, l.domain), "
                           "root_domain = COALESCE($3, l.root_domain), "
                           "allow_public_access = COALESCE($4::boolean, l.allow_public_access), "
                           "allow_public_ai_use = COALESCE($5::boolean, l.allow_public_ai_use), "
                           "allow_domain_ai_use = COALESCE($6::boolean, l.allow_domain_ai_use), "
                           "repo = COALESCE($7, l.repo), bucket = COALESCE($8, l.bucket), "
                           "sync_prefix = COALESCE($9, l.sync_prefix), name = COALESCE($10, l.name), "
                           "updated_at = now() "
                           "WHERE l.id = $1 AND l.content_state = 'ready' AND l.lifecycle_state = 'ready' RETURNING " +
                               kColumns,
                           {arg, patch.Domain, patch.RootDomain, patch.AllowPublicAccess, patch.AllowPublicAIUse,
                            patch.AllowDomainAIUse, patch.Repo, patch.Bucket, patch.SyncPrefix, patch.Name});
  if (!row) {
    // No row means that the lab is missing or that one of its two states is not "ready". The
    // UPDATE cannot say which, so the helper works it out within the same deadline.
    if (Is(row.error(), backend::ErrNoRows)) {
      return Fail(contentMutationError(deadline.ctx(), *db_, Table::kLabs, arg).error());
    }
    return Fail(printfmt::Errorf("lab repository: updating %s: %w", id.String(), row.error()));
  }
  auto lab = DecodeLab(*row);
  if (!lab) return Fail(printfmt::Errorf("lab repository: updating %s: %w", id.String(), lab.error()));
  return lab;
}

Status LabStore::SetDefault(const Context& ctx, const models::LabID& id) const {
  Deadline deadline(ctx);
  Result<backend::Outcome> done;
  if (id.IsZero()) {
    done = db_->Exec(deadline.ctx(), "UPDATE labs SET is_default = false, updated_at = now() WHERE is_default");
  } else {
    OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
    // Touches just the rows whose mark changes. With A default and B chosen out of A, B and C, A
    // differs (true, false) and B differs (false, true), while C keeps its updated_at. Repeating
    // the call matches no row, which is why a count of zero is not an error.
    done = db_->Exec(deadline.ctx(),
                     "UPDATE labs SET is_default = (id = $1), updated_at = now() WHERE is_default <> (id = $1)", {arg});
  }
  if (!done) return printfmt::Errorf("lab repository: setting the default lab: %w", done.error());
  return {};
}

// The expected state is part of the UPDATE's own condition, not read beforehand. Of two callers
// racing from the same state to a different one, the later finds the state already changed and
// matches nothing.
Result<models::Lab> LabStore::TransitionLifecycle(const Context& ctx, const models::LabID& id,
                                                  const models::LifecycleState& expected,
                                                  const models::LifecycleState& next) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  // From a state other than "ready" the $2 <> 'ready' arm holds and the content is not looked at.
  // From "ready", a lab whose content is "moving" matches nothing, so it cannot start being
  // deleted in the middle of a folder move.
  auto row =
      db_->QueryRow(deadline.ctx(),
                    "UPDATE labs l SET lifecycle_state = $3, lifecycle_error = '', updated_at = now() "
                    "WHERE l.id = $1 AND l.lifecycle_state = $2 AND ($2 <> 'ready' OR l.content_state = 'ready') "
                    "RETURNING " +
                        kColumns,
                    {arg, expected.String(), next.String()});
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) {
      return Fail(lifecycleTransitionError(deadline.ctx(), *db_, Table::kLabs, arg, expected).error());
    }
    return Fail(printfmt::Errorf("lab repository: transitioning lifecycle: %w", row.error()));
  }
  auto lab = DecodeLab(*row);
  if (!lab) return Fail(printfmt::Errorf("lab repository: transitioning lifecycle: %w", lab.error()));
  return lab;
}

// The filter is the complement of the one in List, so a lab with a non-null state appears in
// exactly one of the two.
Result<std::vector<models::Lab>> LabStore::ListUnsettled(const Context& ctx) const {
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         "SELECT " + kColumns + " FROM labs l WHERE l.lifecycle_state <> 'ready' ORDER BY l.id");
  if (!rows) return Fail(printfmt::Errorf("lab repository: listing unsettled rows: %w", rows.error()));
  std::vector<models::Lab> labs;
  for (const backend::Row& row : *rows) {
    auto lab = DecodeLab(row);
    if (!lab) return Fail(printfmt::Errorf("lab repository: decoding unsettled row: %w", lab.error()));
    labs.push_back(std::move(*lab));
  }
  return labs;
}

// Passes on the caller's context and the unconverted id; unlike its neighbours, this method starts
// no deadline of its own.
Status LabStore::RecordLifecycleError(const Context& ctx, const models::LabID& id,
                                      const models::LifecycleState& expected, std::string_view message) const {
  return recordLifecycleError(ctx, *db_, Table::kLabs, "lab", id, expected, message);
}

// Both later steps work from target, so when the state does not match, target is empty and no user
// loses a home lab. PostgreSQL runs the cleared step to its end although nothing reads from it.
Status LabStore::DeleteLifecycle(const Context& ctx, const models::LabID& id,
                                 const models::LifecycleState& expected) const {
  OT_ASSIGN_OR_RETURN(backend::Param arg, ToParam(id));
  Deadline deadline(ctx);
  // The users' reference is checked when the statement ends, after the CTE has cleared it.
  auto done = db_->Exec(deadline.ctx(),
                        "WITH target AS (SELECT id FROM labs WHERE id = $1 AND lifecycle_state = $2), "
                        "cleared AS (UPDATE users SET home_lab_id = NULL WHERE home_lab_id IN (SELECT id FROM target)) "
                        "DELETE FROM labs WHERE id IN (SELECT id FROM target)",
                        {arg, expected.String()});
  if (!done) return printfmt::Errorf("lab repository: deleting: %w", done.error());
  // The count is that of the outer DELETE, not of the users cleared, so zero means that no lab
  // matched the id and state.
  if (done->affected > 0) return {};
  return lifecycleTransitionError(deadline.ctx(), *db_, Table::kLabs, arg, expected);
}

}  // namespace ot::stores
