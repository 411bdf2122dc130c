// The Connectivity tables built from the deep-analysis rows, and the relationships.
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/compile/connectivity/connectivity.h"
#include "core/engine/model/bound_body.h"
#include "core/engine/model/walk.h"

namespace ot::connectivity {
namespace {

using model::MachineIdx;

// Collects the rows of one Connectivity value from the deep-analysis rows, the work lists, the
// senders found by the search and the marks. Rows name machines by index, with -1 for one that
// does not resolve, and carry a source id that leads back to the analysis row. The object serves
// one Build, which moves conn_ out.
class Records {
 public:
  Records(const model::Config& cfg, const model::DeepAnalysis& d) : cfg_(cfg), d_(d) {}

  model::Connectivity Build(const Worklist& work, const SendersOf& senders, const std::vector<Mark>& marks) {
    // Must come before DeclaredRows, which copies these lists into the machine rows.
    MachineStateLists();
    DeclaredRows();
    Receives();
    for (size_t r = 0; r < d_.Runs.size(); ++r) RunRows(static_cast<model::RunID>(r), marks);
    for (size_t f = 0; f < d_.States.size(); ++f) StateRows(static_cast<model::StateFactsID>(f));
    for (const Create& c : work.Creates) {
      const model::SiteRun& site = d_.Sites[static_cast<size_t>(c.Source)];
      // The action can be dereferenced because ListWork lists a site only when SiteAction found
      // its action. The same holds for the deliveries below.
      CollectSpawn(Run(site).Machine, RefOf(c.Source), *Action(site), c.Source, c.Machine, c.State,
                   marks[static_cast<size_t>(c.Source)]);
    }
    for (const Deliver& dv : work.Delivers) {
      const model::SiteRun& site = d_.Sites[static_cast<size_t>(dv.Source)];
      const model::Action& a = *Action(site);
      model::Send send;
      send.Machine = Run(site).Machine;
      send.At = RefOf(dv.Source);
      send.Message = dv.Message;
      // A for-each addresses the children in a collection, while a plain emit addresses the entity
      // in a reference slot. Both come from the same work list, so the action type tells them
      // apart.
      if (a.Type == model::ActionType::kForEach) {
        send.To = model::CollectionChildren{.Collection = a.CollectionIdx, .Machine = dv.To};
      } else {
        send.To = model::ReferencedEntity{.Slot = a.TargetRefIdx, .Machine = dv.To};
      }
      send.Mark = MarkOf(dv.Source, marks);
      conn_.Sends.push_back(std::move(send));
    }
    for (const Reply& reply : work.Replies) {
      const model::SiteRun& site = d_.Sites[static_cast<size_t>(reply.Source)];
      const model::Run& run = Run(site);
      model::MessageSender to;
      // A reply marked as having no sender keeps an empty machine list, and so does one whose
      // message and machine have no entry in `senders`.
      if (!site.Reason.Has(model::kNeverFiresNoSender)) {
        if (auto it = senders.find({run.Message, run.Machine}); it != senders.end()) to.Machines = it->second;
        // The search lists senders in the order it met them; sorting makes the row independent of
        // that order.
        std::sort(to.Machines.begin(), to.Machines.end());
      }
      model::Send send;
      send.Machine = run.Machine;
      send.At = RefOf(reply.Source);
      send.Message = reply.Message;
      send.To = std::move(to);
      send.Mark = MarkOf(reply.Source, marks);
      conn_.Sends.push_back(std::move(send));
    }
    if (cfg_.Environment) {
      for (size_t m = 0; m < cfg_.StateMachines.size(); ++m) {
        for (const model::Field& f : cfg_.StateMachines[m].Fields) {
          // One tracked field is enough for the machine to write its own occupancy, so the loop
          // stops at the first and adds one use per machine.
          if (f.Tracked) {
            Use(static_cast<MachineIdx>(m), model::OccupancyResource{.Of = static_cast<MachineIdx>(m)}, true);
            break;
          }
        }
      }
    }
    // The uses must be complete and sorted, and EnvironmentUnited must be set, before
    // RelateMachines runs: it takes the first use as the lowest user and reads the flag.
    SortEnvironmentUses();
    conn_.EnvironmentUnited =
        cfg_.Environment != nullptr && (!cfg_.EnvironmentRules.empty() || cfg_.Export.Snapshots.Environment);
    conn_.Relationships = RelateMachines(conn_);
    return std::move(conn_);
  }

