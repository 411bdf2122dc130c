// The turns of each partition: the turn opens, pending rows become active, are placed on the
// environment and enrolled, the worklist is shuffled under the random order, every entity on it
// steps once, and at the close the rules partition applies the environment's rules and takes
// the environment's snapshot when one is due.
#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/uniform.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/creation.h"
#include "core/engine/reference/delivery.h"
#include "core/engine/reference/environment.h"
#include "core/engine/reference/faults.h"
#include "core/engine/reference/heap.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/reference.h"
#include "core/engine/reference/rules.h"
#include "core/engine/reference/snapshots.h"
#include "core/engine/reference/spatial_actions.h"
#include "core/engine/reference/step.h"
#include "core/engine/telemetry/entity_entries.h"
#include "core/engine/telemetry/writers.h"

namespace ot::reference {
namespace {

struct Slot {
  model::MachineIdx Machine = 0;
  size_t Row = 0;
};

// The partition's logs, opened for the run and closed at its end.
struct Logs {
  std::unique_ptr<telemetry::EventLogWriter> Events;
  std::unique_ptr<telemetry::DecisionLogWriter> Decisions;
};

// The texts of a partition's dimension cells as its run starts: those its machines' seeded rows
// index, else the config's.
model::DimensionRegistry SeededTexts(const model::Config& cfg, const RunSpec& spec,
                                     const std::vector<model::MachineIdx>& machines) {
  if (!machines.empty() && static_cast<size_t>(machines.front()) < spec.Dimensions.size())
    return model::DimensionRegistry::Restore(spec.Dimensions[static_cast<size_t>(machines.front())]);
  if (cfg.Dimensions != nullptr) return model::DimensionRegistry::Restore(cfg.Dimensions->Values());
  return {};
}

class Partition {
 public:
  // `world` is the run's environment (null without one); `rules` says whether this partition
  // applies the environment rules when its turns close, `environment` whether it is the one that
  // takes the environment's snapshots.
  Partition(const model::Config& cfg, Population& pop, std::vector<model::MachineIdx> machines, int64_t id,
            const RunSpec& spec, World* world, bool rules, bool environment)
      : cfg_(cfg),
        pop_(pop),
        machines_(std::move(machines)),
        active_(pop.size()),
        rng_(spec.Seed, uint64_t(id) + 1),
        world_(world),
        rules_(rules) {
    if (environment && world != nullptr && spec.Outputs.Sink != nullptr && spec.Snapshots.Environment) {
      snapshots_ = spec.Snapshots;
      sink_ = spec.Outputs.Sink.get();
    }
    if (spec.Outputs.Sink != nullptr && spec.Outputs.Event) {
      logs_.Events = std::make_unique<telemetry::EventLogWriter>(spec.Outputs, cfg.Timing, id, 0);
    }
    if (spec.Outputs.Sink != nullptr && spec.Outputs.Decision) {
      logs_.Decisions = std::make_unique<telemetry::DecisionLogWriter>(spec.Outputs, id);
    }
    for (model::MachineIdx m : machines_) {
      if (!cfg.StateMachines[static_cast<size_t>(m)].Passive) stepMachines_.push_back(m);
    }
    enrolled_.assign(pop.size(), 0);
    eventClock_ = cfg.Regime.Clock == model::ClockMode::kEvent;
    clock_ = {.WakeGated = cfg.Regime.Work != model::WorkMode::kTurn, .Wakes = eventClock_ ? &wakes_ : nullptr};
    births_ = {.Pop = &pop, .LastID = LastIDs(cfg, pop), .Dimensions = SeededTexts(cfg, spec, machines_)};
  }

