// A hand-written lab experiment for residency tests: every operation is written to a shared
// journal, selected operations block on a gate the test opens, and a run stays in progress
// until the test ends it. No thread of its own, no files, no database.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/sync/signal.h"
#include "manage/laboratory/registry/experiment_handle.h"
#include "manage/laboratory/registry/gates_test.h"

namespace ot::registry {

// The calls of every fake of one test, in the order they happened.
class Journal {
 public:
  void Add(std::string line) {
    std::lock_guard lock(mu_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class FakeExperiment final : public ExperimentHandle {
 public:
  FakeExperiment(std::string name, models::ResolvedExperiment record, std::shared_ptr<Journal> journal)
      : name_(std::move(name)), record_(std::move(record)), journal_(std::move(journal)) {}

  // ---- set-up, before the fake is shared ----
  labexperiment::Assessment assessment = labexperiment::assessment::Replace{"nothing to load"};
  std::optional<Error> reset_error, load_error, run_start_error, persist_error, delete_error;
  std::string newest_checkpoint;
  int64_t default_turns = 50;
  std::string throw_in;  // the operation that throws instead of returning
  // Run asks the registry's acquirer for a run first, as a lab experiment whose run was let go
  // does.
  bool acquire_in_run = false;

  // The operation `op` ("Reset", "Load", "Run", "Persist") blocks on the returned gate.
  std::shared_ptr<Gate> Hold(const std::string& op) {
    std::lock_guard lock(mu_);
    auto gate = std::make_shared<Gate>();
    gates_[op] = gate;
    return gate;
  }
  // Makes a run resident without any operation, as a seeding would.
  void MakeResident() {
    std::lock_guard lock(mu_);
    run_ = std::make_shared<int>(++runs_);
  }
  // Ends the run in progress, failed when `err` is given.
  void EndRun(std::optional<Error> err = std::nullopt) {
    std::shared_ptr<sync::Signal> done;
    {
      std::lock_guard lock(mu_);
      last_err_ = std::move(err);
      record_.Status = last_err_ ? "error" : "ready";
      done = done_;
    }
    if (done) done->Complete();
  }
  int64_t TurnsAsked() const {
    std::lock_guard lock(mu_);
    return turns_asked_;
  }
  int64_t LimitAsked() const {
    std::lock_guard lock(mu_);
    return limit_asked_;
  }
  std::string RanAs() const {
    std::lock_guard lock(mu_);
    return ran_as_;
  }

  // ---- the handle ----
  models::ResolvedExperiment Record() const override {
    std::lock_guard lock(mu_);
    return record_;
  }
  ot::Status Refresh(const Context&) override { return {}; }
  std::string Status() const override {
    std::lock_guard lock(mu_);
    return record_.Status;
  }
  void SetAcquirer(labexperiment::LabExperiment::Acquirer acquire) override {
    std::lock_guard lock(mu_);
    acquirer_ = std::move(acquire);
  }
  RunToken ResidentRun() const override {
    std::lock_guard lock(mu_);
    return run_;
  }
  Result<labexperiment::Assessment> Assess(const Context&) override {
    note("assess");
    if (Resident()) return labexperiment::Assessment{labexperiment::assessment::Resident{}};
    return assessment;
  }
  ot::Status Load(const Context&, const std::string& checkpoint) override {
    note("load " + checkpoint);
    pass("Load");
    if (load_error) return Fail(*load_error);
    MakeResident();
    return {};
  }
  ot::Status Reset(const Context&, const models::Actor&) override {
    note("reset");
    pass("Reset");
    if (reset_error) return Fail(*reset_error);
    MakeResident();
    return {};
  }
  Result<std::string> NewestCheckpoint() override { return newest_checkpoint; }
  Result<int64_t> DefaultTurns() override { return default_turns; }
  ot::Status Run(const Context&, const models::Actor& actor, int64_t turns, int64_t turn_limit) override {
    note("run");
    if (run_start_error) return Fail(*run_start_error);
    if (acquire_in_run) {
      labexperiment::LabExperiment::Acquirer acquire;
      {
        std::lock_guard lock(mu_);
        acquire = acquirer_;
      }
      if (acquire) OT_RETURN_IF_ERROR(acquire(Context::Background()));
    }
    {
      std::lock_guard lock(mu_);
      turns_asked_ = turns;
      limit_asked_ = turn_limit;
      ran_as_ = actor.Principal().Admin() ? "the administrator" : actor.Principal().Email();
      record_.Status = "running";
      last_err_.reset();
      done_ = std::make_shared<sync::Signal>();
    }
    // Arrival here means the run is in progress: the test may end it.
    pass("Run");
    return {};
  }
  std::shared_ptr<sync::Signal> Done() const override {
    std::lock_guard lock(mu_);
    return done_ ? done_ : sync::Signal::Completed();
  }
  std::optional<Error> Err() const override {
    std::lock_guard lock(mu_);
    return last_err_;
  }
  // A fake's run ends when its test says so.
  void StopRun() override {}
  void DropRuntime(labexperiment::Drop how) override {
    bool had = false;
    {
      std::lock_guard lock(mu_);
      had = run_ != nullptr;
      run_.reset();
    }
    if (had) note(how == labexperiment::Drop::kAtRest ? "drop at rest" : "drop discard");
  }
  ot::Status ReleaseAtRest() override {
    Done()->Wait();
    if (!Resident()) return {};
    pass("Persist");
    if (persist_error) {
      note("rest refused");
      return Fail(printfmt::Errorf("experiment %s stays live: saving its run failed: %w", Record().ID.String(),
                                   *persist_error));
    }
    DropRuntime(labexperiment::Drop::kAtRest);
    return {};
  }
  Result<bool> PersistRun(const RunToken& run, const models::Actor&) override {
    pass("Persist");
    if (ResidentRun() != run) {
      note("persist skipped");
      return false;
    }
    note("persist");
    if (persist_error) return Fail(*persist_error);
    return true;
  }
  void DropRun(const RunToken& run, labexperiment::Drop how) override {
    if (ResidentRun() == run) DropRuntime(how);
  }
  Result<ostrel::PersistOutcome> Hibernate(const models::Actor&) override {
    note("hibernate");
    ostrel::PersistOutcome outcome;
    outcome.CheckpointID = "cp-hibernated";
    return outcome;
  }
  ot::Status Delete(const Context&) override {
    note("delete");
    if (delete_error) return Fail(*delete_error);
    return {};
  }
  LabExperimentPtr Lab() const override { return nullptr; }

 private:
  void note(const std::string& what) { journal_->Add(name_ + " " + what); }
  void pass(const std::string& op) {
    if (throw_in == op) throw std::runtime_error(name_ + " " + op + " threw");
    std::shared_ptr<Gate> gate;
    {
      std::lock_guard lock(mu_);
      auto it = gates_.find(op);
      if (it != gates_.end()) gate = it->second;
    }
    if (!gate) return;
    gate->arrived->Complete();
    gate->open->Wait();
  }

  const std::string name_;
  mutable std::mutex mu_;
  models::ResolvedExperiment record_;
  std::shared_ptr<Journal> journal_;
  std::map<std::string, std::shared_ptr<Gate>> gates_;
  RunToken run_;
  int runs_ = 0;
  std::shared_ptr<sync::Signal> done_;
  std::optional<Error> last_err_;
  int64_t turns_asked_ = 0, limit_asked_ = 0;
  std::string ran_as_;
  labexperiment::LabExperiment::Acquirer acquirer_;
};

}  // namespace ot::registry