 private:
  // Turns an index outside the configured machines into -1, so later code has a single value to
  // test. With 3 machines, 2 stays 2 and 3 becomes -1.
  MachineIdx Resolve(MachineIdx m) const {
    return m >= 0 && m < static_cast<MachineIdx>(cfg_.StateMachines.size()) ? m : -1;
  }
  const model::Element& Row(model::ElementID id) const { return d_.Elements[static_cast<size_t>(id)]; }
  const model::Run& Run(const model::SiteRun& site) const { return d_.Runs[static_cast<size_t>(site.Run)]; }
  const model::Action* Action(const model::SiteRun& site) const { return SiteAction(cfg_, d_, site); }

  // The compiled conditions of a run's event or handler.
  std::span<const model::Condition> TriggerConditions(const model::Run& run) const {
    const model::Element& trigger = Row(run.Trigger);
    // An element that is not bound has no body to look up, so it yields no conditions.
    if (trigger.Bound.State != model::BindState::kBound) return {};
    return model::BodyOf(cfg_, trigger.Bound).Conditions;
  }

  // The scope follows from the binding of the accepted message: one bound inside a state belongs
  // to that state, and one without a state belongs to the machine. `g` must be a real gate, as it
  // indexes d_.Gates.
  model::MessageRef GateRef(model::GateID g) const {
    const model::Element& accepted = Row(d_.Gates[static_cast<size_t>(g)].Accepted);
    return model::MessageRef{
        .Scope = accepted.Bound.InState >= 0 ? model::MessageRef::Scope::kState : model::MessageRef::Scope::kMachine,
        .Message = accepted.Bound.Item,
        .Repeated = d_.Gates[static_cast<size_t>(g)].Outcome == model::GateOutcome::kRepeated};
  }

  // The gate decides the kind of trigger: a run without one is started by an event, a run with one
  // by a message handler. A missing trigger element leaves the index at -1 but keeps the kind.
  model::Trigger TriggerOf(const model::Run& run) const {
    if (run.Gate == model::kNoGate) {
      return model::EventTrigger{.Event = run.Trigger >= 0 ? Row(run.Trigger).Bound.Item : -1};
    }
    return model::HandlerTrigger{.Ref = GateRef(run.Gate),
                                 .Handler = run.Trigger >= 0 ? Row(run.Trigger).Bound.Handler : -1};
  }

  // Names a site by the state its run leaves, the trigger and the action's index, which is -1 when
  // the site has no action element.
  model::ActionRef RefOf(model::SiteID s) const {
    const model::SiteRun& site = d_.Sites[static_cast<size_t>(s)];
    const model::Run& run = Run(site);
    return {
        .From = run.From, .Trigger = TriggerOf(run), .Action = site.Action >= 0 ? Row(site.Action).Bound.Index : -1};
  }

  // `marks` is indexed by site id, so it needs an entry for every site. The id is kept as the
  // source, which lets a row be traced back to its site.
  static model::SiteMark MarkOf(model::SiteID s, const std::vector<Mark>& marks) {
    const Mark& m = marks[static_cast<size_t>(s)];
    return {.Reason = m.Reason, .OnlyByRequest = m.OnlyByRequest, .Source = s};
  }

  model::MachineStates& MachineRow(MachineIdx m) { return lists_[m]; }