  // Opens the next turn and runs it to its close; `last` when it is the run's last.
  void RunTurn(bool last) {
    const int64_t prev = turn_;
    turn_ = NextTurn();
    const int64_t turn = turn_;
    // Expressions read the live world, except in the steps of a synchronous turn.
    const ReadingWorld live(world_, nullptr);
    // Delayed messages that came due are delivered first.
    bool due = false;
    while (!later_.Empty() && later_.Top().When <= turn) {
      queue_.push_back(later_.Pop());
      due = true;
    }
    if (due) Drain(turn);
    if (!eventClock_) std::erase_if(worklist_, [&](const Slot& s) { return entity(s).Passive; });
    SpawnByPolicies(turn - prev, turn);
    Activate(turn);
    // The first turn's snapshot is of the world its new entities were placed on.
    if (prev == 0) Snapshot(0, false);
    if (eventClock_) {
      // The worklist is the turn's due wakes, in the order they leave the heap.
      worklist_.clear();
      while (!wakes_.Empty() && wakes_.Top().When <= turn) {
        const WakeEntry w = wakes_.Pop();
        if (!Stale(w)) worklist_.push_back({w.Entity.Machine, static_cast<size_t>(w.Entity.Row)});
      }
    }
    for (const Slot& s : worklist_) PushHistory(s);
    // Under synchronous update the steps read others (and, by their frames, themselves) as the
    // partition stood once its step set was assembled.
    if (cfg_.Regime.Update == model::UpdateMode::kSync) {
      snapshot_ = pop_;
      snapshotActive_ = active_;
      snapshotInForce_ = true;
    }
    // Under synchronous update the steps read the environment as it was when the step set was
    // assembled, while their moves and writes change the live one.
    std::optional<World> assembled;
    if (world_ != nullptr && cfg_.Regime.Update == model::UpdateMode::kSync) assembled = *world_;
    const ReadingWorld reading(world_, assembled ? &*assembled : nullptr);
    if (cfg_.Regime.Order == model::OrderMode::kRandom) {
      for (size_t i = worklist_.size(); i-- > 1;) {
        const size_t j = static_cast<size_t>(random::Uint64n(rng_, uint64_t(i) + 1));
        std::swap(worklist_[i], worklist_[j]);
      }
    }
    for (const Slot& s : worklist_) {
      // The wake gate reads the snapshot frame.
      const Entity& gate = cfg_.Regime.Update == model::UpdateMode::kSync ? snapshot_[s.Machine][s.Row] : entity(s);
      if (clock_.WakeGated && gate.NextWake > turn) continue;
      Step(s, turn);
      // Under asynchronous update a step's messages are delivered before the next entity steps.
      if (cfg_.Regime.Update == model::UpdateMode::kAsync) Drain(turn);
    }
    // The messages the steps sent, which under synchronous update still read the snapshot.
    Drain(turn);
    snapshotInForce_ = false;
    if (rules_) ApplyRules(cfg_, *world_, turn, rng_);
    Snapshot(turn, last);
  }

  int64_t Turn() const { return turn_; }

  void Close() {
    if (logs_.Events) logs_.Events->Close();
    if (logs_.Decisions) logs_.Decisions->Close();
  }

 private:
  Entity& entity(const Slot& s) { return pop_[static_cast<size_t>(s.Machine)][s.Row]; }
  const model::StateMachine& machine(model::MachineIdx m) const { return cfg_.StateMachines[static_cast<size_t>(m)]; }

  // Each policy of the partition's machines, in machine order: min_active tops the machine's
  // rows that are not passive (pending ones included) up to the minimum; probability makes one
  // trial per turn, each success a batch of `Count`.
  void SpawnByPolicies(int64_t gap, int64_t turn) {
    for (model::MachineIdx m : machines_) {
      const model::StateMachine& sm = machine(m);
      if (!sm.Spawn) continue;
      const std::vector<Entity>& rows = pop_[static_cast<size_t>(m)];
      int64_t n = 0;
      switch (sm.Spawn->Strategy) {
        case model::SpawnStrategy::kMinActive: {
          int64_t alive = 0;
          for (const Entity& e : rows) alive += e.Passive ? 0 : 1;
          n = alive < sm.Spawn->MinActive ? sm.Spawn->MinActive - alive : 0;
          break;
        }
        case model::SpawnStrategy::kProbability:
          // One trial per turn the clock advanced.
          for (int64_t trial = 0; trial < gap; ++trial) n += random::Float64(rng_) < sm.Spawn->Probability ? 1 : 0;
          n *= sm.Spawn->Count;
          break;
        case model::SpawnStrategy::kNone:
          break;
      }
      for (int64_t i = 0; i < n; ++i) {
        const size_t row = Create(cfg_, births_, m, -1, rng_);
        InitFields(sm, pop_[static_cast<size_t>(m)][row], {}, turn, rng_, world_);
      }
    }
  }

