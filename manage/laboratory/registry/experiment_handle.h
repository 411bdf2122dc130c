// What residency needs of a lab experiment, so that the registry's admission, acquisition and
// refresh can be driven by hand-written fakes in tests. LabHandle forwards to the real
// labexperiment::LabExperiment.
//
//   auto handle = std::make_shared<LabHandle>(lab_experiment);
//   OT_ASSIGN_OR_RETURN(auto verdict, handle->Assess(ctx));
//
// A run token names one resident run: equal tokens are the same run, a null token none. It keeps
// the run's object alive but gives no access to it.
//
// Thread safety: every member may be called from any thread, with no registry mutex held but a
// registered experiment's `load` and `switching` (see lock_rank.h); the real object takes its own
// `files` and `mu` inside.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/sync/signal.h"
#include "core/ostrel/ostrel.h"
#include "data/models/actor.h"
#include "data/models/records.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::registry {

using LabExperimentPtr = std::shared_ptr<labexperiment::LabExperiment>;
using RunToken = std::shared_ptr<const void>;

class ExperimentHandle {
 public:
  virtual ~ExperimentHandle() = default;

  virtual models::ResolvedExperiment Record() const = 0;
  // Reads the row again.
  virtual ot::Status Refresh(const Context& ctx) = 0;
  // The row's status ("ready", "running", ...).
  virtual std::string Status() const = 0;
  virtual void SetAcquirer(labexperiment::LabExperiment::Acquirer acquire) = 0;

  // The resident run, or null at rest.
  virtual RunToken ResidentRun() const = 0;
  bool Resident() const { return ResidentRun() != nullptr; }
  virtual Result<labexperiment::Assessment> Assess(const Context& ctx) = 0;
  virtual ot::Status Load(const Context& ctx, const std::string& checkpoint) = 0;
  virtual ot::Status Reset(const Context& ctx, const models::Actor& actor) = 0;
  virtual Result<std::string> NewestCheckpoint() = 0;
  // The resident run's scenario's default number of turns.
  virtual Result<int64_t> DefaultTurns() = 0;
  // Starts turns in the background as the actor (needs write); `turn_limit` above 0 clamps them.
  virtual ot::Status Run(const Context& ctx, const models::Actor& actor, int64_t turns, int64_t turn_limit) = 0;
  virtual std::shared_ptr<sync::Signal> Done() const = 0;
  virtual std::optional<Error> Err() const = 0;
  virtual void DropRuntime(labexperiment::Drop how) = 0;
  // Ends the resident run's run under way at its next turn boundary, and any later one: for
  // shutdown, when no caller waits for it.
  virtual void StopRun() = 0;
  // Waits for the run in progress, saves it as the automatic checkpoint and lets it go; when the
  // save fails the run stays resident and the error says so.
  virtual ot::Status ReleaseAtRest() = 0;
  // Checkpoints the run `run` while it is still the resident one, as the actor (needs write);
  // false when another run (or none) is resident now. Never asks for a run to be acquired.
  virtual Result<bool> PersistRun(const RunToken& run, const models::Actor& actor) = 0;
  // Drops the run `run` with `how` while it is still the resident one.
  virtual void DropRun(const RunToken& run, labexperiment::Drop how) = 0;
  virtual Result<ostrel::PersistOutcome> Hibernate(const models::Actor& actor) = 0;
  virtual ot::Status Delete(const Context& ctx) = 0;

  // The real lab experiment behind the handle; null for a fake.
  virtual LabExperimentPtr Lab() const = 0;
};

using HandlePtr = std::shared_ptr<ExperimentHandle>;

class LabHandle final : public ExperimentHandle {
 public:
  explicit LabHandle(LabExperimentPtr lab) : lab_(std::move(lab)) {}

  models::ResolvedExperiment Record() const override { return lab_->Record(); }
  ot::Status Refresh(const Context& ctx) override { return lab_->Refresh(ctx); }
  std::string Status() const override { return lab_->Status(); }
  void SetAcquirer(labexperiment::LabExperiment::Acquirer acquire) override { lab_->SetAcquirer(std::move(acquire)); }
  RunToken ResidentRun() const override { return lab_->ResidentRun(); }
  Result<labexperiment::Assessment> Assess(const Context& ctx) override;
  ot::Status Load(const Context& ctx, const std::string& checkpoint) override;
  ot::Status Reset(const Context& ctx, const models::Actor& actor) override;
  Result<std::string> NewestCheckpoint() override;
  Result<int64_t> DefaultTurns() override;
  ot::Status Run(const Context& ctx, const models::Actor& actor, int64_t turns, int64_t turn_limit) override;
  std::shared_ptr<sync::Signal> Done() const override { return lab_->Done(); }
  std::optional<Error> Err() const override { return lab_->Err(); }
  void DropRuntime(labexperiment::Drop how) override;
  void StopRun() override {
    if (LabExperimentPtr::element_type::Facade run = lab_->ResidentRun()) run->Stop();
  }
  ot::Status ReleaseAtRest() override;
  Result<bool> PersistRun(const RunToken& run, const models::Actor& actor) override;
  void DropRun(const RunToken& run, labexperiment::Drop how) override;
  Result<ostrel::PersistOutcome> Hibernate(const models::Actor& actor) override;
  ot::Status Delete(const Context& ctx) override;
  LabExperimentPtr Lab() const override { return lab_; }

 private:
  LabExperimentPtr lab_;
};

}  // namespace ot::registry
