// An engine run: one in-memory simulation of one compiled scenario. It holds the entity store
// with its two frames, the partitions that step disjoint groups of machines, the message
// queues, the environment world and its rules, the run seed, and where the run writes its rows.
//
//   std::unique_ptr<Experiment> run = NewExperiment(cfg, Options{.Flushing = false});
//   seed::SeedAll(..., run->SeedCreator(), ...);       // the initial population
//   run->ConfigureRunOutputs(outputs);
//   OT_ASSIGN_OR_RETURN(auto result, run->Run(ctx, 10, std::nullopt));
//
// The experiment facade owns a run and calls into it from one task at a time; during `Run`
// each partition's task owns its partition record, and partitions share the read-only config,
// the store (each writes only its own machines' archetypes), the world and the run sink.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "core/engine/model/config.h"
#include "core/engine/model/export.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/eval/rules.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/runtime/queue/cascade.h"
#include "core/engine/runtime/queue/time_wheel.h"
#include "core/engine/runtime/space/search.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/store/creator.h"
#include "core/engine/store/entity_store.h"
#include "core/engine/store/frame.h"
#include "core/engine/telemetry/run_outputs.h"

namespace ot::runtime {

// Where the run seed comes from; an absent source acts as ScenarioSeed.
struct FixedSeed {
  uint64_t Value = 0;
};
struct DrawnSeed {};
struct ScenarioSeed {};
using SeedSource = std::variant<ScenarioSeed, FixedSeed, DrawnSeed>;

// The default population bound: the most rows one machine may hold in a run. Generous (a row
// takes tens of bytes per field), yet below what a doubling spawn reaches before the process
// runs out of memory on an ordinary machine; the compile refuses spawn counts and min_active
// values above it.
inline constexpr int64_t kDefaultPopulationBound = model::kMaxPopulation;

// The default message budget of a partition's turn: a few deliveries per entity of a large run.
inline constexpr int64_t kDefaultMessageBudget = 10'000'000;

struct Options {
  bool Flushing = false;  // segmented store whose full, wholly passive segments retire
  SeedSource Seed{};
  // The most rows one machine may hold: a birth past it ends the run call with an error at the
  // end of its turn (ErrPopulationBound).
  int64_t PopulationBound = kDefaultPopulationBound;
  // The most messages one partition delivers from its cascade in one turn: a handler that
  // sends more than it receives would otherwise keep its turn from ending. At the budget the
  // rest of the turn's cascade is dropped and counted (one warning, one fault-report entry).
  int64_t MessageBudget = kDefaultMessageBudget;
};

// A run call grew, or would grow, a machine past the population bound or out of entity ids.
inline constexpr Sentinel ErrPopulationBound{"population bound reached"};
// A run call ran out of memory; the run cannot continue.
inline constexpr Sentinel ErrRunOutOfMemory{"the run ran out of memory"};

// Why NewExperiment chose its seed: "fixed", "drawn", "run_seed" or "default".
struct ResolvedSeed {
  uint64_t Seed = 0;
  std::string Label{};
};
ResolvedSeed ResolveSeed(const SeedSource& source, const model::Config& cfg);

// A step request: step one entity now, optionally with a named event.
struct Request {
  model::EntityHandle Target{};
  std::string Event{};  // empty: the step chooses its event as usual
  bool SingleStep = false;
};

// A step request that cannot be served: its message is Err's, and ot::As/ot::Is reach Err (a
// refusal of eval: TargetUnpartitionedError, TargetAlreadyActedError, ErrTargetNotFound, ...).
// Callers treat it as an outcome, not as a failed run.
struct RequestRefusedError {
  ot::Error Err;
  std::string Error() const { return Err.message(); }
};

inline constexpr Sentinel errEnvironmentFlush{"--flush cannot run with an environment"};
inline constexpr Sentinel errFlushNoOutputs{
    "a flushing run needs run outputs (ConfigureRunOutputs) to retire its segments into"};

// The request record the target's partition loop fills in.
struct PartialRequest {
  model::EntityHandle target{};
  std::string eventName{};  // the event asked for; empty for none
  int64_t event = -1;       // the requested event's index on the target's state, -1 for none
  bool singleStep = false;
  model::StepResult result{};
  Status targetErr{};  // the refusal found while stepping
};

class Experiment {
 public:
  Experiment(const Experiment&) = delete;
  Experiment& operator=(const Experiment&) = delete;
  ~Experiment();

  // --- The run's state, in the order the turn loop and the checkpoint files know it ---------
  std::shared_ptr<const model::Config> Config{};
  std::unique_ptr<store::ArchetypeEntityStore> Store{};
  int64_t Turn = 0;  // the turn the run has reached, set at the end of every Run
  int64_t CascadeLoopsDetected = 0;

  // Frame readers over Store (valid once the run is assembled).
  store::Frames frames() const { return store::Frames(Store.get()); }
  store::Frame live() const { return store::Frame(Store.get(), model::Frame::kLive); }
  store::Frame snapshot() const { return store::Frame(Store.get(), model::Frame::kSnapshot); }

