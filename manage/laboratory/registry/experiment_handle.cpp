/*
 * Passes the registry's calls on to one lab experiment, with those that may wait guarded by a
 * lock-rank check first. Most methods are plain forwards. PersistRun and DropRun also compare the
 * caller's token with the run resident at that moment, so a token kept from an earlier run leads
 * to no action.
 */
#include "manage/laboratory/registry/experiment_handle.h"

#include "manage/laboratory/registry/lock_rank.h"

namespace ot::registry {

// Every forward that may wait (on the folder, the store or a run) checks that no registry
// mutex but `load` and `switching` is held.

Result<labexperiment::Assessment> LabHandle::Assess(const Context& ctx) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->Assess(ctx);
}

ot::Status LabHandle::Load(const Context& ctx, const std::string& checkpoint) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->Load(ctx, checkpoint);
}

ot::Status LabHandle::Reset(const Context& ctx, const models::Actor& actor) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->Reset(ctx, actor);
}

Result<std::string> LabHandle::NewestCheckpoint() {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->NewestCheckpoint();
}

// Answers from the resident run's configuration and loads nothing, so an experiment at rest gives
// ErrExperimentNotReady.
Result<int64_t> LabHandle::DefaultTurns() {
  LabExperimentPtr lab = lab_;
  labexperiment::LabExperiment::Facade run = lab->ResidentRun();
  if (!run) return Fail(Error::From(ostrel::ErrExperimentNotReady));
  return run->Config().DefaultTurns;
}

ot::Status LabHandle::Run(const Context& ctx, const models::Actor& actor, int64_t turns, int64_t turn_limit) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->Run(ctx, actor, turns, std::nullopt, turn_limit);
}

void LabHandle::DropRuntime(labexperiment::Drop how) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  lab_->DropRuntime(how);
}

ot::Status LabHandle::ReleaseAtRest() {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->ReleaseAtRest();
}

// False is not a failure: it says that nothing was written because the token is null or names
// another run. The comparison comes before the permission check, so a stale token yields false
// even for an actor without write access.
Result<bool> LabHandle::PersistRun(const RunToken& run, const models::Actor& actor) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  labexperiment::LabExperiment::Facade current = lab_->ResidentRun();
  if (!current || current.get() != run.get()) return false;
  OT_RETURN_IF_ERROR(lab_->authorize(actor, /*write=*/true));
  OT_RETURN_IF_ERROR(current->Persist());
  return true;
}

void LabHandle::DropRun(const RunToken& run, labexperiment::Drop how) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  labexperiment::LabExperiment::Facade current = lab_->ResidentRun();
  // Testing `current` first matters at rest, where a null token would otherwise equal the null run
  // and DropRuntime would be called.
  if (current && current.get() == run.get()) lab_->DropRuntime(how);
}

Result<ostrel::PersistOutcome> LabHandle::Hibernate(const models::Actor& actor) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->Hibernate(actor);
}

ot::Status LabHandle::Delete(const Context& ctx) {
  lockrank::AssertNotHeld(lockrank::kExperimentMu);
  return lab_->Delete(ctx);
}

}  // namespace ot::registry
