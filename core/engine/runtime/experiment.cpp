/*
 * Turns a scenario into a run that is ready to step. NewExperiment settles the seed and makes the
 * store, then AssembleExperiment adds the world, the creators and the partitions, and last the
 * tables that span partitions. The run owns these parts, while partitions, creators and hooks
 * refer to one another by raw pointer, so the order of construction and stable addresses matter.
 * Partition 0 works on the run's own queues and the others on queues of their own. The remaining
 * methods sum over the partitions or read the store and the world.
 */
#include "core/engine/runtime/experiment.h"

#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <set>
#include <utility>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "base/random/pcg.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/spatial/orient.h"
#include "core/engine/store/archetype.h"

// Building an engine run around a store: the seed, the environment world with its layer
// initialisers and rules, the partitions with their registries, queues, creators and spawn
// policies; and the run's read views.

namespace ot::runtime {
namespace {

// Orientation and layer initialisers draw from separate streams of the same seed, so a change in
// how much one draws leaves the other's numbers as they were.
constexpr uint64_t kOrientStream = std::numeric_limits<uint64_t>::max() - 1;
constexpr uint64_t kLayerInitStream = std::numeric_limits<uint64_t>::max();

// For states that planning should have ruled out: it ends the process and returns no error.
[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}

// One flag per environment layer: some machine writes it, a rule targets it, or an initialiser
// fills it. These layers get the run's own storage; the others stay shared with the scenario.
std::vector<bool> runLayers(const model::Config& cfg) {
  // Reads the environment without a null check; AssembleExperiment calls it only where the
  // scenario has one.
  std::vector<bool> written(cfg.Environment->Layers.size(), false);
  // Indexes outside the layer list are ignored: with 3 layers, -1 and 3 mark nothing.
  const auto mark = [&](int64_t layer) {
    if (layer >= 0 && static_cast<size_t>(layer) < written.size()) written[static_cast<size_t>(layer)] = true;
  };
  for (const model::EnvironmentUse& use : cfg.Connectivity.EnvironmentUses) {
    if (const auto* l = std::get_if<model::LayerResource>(&use.Resource); l != nullptr && use.Write) mark(l->Layer);
  }
  for (const model::EnvironmentRule& rule : cfg.EnvironmentRules) mark(rule.Layer);
  for (size_t l = 0; l < cfg.LayerInits.size(); ++l) {
    if (cfg.LayerInits[l] != nullptr) mark(static_cast<int64_t>(l));
  }
  return written;
}

bool hasTrackedField(const model::StateMachine& machine) { return machine.TrackedField().second; }

// Whether the partition changes the environment: it writes a layer or moves tracked entities.
bool changesEnvironment(const model::Config& cfg, const PartitionRuntime& part) {
  // Relies on part.layers, so it gives the right answer only after AssembleExperiment has filled
  // the partition.
  if (!part.layers.empty()) return true;
  for (model::MachineIdx m : part.machines) {
    if (hasTrackedField(cfg.StateMachines[static_cast<size_t>(m)])) return true;
  }
  return false;
}

std::string machineNames(const model::Config& cfg, const PartitionRuntime& part) {
  std::string out;
  for (model::MachineIdx m : part.machines) {
    if (!out.empty()) out += ", ";
    out += cfg.StateMachines[static_cast<size_t>(m)].Name;
  }
  return out;
}

// A copy of the scenario's registry for one partition, or one holding only the empty text.
std::shared_ptr<model::DimensionRegistry> partitionRegistry(const model::Config& cfg) {
  if (cfg.Dimensions == nullptr) return std::make_shared<model::DimensionRegistry>();
  return std::make_shared<model::DimensionRegistry>(model::DimensionRegistry::Restore(cfg.Dimensions->Values()));
}

// The field initialiser of a creator: the init expression read through the live frame.
store::FieldInit fieldInit(Experiment* run, space::Search* search, eval::Faults* faults) {
  // The captured pointers are followed at each call, not here, so the run, the search and the
  // fault list must outlive the creator that holds this function. The world is null in a scenario
  // without an environment.
  return [run, search, faults](store::ArchetypeView view, model::FieldIdx field, random::Pcg& rand) {
    const eval::Context ctx{
        .R = store::Reader(run->Store.get(), {.Own = model::Frame::kLive, .Other = model::Frame::kLive}),
        .Space = {.World = run->grid.get(), .Search = search},
        .Msg = nullptr,
        .Rand = &rand};
    eval::InitField(view, field, ctx, *faults);
  };
}

// A queued message sent by the entity that moved from `from` names its sender's new row, so
// that a reply or a read of the sender reaches that entity, not the one that took the old row.
// The message becomes a copy the envelope owns: the original stays in the partition's message
// lists, which other envelopes and the retained list read.
bool repointSender(queue::Envelope& e, model::EntityHandle from, model::EntityHandle to) {
  // The result tells whether the envelope changed, which lets the caller skip rebuilding a queue.
  if (e.Msg == nullptr || e.Msg->Sender != from) return false;
  auto copy = std::make_shared<model::Message>(*e.Msg);
  copy->Sender = to;
  e.Msg = std::move(copy);
  return true;
}

// Activating a spawned row at once can move a pending row of its machine to another row
// (ActivateSpawnedRow). The store repoints its own reference cells; the partition's queued
// envelopes to or from the moved entity, the message a handler is reading, the recipient it acts
// for and the wake entries are repointed here, so that a message or a wake meant for it, or a
// message it sent, does not name the entity that took its old row.
void repointQueued(PartitionRuntime& part, model::EntityHandle from, model::EntityHandle to) {
  // Handling can nest, so the walk goes from the current delivery outwards; stopping at the first
  // would leave the outer handlers with the old row.
  for (HandledDelivery* d = part.queues.handled; d != nullptr; d = d->outer) {
    if (d->msg.Sender == from) d->msg.Sender = to;
    if (d->recipient == from) d->recipient = to;
  }
  // The cascade is emptied completely before anything goes back, since pushing inside the pop loop
  // would keep it from ever running empty. Envelopes return in the order they came out.
  std::vector<queue::Envelope> ring;
  while (!part.queues.Cascade().Empty()) ring.push_back(part.queues.Cascade().Pop());
  for (queue::Envelope& e : ring) {
    if (e.Recipient == from) e.Recipient = to;
    repointSender(e, from, to);
    part.queues.Cascade().Push(std::move(e));
  }
  const auto delayed = part.queues.FutureQueue().Items();
  // The edits go to a copy, which replaces the queue's items only if one of them changed.
  std::vector<queue::Envelope> items(delayed.begin(), delayed.end());
  bool moved = false;
  for (queue::Envelope& e : items) {
    if (e.Recipient == from) {
      e.Recipient = to;
      moved = true;
    }
    // The call stands on the left of || on purpose: with `moved` first, short-circuiting would
    // skip the sender of each envelope after the first change.
    moved = repointSender(e, from, to) || moved;
  }
  // Only recipients and senders change, never delivery turns: the heap order stays as it was.
  if (moved) part.queues.FutureQueue().Restore(std::move(items));
  // A wake heap exists only under the event clock; see AssembleExperiment.
  if (part.queues.wake == nullptr) return;
  const auto wakes = part.queues.wake->Items();
  std::vector<queue::WakeEntry> entries(wakes.begin(), wakes.end());
  moved = false;
  for (queue::WakeEntry& w : entries) {
    if (w.Handle != from) continue;
    w.Handle = to;
    moved = true;
  }
  if (moved) part.queues.wake->Restore(entries);
}

}  // namespace

Experiment::~Experiment() = default;

// Picks the seed and a label for where it came from. A fixed seed wins over the scenario's:
// FixedSeed 7 with RunSeed 5 gives 7, "fixed". A ScenarioSeed gives RunSeed if set, even if it is
// 0, and otherwise 2026.
ResolvedSeed ResolveSeed(const SeedSource& source, const model::Config& cfg) {
  return std::visit(
      [&](const auto& s) -> ResolvedSeed {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, FixedSeed>) {
          return {.Seed = s.Value, .Label = "fixed"};
        } else if constexpr (std::is_same_v<T, DrawnSeed>) {
          std::random_device device;
          // Two draws make one 64-bit seed, the first in the upper half: draws of 1 and 2 give
          // 0x0000000100000002. The shift leaves the lower half zero, so the XOR just fills it in.
          const uint64_t drawn = (static_cast<uint64_t>(device()) << 32) ^ device();
          return {.Seed = drawn, .Label = "drawn"};
        } else {
          // A new kind of seed source fails to compile here until it gets a branch of its own.
          static_assert(std::is_same_v<T, ScenarioSeed>, "every seed source is handled");
          if (cfg.RunSeed) return {.Seed = *cfg.RunSeed, .Label = "run_seed"};
          return {.Seed = 2026, .Label = "default"};
        }
      },
      source);
}