  queue::Cascade cascade{};                                     // partition 0's queue of messages for the current turn
  queue::TimeWheel futureQueue{};                               // partition 0's delayed messages
  std::vector<std::unique_ptr<PartitionRuntime>> partitions{};  // index = partition id
  // Tables of every machine, by machine index, that the partitions share: each partition reads
  // and writes only its own machines' entries (see MachinePlans), so a run holds one entry per
  // machine, however the machines are partitioned.
  MachinePlans machinePlans{};
  StepFactsTable stepFacts{};  // the facts of every step machine's states
  std::unique_ptr<space::World> grid{};                         // null without an environment
  std::unique_ptr<eval::Rules> rules{};                         // null without environment rules
  int64_t rulesPartition = 0;
  eval::Faults initFaults{};
  // The evaluation faults the last fault report drained, merged over the partitions by key.
  std::map<eval::FaultKey, int64_t> reportedFaults{};
  space::Search viewSearch{};
  space::Search seedSearch{};
  uint64_t seed = 0;
  std::unique_ptr<store::Creator> seedCreator{};
  std::vector<store::Creator> partitionCreators{};  // partition p's creator, on stream p + 1
  bool flushing = false;
  bool wakeGated = false;   // work unit frame or event: an entity steps only when its wake has come
  bool eventClock = false;  // clock event
  std::optional<model::Snapshots> snapshots{};
  std::optional<telemetry::RunOutputs> outputs{};

  int64_t populationBound = kDefaultPopulationBound;  // the most rows one machine may hold
  int64_t messageBudget = kDefaultMessageBudget;      // a partition's cascade deliveries per turn
  // Set while a run call stops at the next turn boundary (its context ended, or a partition
  // failed); read by every partition's task.
  std::atomic<bool> stopping{false};
  // Set by a run call that failed inside a turn (out of memory): the store may be torn, so every
  // later call refuses with it.
  Status broken{};

  // --- The facade's calls (see experiment.cpp, run.cpp) --------------------------------------
  // Advances every partition by `turns`, or serves one step request (then `turns` is ignored
  // and the result is the target's step). Several partitions run on at most the machine's
  // threads, each stepping many partitions in turn, and Run waits for all. A refusal is a RequestRefusedError wrapping the refusal of eval;
  // a failed partition loop is "partition loop: <error>" (the first failing partition's). Call
  // from one task at a time.
  //
  // `ctx` is looked at before every turn: once it has ended, every partition stops at a turn
  // boundary (a partition behind the others catches up, so that all close the same turns), Turn
  // is set, and the call fails with "run stopped after %d of %d turns: <ctx.Err()>". A birth
  // past the population bound (or past the last entity id) is left out, the turn finishes, and
  // the call fails with ErrPopulationBound naming the machine. Running out of memory inside a
  // turn is caught on the partition's task and fails the call with ErrRunOutOfMemory; the
  // other partitions stop at their next turn boundary, and the run refuses any further call.
  Result<std::optional<model::StepResult>> Run(const Context& ctx, int64_t turns,
                                               const std::optional<Request>& request);
  void ConfigureRunOutputs(telemetry::RunOutputs outputs);
  // Sets each partition's last event sequence number (0 for a partition the map lacks): after a
  // rewind the next row of partition p is lastSeqs[p] + 1.
  void ResumeEventSeqs(const std::map<int64_t, uint64_t>& lastSeqs);

  // --- Read views; only while no run call is in progress ---------------------------------
  store::Creator& SeedCreator() { return *seedCreator; }
  uint64_t Seed() const { return seed; }
  bool Flushing() const { return flushing; }
  // The world with the read views' search scratch; both null without an environment.
  space::Access EnvironmentAccess() { return {.World = grid.get(), .Search = grid ? &viewSearch : nullptr}; }
  int64_t DropCount() const;
  // Every message the partitions created, partition by partition in creation order, gathered
  // when asked: a run call copies no pointer per message.
  std::vector<std::shared_ptr<const model::Message>> RetainedMessages() const;
  // The first partition (in partition order) whose turn is open, with that turn.
  std::optional<int64_t> OpenTurn() const;
  int64_t StepCount() const;
  // Active entities of every machine, summed in machine order.
  int64_t InstanceCount() const;
  std::optional<space::Cells> EnvironmentCells() const;
  std::optional<space::Edges> EnvironmentEdges() const;
  // The entity of the machine whose field "ID" holds `id`, with its view; nullopt when the
  // machine is unknown, has no "ID" field, or no active entity carries the id.
  std::optional<std::pair<model::EntityHandle, store::ArchetypeView>> FindInstanceByID(std::string_view machine,
                                                                                       int64_t id);

 private:
  friend std::unique_ptr<Experiment> AssembleExperiment(std::shared_ptr<const model::Config> cfg,
                                                        std::unique_ptr<store::ArchetypeEntityStore> store,
                                                        bool flushing, uint64_t seed);
  Experiment() = default;
};

// A fresh run of the compiled scenario: the store in the flat layout (segmented when
// flushing), the partitions of the config's plan, the random streams of the run seed.
std::unique_ptr<Experiment> NewExperiment(std::shared_ptr<const model::Config> cfg, Options options = {});

// A run built around an existing store (fresh, or filled by the checkpoint reader).
std::unique_ptr<Experiment> AssembleExperiment(std::shared_ptr<const model::Config> cfg,
                                               std::unique_ptr<store::ArchetypeEntityStore> store, bool flushing,
                                               uint64_t seed);

// The partition that changes the environment (writes a layer, or moves entities the world
// tracks): it steps the rules and writes the environment's snapshots. Two such partitions are an
// error; with none, the partition of the first environment use's machine, else 0.
Result<int64_t> EnvironmentPartition(const Experiment& run);

}  // namespace ot::runtime