  void MachineStateLists() {
    for (const model::StateFacts& row : d_.States) {
      const model::Binding& b = Row(row.State).Bound;
      model::MachineStates& lists = lists_[b.Machine];
      // An unreachable state goes on that list alone; its start, stop and passive facts are not
      // listed. The lists below are independent, so a reachable state can be on several.
      if (row.Facts & model::kFactUnreachable) {
        lists.Unreachable.push_back(b.InState);
        continue;
      }
      if (row.Facts & model::kFactStart) lists.Starts.push_back(b.InState);
      if (row.Facts & model::kFactStop) lists.Stops.push_back(b.InState);
      if (row.Facts & model::kFactPassive) lists.Passive.push_back(b.InState);
      if (row.Facts & model::kFactNoFiresOrPassivation) lists.NoFiresOrPassivation.push_back(b.InState);
    }
  }

  // Walks the elements in id order, so the rows of each table follow the order of the elements.
  // Unbound elements are skipped, since their indexes are used to look into the configuration.
  void DeclaredRows() {
    for (size_t id = 0; id < d_.Elements.size(); ++id) {
      const model::Element& e = d_.Elements[id];
      if (e.Bound.State != model::BindState::kBound) continue;
      const auto source = static_cast<model::ElementID>(id);
      const model::StateMachine& m = cfg_.StateMachines[static_cast<size_t>(e.Bound.Machine)];
      switch (e.Kind) {
        case model::ElementKind::kMachine: {
          // A machine without state rows still gets its row here, with empty lists, because the
          // map lookup creates the entry.
          model::MachineStates row = lists_[e.Bound.Machine];
          row.Machine = e.Bound.Machine;
          row.Source = source;
          conn_.Machines.push_back(std::move(row));
          break;
        }
        case model::ElementKind::kReferenceSlot:
          conn_.References.push_back({.Machine = e.Bound.Machine,
                                      .Slot = e.Bound.Item,
                                      .Target = Resolve(m.ReferenceSlots[static_cast<size_t>(e.Bound.Item)].EntityIdx),
                                      .Source = source});
          break;
        case model::ElementKind::kCollectionSlot:
          // One row for each allowed child, so a collection that allows machines 2 and 5 gives two
          // rows with the same source, and one that allows none gives no row.
          for (MachineIdx child : m.CollectionSlots[static_cast<size_t>(e.Bound.Item)].AllowedEntityIdxs) {
            conn_.Collections.push_back(
                {.Machine = e.Bound.Machine, .Collection = e.Bound.Item, .Child = Resolve(child), .Source = source});
          }
          break;
        default:
          break;
      }
    }
  }

  void Receives() {
    for (size_t g = 0; g < d_.Gates.size(); ++g) {
      const model::Gate& gate = d_.Gates[g];
      // A shadowed gate is left out, so the table lists no message as received through it.
      if (gate.Outcome == model::GateOutcome::kShadowed) continue;
      const model::Element& accepted = Row(gate.Accepted);
      conn_.Receives.push_back({.Machine = accepted.Bound.Machine,
                                .State = Row(gate.State).Bound.InState,
                                .Ref = GateRef(static_cast<model::GateID>(g)),
                                .Message = accepted.Message,
                                .Source = static_cast<model::GateID>(g)});
    }
  }

  // Collects what a run reads in its trigger's conditions first and then what its actions do. This
  // covers the runs with a reason too: their rows are kept, and the marks on the action rows tell
  // why.
  void RunRows(model::RunID r, const std::vector<Mark>& marks) {
    const model::Run& run = d_.Runs[static_cast<size_t>(r)];
    if (run.Trigger >= 0) {
      const std::span<const model::Condition> conditions = TriggerConditions(run);
      for (size_t c = 0; c < conditions.size(); ++c) {
        const model::Site at = model::ConditionRef{
            .From = run.From, .Trigger = TriggerOf(run), .Condition = static_cast<model::ConditionIdx>(c)};
        const auto collect = [&](const model::PathExpr& p) {
          CollectPath(run.Machine, at, p, model::SiteSourceRun{r});
          return true;
        };
        model::Paths(conditions[c], std::cref(collect));  // by reference: no std::function allocation
        // Paths and environment calls are gathered separately: the first become dereferences, the
        // second uses of a layer or of occupancy.
        CollectEnvironment(run.Machine, conditions[c]);
      }
    }
    const auto [lo, hi] = SiteRange(d_.Sites, r);
    for (size_t i = lo; i < hi; ++i) {
      const model::Action* a = Action(d_.Sites[i]);
      if (a == nullptr) continue;
      CollectAction(run.Machine, RefOf(static_cast<model::SiteID>(i)), Row(d_.Sites[i].Action), *a,
                    MarkOf(static_cast<model::SiteID>(i), marks));
    }
  }

