// The experiment facade: one live experiment, an engine run of a compiled scenario tied to its
// result dataset, one DuckDB file in the experiment's folder.
//
//   OT_ASSIGN_OR_RETURN(auto exp, experiment::New({.Config = compiled,
//                                                   .Population = experiment::Seeded{.DefaultCount = 100},
//                                                   .Root = lab, .ScenarioID = "flu", .ExperimentID = "e1",
//                                                   .EventLog = true},
//                                                  experiment::NativeDataset()));
//   OT_RETURN_IF_ERROR(exp->Run(ctx, 50, std::nullopt, 0));  // returns at once
//   OT_RETURN_IF_ERROR(exp->Wait(ctx));                       // until the run task has ended
//   if (exp->Status() == experiment::Status::kError) Report(*exp->Err());
//   OT_RETURN_IF_ERROR(exp->Close());
//
// Locking. One writer-preferring lock per facade. `Run` takes its write side on the caller's
// thread and hands it to the run task, which releases it when the run has ended and been
// recorded; `CopyDataset` and `Close` take it too. The browse views, `Err`, `RunResult`,
// `Progress`, `OpenTurn`, `EntityCountsByState`, `LogsOnDisk`, `RecordsEventLog` and
// `ReadDatasetConfined` take its read side, so they wait for a run in progress. `Status`, `TryHold`, `TryClose`, `Done` and `Wait`
// never wait for the lock. The accessors (`Turn`, `Store`, `Config`, ..., `EntityCount`,
// `EntityCountsByMachine`, `ActiveInstance`) take no lock and read the engine run directly: call
// them only while no run advances it (after `Done` has completed, or under a hold).
//
// Lifetime. Destroying a facade waits for its run task to end; the dataset is closed by `Close`
// (a facade dropped without it closes its dataset on destruction, ignoring the failure).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/log/log.h"
#include "base/sync/rwmutex.h"
#include "base/sync/signal.h"
#include "core/dataset/table.h"
#include "core/engine/model/config.h"
#include "core/engine/model/export.h"
#include "core/engine/model/spawn.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/experiment.h"
#include "core/experiment/backend.h"
#include "core/experiment/checkpoints.h"
#include "core/experiment/dataset_reads.h"
#include "core/experiment/errors.h"
#include "core/experiment/event_pages.h"
#include "core/experiment/exports.h"
#include "core/experiment/filters.h"
#include "core/experiment/status.h"
#include "core/experiment/views.h"

namespace ot::experiment {

using Time = std::chrono::system_clock::time_point;

// A new population, seeded before the first turn: `Count` per machine seeded by count (0: the
// machine's own seed count, else `DefaultCount`), `Max` the largest total (0 or less: none).
struct Seeded {
  model::SeedCount Count{};
  int64_t DefaultCount = 0;
  int64_t Max = 0;
};
// An empty store; the caller loads a checkpoint archive next.
struct Restored {};
// monostate: no population given (refused by New).
using Population = std::variant<std::monostate, Seeded, Restored>;

struct Options {
  std::shared_ptr<const model::Config> Config{};
  experiment::Population Population{};
  std::string Root{};
  std::string ScenarioID{};
  std::string ExperimentID{};
  std::string ScenarioName{};
  bool Flushing = false;  // segmented store whose wholly passive segments retire into the dataset
  bool EventLog = false;
  bool DecisionLog = false;
  std::string ClockOverride{};  // "tick", "event" or empty
  model::ParameterOverrides Parameters{};
  Time CreatedAt{};
  runtime::SeedSource Seed{};  // the default is the scenario's own rule
  model::Snapshots Snapshots{};
  log::Logger* Logger = nullptr;  // where the facade logs; null: the process logger
  // Where checkpoint archives are staged before they are zipped; empty: the process's temporary
  // folder ($TMPDIR, else /tmp), read once per process.
  std::string StagingRoot{};
};

struct runDataset;

class Experiment {
 public:
  ~Experiment();
  Experiment(const Experiment&) = delete;
  Experiment& operator=(const Experiment&) = delete;

