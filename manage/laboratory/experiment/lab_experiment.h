// The laboratory's live object for one row of `experiments`: the row's copy, the experiment
// folder (frozen scenario file, `<stem>.duckdb`, checkpoint archives, the `automatic` marker)
// and, while the experiment is resident, the engine's experiment facade.
//
//   OT_ASSIGN_OR_RETURN(auto lab, labexperiment::LabExperiment::New(row, resolver, store, dataset, changed));
//   OT_ASSIGN_OR_RETURN(auto outcome, lab->Persist(actor));       // needs write on the scenario
//   lab->DropRuntime(labexperiment::Drop::kAtRest);                // automatic checkpoint, then close
//   OT_RETURN_IF_ERROR(lab->Delete(ctx));
//
// Thread safety: every member may be called from any thread. Four locks: `files` guards the
// folder's content (readers shared, whatever removes, rewrites, closes or replaces the resident
// run exclusively), `mu` guards the fields and is held only for short reads and writes, and
// `views` serialises the uses of the live entity store from outside a run, and `rows` makes each
// row read or write and the copy it leaves one step. `files` is always taken before `mu`, and
// `rows` before `mu`; `views` is taken alone. The facade is held as a shared pointer that every
// holder copies under `mu`, so a run that is let go while another task still uses it stays alive
// until that use ends; the one who lets it go closes it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "base/sync/rwmutex.h"
#include "base/sync/signal.h"
#include "core/ostrel/ostrel.h"
#include "data/models/actor.h"
#include "data/models/caller.h"
#include "data/models/dataset_schema.h"
#include "data/models/records.h"
#include "data/pg/stores/experiment_store.h"
#include "manage/laboratory/experiment/errors.h"
#include "manage/laboratory/layout/layout.h"

namespace ot::labexperiment {

struct Spec;
struct CreateInput;

// How a resident run is let go: kAtRest saves its unsaved progress as a checkpoint, then closes
// it; kDiscardDrift closes it without saving.
enum class Drop { kAtRest, kDiscardDrift };

// The verdict of Assess: what the registry does to make the experiment resident.
namespace assessment {
struct Resident {};  // a run is resident already
struct Serve {};     // no loadable checkpoint, but a dataset synced past turn 0 that can be read
struct Load {        // load this checkpoint
  std::string Checkpoint;
  bool operator==(const Load&) const = default;
};
struct Replace {  // it cannot be restored and must be reseeded, for this reason
  std::string Why;
  bool operator==(const Replace&) const = default;
};
inline bool operator==(const Resident&, const Resident&) { return true; }
inline bool operator==(const Serve&, const Serve&) { return true; }
}  // namespace assessment
using Assessment = std::variant<assessment::Resident, assessment::Serve, assessment::Load, assessment::Replace>;

// A request for one event of one entity.
struct InstanceEvent {
  std::string MachineType;  // a machine name or a type parameter naming one
  std::string InstanceID;   // the entity's display id
  std::string Event;
  bool SingleStep = false;
};

// What a requested event did to its entity.
struct EventOutcome {
  std::string PreviousState;  // read from the live frame before the request
  std::string EventFired;
  std::string NewState;
  ostrel::FieldDict Fields;                  // the entity's fields after the step
  std::vector<ostrel::FieldDict> Spawned{};  // one per entity the step spawned; empty when none
  int64_t Turn = 0;
  std::string Outcome;  // "fired", "stayed" or "invalid"
  bool Stayed = false;  // exactly when Outcome is "stayed"
};

// The JSON view of an experiment (see View and ToJSON).
struct Info {
  std::string ID;
  std::string ScenarioID;
  std::string Status;
  int64_t SeedCount = 0;
  int64_t Turns = 0;
  int64_t CurrentTurn = 0;
  int64_t OpenTurn = 0;                                         // left out when 0
  std::vector<std::pair<std::string, int64_t>> EntityCounts{};  // left out when empty
  std::string Error;                                            // left out when empty
  models::Time CreatedAt{};
  bool EventLog = false;
  bool DecisionLog = false;
  bool NotFound = false;  // left out when false
};

class LabExperiment : public std::enable_shared_from_this<LabExperiment> {
 public:
  using Facade = std::shared_ptr<ostrel::Experiment>;
  using Changed = std::function<void(const models::Change&)>;
  using Acquirer = std::function<ot::Status(const Context&)>;
  using Release = std::function<void()>;

