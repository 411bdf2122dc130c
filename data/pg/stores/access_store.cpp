/*
 * Turns the access rule into SQL text, runs it and decodes the rows into labs, workbenches and
 * scenarios with their rights. Each AccessStore call binds the four facts from CallerArgs, builds
 * a Rule that knows at which parameter they begin, and puts the Rule's fragments into the WHERE
 * clause and the rights columns of a single statement. The Read functions then take the columns by
 * position, so every select list and its reader must change together. Parameter numbers tie the
 * argument vectors to the statement text in the same way. workbenchWriteAllowed states the write
 * rule a second time in C++, and a change to Writable has to be made there too.
 */
#include "data/pg/stores/access_store.h"

#include <string>

#include "base/printfmt/printfmt.h"
#include "data/models/errors.h"
#include "data/pg/backend/errors.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/rows.h"

namespace ot::stores {
namespace {

// The rule's fragments over labs l and workbenches w. The caller's four facts are the bound
// parameters first..first+3: signed in, caller id, caller root domain, admin. Only these
// parameter numbers are written into the text, never a caller's value.
struct Rule {
  // Number of the first caller parameter. It is 1 where the caller's facts open the argument list
  // and 5 in ResolveScenario, where three slugs and an id come before them.
  int first;

  // Casts every use, so the server need not infer the type: with first = 5, Param(3, "boolean")
  // gives "$8::boolean".
  std::string Param(int offset, std::string_view type) const {
    return "$" + std::to_string(first + offset) + "::" + std::string(type);
  }
  std::string SignedIn() const { return Param(0, "boolean"); }
  std::string Admin() const { return Param(3, "boolean"); }
  // The IS NOT NULL test makes this false rather than NULL for a personal workbench without an
  // owner. That matters because the fragment also feeds the can-write column, which is read as a
  // plain boolean.
  std::string Own() const {
    return "(" + SignedIn() +
           " AND w.kind = 'personal' AND w.owner_user_id IS NOT NULL AND w.owner_user_id = " + Param(1, "text") + ")";
  }
  // Root domains compare without case; an empty one on either side grants nothing.
  std::string SameDomain() const {
    // One emptiness test covers both sides: once the caller's domain is known to be non-empty, a
    // lab with an empty domain cannot equal it.
    return "(" + SignedIn() + " AND " + Param(2, "text") + " <> '' AND lower(l.root_domain) = lower(" +
           Param(2, "text") + "))";
  }
  // The public branch does not ask whether the caller is signed in, so a signed-in caller of
  // another domain reads public labs as well. Personal workbenches are absent from both the domain
  // and the public branch, which leaves them to their owner and admins.
  std::string Readable() const {
    return "(" + Admin() + " OR " + Own() + " OR (" + SameDomain() +
           " AND w.kind IN ('dev', 'published')) OR (l.allow_public_access AND w.kind IN ('dev', 'published')))";
  }
  std::string Writable() const {
    // The public branch needs NOT signed in. A signed-in caller of another domain therefore reads
    // a public lab's dev workbench but cannot write it, while an anonymous caller can do both.
    return "(" + Admin() + " OR " + Own() + " OR (" + SameDomain() + " AND w.kind = 'dev') OR (NOT " + SignedIn() +
           " AND l.allow_public_access AND w.kind = 'dev'))";
  }
  // The home workbench's candidates and their rank (0 own personal, 1 same-domain dev, 2 other).
  std::string HomeCandidate() const {
    // Narrower than Readable: published workbenches are left out for everyone but admins, so a
    // caller may be able to read a workbench and still have no home.
    return "(" + Admin() + " OR " + Own() + " OR (" + SameDomain() +
           " AND w.kind = 'dev') OR (l.allow_public_access AND w.kind = 'dev'))";
  }
  // CASE takes the first match, so ownership is tested before the domain. An admin's candidates
  // that are neither owned nor same-domain dev all fall to rank 2.
  std::string HomeRank() const {
    return "CASE WHEN " + Own() + " THEN 0 WHEN (" + SameDomain() + " AND w.kind = 'dev') THEN 1 ELSE 2 END";
  }
  // The three rights after the row's columns.
  std::string Rights() const { return "true, " + Writable() + ", " + Admin(); }
};

// The order is the contract with Rule: offset 0 signed in, 1 id, 2 root domain, 3 admin. Swapping
// two entries would silently change what the fragments compare.
std::vector<backend::Param> CallerArgs(const auth::Principal& caller) {
  return {!caller.Anonymous(), caller.UserID(), caller.RootDomain(), caller.Admin()};
}

// Covers the lab and the workbench only; statements that join scenarios add the scenario's own
// lifecycle test.
const std::string kReady = "l.lifecycle_state = 'ready' AND w.lifecycle_state = 'ready'";
const std::string kWorkbenchJoin = " FROM labs l JOIN workbenches w ON w.lab_id = l.id ";
// Built from kWorkbenchJoin, so it must stay below it: constants in one source file are
// initialised in the order they are written.
const std::string kScenarioJoin = kWorkbenchJoin + "JOIN scenarios s ON s.workbench_id = w.id ";
// Does not identify a row on its own, so each listing appends further keys ending in an id to keep
// the order stable.
const std::string kWorkbenchOrder = "l.is_default DESC, l.slug, w.kind, w.slug";

// Reads in the order in which Rule::Rights writes its columns: read, write, admin.
void ReadRights(RowReader& read, models::Permissions& rights) {
  read.Bool(rights.Read);
  read.Bool(rights.Write);
  read.Bool(rights.Admin);
}

// The calls follow the column order of WorkbenchSelect. They are separate statements because each
// one moves the reader forward.
models::ResolvedWorkbench ReadResolvedWorkbench(RowReader& read) {
  models::ResolvedWorkbench resolved;
  resolved.Lab = ReadLab(read);
  resolved.Workbench = ReadWorkbench(read);
  ReadRights(read, resolved.Permissions);
  return resolved;
}

models::ResolvedScenario ReadResolvedScenario(RowReader& read) {
  models::ResolvedScenario resolved;
  resolved.Lab = ReadLab(read);
  resolved.Workbench = ReadWorkbench(read);
  resolved.Scenario = ReadScenario(read);
  ReadRights(read, resolved.Permissions);
  return resolved;
}

// The scenario part ends with its three rights, so the experiment's columns have to be selected
// after them.
ScenarioExperiment ReadScenarioExperiment(RowReader& read) {
  ScenarioExperiment pair;
  pair.Scenario = ReadResolvedScenario(read);
  pair.Experiment = ReadResolvedExperiment(read);
  return pair;
}

// Ends without a space because the join text that follows begins with one.
std::string WorkbenchSelect(const Rule& rule) {
  return "SELECT " + std::string(kLabColumns) + ", " + std::string(kWorkbenchColumns) + ", " + rule.Rights();
}
std::string ScenarioSelect(const Rule& rule) {
  return "SELECT " + std::string(kLabColumns) + ", " + std::string(kWorkbenchColumns) + ", " +
         std::string(kScenarioColumns) + ", " + rule.Rights();
}

// Changes only the bytes A to Z: "Example.Org" becomes "example.org", and every other byte is
// kept.
std::string AsciiLower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

}  // namespace

// Looks at the kind, the owner, the lab's domain and its public flag, not at row.Permissions or
// any lifecycle state. The row must already have been found readable and ready.
bool workbenchWriteAllowed(const auth::Principal& caller, const models::ResolvedWorkbench& row) {
  if (caller.Admin()) return true;
  const bool signed_in = !caller.Anonymous();
  // Returns for every personal workbench, so neither a shared domain nor a public lab can open one
  // to writing. The owner is tested for presence before it is dereferenced.
  if (row.Workbench.Kind == models::WorkbenchPersonal) {
    return signed_in && row.Workbench.OwnerUserID && *row.Workbench.OwnerUserID == caller.UserID();
  }
  if (row.Workbench.Kind == models::WorkbenchDev) {
    if (!signed_in) return row.Lab.AllowPublicAccess;
    const std::string domain = caller.RootDomain();
    // Without the emptiness test, a caller with no domain would match a lab with no domain, since
    // two empty strings are equal.
    return !domain.empty() && AsciiLower(row.Lab.RootDomain) == AsciiLower(domain);
  }
  // Published and any other kind can be written by admins alone, who returned at the top.
  return false;
}

Result<std::vector<models::ResolvedWorkbench>> AccessStore::ListWorkbenches(const Context& ctx,
                                                                            const ListScenariosParams& params) const {
  const Rule rule{1};
  Deadline deadline(ctx);
  auto rows = db_->Query(deadline.ctx(),
                         WorkbenchSelect(rule) + kWorkbenchJoin + "WHERE " + kReady + " AND " + rule.Readable() +
                             " ORDER BY " + kWorkbenchOrder + ", w.id",
                         CallerArgs(params.Caller));
  if (!rows) return Fail(printfmt::Errorf("scenario lister: workbench query: %w", rows.error()));
  auto listed = DecodeRows(*rows, ReadResolvedWorkbench);
  if (!listed) return Fail(printfmt::Errorf("scenario lister: workbench decode: %w", listed.error()));
  // The statement decided the write right; the program's rule must agree with it.
  for (models::ResolvedWorkbench& row : *listed) row.Permissions.Write = workbenchWriteAllowed(params.Caller, row);
  return listed;
}

Result<std::vector<models::ResolvedScenario>> AccessStore::ListScenarios(const Context& ctx,
                                                                         const ListScenariosParams& params) const {
  const Rule rule{1};
  Deadline deadline(ctx);
  auto rows =
      db_->Query(deadline.ctx(),
                 ScenarioSelect(rule) + kScenarioJoin + "WHERE " + kReady + " AND s.lifecycle_state = 'ready' AND " +
                     rule.Readable() + " ORDER BY " + kWorkbenchOrder + ", s.deployed_at DESC, s.id",
                 CallerArgs(params.Caller));
  if (!rows) return Fail(printfmt::Errorf("scenario lister: query: %w", rows.error()));
  auto listed = DecodeRows(*rows, ReadResolvedScenario);
  if (!listed) return Fail(printfmt::Errorf("scenario lister: decode: %w", listed.error()));
  return listed;
}

Result<std::vector<ScenarioExperiment>> AccessStore::ListScenarioExperiments(const Context& ctx,
                                                                             const ListScenariosParams& params,
                                                                             const models::Slug& experiment) const {
  // Checked before the deadline starts and before any statement, so a malformed slug returns its
  // own error without touching the database.
  OT_ASSIGN_OR_RETURN(backend::Param slug, SlugParam(experiment));
  std::vector<backend::Param> args = CallerArgs(params.Caller);
  // Goes after the four caller facts and so becomes $5, the number written in the join below.
  args.push_back(slug);
  const Rule rule{1};
  Deadline deadline(ctx);
  // The three slugs at the end complete the experiment's part of the row. The slug condition sits
  // in an inner join, which is what drops scenarios without a matching experiment.
  auto rows = db_->Query(deadline.ctx(),
                         ScenarioSelect(rule) + ", " + std::string(kExperimentColumns) + ", l.slug, w.slug, s.slug" +
                             kScenarioJoin + "JOIN experiments e ON e.scenario_id = s.id AND e.slug = $5::text WHERE " +
                             kReady + " AND s.lifecycle_state = 'ready' AND " + rule.Readable() + " ORDER BY " +
                             kWorkbenchOrder + ", s.deployed_at DESC, s.id",
                         args);
  if (!rows) return Fail(printfmt::Errorf("scenario experiment lister: query: %w", rows.error()));
  auto listed = DecodeRows(*rows, ReadScenarioExperiment);
  if (!listed) return Fail(printfmt::Errorf("scenario experiment lister: decode: %w", listed.error()));
  return listed;
}

Result<models::ResolvedScenario> AccessStore::ResolveScenario(const Context& ctx,
                                                              const ScenarioResolution& resolution) const {
  // $1 to $3 the slugs, $4 the id (null when named by slugs), then the caller's facts.
  std::vector<backend::Param> args;
  if (const auto* by_slugs = std::get_if<ResolveScenarioParams>(&resolution)) {
    OT_ASSIGN_OR_RETURN(backend::Param lab, SlugParam(by_slugs->LabSlug));
    OT_ASSIGN_OR_RETURN(backend::Param workbench, SlugParam(by_slugs->WorkbenchSlug));
    OT_ASSIGN_OR_RETURN(backend::Param scenario, SlugParam(by_slugs->ScenarioSlug));
    // The null in $4 selects the slug arm of the WHERE clause and switches off the id arm.
    args = {lab, workbench, scenario, backend::Null()};
    // Appended after four arguments, the caller's facts become $5 to $8, which is why the Rule
    // below starts at 5.
    for (backend::Param& arg : CallerArgs(by_slugs->Caller)) args.push_back(std::move(arg));
  } else if (const auto* by_id = std::get_if<ResolveScenarioIDParams>(&resolution)) {
    OT_ASSIGN_OR_RETURN(backend::Param id, ToParam(by_id->ScenarioID));
    // The slug positions must be filled to keep the id at $4; the id arm does not read them.
    args = {"", "", "", id};
    for (backend::Param& arg : CallerArgs(by_id->Caller)) args.push_back(std::move(arg));
  } else {
    return Fail(Error::New("scenario resolver: unknown source"));
  }
  const Rule rule{5};
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           "SELECT " + std::string(kLabColumns) + ", " + std::string(kWorkbenchColumns) + ", " +
                               std::string(kScenarioColumns) + ", true AS can_read, " + rule.Writable() +
                               " AS can_write, " + rule.Admin() + " AS can_admin" + kScenarioJoin +
                               "WHERE (($4::uuid IS NULL AND l.slug = $1::text AND w.slug = $2::text AND "
                               "s.slug = $3::text) OR ($4::uuid IS NOT NULL AND s.id = $4::uuid)) AND " +
                               rule.Readable() + " AND " + kReady + " AND s.lifecycle_state = 'ready'",
                           args);
  if (!row) {
    // Readability and readiness are part of the WHERE clause, so a missing, a hidden and an
    // unready scenario all arrive here as no row and cannot be told apart.
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("scenario resolver: %w", row.error()));
  }
  auto resolved = DecodeRow(*row, ReadResolvedScenario);
  if (!resolved) return Fail(printfmt::Errorf("scenario resolver: %w", resolved.error()));
  return resolved;
}