  // --- Runs and lifecycle ---------------------------------------------------------------------
  // Starts `turns` turns (or the requested step) on a run task and returns at once. A limit
  // 0 < limit < turns clamps the turns (logged at warn). Fails with the context's error before
  // taking the lock, ErrExperimentClosed, ErrTurnsOverflow when the current turn plus the turns
  // passes the largest int64, or "run: recording it in the dataset: %w"; the run's
  // own outcome comes through Status, Err and RunResult once Done completes.
  ot::Status Run(const Context& ctx, int64_t turns, const std::optional<runtime::Request>& request, int64_t turn_limit);
  // Ends the run under way at its next turn boundary, at rest and without an error, and every
  // later run before its first turn: for shutdown, when no caller waits for the run any more.
  // Any thread, any number of times.
  void Stop();
  experiment::Status Status() const;
  std::shared_ptr<sync::Signal> Done() const;
  ot::Status Wait(const Context& ctx) const;
  std::optional<Error> Err() const;
  std::pair<int64_t, std::optional<model::StepResult>> RunResult() const;
  struct ProgressReport {
    int64_t Turn = 0;
    std::vector<std::pair<std::string, int64_t>> Counts{};  // EntityCountsByMachine
  };
  ProgressReport Progress() const;
  std::pair<int64_t, bool> OpenTurn() const;
  Result<std::map<std::string, int64_t>> EntityCountsByState() const;
  std::pair<bool, bool> LogsOnDisk() const;
  bool RecordsEventLog() const;
  ot::Status ReadDatasetConfined(const DatasetReader& reader) const;
  // ErrReadOnlyRun (before the lock) for a run kept in memory: its file does not hold the run.
  Result<dataset::FileStamp> CopyDataset(const std::string& destination);
  // A release operation and true when the read side could be taken at once.
  std::pair<std::function<void()>, bool> TryHold() const;
  // (taken, the close's error) without waiting for the lock.
  std::pair<bool, ot::Status> TryClose();
  ot::Status Close();
  // Active entities: per machine in config order (machines at 0 left out), and their total.
  std::vector<std::pair<std::string, int64_t>> EntityCountsByMachine() const;
  int64_t EntityCount() const;
  std::pair<model::EntityHandle, bool> ActiveInstance(std::string_view machine) const;

  // --- Checkpoints (checkpoints.cpp) --------------------------------------------------------------
  // Writes an archive of the current turn into the experiment's checkpoints folder and records
  // it in the dataset, under the write lock. ErrReadOnlyRun (before the lock),
  // ErrExperimentClosed, "persist: writing checkpoint: %w", "persist: recording checkpoint %s in
  // the dataset: %w" (the archive stays).
  Result<PersistOutcome> Persist();
  // Whether the current generation was written (or loaded) as a checkpoint; waits for a run.
  bool Checkpointed() const;
  // Replaces the engine run by the archive's and rewinds the dataset to it, under the write lock.
  // Only ids of the generated form are looked for ("load checkpoint %q: %w" over
  // ErrCheckpointNotFound otherwise); the archive is extracted into a private folder. A failure
  // before the restored run is installed leaves the facade as it was, except a rewind that fails
  // part-way, which closes the facade.
  ot::Status LoadCheckpoint(const std::string& id);
  // What the open dataset records about checkpoints (read lock); ErrExperimentClosed without one.
  Result<experiment::CheckpointHistory> CheckpointHistory() const;

  // --- Browse views (views.cpp, browse_dataset.cpp) ------------------------------------------
  // Each takes the read lock for the whole call, so it waits for a run in progress, and fails
  // with ErrExperimentClosed after Close. A run that is not flushing is read from the live
  // entity store; a flushing run's entities and the event log from the dataset. Filter refusals
  // wrap ErrInvalidFilter and come before any read; unknown machines, ids that do not parse
  // and missing entities give ErrEntityNotFound.