  // Resolves the folder (its error unchanged) and starts at rest, with no acquirer and no
  // managed run. No other I/O.
  static Result<std::shared_ptr<LabExperiment>> New(const models::ResolvedExperiment& record, layout::Resolver resolver,
                                                    std::shared_ptr<stores::ExperimentStore> store,
                                                    ostrel::DatasetBackend dataset, Changed changed);
  ~LabExperiment();
  LabExperiment(const LabExperiment&) = delete;
  LabExperiment& operator=(const LabExperiment&) = delete;

  // --- Record and folder -------------------------------------------------------------------------
  models::ResolvedExperiment Record() const;
  // Re-resolves the folder (its error unchanged, nothing changes), then replaces row and folder.
  ot::Status ApplyRecord(const models::ResolvedExperiment& record);
  // Reads the row again (a store error unchanged) and applies it.
  ot::Status Refresh(const Context& ctx);
  std::string Dir() const;
  // The frozen scenario file: the folder's own one, else the deployed file's name inside the
  // folder, else `<ScenarioNameAtSeed>.yaml` inside it.
  std::string ConfigPath() const;
  // The frozen file's stem followed by ".duckdb".
  std::string DatasetName() const;
  std::string DatasetPath() const { return Dir() + "/" + DatasetName(); }

  // --- Resident run --------------------------------------------------------------------------
  Facade ResidentRun() const;
  void SetAcquirer(Acquirer acquire);
  // Makes `run` resident and closes the previous one (after releasing `mu`) unless it is `run`.
  void ReplaceRuntime(Facade run);
  // Lets the resident run go, holding `files` exclusively throughout. A checkpoint that cannot
  // be written under kAtRest is logged, and the run goes all the same.
  void DropRuntime(Drop how);
  // Lets the resident run go as kAtRest does (waits for the run in progress, then saves it as
  // the automatic checkpoint), for a run that must not be lost: when the checkpoint cannot be
  // written the run stays resident and the error says so.
  ot::Status ReleaseAtRest();
  // Non-blocking folder access for the bucket mirror: shared `files` plus a read hold on the
  // resident run; false while a writer holds or waits for `files`, or the run is busy.
  std::pair<Release, bool> TryReadFiles();
  // Exclusive `files` without waiting; a resident run is closed at once without a checkpoint.
  // False (and nothing changed) while the run's lock is busy.
  std::pair<Release, bool> TryReplaceFiles();

  // --- Outcome surface -----------------------------------------------------------------------
  // The row's status when it has one, else the resident run's.
  std::string Status() const;
  // The done signal of the last managed run, else the resident run's, else one already fired.
  std::shared_ptr<sync::Signal> Done() const;
  ot::Status Wait(const Context& ctx) const;
  std::optional<ot::Error> Err() const;

  // --- Actions -------------------------------------------------------------------------------
  // The resident run; at rest, the registry's acquirer is asked to make it resident, and without
  // one ErrExperimentNotReady.
  Result<Facade> Runtime();
  // Reseeds from the deployed scenario as it now is (seed files read, seed count kept, flushing
  // and clock override dropped); needs write. Failures after the row changed: "reset experiment: %w".
  ot::Status Reset(const Context& ctx, const models::Actor& actor);
  // Whether the row was seeded from exactly the deployed scenario: config and catalog
  // fingerprints.
  Result<bool> MatchesScenario() const;
  // Checkpoints the run and puts it to rest; needs write. At rest without a run to acquire:
  // "experiment %s has no live run to hibernate: %w".
  Result<ostrel::PersistOutcome> Hibernate(const models::Actor& actor);