  // Covers expressions that belong to the state itself and not to a run. They are placed at a
  // DwellRef, and their source is the state's fact row.
  void StateRows(model::StateFactsID f) {
    const model::Binding& b = Row(d_.States[static_cast<size_t>(f)].State).Bound;
    const model::State& state =
        cfg_.StateMachines[static_cast<size_t>(b.Machine)].States[static_cast<size_t>(b.InState)];
    const auto collect = [&](const model::PathExpr& p) {
      CollectPath(b.Machine, model::DwellRef{.From = b.InState}, p, model::SiteSourceState{f});
      return true;
    };
    model::Paths(state, std::cref(collect));  // by reference: no std::function allocation
    CollectEnvironment(b.Machine, state);
  }

  // Adds the rows that can be read off one action. Spawns and sends are absent here because Build
  // adds them from the work lists, where their targets are already known.
  void CollectAction(MachineIdx m, const model::ActionRef& at, const model::Element& element, const model::Action& a,
                     const model::SiteMark& mark) {
    const model::SiteSource source = model::SiteSourceSite{mark.Source};
    if (a.Path) CollectPath(m, at, *a.Path, source);
    const auto collect = [&](const model::PathExpr& p) {
      CollectPath(m, at, p, source);
      return true;
    };
    model::Paths(a, std::cref(collect));  // by reference: no std::function allocation
    CollectEnvironment(m, a);
    if (a.Type == model::ActionType::kTransition) {
      conn_.Transitions.push_back({.Machine = m, .At = at, .To = a.StateIdx, .Mark = mark});
    } else if (a.Type == model::ActionType::kSetReference) {
      // The default is the acting machine's own slot. A path that ends in a reference overrides
      // it: the written slot then belongs to the machine the last hop leads to. With hops ending
      // at machine 3 and final slot 2, the row names slot 2 of machine 3.
      model::SlotRef slot{.Machine = m, .Slot = a.ReferenceIdx};
      if (a.Path && a.Path->IsRefTarget() && !a.Path->Hops.empty()) {
        slot = {.Machine = Resolve(a.Path->Hops.back().TargetMachineIdx), .Slot = a.Path->RefSlotIdx};
      } else if (a.Path && a.Path->IsRefTarget()) {
        slot = {.Machine = m, .Slot = a.Path->RefSlotIdx};  // no hops: the acting machine owns it
      }
      conn_.ReferenceWrites.push_back({.Machine = m, .At = at, .Slot = slot, .Mark = mark});
      // A reference filled by a population scan gives two rows, the write and the scan, which
      // share place, slot and mark.
      if (std::holds_alternative<model::PopulationScan>(a.RefSource)) {
        conn_.Scans.push_back({.Machine = m, .At = at, .Target = element.TargetMachine, .Slot = slot, .Mark = mark});
      }
    } else if (a.Type == model::ActionType::kAggregate) {
      // A fold with no slots of its own reads the children in a collection, which is what a
      // ChildReads row stands for. Aggregates with another value or with slots add no row here.
      if (const auto* fold = std::get_if<model::AggregateFold>(&a.Value); fold && fold->Aggregate.Slots.empty()) {
        conn_.ChildReads.push_back(
            {.Machine = m,
             .At = at,
             .Children = {.Collection = fold->Aggregate.CollectionIdx, .Machine = element.TargetMachine},
             .Mark = mark});
      }
    }
  }