  // The engine's turn and the active entities per machine (machines without any left out).
  Result<EntityTypesReport> EntityTypes() const;
  // ResolveMachineName over the run's config.
  std::pair<std::string, bool> ResolveMachine(std::string_view param) const;
  // A window of the machine's entities passing the filters: from below 0 is 0, a limit below 1
  // is DefaultPageLimit, at most MaxPageLimit. The store path visits active entities in row
  // order, the dataset path orders by "ID".
  Result<InstancePage> ReadInstances(std::string_view machine, int64_t from, int64_t limit,
                                     const InstanceFilters& filters, bool include_system) const;
  // One entity's fields with system fields, "current_state" and timestamps as time texts.
  Result<FieldDict> EntityDetail(std::string_view machine, std::string_view display_id) const;
  // The entity's state (read in the snapshot frame) and that state's events, each condition
  // checked now. Entities in memory only.
  Result<EntityActionsReport> EntityActions(std::string_view machine, std::string_view display_id) const;
  // The entity a type parameter and display id name, in the current run.
  ResolvedInstance ResolveInstance(std::string_view param, std::string_view display_id) const;
  // Whether the event may be requested for the entity: unmet conditions pass (the step shows
  // what happened); another state's event, an unknown event or an entity in no worklist fail
  // with the engine's refusal. A handle that addresses no active entity of the current run
  // fails with eval::ErrTargetNotFound.
  ot::Status ValidateEvent(model::EntityHandle handle, std::string_view event) const;
  // What a requested step did, read after the step has finished (the read lock is taken).
  StepOutcome DecodeStepResult(model::EntityHandle handle, std::string previous_state,
                               const std::optional<model::StepResult>& result) const;
  // A window of the event log (the page rules of ReadInstances) in the order asked.
  Result<EventPage> ReadEvents(int64_t from, int64_t limit, EventOrder order, const EventFilters& filters) const;
  // Writes the rows into `folder` in `format` ("csv", "parquet" or "jsonl"); the paths of the
  // files. A read-only facade refuses everything but the event log with ErrReadOnlyRun before
  // the lock; the dataset's failure is "exporting the experiment's dataset: %w".
  Result<std::vector<std::string>> Export(const ExportRows& rows, const dataset::ExportFormat& format,
                                          const std::string& folder) const;
  // The backend's confined queries over this experiment's dataset file: where user and model
  // SQL runs. ErrExperimentClosed without an open dataset.
  Result<model::DatasetQuery> ConfinedQuery() const;

  // --- Accessors (no lock) ---------------------------------------------------------------------
  const std::vector<model::Parameter>& Parameters() const { return sim_->Config->Parameters; }
  std::string Dir() const;
  std::string ScenarioDir() const;
  std::string DuckDBPath() const;
  int64_t Turn() const { return sim_->Turn; }
  bool Flushing() const { return sim_->Flushing(); }
  store::ArchetypeEntityStore* Store() const { return sim_->Store.get(); }
  const model::Config& Config() const { return *sim_->Config; }
  runtime::Experiment* Sim() const { return sim_.get(); }
  uint64_t Seed() const { return sim_->Seed(); }
  model::SeedCount SeedCount() const { return seedCount_; }
  void SetSeedCount(model::SeedCount count) { seedCount_ = count; }
  Time CreatedAt() const { return createdAt_; }
  void SetCreatedAt(Time t) { createdAt_ = t; }
  const std::string& ExperimentID() const { return experimentID_; }
  const std::string& ScenarioID() const { return scenarioID_; }
  const std::string& ScenarioName() const { return scenarioName_; }
  const std::string& Root() const { return root_; }
  void MarkReadOnly() { readOnly_.store(true); }
  bool ReadOnly() const { return readOnly_.load(); }

 private:
  friend Result<std::unique_ptr<Experiment>> New(Options options, DatasetBackend backend);
  Experiment() = default;

