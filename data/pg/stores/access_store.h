// The access rule: what a caller may read, write and administer in the laboratory hierarchy,
// decided by the database inside the statement that fetches the rows, so that no row the
// caller may not read ever leaves the database.
//
//   stores::AccessStore access(db);
//   OT_ASSIGN_OR_RETURN(auto found, access.ResolveScenario(ctx, stores::ResolveScenarioIDParams{id, principal}));
//   if (!found.Permissions.Write) return Fail(Error::From(models::ErrReadOnly));
//
// A workbench of a ready lab, itself ready, is readable by an admin; by a signed-in caller when
// it is their own personal workbench; by a signed-in caller whose root domain is not empty and
// equals the lab's (compared without case) when it is dev or published; and by anyone when the
// lab is public and it is dev or published. It is writable by an admin, by its owner, by a
// same-domain caller when it is dev, and by an anonymous caller when the lab is public and it is
// dev (the desktop's local lab relies on it). Scenarios and their experiments carry their
// workbench's rights. Whatever cannot be read, is missing or is not ready is ErrNotFound, the
// same for all three. The caller's facts come from the principal and are bound parameters.
// One statement per call under the store deadline; thread-safe.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"
#include "platform/auth/principal.h"

namespace ot::stores {

struct ListScenariosParams {
  auth::Principal Caller;
};
struct ResolveScenarioParams {
  models::Slug LabSlug;
  models::Slug WorkbenchSlug;
  models::Slug ScenarioSlug;
  auth::Principal Caller;
};
struct ResolveScenarioIDParams {
  models::ScenarioID ScenarioID;
  auth::Principal Caller;
};
struct ResolveWorkbenchParams {
  models::LabID LabID;
  models::WorkbenchID WorkbenchID;
  auth::Principal Caller;
};
struct ResolveWorkbenchIDParams {
  models::WorkbenchID WorkbenchID;
  auth::Principal Caller;
};
struct ResolveHomeWorkbenchParams {
  auth::Principal Caller;
};

// The ways to name a scenario or a workbench; std::monostate is none, which is refused.
using ScenarioResolution = std::variant<std::monostate, ResolveScenarioParams, ResolveScenarioIDParams>;
using WorkbenchResolution =
    std::variant<std::monostate, ResolveWorkbenchParams, ResolveWorkbenchIDParams, ResolveHomeWorkbenchParams>;

// A readable scenario and its experiment of the asked slug.
struct ScenarioExperiment {
  models::ResolvedScenario Scenario;
  models::ResolvedExperiment Experiment;
};

class AccessStore {
 public:
  explicit AccessStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  // Every readable workbench: the default lab first, then lab slug, workbench kind, workbench
  // slug and id.
  Result<std::vector<models::ResolvedWorkbench>> ListWorkbenches(const Context& ctx,
                                                                 const ListScenariosParams& params) const;
  // Every ready scenario of a readable workbench, in the workbench order, then the latest
  // deployment first and id.
  Result<std::vector<models::ResolvedScenario>> ListScenarios(const Context& ctx,
                                                              const ListScenariosParams& params) const;
  // For each listed scenario, its experiment of that slug in any status; scenarios without one
  // are left out.
  Result<std::vector<ScenarioExperiment>> ListScenarioExperiments(const Context& ctx, const ListScenariosParams& params,
                                                                  const models::Slug& experiment) const;
  // By current slugs (a pending slug is never matched) or by id.
  Result<models::ResolvedScenario> ResolveScenario(const Context& ctx, const ScenarioResolution& resolution) const;
  // By lab and id, by id, or the caller's home workbench: their own personal one first, then a
  // same-domain dev one, then any other candidate (admins: every ready workbench; others: a
  // public lab's dev workbench), ties by the default lab, lab slug and workbench slug.
  Result<models::ResolvedWorkbench> ResolveWorkbench(const Context& ctx, const WorkbenchResolution& resolution) const;

 private:
  std::shared_ptr<backend::Database> db_;
};

// The write rule on an already decoded row, as the statements decide it.
bool workbenchWriteAllowed(const auth::Principal& caller, const models::ResolvedWorkbench& row);

}  // namespace ot::stores