std::unique_ptr<Experiment> NewExperiment(std::shared_ptr<const model::Config> cfg, Options options) {
  const ResolvedSeed seed = ResolveSeed(options.Seed, *cfg);
  // The log gives the number behind a drawn seed, which can be passed as a FixedSeed to start
  // another run from the same seed.
  log::Default().Info("runtime.NewExperiment: run seed", {{"seed", seed.Seed}, {"source", seed.Label}});
  std::vector<const model::StateMachine*> machines;
  // These pointers, like the one to Taxonomy below, lead into the scenario, which therefore has to
  // live as long as the store uses them; the run holds it in Config.
  for (const model::StateMachine& m : cfg->StateMachines) machines.push_back(&m);
  auto st = store::NewArchetypeEntityStore(options.Flushing ? "segmented" : "flat", std::move(machines),
                                           cfg->StateMachineIndex, &cfg->Taxonomy);
  st->SetCatalogs(cfg->Catalogs);
  st->SetEnvironment(cfg->Environment);
  // Moves cfg away, so whatever needs the scenario has to come before this line.
  std::unique_ptr<Experiment> run = AssembleExperiment(std::move(cfg), std::move(st), options.Flushing, seed.Seed);
  // Set after assembly: a caller that uses AssembleExperiment directly gets the run's default
  // bounds unless it sets them itself.
  run->populationBound = options.PopulationBound;
  run->messageBudget = options.MessageBudget;
  return run;
}