  // Adds the spawn and what follows from it: a write for each reference the new entity is given, a
  // scan when that reference comes from one, and an append when the reference ties the child to a
  // parent's collection. The written slots belong to the created machine, though the acting
  // machine is `m`.
  void CollectSpawn(MachineIdx m, const model::ActionRef& at, const model::Action& a, model::SiteID site,
                    MachineIdx created, model::StateIdx state, const Mark& mk) {
    const model::SiteMark mark{.Reason = mk.Reason, .OnlyByRequest = mk.OnlyByRequest, .Source = site};
    conn_.Spawns.push_back({.Machine = m, .At = at, .Target = created, .TargetState = state, .Mark = mark});
    // The spawn row stays with an unresolved target, but its references cannot be looked up
    // without the child's machine.
    if (created < 0) return;
    const model::StateMachine& child = cfg_.StateMachines[static_cast<size_t>(created)];
    for (const auto& [k, source] : a.References) {  // ascending slot order
      conn_.ReferenceWrites.push_back({.Machine = m, .At = at, .Slot = {.Machine = created, .Slot = k}, .Mark = mark});
      if (const auto* scan = std::get_if<model::PopulationScan>(&source)) {
        conn_.Scans.push_back({.Machine = m,
                               .At = at,
                               .Target = Resolve(scan->Entity),
                               .Slot = {.Machine = created, .Slot = k},
                               .Mark = mark});
      }
      // The write above is recorded even for a slot the child does not declare. Only a declared
      // one leads to a parent, so the rest of the step is skipped.
      if (k < 0 || k >= static_cast<int64_t>(child.ReferenceSlots.size())) continue;
      const MachineIdx parent = Resolve(child.ReferenceSlots[static_cast<size_t>(k)].EntityIdx);
      if (parent < 0) continue;
      const auto& collections = cfg_.StateMachines[static_cast<size_t>(parent)].CollectionSlots;
      // Takes the first of the parent's collections that allows the child. If slot 1 of child 4
      // refers to machine 2, whose collections allow {3} and {4, 5}, the row has binding 1, parent
      // 2 and collection 1. The break keeps it at one append per reference, even if a later
      // collection allows the child as well.
      for (size_t c = 0; c < collections.size(); ++c) {
        const auto& allowed = collections[c].AllowedEntityIdxs;
        if (std::find(allowed.begin(), allowed.end(), created) == allowed.end()) continue;
        conn_.CollectionAppends.push_back({.Machine = m,
                                           .At = at,
                                           .Child = created,
                                           .Binding = k,
                                           .Parent = parent,
                                           .Collection = static_cast<model::CollectionIdx>(c),
                                           .Mark = mark});
        break;
      }
    }
  }

  // Follows a path hop by hop and adds a dereference for each slot read, with `m` as the reading
  // machine throughout. From machine 0, a hop through slot 1 to machine 3 and a final reference
  // slot 2 give the slots (0, 1) and (3, 2).
  void CollectPath(MachineIdx m, const model::Site& at, const model::PathExpr& path, const model::SiteSource& source) {
    // One copy of the path is shared by all its rows, so they do not depend on the lifetime of
    // `path`.
    auto shared = std::make_shared<const model::PathExpr>(path);
    MachineIdx current = m;
    for (const model::PathHop& hop : path.Hops) {
      const MachineIdx target = Resolve(hop.TargetMachineIdx);
      conn_.Dereferences.push_back({.Machine = m,
                                    .At = at,
                                    .Slot = {.Machine = current, .Slot = hop.RefSlotIdx},
                                    .Target = target,
                                    .Path = shared,
                                    .Source = source});
      // An unresolved hop makes this -1. The next row then has no slot owner, and the final
      // reference below keeps -1 as its target.
      current = target;
    }
    // A path that ends in a reference reads one more slot than it has hops. Its target is not on
    // the path, so it comes from the slot's declaration, after a range check.
    if (path.IsRefTarget()) {
      MachineIdx target = -1;
      if (current >= 0) {
        const auto& slots = cfg_.StateMachines[static_cast<size_t>(current)].ReferenceSlots;
        if (path.RefSlotIdx >= 0 && path.RefSlotIdx < static_cast<int64_t>(slots.size())) {
          target = Resolve(slots[static_cast<size_t>(path.RefSlotIdx)].EntityIdx);
        }
      }
      conn_.Dereferences.push_back({.Machine = m,
                                    .At = at,
                                    .Slot = {.Machine = current, .Slot = path.RefSlotIdx},
                                    .Target = target,
                                    .Path = shared,
                                    .Source = source});
    }
  }