  // Starts `turns` turns (or the request) in the background under the row's compare-and-set
  // status: "ready" to "running", then "ready" or "error" with the outcome. Needs write. A row
  // already running gives ErrRunInProgress, any other status ErrStatusConflict. `turn_limit`
  // above 0 clamps the turns.
  ot::Status Run(const Context& ctx, const models::Actor& actor, int64_t turns,
                 const std::optional<ostrel::Request>& request, int64_t turn_limit);

  // --- Frozen config, checkpoints and loading (assess.cpp) ------------------------------------
  // What the folder allows: Resident, Load of a checkpoint, Serve of the dataset or Replace with
  // the reason. Never fails over the folder's content; a row that is not "ready" or "error"
  // gives "experiment %s is %s: %w" over ErrExperimentNotReady.
  Result<Assessment> Assess(const Context& ctx);
  // The newest loadable checkpoint the dataset records, else the newest loadable one; empty
  // when there is none.
  Result<std::string> NewestCheckpoint();
  // Makes the experiment resident from the checkpoint unless a run is resident already. A row
  // in "error" becomes "ready" once the load has succeeded.
  ot::Status Load(const Context& ctx, const std::string& id);
  // Load of `id`, and when that fails, of the older checkpoints the dataset records (newest
  // first), then of the unrecorded ones that are no flushing run's: one unreadable archive does
  // not cost the older good ones. The failures of every attempt, joined, when none loads.
  ot::Status LoadOrOlder(const Context& ctx, const std::string& id);
  // Rewinds the resident run to the checkpoint for a caller; needs write. A missing archive:
  // "checkpoint %s: %w" over ErrCheckpointNotFound; any other failure also matches
  // ErrCheckpointNotLoadable.
  Result<std::shared_ptr<LabExperiment>> LoadCheckpoint(const Context& ctx, const models::Actor& actor,
                                                        const std::string& id);
  // Whether the experiment matches a seed specification: its seed count when the spec gives one
  // above 0, its flushing when the spec gives a choice.
  Result<bool> Matches(const Spec& spec);
  // The compiled scenario: the resident run's, else the frozen file's, compiled once per path.
  Result<std::shared_ptr<const model::Config>> ReadConfig();

  // --- Reads (reads.cpp) -------------------------------------------------------------------
  // The caller check (read), the run (resident, else acquired), then `use` on it.
  ot::Status Browse(const models::Actor& actor, const std::function<ot::Status(const Facade&)>& use);
  // The scenario view of the experiment's compiled scenario; needs read.
  Result<ostrel::ScenarioModel> Model(const models::Actor& actor, projection::ModelForm form);
  Result<int64_t> Turn();
  // The run's live entity store; read it only while no run advances it.
  Result<ostrel::EntityStore*> Store();
  // The run's turn, its machines with active entities and their total; needs read.
  Result<ostrel::EntityTypesReport> EntityTypes(const models::Actor& actor);
  Result<std::map<std::string, int64_t>> EntityCountsByState(const models::Actor& actor);
  // Active entities per machine, from EntityTypes.
  Result<std::map<std::string, int64_t>> EntityCountsByMachine(const models::Actor& actor);
  // The machine a type parameter names in the compiled scenario.
  Result<std::pair<std::string, bool>> ResolveMachine(std::string_view param);
  // The entity a type parameter and display id name in the run; no caller check.
  Result<ostrel::ResolvedInstance> ResolveInstance(std::string_view param, std::string_view display_id);
  // A page of a machine's entities passing the filters; needs read.
  Result<ostrel::InstancePage> ReadInstances(const models::Actor& actor, std::string_view machine, int64_t from,
                                             int64_t limit, const ostrel::InstanceFilters& filters,
                                             bool include_system);
  // One entity's fields; needs read.
  Result<ostrel::FieldDict> EntityDetail(const models::Actor& actor, std::string_view machine,
                                         std::string_view display_id);
  // The entity's state and that state's events with their conditions checked; needs read.
  // Holds `views`.
  Result<ostrel::EntityActionsReport> EntityActions(const models::Actor& actor, std::string_view machine,
                                                    std::string_view display_id);
  // Whether the event may be requested for the entity; no caller check. Holds `views`.
  ot::Status ValidateEvent(model::EntityHandle handle, std::string_view event);
  // A page of the event log; needs read.
  Result<ostrel::EventPage> ReadEvents(const models::Actor& actor, int64_t from, int64_t limit,
                                       ostrel::EventOrder order, const ostrel::EventFilters& filters);
  // The names of the compiled scenario in `format`; needs read.
  Result<ostrel::Vocabulary> Vocabulary(const models::Actor& actor, const ostrel::VocabularyFormat& format);
  // Writes the rows into `folder` in `format`; the written files' paths. Needs read.
  Result<std::vector<std::string>> Export(const models::Actor& actor, const ostrel::ExportRows& rows,
                                          const dataset::ExportFormat& format, const std::string& folder);
  // Requests one event for one entity as a run of one turn, waits for it and reports what it
  // did; needs write. An unknown entity gives ErrEntityNotFound before any run; a request the
  // engine refuses gives the refusal, and the row stays "ready".
  Result<EventOutcome> RequestEvent(const Context& ctx, const models::Actor& actor, const InstanceEvent& event);
  // A confined query of the dataset; `limit` 0 or less reads 1,000 rows, above 10,000 reads
  // 10,000. On failure the rows are empty and the error is the query's as it came.
  std::pair<models::DatasetRows, std::optional<ot::Error>> QueryDataset(const Context& ctx, const models::Actor& actor,
                                                                        const std::string& sql, int64_t limit);
  // The tables of schema main of the dataset, by name, columns by position.
  Result<models::DatasetSchema> DescribeDataset(const Context& ctx, const models::Actor& actor);
  // Copies the dataset file while `files` is held shared; no caller check (the caller made it).
  ot::Status CopyDataset(const std::string& destination);