  // Every pending row becomes active, counts its age from its Age field, is logged as created and,
  // when its machine steps and it is not passive, joins the end of the worklist.
  void Activate(int64_t turn) {
    for (model::MachineIdx m : machines_) {
      const model::StateMachine& sm = machine(m);
      std::vector<Entity>& rows = pop_[static_cast<size_t>(m)];
      for (size_t row = active_[static_cast<size_t>(m)]; row < rows.size(); ++row) {
        Entity& e = rows[row];
        e.EntryTurn = turn - (sm.AgeIdx >= 0 ? e.Fields[static_cast<size_t>(sm.AgeIdx)].I : 0);
        Stamp(e, sm.CreateTimestampFields, turn);
        Place(world_, m, sm, e);
        if (!e.Passive && e.State >= 0) {
          ArmDwell(sm, sm.States[static_cast<size_t>(e.State)], e, {m, static_cast<int64_t>(row)}, turn, rng_, clock_);
        }
        if (logs_.Events) (void)logs_.Events->Log(CreatedEntry(cfg_, pop_, sm, e, turn, births_.Dimensions));
      }
      active_[static_cast<size_t>(m)] = rows.size();
    }
    if (eventClock_) return;
    for (model::MachineIdx m : stepMachines_) {
      const std::vector<Entity>& rows = pop_[static_cast<size_t>(m)];
      for (size_t row = enrolled_[static_cast<size_t>(m)]; row < active_[static_cast<size_t>(m)]; ++row) {
        if (!rows[row].Passive) worklist_.push_back({m, row});
      }
      enrolled_[static_cast<size_t>(m)] = active_[static_cast<size_t>(m)];
    }
  }

  // Each ring takes its source field's value at the slot the head names; the head then moves on.
  // Every entity on the worklist is pushed, also one that its wake leaves out of the turn.
  void PushHistory(const Slot& s) {
    const model::StateMachine& sm = machine(s.Machine);
    if (sm.Histories.empty()) return;
    Entity& e = entity(s);
    Cell& head = e.Fields[static_cast<size_t>(sm.HistoryHeadIdx)];
    for (const model::HistorySpec& h : sm.Histories) {
      e.Fields[static_cast<size_t>(h.BaseIdx + head.I % h.K)] = e.Fields[static_cast<size_t>(h.SrcIdx)];
    }
    ++head.I;
  }

  void Snapshot(int64_t turn, bool last) {
    if (sink_ != nullptr && SnapshotDue(snapshots_, turn, last)) WriteEnvironmentSnapshot(cfg_, *world_, *sink_, turn);
  }

  TurnContext Context(int64_t turn) {
    return {.Cfg = &cfg_,
            .Born = &births_,
            .Turn = turn,
            .Rng = &rng_,
            .Queue = &queue_,
            .Later = &later_,
            .Wake = &clock_,
            .Active = &active_,
            .Decisions = logs_.Decisions != nullptr,
            .Snapshot = snapshotInForce_ ? &snapshot_ : nullptr,
            .SnapshotActive = &snapshotActive_,
            .Live = world_};
  }

  // A wake that no longer holds: the entity passivated or was given another wake since.
  bool Stale(const WakeEntry& w) {
    const Entity& e = pop_[static_cast<size_t>(w.Entity.Machine)][static_cast<size_t>(w.Entity.Row)];
    return e.Passive || e.NextWake != w.When;
  }

