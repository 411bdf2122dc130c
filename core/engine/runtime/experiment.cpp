#include "core/engine/runtime/experiment.h"

#include <utility>

// Building an engine run around a store. This first form makes the partitions, their queues and
// creators; the environment, the rules, the dimension registries and the run driver follow.

namespace ot::runtime {

Experiment::~Experiment() = default;

std::unique_ptr<Experiment> NewExperiment(std::shared_ptr<const model::Config> cfg, Options options) {
  std::vector<const model::StateMachine*> machines;
  for (const model::StateMachine& m : cfg->StateMachines) machines.push_back(&m);
  auto st = store::NewArchetypeEntityStore(options.Flushing ? "segmented" : "flat", std::move(machines),
                                           cfg->StateMachineIndex, &cfg->Taxonomy);
  st->SetCatalogs(cfg->Catalogs);
  st->SetEnvironment(cfg->Environment);
  uint64_t seed = cfg->RunSeed.value_or(2026);
  if (const auto* fixed = std::get_if<FixedSeed>(&options.Seed)) seed = fixed->Value;
  return AssembleExperiment(std::move(cfg), std::move(st), options.Flushing, seed);
}

std::unique_ptr<Experiment> AssembleExperiment(std::shared_ptr<const model::Config> cfg,
                                               std::unique_ptr<store::ArchetypeEntityStore> store, bool flushing,
                                               uint64_t seed) {
  std::unique_ptr<Experiment> run(new Experiment());
  run->Config = std::move(cfg);
  run->Store = std::move(store);
  run->flushing = flushing;
  run->seed = seed;
  const model::Config& c = *run->Config;
  run->wakeGated = c.Regime.Work != model::WorkMode::kTurn;
  run->eventClock = c.Regime.Clock == model::ClockMode::kEvent;
  run->cascade.Init(64);

  std::vector<std::vector<model::MachineIdx>> plan = c.Partitions;
  if (plan.empty()) {
    plan.emplace_back();
    for (size_t i = 0; i < c.StateMachines.size(); ++i) plan.back().push_back(static_cast<model::MachineIdx>(i));
  }
  store::Creators creators = run->Store->NewCreators(run->Config.get(), seed, static_cast<int64_t>(plan.size()));
  run->seedCreator = std::make_unique<store::Creator>(std::move(creators.SeedPhase));
  run->partitionCreators = std::move(creators.PerPartition);

  for (size_t p = 0; p < plan.size(); ++p) {
    auto part = std::make_unique<PartitionRuntime>();
    part->id = static_cast<int64_t>(p);
    part->machines = plan[p];
    for (model::MachineIdx m : part->machines) {
      if (!c.StateMachines[static_cast<size_t>(m)].Passive) part->stepMachines.push_back(m);
    }
    part->enrolled.assign(part->stepMachines.size(), 0);
    part->creator = &run->partitionCreators[p];
    part->sampler = &part->creator->Sampler();
    part->search = std::make_unique<space::Search>();
    part->space = space::Access{.World = run->grid.get(), .Search = part->search.get()};
    if (p == 0) {
      part->cascade = &run->cascade;
      part->futureQueue = &run->futureQueue;
    } else {
      part->ownCascade.Init(64);
      part->cascade = &part->ownCascade;
      part->futureQueue = &part->ownFutureQueue;
    }
    run->partitions.push_back(std::move(part));
  }
  return run;
}

void Experiment::ConfigureRunOutputs(telemetry::RunOutputs o) { outputs = std::move(o); }

}  // namespace ot::runtime
