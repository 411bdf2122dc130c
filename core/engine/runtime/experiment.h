// An engine run: one in-memory simulation of one compiled scenario. It holds the entity store
// with its two frames, the partitions that step disjoint groups of machines, the message
// queues, the environment world and its rules, the run seed, and where the run writes its rows.
//
//   std::unique_ptr<Experiment> run = NewExperiment(cfg, Options{.Flushing = false});
//   seed::SeedAll(..., run->SeedCreator(), ...);       // the initial population
//   run->ConfigureRunOutputs(outputs);
//   OT_ASSIGN_OR_RETURN(auto result, run->Run(10, std::nullopt));
//
// The experiment facade owns a run and calls into it from one task at a time; during `Run`
// each partition's task owns its partition record, and partitions share the read-only config,
// the store (each writes only its own machines' archetypes), the world and the run sink.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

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

struct Options {
  bool Flushing = false;  // segmented store whose full, wholly passive segments retire
  SeedSource Seed{};
};

// A step request: step one entity now, optionally with a named event.
struct Request {
  model::EntityHandle Target{};
  std::string Event{};  // empty: the step chooses its event as usual
  bool SingleStep = false;
};

// The request record the target's partition loop fills in.
struct PartialRequest {
  model::EntityHandle target{};
  int64_t event = -1;  // the requested event's index on the target's state, -1 for none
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
  std::vector<std::shared_ptr<const model::Message>> retained{};
  std::unique_ptr<space::World> grid{};  // null without an environment
  std::unique_ptr<eval::Rules> rules{};  // null without environment rules
  int64_t rulesPartition = 0;
  eval::Faults initFaults{};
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

  // --- The facade's calls (see experiment.cpp, run.cpp) --------------------------------------
  // Advances every partition by `turns`, or serves one step request; a refusal is a
  // RequestRefusedError wrapping the refusal of eval.
  Result<std::optional<model::StepResult>> Run(int64_t turns, const std::optional<Request>& request);
  void ConfigureRunOutputs(telemetry::RunOutputs outputs);
  store::Creator& SeedCreator() { return *seedCreator; }
  uint64_t Seed() const { return seed; }
  bool Flushing() const { return flushing; }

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

}  // namespace ot::runtime