  // The tick clock advances by one turn. The event clock does too while anything waits for the
  // next turn (pending rows to activate); otherwise it jumps to the earliest delayed message or
  // live wake after this turn, dropping the wakes it passes.
  int64_t NextTurn() {
    if (!eventClock_ || !queue_.empty()) return turn_ + 1;
    for (model::MachineIdx m : stepMachines_) {
      if (pop_[static_cast<size_t>(m)].size() > active_[static_cast<size_t>(m)]) return turn_ + 1;
    }
    int64_t next = later_.Empty() ? -1 : later_.Top().When;
    int64_t wake = -1;
    while (!wakes_.Empty()) {
      if (wakes_.Top().When <= turn_ || Stale(wakes_.Top())) {
        wakes_.Pop();
        continue;
      }
      wake = wakes_.Top().When;
      break;
    }
    if (wake >= 0 && (next < 0 || wake < next)) next = wake;
    return next > turn_ + 1 ? next : turn_ + 1;
  }

  void Step(const Slot& s, int64_t turn) {
    // The step works on a copy: a spawn may grow the rows the entity lives in.
    Entity e = entity(s);
    StepRecord r = StepEntity(Context(turn), machine(s.Machine), {s.Machine, static_cast<int64_t>(s.Row)}, e);
    entity(s) = std::move(e);
    Write(std::move(r.Decision), r.Events);
  }

  void Write(std::optional<telemetry::DecisionLogEntry> decision, std::vector<telemetry::EventLogEntry>& events) {
    if (decision && logs_.Decisions) logs_.Decisions->WriteEntry(std::move(*decision));
    if (logs_.Events) {
      for (telemetry::EventLogEntry& entry : events) (void)logs_.Events->Log(std::move(entry));
    }
  }

  // Delivers the turn's messages first in, first out, including those the deliveries send. A
  // message deeper than the cascade's limit is dropped, and so is one whose recipient, sender,
  // message and depth have come up more often than the limit within this drain (a cycle).
  void Drain(int64_t turn) {
    const int64_t limit = cfg_.MessageCascadeDepth > 0 ? cfg_.MessageCascadeDepth : 10;
    std::map<std::tuple<Handle, Handle, model::MessageIdx, int64_t>, int64_t> seen;
    int64_t processed = 0;
    while (!queue_.empty()) {
      const Envelope env = queue_.front();
      queue_.pop_front();
      const model::StateMachine& rm = machine(env.Recipient.Machine);
      const Entity& recipient =
          pop_[static_cast<size_t>(env.Recipient.Machine)][static_cast<size_t>(env.Recipient.Row)];
      const std::string& name = cfg_.MessageNames[static_cast<size_t>(env.Message)];
      telemetry::EventLogEntry dropped{.Turn = turn, .EntityType = rm.Name, .InstanceID = DisplayID(rm, recipient)};
      if (env.Depth > limit) {
        dropped.ActionType = std::string(telemetry::kCascadeDepthExceeded);
        dropped.Fields = {{"message", name},
                          {"depth", env.Depth},
                          {"limit", limit},
                          {"recipient_machine", static_cast<int64_t>(env.Recipient.Machine)},
                          {"recipient_row", env.Recipient.Row}};
        if (logs_.Events) (void)logs_.Events->Log(std::move(dropped));
        continue;
      }
      if (++seen[{env.Recipient, env.Sender, env.Message, env.Depth}] > limit) {
        dropped.ActionType = std::string(telemetry::kCascadeLoop);
        dropped.Fields = {{"message", name},
                          {"depth", env.Depth},
                          {"envelopes_processed", processed},
                          {"recipient_machine", static_cast<int64_t>(env.Recipient.Machine)},
                          {"recipient_row", env.Recipient.Row}};
        if (logs_.Events) (void)logs_.Events->Log(std::move(dropped));
        continue;
      }
      DeliveryRecord r = Deliver(Context(turn), env);
      ++processed;
      Write(std::move(r.Decision), r.Events);
    }
  }

