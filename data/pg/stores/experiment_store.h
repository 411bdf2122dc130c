// The rows of `experiments`: what each experiment was seeded from, its coarse status and
// whether its files are missing.
//
//   stores::ExperimentStore experiments(db);
//   OT_ASSIGN_OR_RETURN(auto e, experiments.TransitionStatus(ctx, id, models::ExperimentReady,
//                                                            models::ExperimentRunning, ""));
//
// Reads return the experiment with its lab, workbench and scenario slugs. A status change is a
// compare-and-set: when the expected status no longer holds, or the row is gone, the result is
// ErrStatusConflict. Writes that return a row read it back by a second statement (not in one
// transaction): when that read fails the write has already happened. Thread-safe.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/records.h"
#include "data/pg/backend/database.h"

namespace ot::stores {

class ExperimentStore {
 public:
  explicit ExperimentStore(std::shared_ptr<backend::Database> db) : db_(std::move(db)) {}

  // Inserts the row (status "ready" when empty); a slug taken in the scenario is
  // ErrAlreadyExists "...: experiment <slug>".
  Result<models::ResolvedExperiment> Create(const Context& ctx, const models::CreateExperimentParams& params) const;
  Result<models::ResolvedExperiment> GetByID(const Context& ctx, const models::ScenarioID& scenario,
                                             const models::ExperimentID& id) const;
  Result<models::ResolvedExperiment> GetBySlug(const Context& ctx, const models::ScenarioID& scenario,
                                               const models::Slug& slug) const;
  // Newest first; equal creation times by id.
  Result<std::vector<models::ResolvedExperiment>> ListByParentID(const Context& ctx,
                                                                 const models::ScenarioID& scenario) const;
  Result<std::vector<models::ExperimentID>> ListIDsByLabID(const Context& ctx, const models::LabID& lab) const;
  Result<std::vector<models::ExperimentID>> ListIDsByWorkbenchID(const Context& ctx,
                                                                 const models::WorkbenchID& workbench) const;
  // Rows in any of the statuses, least recently changed first, ties by id. Every status must be
  // one of the five; none gives an empty list.
  Result<std::vector<models::ResolvedExperiment>> ListByStatus(const Context& ctx,
                                                               const std::vector<std::string>& statuses) const;
  Result<models::ResolvedExperiment> TransitionStatus(const Context& ctx, const models::ExperimentID& id,
                                                      std::string_view from, std::string_view to,
                                                      std::string_view last_error) const;
  // Back to "ready" from any status with new seed facts; slug and seed count stay.
  Result<models::ResolvedExperiment> Reset(const Context& ctx, const models::ExperimentID& id,
                                           const models::ResetExperimentParams& params) const;
  // Inserts the row of a folder found on disk unless one of that scenario and slug exists.
  Status Reconcile(const Context& ctx, const models::CreateExperimentParams& params) const;
  Status SetContentMissing(const Context& ctx, const models::ExperimentID& id, bool missing) const;
  Status DeleteByID(const Context& ctx, const models::ExperimentID& id) const;

 private:
  // GetByID under a deadline the caller already holds.
  Result<models::ResolvedExperiment> read(const Context& ctx, const models::ScenarioID& scenario,
                                          const models::ExperimentID& id) const;
  std::shared_ptr<backend::Database> db_;
};

}  // namespace ot::stores
