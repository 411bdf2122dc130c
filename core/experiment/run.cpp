// Runs of the engine on a task of their own, their outcome, and the facade's lock and close.
#include <exception>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "core/experiment/experiment.h"
#include "core/experiment/run_dataset.h"

namespace ot::experiment {

// Runs the engine on a background thread and guards the facade's state with one lock. Run takes
// the write lock and returns with it held. runTask does the work, records the outcome, releases
// the lock and then completes the run's signal. Calls that take the lock therefore wait for a run
// in progress, while Status, TryHold and TryClose only try it, and Stop, Done and Wait leave it
// alone. Closing sets closed_ and gives up the dataset, after which calls that need it are
// refused. The destructor joins the thread first.
Experiment::~Experiment() {
  // The run task reads the engine run and the dataset: it must end before they go.
  if (task_.joinable()) task_.join();
  if (data_ != nullptr) (void)data_->ds->Close();
}

ot::Status Experiment::Run(const Context& ctx, int64_t turns, const std::optional<runtime::Request>& request,
                           int64_t turn_limit) {
  // A limit of zero or less means no limit: 250 turns under limit 100 become 100, and under 0 or
  // 300 stay 250.
  if (turn_limit > 0 && turn_limit < turns) {
    logger().Warn("clamping turns to tier limit", {{"requested", turns}, {"max", turn_limit}});
    turns = turn_limit;
  }
  // Checked before the lock, so a cancelled caller returns at once instead of waiting behind a
  // running run. The wait for the lock itself does not watch the context.
  OT_RETURN_IF_ERROR(ctx.Err());
  mu_.lock();
  if (closed_) {
    mu_.unlock();
    return Error::From(ErrExperimentClosed);
  }
  // Turns come from outside (a tool's argument): the counter must hold the run's last turn.
  if (const int64_t turn = sim_->Turn; turns > std::numeric_limits<int64_t>::max() - turn) {
    mu_.unlock();
    return printfmt::Errorf("%w: %d turns after turn %d", Error::From(ErrTurnsOverflow), turns, turn);
  }
  // A failure here returns before done_ and the last outcome are touched, so waiters still see the
  // previous run's completed signal.
  if (!ReadOnly()) {
    if (ot::Status s = openRun(); !s.ok()) {
      mu_.unlock();
      return printfmt::Errorf("run: recording it in the dataset: %w", s.error());
    }
  }
  // The task gets its own reference to this signal. It completes it after unlocking, when another
  // Run may already have put a new one in done_.
  auto done = std::make_shared<sync::Signal>();
  done_.store(done);
  runErr_.reset();
  lastResult_.reset();
  logger().Debug("facade.Run → engine Run (async)", {{"numTurns", turns}, {"request", request.has_value()}});
  // The last task has released the lock, so it is at most completing its signal.
  if (task_.joinable()) task_.join();
  task_ = std::thread([this, turns, request, done] { runTask(turns, request, done); });
  return {};
}

void Experiment::runTask(int64_t turns, std::optional<runtime::Request> request, std::shared_ptr<sync::Signal> done) {
  // Whatever happens here, the lock is released and `done` completed, or every caller hangs.
  Result<std::optional<model::StepResult>> ran = std::optional<model::StepResult>();
  try {
    // A started run is not cancelled by its caller's context, which only gates the start.
    ran = sim_->Run(stop_.ctx, turns, request);
  } catch (const std::exception& ex) {
    ran = Fail(printfmt::Sprintf("engine run: %s", ex.what()));
  } catch (...) {
    ran = Fail("engine run: unknown exception");
  }
  // Counts failed, refused and stopped runs too, and changes while the write lock is still held.
  ++generation_;
  std::optional<Error> engineErr;
  bool refused = false;
  if (!ran) {
    engineErr = ran.error();
    refused = ot::As<runtime::RequestRefusedError>(ran.error()) != nullptr;
  }
  // A stop leaves the run at a turn boundary with every partition at the same turn: a shorter
  // run, not a failure.
  if (engineErr && !stop_.ctx.Err().ok() && ot::Is(*engineErr, ErrCanceled)) {
    logger().Info("run stopped", {{"turn", sim_->Turn}, {"requested", turns}});
    engineErr.reset();
    ran = std::optional<model::StepResult>();
  }
  // True for a finished, a stopped and a refused run; these are closed as not failed and synced.
  // After an engine failure the sync is skipped, so the dataset keeps the rows of its last sync.
  const bool atRest = !engineErr || refused;

  std::optional<Error> datasetErr;
  if (!ReadOnly()) {
    try {
      ot::Status s = closeRun(!atRest);
      if (s.ok() && atRest) s = syncDataset();
      if (!s.ok()) datasetErr = s.error();
    } catch (const std::exception& ex) {
      datasetErr = Error::New(printfmt::Sprintf("dataset: %s", ex.what()));
    } catch (...) {
      datasetErr = Error::New("dataset: unknown exception");
    }
  }

  // A dataset failure outranks the engine's outcome: an engine failure is joined to it, a refusal
  // is dropped. lastTurns_ then keeps its earlier value.
  if (datasetErr) {
    status_ = experiment::Status::kError;
    Error wrapped = printfmt::Errorf("run: %w", *datasetErr);
    runErr_ = engineErr && !refused ? Error::Join({*engineErr, wrapped}) : wrapped;
  } else if (!engineErr) {
    status_ = experiment::Status::kReady;
    lastTurns_ = sim_->Turn;
    lastResult_ = ran ? *ran : std::nullopt;
    runErr_.reset();
  } else if (refused) {
    status_ = experiment::Status::kReady;
    lastTurns_ = sim_->Turn;
    runErr_ = engineErr;
  } else {
    status_ = experiment::Status::kError;
    runErr_ = engineErr;
  }
  // Unlock before completing: a caller woken by Wait could otherwise still find the lock taken and
  // read kRunning.
  mu_.unlock();
  done->Complete();
}

// Takes no lock, since the run it has to reach is holding it.
void Experiment::Stop() { stop_.cancel(Error::New("the run was stopped")); }

// Never blocks. Whoever holds the write lock reads as kRunning, a close or a copy included.
experiment::Status Experiment::Status() const {
  if (!mu_.try_lock_shared()) return experiment::Status::kRunning;
  const experiment::Status s = status_;
  mu_.unlock_shared();
  return s;
}

std::shared_ptr<sync::Signal> Experiment::Done() const { return done_.load(); }

// Reports how the wait went, not the run: it is ok after a failed run too, whose error is in Err.
ot::Status Experiment::Wait(const Context& ctx) const { return done_.load()->Wait(ctx); }

std::optional<Error> Experiment::Err() const {
  std::shared_lock lock(mu_);
  return runErr_;
}

std::pair<int64_t, std::optional<model::StepResult>> Experiment::RunResult() const {
  std::shared_lock lock(mu_);
  return {lastTurns_, lastResult_};
}

// Waits for a run in progress to end. EntityCountsByMachine takes no lock, so the shared lock is
// not taken twice.
Experiment::ProgressReport Experiment::Progress() const {
  std::shared_lock lock(mu_);
  return {.Turn = sim_->Turn, .Counts = EntityCountsByMachine()};
}

std::pair<int64_t, bool> Experiment::OpenTurn() const {
  std::shared_lock lock(mu_);
  if (std::optional<int64_t> turn = sim_->OpenTurn()) return {*turn, true};
  return {0, false};
}

Result<std::map<std::string, int64_t>> Experiment::EntityCountsByState() const {
  std::shared_lock lock(mu_);
  if (closed_) return Fail(Error::From(ErrExperimentClosed));
  // A flushing run's retired entities are only in the dataset.
  if (sim_->Flushing()) return countByState();
  std::map<std::string, int64_t> counts;
  const store::Frame live = sim_->live();
  for (const model::StateMachine& m : sim_->Config->StateMachines) {
    // States are keyed by name alone, so machines that share a state name add to one count.
    live.ForEach(m.Name, [&](model::EntityHandle h, const store::ArchetypeView&) {
      if (const model::State* s = live.State(h)) ++counts[s->Name];
    });
  }
  return counts;
}

// The caller holds the lock. Taking it again here could hang behind a waiting writer. A failed
// read is logged and answered as no tables.
std::pair<bool, bool> Experiment::logsOnDiskLocked() const {
  auto tables = logTables();
  if (!tables) {
    logger().Warn("reading which log tables the dataset holds",
                  {{"experiment", experimentID_}, {"error", tables.error()}});
    return {false, false};
  }
  return *tables;
}

std::pair<bool, bool> Experiment::LogsOnDisk() const {
  std::shared_lock lock(mu_);
  return logsOnDiskLocked();
}

bool Experiment::RecordsEventLog() const {
  std::shared_lock lock(mu_);
  return logsOnDiskLocked().first || eventLog_;
}

// The reader runs under the shared lock, so it must not call Run or Close on this facade: they
// would wait for it forever.
ot::Status Experiment::ReadDatasetConfined(const DatasetReader& reader) const {
  std::shared_lock lock(mu_);
  if (closed_ || data_ == nullptr) return Error::From(ErrExperimentClosed);
  if (!backend_.Confined) return Fail("the experiment's dataset backend has no confined queries");
  return reader(backend_.Confined(DuckDBPath()));
}

Result<dataset::FileStamp> Experiment::CopyDataset(const std::string& destination) {
  // A run kept in memory never writes its results to the file: a copy would hand out a dataset
  // that does not hold the run.
  if (ReadOnly()) return Fail(Error::From(ErrReadOnlyRun));
  // Exclusive, so a copy waits for a run to finish and no run starts while it is being made.
  std::unique_lock lock(mu_);
  if (closed_ || data_ == nullptr) return Fail(Error::From(ErrExperimentClosed));
  auto stamp = data_->ds->CopyTo(destination);
  if (!stamp) return Fail(printfmt::Errorf("copying the experiment's dataset: %w", stamp.error()));
  return *stamp;
}

// Only calling the returned function frees the lock; dropping it does not. Its copies share one
// flag, so calling it twice unlocks once.
std::pair<std::function<void()>, bool> Experiment::TryHold() const {
  if (!mu_.try_lock_shared()) return {{}, false};
  auto released = std::make_shared<std::once_flag>();
  return {[this, released] { std::call_once(*released, [this] { mu_.unlock_shared(); }); }, true};
}

// The first value is false when the lock is busy. An already closed facade gives true and ok,
// where Close gives ErrExperimentClosed.
std::pair<bool, ot::Status> Experiment::TryClose() {
  if (!mu_.try_lock()) return {false, {}};
  std::unique_lock lock(mu_, std::adopt_lock);
  if (closed_) return {true, {}};
  return {true, closeLocked()};
}

ot::Status Experiment::Close() {
  std::unique_lock lock(mu_);
  if (closed_) return Error::From(ErrExperimentClosed);
  return closeLocked();
}

ot::Status Experiment::closeLocked() {
  // Set before the dataset is closed, so the facade counts as closed even when that fails.
  closed_ = true;
  if (data_ == nullptr) return {};
  // Moving data_ out leaves it null, which keeps the destructor from closing the dataset again.
  std::shared_ptr<runDataset> data = std::move(data_);
  if (ot::Status s = data->ds->Close(); !s.ok())
    return printfmt::Errorf("closing the experiment's dataset: %w", s.error());
  return {};
}

// Takes no lock of its own. Machines without entities are left out; the rest keep the
// configuration's order.
std::vector<std::pair<std::string, int64_t>> Experiment::EntityCountsByMachine() const {
  std::vector<std::pair<std::string, int64_t>> out;
  for (const model::StateMachine& m : sim_->Config->StateMachines) {
    if (const int64_t n = sim_->Store->Count(m.Name); n > 0) out.emplace_back(m.Name, n);
  }
  return out;
}

int64_t Experiment::EntityCount() const {
  int64_t total = 0;
  for (const auto& [name, n] : EntityCountsByMachine()) total += n;
  return total;
}

std::pair<model::EntityHandle, bool> Experiment::ActiveInstance(std::string_view machine) const {
  std::optional<model::EntityHandle> first;
  // The walk goes over all of the machine's entities, and only the first handle is kept.
  sim_->live().ForEach(machine, [&](model::EntityHandle h, const store::ArchetypeView&) {
    if (!first) first = h;
  });
  if (first) return {*first, true};
  return {model::EntityHandle{}, false};
}

}  // namespace ot::experiment