  log::Logger& logger() const { return logger_ != nullptr ? *logger_ : log::Default(); }

  // Result tables (result_tables.cpp); the lock is held as each says.
  ot::Status openDataset(const Population& population);  // before the facade is shared
  ot::Status openDatasetShaped(const runtime::Experiment& sim, bool flushing, dataset::ExistingFile existing);
  ot::Status syncDataset();                                     // write lock
  ot::Status openRun();                                         // write lock
  ot::Status closeRun(bool run_failed);                         // write lock
  Result<std::pair<bool, bool>> logTables() const;              // read lock
  Result<std::map<std::string, int64_t>> countByState() const;  // read lock

  ot::Status writeCheckpointZip(const std::string& archive);  // write lock

  // The rewind of the dataset after a checkpoint load (rewind.cpp), under the write lock.
  struct rewindPlan {
    bool fresh = false;                  // start a new dataset instead of truncating
    // Checkpoints whose history the rewind removes: ids with the turn their rows record.
    std::vector<std::pair<std::string, int64_t>> discarded;
  };
  ot::Status rewindDataset(runtime::Experiment& checkpoint, const std::string& id, Time saved_at);
  Result<rewindPlan> planRewind(runtime::Experiment& checkpoint, const std::string& id, int64_t keep);
  ot::Status checkRetiredRows(runtime::Experiment& checkpoint, int64_t keep);
  ot::Status applyRewind(runtime::Experiment& checkpoint, const std::string& id, Time saved_at, const rewindPlan& plan,
                         int64_t keep);
  Result<std::map<int64_t, uint64_t>> maxEventSeqs() const;
  void removeCheckpoints(const std::vector<std::pair<std::string, int64_t>>& discarded, int64_t keep);
  ot::Status loadCheckpointLocked(const std::string& id);

  // Unlocked bodies of the public calls, for callers that hold the lock already.
  std::pair<bool, bool> logsOnDiskLocked() const;
  ot::Status closeLocked();
  // The run task: runs the engine, records the run, settles the outcome, then releases the
  // write lock and completes `done`.
  void runTask(int64_t turns, std::optional<runtime::Request> request, std::shared_ptr<sync::Signal> done);

  // The engine run: shared, so that a view holding a copy (taken under the lock) keeps the run
  // it started with alive while a checkpoint load installs another.
  std::shared_ptr<runtime::Experiment> sim_;
  std::string root_, scenarioID_, experimentID_, scenarioName_, stagingRoot_;
  model::Snapshots snapshots_{};
  mutable sync::RWMutex mu_;
  bool closed_ = false;
  std::shared_ptr<runDataset> data_;
  DatasetBackend backend_;
  uint64_t generation_ = 0;
  uint64_t checkpointedGeneration_ = 0;
  bool checkpointed_ = false;
  experiment::Status status_ = experiment::Status::kReady;
  std::optional<Error> runErr_;
  int64_t lastTurns_ = 0;
  std::optional<model::StepResult> lastResult_;
  std::atomic<std::shared_ptr<sync::Signal>> done_{sync::Signal::Completed()};
  bool eventLog_ = false;
  bool decisionLog_ = false;
  model::SeedCount seedCount_{};
  Time createdAt_{};
  std::atomic<bool> readOnly_{false};
  log::Logger* logger_ = nullptr;
  std::thread task_;  // the last run task; joined before the next starts and on destruction
  // Ended by Stop; a started run watches it, not its caller's context.
  const Context::Cancellable stop_ = Context::WithCancel(Context::Background());
};

// Checks the options, builds the engine run (seeded or empty), opens the dataset and, for a
// seeded population, writes its tables of turn 0. The facade is then idle, "ready". The config
// given is never changed: a clock override or united environment applies to a copy the facade
// owns. Failures begin "new experiment: ".
Result<std::unique_ptr<Experiment>> New(Options options, DatasetBackend backend);

}  // namespace ot::experiment