// Finds the partition that owns environment snapshots: the one that changes the environment, else
// the one holding the machine of the first environment use, else 0. Two partitions that change it
// are an error naming both.
Result<int64_t> EnvironmentPartition(const Experiment& run) {
  const model::Config& c = *run.Config;
  int64_t owner = -1;
  for (const auto& p : run.partitions) {
    if (!changesEnvironment(c, *p)) continue;
    if (owner < 0) {
      owner = p->id;
      continue;
    }
    // Uses the id as an index, which holds because AssembleExperiment gives each partition its
    // position as id.
    const PartitionRuntime& first = *run.partitions[static_cast<size_t>(owner)];
    return Fail(printfmt::Sprintf(
        "environment snapshots need the machines that change the environment in one partition, but partitions %d "
        "(%s) and %d (%s) both do and step independently",
        first.id, machineNames(c, first), p->id, machineNames(c, *p)));
  }
  if (owner >= 0) return owner;
  if (!c.Connectivity.EnvironmentUses.empty()) {
    const model::MachineIdx m = c.Connectivity.EnvironmentUses.front().Machine;
    for (const auto& p : run.partitions) {
      for (model::MachineIdx pm : p->machines) {
        if (pm == m) return p->id;
      }
    }
  }
  // Also reached when the machine of the first use is in none of the partitions.
  return int64_t{0};
}