Result<models::ResolvedWorkbench> AccessStore::ResolveWorkbench(const Context& ctx,
                                                                const WorkbenchResolution& resolution) const {
  // The caller's facts come first here, so the ids of each variant can follow from $5 without
  // moving the Rule.
  const Rule rule{1};
  std::vector<backend::Param> args;
  std::string condition;
  if (const auto* by_lab = std::get_if<ResolveWorkbenchParams>(&resolution)) {
    OT_ASSIGN_OR_RETURN(backend::Param lab, ToParam(by_lab->LabID));
    OT_ASSIGN_OR_RETURN(backend::Param workbench, ToParam(by_lab->WorkbenchID));
    args = CallerArgs(by_lab->Caller);
    args.push_back(lab);
    args.push_back(workbench);
    // Both ids must match the same joined row: a workbench asked for under another lab's id is not
    // found.
    condition = "l.id = $5::uuid AND w.id = $6::uuid AND " + rule.Readable();
  } else if (const auto* by_id = std::get_if<ResolveWorkbenchIDParams>(&resolution)) {
    OT_ASSIGN_OR_RETURN(backend::Param workbench, ToParam(by_id->WorkbenchID));
    args = CallerArgs(by_id->Caller);
    args.push_back(workbench);
    condition = "w.id = $5::uuid AND " + rule.Readable();
  } else if (const auto* home = std::get_if<ResolveHomeWorkbenchParams>(&resolution)) {
    args = CallerArgs(home->Caller);
    // Carries its own ORDER BY and LIMIT, so the condition has to be the last piece of the
    // statement. The rank sorts before is_default, so an own workbench in an ordinary lab wins
    // over a dev one in the default lab.
    condition = rule.HomeCandidate() + " ORDER BY " + rule.HomeRank() + ", l.is_default DESC, l.slug, w.slug, w.id " +
                "LIMIT 1";
  } else {
    return Fail(Error::New("workbench resolver: unknown source"));
  }
  Deadline deadline(ctx);
  auto row = db_->QueryRow(deadline.ctx(),
                           WorkbenchSelect(rule) + kWorkbenchJoin + "WHERE " + kReady + " AND " + condition, args);
  if (!row) {
    if (Is(row.error(), backend::ErrNoRows)) return Fail(Error::From(models::ErrNotFound));
    return Fail(printfmt::Errorf("workbench resolver: %w", row.error()));
  }
  auto resolved = DecodeRow(*row, ReadResolvedWorkbench);
  if (!resolved) return Fail(printfmt::Errorf("workbench resolver: %w", resolved.error()));
  return resolved;
}

}  // namespace ot::stores