  template <class Host>
  void CollectEnvironment(MachineIdx m, const Host& host) {
    if (!cfg_.Environment) return;
    const spatial::LayerIdx blocking = cfg_.Environment->BlockedBy;
    model::Programs(host, [&](const model::ExprProgram& program) {
      for (const model::ExprOp& op : program.Ops) {
        if (op.Code != static_cast<model::ExprOpCode>(calc::ExprOpCode::kCallEnv)) continue;
        switch (op.Func) {
          case calc::kExprFuncCellValue:
          case calc::kExprFuncCountNeighbours:
          case calc::kExprFuncSumNeighbours:
            Use(m, model::LayerResource{.Layer = op.Layer}, false);
            break;
          case calc::kExprFuncIsOpen:
          case calc::kExprFuncOutDegree:
          case calc::kExprFuncPathDistance:
          case calc::kExprFuncPathDirection:
            if (blocking >= 0) Use(m, model::LayerResource{.Layer = blocking}, false);
            break;
          case calc::kExprFuncNumOccupants:
            Use(m, model::OccupancyResource{.Of = op.Machine}, false);
            break;
          default:
            break;
        }
      }
      return true;
    });
    // Compiled for actions alone, so conditions and states need not have these members.
    if constexpr (std::is_same_v<Host, model::Action>) {
      if (host.LayerWrite) {
        Use(m, model::LayerResource{.Layer = host.LayerWrite->Layer}, true);
      } else if (host.Type == model::ActionType::kMove && blocking >= 0) {
        Use(m, model::LayerResource{.Layer = blocking}, false);
      }
    }
  }

  void Use(MachineIdx m, model::EnvResource resource, bool write) {
    conn_.EnvironmentUses.push_back({.Machine = m, .Resource = resource, .Write = write});
  }

  // Orders uses by machine, then layers before occupancy, then index, then reads before writes.
  // Equal rows end up side by side, which std::unique needs to remove them. A machine that both
  // reads and writes layer 0 keeps two rows.
  void SortEnvironmentUses() {
    auto key = [](const model::EnvironmentUse& u) {
      const bool occupancy = std::holds_alternative<model::OccupancyResource>(u.Resource);
      const int64_t index = occupancy ? std::get<model::OccupancyResource>(u.Resource).Of
                                      : std::get<model::LayerResource>(u.Resource).Layer;
      return std::tuple(u.Machine, occupancy, index, u.Write);
    };
    auto& uses = conn_.EnvironmentUses;
    std::stable_sort(uses.begin(), uses.end(), [&](const auto& x, const auto& y) { return key(x) < key(y); });
    uses.erase(std::unique(uses.begin(), uses.end()), uses.end());
  }