// Builds the run in dependency order: world, creators, partitions, then the tables over all
// partitions. Both cfg and store are taken over, and the seed must already be resolved.
std::unique_ptr<Experiment> AssembleExperiment(std::shared_ptr<const model::Config> cfg,
                                               std::unique_ptr<store::ArchetypeEntityStore> store, bool flushing,
                                               uint64_t seed) {
  std::unique_ptr<Experiment> run(new Experiment());
  run->Config = std::move(cfg);
  run->Store = std::move(store);
  run->flushing = flushing;
  run->seed = seed;
  const model::Config& c = *run->Config;

  if (c.Environment != nullptr) {
    random::Pcg orient(seed, kOrientStream);
    const std::vector<bool> written = runLayers(c);
    run->grid =
        space::World::New(spatialalgo::Oriented(c.Environment, orient), c.StateMachines, &written, c.Regime.Update);
    // LayerInits may hold nulls for layers without an initialiser, so a list that is not empty
    // does not yet mean there is work.
    bool initialisers = false;
    for (const auto& init : c.LayerInits) initialisers = initialisers || init != nullptr;
    if (initialisers) {
      random::Pcg init(seed, kLayerInitStream);
      eval::InitialiseLayers(*run->grid, c.LayerInits, &init, run->initFaults);
    }
    // Comes after the initialisers, so the rules are built on a world whose layers are already
    // filled.
    if (!c.EnvironmentRules.empty()) run->rules = std::make_unique<eval::Rules>(*run->grid, c.EnvironmentRules);
  }

  run->wakeGated = c.Regime.Work != model::WorkMode::kTurn;
  run->eventClock = c.Regime.Clock == model::ClockMode::kEvent;
  run->cascade.Init(64);

  std::vector<std::vector<model::MachineIdx>> plan = c.Partitions;
  // Without a plan one partition takes all machines in index order: 3 machines give {{0, 1, 2}}.
  if (plan.empty()) {
    plan.emplace_back();
    for (size_t i = 0; i < c.StateMachines.size(); ++i) plan.back().push_back(static_cast<model::MachineIdx>(i));
  }
  store::Creators creators = run->Store->NewCreators(run->Config.get(), seed, static_cast<int64_t>(plan.size()));
  run->seedCreator = std::make_unique<store::Creator>(std::move(creators.SeedPhase));
  run->seedCreator->SetFieldInit(fieldInit(run.get(), &run->seedSearch, &run->initFaults));
  // Moved into the run before the loop takes addresses of its elements. The vector must not grow
  // or be replaced afterwards, or births.creator and births.sampler would dangle.
  run->partitionCreators = std::move(creators.PerPartition);

  for (size_t p = 0; p < plan.size(); ++p) {
    auto part = std::make_unique<PartitionRuntime>();
    part->id = static_cast<int64_t>(p);
    part->machines = plan[p];

    // One registry of dimension texts per partition: its own machines intern into it alone.
    if (!part->machines.empty()) {
      std::shared_ptr<model::DimensionRegistry> reg;
      // A registry that the store already has for the first machine is preferred to the
      // scenario's, and it is then set for the partition's other machines too.
      if (const store::Archetype* first = run->Store->Archetype(part->machines.front()); first != nullptr) {
        reg = first->dimReg;
      }
      if (reg == nullptr) reg = partitionRegistry(c);
      for (model::MachineIdx m : part->machines) run->Store->SetDimensionRegistry(m, reg);
    }

    for (model::MachineIdx m : part->machines) {
      const model::StateMachine& machine = c.StateMachines[static_cast<size_t>(m)];
      // Passive machines get no place in stepMachines, but the spawn policy below still applies to
      // them.
      if (!machine.Passive) {
        part->stepMachines.push_back(m);
        part->hasHistory = part->hasHistory || !machine.Histories.empty();
      }
      if (machine.Spawn && machine.Spawn->Strategy != model::SpawnStrategy::kNone) {
        part->births.policies.push_back({.machineIdx = m, .machine = &machine, .policy = *machine.Spawn});
      }
    }
    // Runs parallel to stepMachines, one count for each, so it is sized only after that list is
    // complete.
    part->enrolled.assign(part->stepMachines.size(), 0);
    part->births.creator = &run->partitionCreators[p];
    part->births.sampler = &part->births.creator->Sampler();

    // Lists each written layer once, in order of first use: if two machines of the partition both
    // write layer 2, it appears one time.
    std::set<int64_t> seen;
    for (const model::EnvironmentUse& use : c.Connectivity.EnvironmentUses) {
      const auto* layer = std::get_if<model::LayerResource>(&use.Resource);
      if (layer == nullptr || !use.Write) continue;
      bool mine = false;
      for (model::MachineIdx m : part->machines) mine = mine || m == use.Machine;
      if (mine && seen.insert(layer->Layer).second) part->layers.push_back(layer->Layer);
    }

    part->search = std::make_unique<space::Search>();
    part->space = space::Access{.World = run->grid.get(), .Search = part->search.get()};
    // Field initialisers use this partition's search and fault list, whereas the seed phase uses
    // the run's, so partitions share neither with one another.
    part->births.creator->SetFieldInit(fieldInit(run.get(), part->search.get(), &part->faults));
    if (run->eventClock) part->queues.wake = std::make_unique<queue::WakeHeap>();
    // Partition 0 is tied to the run's cascade and future queue, so what is put in those belongs
    // to it.
    if (p == 0) {
      part->queues.UseRunQueues(run->cascade, run->futureQueue);
    } else {
      part->queues.UseOwnQueues();
    }
    // Taken before `part` is moved into the list below. Moving the unique_ptr leaves the object
    // where it is, so the hooks' pointer stays valid.
    PartitionRuntime* owner = part.get();
    for (model::MachineIdx m : part->machines) {
      run->Store->SetRowMovedHook(
          m, [owner](model::EntityHandle from, model::EntityHandle to) { repointQueued(*owner, from, to); });
    }
    run->partitions.push_back(std::move(part));
  }
  std::vector<model::MachineIdx> stepMachines;
  for (const auto& part : run->partitions) {
    stepMachines.insert(stepMachines.end(), part->stepMachines.begin(), part->stepMachines.end());
    // Only the addresses are stored here; the contents are filled in below, in place, so the
    // partitions see them.
    part->stepFacts = &run->stepFacts;
    part->plans.machines = &run->machinePlans;
  }
  // Needs the step machines of all partitions, hence the loop above first.
  run->stepFacts = StepFactsOf(c, stepMachines);
  const size_t machines = c.StateMachines.size();
  // These tables are indexed by machine, passive ones included. The field table gets its size
  // before PlanSendPrefetch receives the plans.
  run->machinePlans.fields.assign(machines, FieldPrefetch{});
  PlanSendPrefetch(c, run->machinePlans);
  run->machinePlans.rows.Size(machines);
  run->machinePlans.neighbours.assign(machines, NeighbourFetch{});
  // -1 stays for a machine that no partition holds: the plan {{0}, {2}} over 3 machines gives {0,
  // -1, 1}.
  run->machinePlans.partition.assign(machines, -1);
  for (const auto& part : run->partitions) {
    for (model::MachineIdx m : part->machines) run->machinePlans.partition[static_cast<size_t>(m)] = part->id;
  }

  // Has to follow the partition loop, because the owner is found from the partitions' layers and
  // machines.
  if (run->rules != nullptr) {
    Result<int64_t> owner = EnvironmentPartition(*run);
    if (!owner.ok()) {
      fatal("BUG: an environment with rules passed planning split across partitions: " + owner.error().message());
    }
    run->rulesPartition = *owner;
  }
  return run;
}