  const model::Config& cfg_;
  Population& pop_;
  std::vector<model::MachineIdx> machines_;
  std::vector<model::MachineIdx> stepMachines_;
  std::vector<size_t> active_;    // rows below are active, by machine index
  std::vector<size_t> enrolled_;  // rows below are on the worklist, by machine index
  std::vector<Slot> worklist_;
  random::Pcg rng_;
  bool eventClock_ = false;  // the clock jumps to the next turn anything is due in
  Clock clock_;
  WakeHeap wakes_;
  MinHeap<Envelope> later_;  // delayed messages
  int64_t turn_ = 0;
  Births births_;
  Cascade queue_;
  Logs logs_;
  Population snapshot_;                 // under synchronous update, the values as of the step set
  std::vector<size_t> snapshotActive_;  // and the rows then active, by machine
  // From the step set's assembly to the turn's close; delayed messages delivered as a turn opens
  // read the live values, the previous turn's last.
  bool snapshotInForce_ = false;
  World* world_ = nullptr;
  bool rules_ = false;
  model::Snapshots snapshots_{};
  telemetry::RunSink* sink_ = nullptr;  // set when this partition takes environment snapshots
};

// Whether an action of the machine writes a layer.
bool WritesLayer(const model::StateMachine& m) {
  auto writes = [](const std::vector<model::Action>& actions) {
    for (const model::Action& a : actions) {
      if (a.LayerWrite) return true;
    }
    return false;
  };
  for (const model::State& s : m.States) {
    for (const model::Event& e : s.Events) {
      if (writes(e.Actions)) return true;
    }
    for (const model::MessagesAccepted& g : s.MessagesAccepted) {
      for (const model::Handler& h : g.Handlers) {
        if (writes(h.Actions)) return true;
      }
    }
  }
  return false;
}

// The partition that applies the rules and takes the environment's snapshots: the first whose
// machines change the environment (write a layer or have a tracked field), else the one holding
// the first machine that uses it, else the first.
size_t EnvironmentPartition(const model::Config& cfg, const std::vector<std::vector<model::MachineIdx>>& plan) {
  for (size_t p = 0; p < plan.size(); ++p) {
    for (model::MachineIdx m : plan[p]) {
      const model::StateMachine& sm = cfg.StateMachines[static_cast<size_t>(m)];
      if (sm.TrackedField().second || WritesLayer(sm)) return p;
    }
  }
  if (!cfg.Connectivity.EnvironmentUses.empty()) {
    const model::MachineIdx first = cfg.Connectivity.EnvironmentUses.front().Machine;
    for (size_t p = 0; p < plan.size(); ++p) {
      if (std::find(plan[p].begin(), plan[p].end(), first) != plan[p].end()) return p;
    }
  }
  return 0;
}

}  // namespace

Outcome Run(const model::Config& cfg, Population seeded, const RunSpec& spec) {
  FaultCounts faults;
  const CountingFaults counting(cfg, faults);
  std::vector<int64_t> turns(cfg.StateMachines.size(), 0);
  std::vector<std::vector<model::MachineIdx>> plan = cfg.Partitions;
  if (plan.empty()) {
    plan.emplace_back();
    for (size_t m = 0; m < cfg.StateMachines.size(); ++m) plan.back().push_back(static_cast<model::MachineIdx>(m));
  }
  // The run's environment, its initialisers drawing from the last stream.
  std::optional<World> world;
  if (cfg.Environment != nullptr) {
    world.emplace(cfg, spec.Seed);
    random::Pcg inits(spec.Seed, ~uint64_t{0});
    InitialiseLayers(cfg, *world, inits);
  }
  const size_t environment = EnvironmentPartition(cfg, plan);
  const size_t rules = cfg.EnvironmentRules.empty() ? plan.size() : environment;
  // The partitions share nothing but the parts of the environment no partition changes, so
  // they may run one after the other.
  for (size_t p = 0; p < plan.size(); ++p) {
    Partition part(cfg, seeded, plan[p], static_cast<int64_t>(p), spec, world ? &*world : nullptr, p == rules,
                   p == environment);
    for (int64_t t = 1; t <= spec.Turns; ++t) part.RunTurn(t == spec.Turns);
    part.Close();
    for (model::MachineIdx m : plan[p]) turns[static_cast<size_t>(m)] = part.Turn();
  }
  return {
      .Pop = std::move(seeded), .MachineTurn = std::move(turns), .Env = std::move(world), .Faults = std::move(faults)};
}

}  // namespace ot::reference