  // Writes a checkpoint of the resident run; needs write on the scenario.
  Result<ostrel::PersistOutcome> Persist(const models::Actor& actor);
  // Moves a "ready" or "error" row to "deleting", removes the folder and the row, tells
  // "removed". "creating" and "running" rows give ErrExperimentNotReady with nothing removed.
  ot::Status Delete(const Context& ctx);

  // The caller check: a built actor carrying this experiment's resolved scenario with read
  // rights, else "experiment %s: %w" over models::ErrNotFound. With `write`, the rights must
  // also include write, else "experiment %s: %w" over models::ErrReadOnly.
  ot::Status authorize(const models::Actor& actor, bool write) const;

 private:
  friend Info View(LabExperiment& e);
  friend Result<std::shared_ptr<LabExperiment>> Create(const Context& ctx, const CreateInput& in);
  friend Result<int64_t> SeedTotal(const std::string& scenario_dir, const Spec& spec);

  // The compiled deployed scenario and its file's bytes.
  struct Deployed {
    std::shared_ptr<const model::Config> Config;
    std::string Bytes;
  };
  static Result<Deployed> deployedConfig(const std::string& scenario_dir, bool no_seed_files);
  // Writes the frozen scenario file under a name that must pass ArtifactStem, and forgets the
  // cached compile.
  ot::Status writeFrozenConfig(const std::string& bytes, const std::string& file_name);
  // Compiles the frozen file against the scenario folder, machines seeded by count.
  Result<std::shared_ptr<const model::Config>> frozenConfig() const;
  // Run options of a restored population for this row.
  ostrel::Options options(std::shared_ptr<const model::Config> config) const;
  Result<std::vector<std::string>> loadableCheckpoints() const;
  Result<ostrel::CheckpointHistory> datasetHistory(const std::string& path);
  Result<bool> flushing();
  Result<Assessment> assessFiles();
  static ot::Error notLoadable(const ot::Error& err);
  // Run options of a seeded population for this row (seed count limit `limit`, 0: none).
  ostrel::Options seeded(std::shared_ptr<const model::Config> config, int64_t limit) const;
  // Replaces the folder's content by the frozen file and a freshly seeded resident run; the
  // caller holds `files` exclusively.
  ot::Status seedRun(const Spec& spec, int64_t limit, const Deployed& deployed);