void Experiment::ConfigureRunOutputs(telemetry::RunOutputs o) { outputs = std::move(o); }

// Sets every partition, not only those in the map: with {0: 12} and two partitions, partition 0
// continues from 12 and partition 1 starts from 0.
void Experiment::ResumeEventSeqs(const std::map<int64_t, uint64_t>& lastSeqs) {
  for (const auto& p : partitions) {
    const auto it = lastSeqs.find(p->id);
    p->logs.eventSeq = it == lastSeqs.end() ? 0 : it->second;
  }
}

// Joined in partition order, not by time. The messages are shared with the partitions and not
// copied.
std::vector<std::shared_ptr<const model::Message>> Experiment::RetainedMessages() const {
  size_t n = 0;
  for (const auto& p : partitions) n += p->queues.retained.size();
  std::vector<std::shared_ptr<const model::Message>> out;
  out.reserve(n);
  for (const auto& p : partitions) out.insert(out.end(), p->queues.retained.begin(), p->queues.retained.end());
  return out;
}

int64_t Experiment::DropCount() const {
  int64_t n = 0;
  for (const auto& p : partitions) n += p->flush.drops;
  return n;
}

// Returns the turn of the first partition that has one open, in partition order; nullopt means
// that none has.
std::optional<int64_t> Experiment::OpenTurn() const {
  for (const auto& p : partitions) {
    if (p->clock.turnOpen) return p->clock.turn;
  }
  return std::nullopt;
}

int64_t Experiment::StepCount() const {
  int64_t n = 0;
  for (const auto& p : partitions) n += p->steps;
  return n;
}

int64_t Experiment::InstanceCount() const {
  int64_t n = 0;
  for (const model::StateMachine& m : Config->StateMachines) n += Store->Count(m.Name);
  return n;
}

// Empty for a scenario without an environment, which differs from a world that has no cells.
std::optional<space::Cells> Experiment::EnvironmentCells() const {
  if (grid == nullptr) return std::nullopt;
  return grid->Cells(Config->StateMachines);
}

std::optional<space::Edges> Experiment::EnvironmentEdges() const {
  if (grid == nullptr) return std::nullopt;
  return grid->Edges();
}

// Gives nullopt alike for an unknown machine, a machine without an "ID" field and an id that no
// instance has, so a caller cannot tell them apart.
std::optional<std::pair<model::EntityHandle, store::ArchetypeView>> Experiment::FindInstanceByID(
    std::string_view machine, int64_t id) {
  const model::StateMachine* m = Config->GetStateMachine(machine);
  if (m == nullptr) return std::nullopt;
  const model::FieldIdx field = store::fieldNamed(*m, "ID");
  if (field < 0) return std::nullopt;
  const store::Found found = Store->FindByField(machine, field, model::PlainValue(id));
  if (!found.OK) return std::nullopt;
  return std::make_pair(found.Handle, found.View);
}

}  // namespace ot::runtime