  const model::Config& cfg_;
  const model::DeepAnalysis& d_;
  model::Connectivity conn_;
  std::map<MachineIdx, model::MachineStates> lists_;
};

}  // namespace

model::Connectivity BuildConnectivityTables(const model::Config& cfg, const model::DeepAnalysis& d,
                                            const Worklist& work, const SendersOf& senders,
                                            const std::vector<Mark>& marks) {
  return Records(cfg, d).Build(work, senders, marks);
}

// Derives directed machine pairs from the finished tables. The map orders the pairs and the set
// merges repeated reasons, so two sends and a spawn from machine 1 to machine 2 give one row with
// two reasons. EnvironmentUses must be sorted by machine.
std::vector<model::Relationship> RelateMachines(const model::Connectivity& t) {
  std::map<std::pair<MachineIdx, MachineIdx>, std::set<model::Reason>> pairs;
  auto relate = [&](MachineIdx from, MachineIdx to, model::Reason reason) {
    // Unresolved machines and a machine's links to itself are dropped here, so the callers below
    // need no checks.
    if (from < 0 || to < 0 || from == to) return;
    pairs[{from, to}].insert(reason);
  };
  for (const model::Send& s : t.Sends) {
    // A send to a referenced entity keeps this value; the other two kinds of target replace it.
    model::Reason reason = model::Reason::kSend;
    if (std::holds_alternative<model::MessageSender>(s.To)) reason = model::Reason::kReply;
    if (std::holds_alternative<model::CollectionChildren>(s.To)) reason = model::Reason::kForEach;
    for (MachineIdx to : model::Receivers(s)) relate(s.Machine, to, reason);
  }
  for (const auto& r : t.Spawns) relate(r.Machine, r.Target, model::Reason::kSpawn);
  for (const auto& r : t.References) relate(r.Machine, r.Target, model::Reason::kReference);
  for (const auto& r : t.Collections) relate(r.Machine, r.Child, model::Reason::kCollection);
  for (const auto& r : t.ReferenceWrites) relate(r.Machine, r.Slot.Machine, model::Reason::kReferenceWrite);
  for (const auto& r : t.Scans) relate(r.Machine, r.Target, model::Reason::kScan);
  for (const auto& r : t.Dereferences) relate(r.Machine, r.Target, model::Reason::kDereference);
  for (const auto& r : t.ChildReads) relate(r.Machine, r.Children.Machine, model::Reason::kChildRead);
  for (const auto& r : t.CollectionAppends) relate(r.Machine, r.Parent, model::Reason::kCollectionAppend);
  // Environment links: with a united environment every user joins the lowest user; every user
  // is related to each writer of a resource it uses.
  const auto& uses = t.EnvironmentUses;
  if (t.EnvironmentUnited && !uses.empty()) {
    // Sorting put the lowest machine first. With users 1, 3 and 4 this adds 3 to 1 and 4 to 1; the
    // link from 1 to itself is dropped.
    for (const auto& u : uses) relate(u.Machine, uses.front().Machine, model::Reason::kEnvironment);
  }
  for (const auto& u : uses) {
    for (const auto& w : uses) {
      // If machines 1 and 3 read a layer and 4 writes it, this adds 1 to 4 and 3 to 4, but nothing
      // between the two readers. Two writers of one resource are related in both directions.
      if (w.Write && w.Resource == u.Resource) relate(u.Machine, w.Machine, model::Reason::kEnvironment);
    }
  }
  std::vector<model::Relationship> out;
  for (const auto& [pair, reasons] : pairs) {
    out.push_back({.From = pair.first, .To = pair.second, .Reasons = {reasons.begin(), reasons.end()}});
  }
  return out;
}

// Runs the steps in the order of their inputs: the work lists feed the search, the search yields
// the senders, and the marks are listed after MarkNeverFires has used them. The tables come last,
// as they read the facts and reasons the earlier steps leave in `d`. Without a deep analysis,
// cfg.Connectivity stays as it was.
void BuildConnectivity(model::Config& cfg) {
  if (!cfg.DeepAnalysis) return;
  model::DeepAnalysis& d = *cfg.DeepAnalysis;
  const Worklist work = ListWork(cfg, d);
  const SendersOf senders = SearchConfigurations(cfg, d, work);
  MarkNeverFires(d, work, senders);
  const std::vector<Mark> marks = ListMarks(d);
  MarkStates(cfg, d, work, marks);
  RollUpVerdicts(d, marks);
  cfg.Connectivity = BuildConnectivityTables(cfg, d, work, senders, marks);
}

void UniteEnvironment(model::Config& cfg) {
  // Nothing changes without an environment or when it is united already, so a repeated call does
  // no work.
  if (!cfg.Environment || cfg.Connectivity.EnvironmentUnited) return;
  cfg.Connectivity.EnvironmentUnited = true;
  // The relationships are derived again from the tables and replace the old list, so the earlier
  // links come back along with those to the lowest user and no pair is listed twice.
  cfg.Connectivity.Relationships = RelateMachines(cfg.Connectivity);
}

}  // namespace ot::connectivity