  LabExperiment() = default;

  // The resident run, else the one the registry's acquirer makes resident, else
  // ErrExperimentNotReady.
  Result<Facade> runForRead();

  void tell(const models::Change& change) const;
  Facade takeRuntime();
  void adopt(Facade run);
  void closeRun(const Facade& run) const;
  // Removes content and row without telling a change (the clean-up of a failed creation).
  ot::Status discard(const Context& ctx);
  // The marker's id, or empty when it is missing, oversized or not a checkpoint id.
  std::string automaticCheckpoint() const;
  // Waits for the run, then saves it as the automatic checkpoint unless its last run failed or
  // it is checkpointed already; the failure of that save.
  ot::Status putToRest(const Facade& run);
  // The resident run (acquired when at rest) with `files` held shared in `files`, so nobody lets
  // it go until the caller releases the lock. A run another admission took between the
  // acquisition and the lock is acquired again.
  Result<Facade> heldRun(std::shared_lock<sync::RWMutex>& files);
  void replaceAutomaticCheckpoint(const std::string& previous, const std::string& id);
  static std::optional<ot::Error> runFailed(const Facade& run);
  ot::Status runConflict(const Context& ctx);
  ot::Status abortRunStart();
  ot::Status finishRun(const Facade& run);
  std::string checkpointsDir() const;
  std::string scenarioDir() const;
  Result<std::string> checkpointZip(const std::string& id) const;
  std::string configPathOf(const std::string& dir, const models::ResolvedExperiment& record) const;

  // The turn the dataset holds last, read at rest; nothing when there is no readable dataset.
  std::optional<int64_t> committedTurn();
  // The entities the row's seeding made: its seed count per machine, else each machine's spawn
  // seed, else 100, plus the seed files' rows, counted over the compiled scenario.
  std::optional<int64_t> seedsUsed();

  // Fields guarded by `mu_`.
  Facade runtime_;
  // The turn the managed run started from: the engine holds its lock for the whole run, so this
  // is the last turn known while it goes.
  int64_t runFrom_ = 0;
  models::ResolvedExperiment record_;
  std::string dir_;
  std::shared_ptr<sync::Signal> managedDone_;
  std::optional<ot::Error> managedErr_;
  Acquirer acquire_;
  struct FrozenCache {
    std::string Path;
    std::shared_ptr<const model::Config> Config;
  };
  std::optional<FrozenCache> frozen_;
  struct HistoryCache {
    std::string Path;
    dataset::FileStamp Stamp;
    ostrel::CheckpointHistory History;
  };
  std::optional<HistoryCache> history_;

  // Constant after New.
  std::shared_ptr<stores::ExperimentStore> store_;
  layout::Resolver layout_{"", ""};
  ostrel::DatasetBackend dataset_;
  Changed changed_;

  mutable sync::RWMutex mu_;
  std::mutex views_;
  mutable sync::RWMutex files_;
  // Held across each read or write of the row and the taking of the row it returns, so a
  // reader that read the row before a run's transition cannot put the older row back after it.
  // Taken before `mu_`, never while `mu_` is held, and nothing else is taken under it.
  std::mutex rows_;
};

// Boot repair of rows a stopped process left behind (only slug "default"): "creating" and
// "deleting" rows lose folder and row; a "running" row keeps its folder, checkpoints included,
// and becomes "ready". Failures are collected and joined.
ot::Status Recover(const Context& ctx, stores::ExperimentStore& store, const layout::Resolver& resolver);

// The view of `e`: row facts, and the resident run's progress unless it is running.
Info View(LabExperiment& e);
// The view as a JSON object with the keys "id", "scenario_id", "status", "seed_count", "turns",
// "current_turn", "open_turn", "entity_counts", "error", "created_at", "event_log",
// "decision_log" and "not_found", in that order (the optional ones left out as noted on Info).
std::string ToJSON(const Info& info);

}  // namespace ot::labexperiment
