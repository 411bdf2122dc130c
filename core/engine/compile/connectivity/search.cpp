// The work lists and the configuration search.
#include <algorithm>
#include <cstdint>
#include <set>
#include <span>
#include <tuple>

#include "core/engine/compile/connectivity/connectivity.h"
#include "core/engine/model/bound_body.h"

namespace ot::connectivity {
namespace {

// One point of the search: machine `m` in state `s`, with `passive` telling two modes of that
// state apart. The modes are searched separately, because a passive configuration fires gated runs
// but not ungated ones. The -1 defaults name no machine or state, and ConfigurationSet refuses
// them.
struct Configuration {
  model::MachineIdx m = -1;
  model::StateIdx s = -1;
  bool passive = false;
  auto operator<=>(const Configuration&) const = default;
};

// A set of configurations as one flag per (machine, state, passive): the search asks of every
// state whether it was reached, where a tree set made a node for each.
class ConfigurationSet {
 public:
  explicit ConfigurationSet(const model::Config& cfg) {
    first_.reserve(cfg.StateMachines.size() + 1);
    size_t states = 0;
    for (const model::StateMachine& m : cfg.StateMachines) {
      first_.push_back(states);
      states += m.States.size();
    }
    // The closing entry bounds the last machine too. With machines of 3 and 2 states, first_ is
    // {0, 3, 5} and flags_ holds 10 flags.
    first_.push_back(states);
    flags_.assign(2 * states, false);
  }
  // Adds `c`, a configuration of a known machine and state; returns whether it was new.
  bool Insert(const Configuration& c) {
    const size_t at = Slot(c);
    // An out-of-range configuration is reported like a duplicate, so a caller that queues on true
    // drops it.
    if (at == kNone || flags_[at]) return false;
    flags_[at] = true;
    return true;
  }
  bool Contains(const Configuration& c) const {
    const size_t at = Slot(c);
    return at != kNone && flags_[at];
  }

 private:
  static constexpr size_t kNone = SIZE_MAX;
  // Maps a configuration to its flag, or to kNone when it is out of range. With first_ {0, 3, 5},
  // machine 1, state 1, passive gives 3 + 1 = 4 and slot 2 * 4 + 1 = 9. Machine 0, state 3 gives
  // 3, which belongs to machine 1, so the check against the next entry turns it down.
  size_t Slot(const Configuration& c) const {
    if (c.m < 0 || static_cast<size_t>(c.m) + 1 >= first_.size() || c.s < 0) return kNone;
    const size_t state = first_[static_cast<size_t>(c.m)] + static_cast<size_t>(c.s);
    if (state >= first_[static_cast<size_t>(c.m) + 1]) return kNone;
    return 2 * state + (c.passive ? 1 : 0);
  }

  std::vector<size_t> first_;  // the slot of each machine's first state; one past the end last
  std::vector<bool> flags_;
};

// What a site's action adds to the search.
enum class RecordKind { kNone, kCreate, kDeliver, kReply };
// `index` points into the work list that `kind` names; for kNone it is not read.
struct Record {
  RecordKind kind = RecordKind::kNone;
  size_t index = 0;
};

// Searches to a fixed point over two queues, configurations to explore and deliveries to make
// known; firing a run can add to both. The search ends because queued_ admits a configuration once
// and recorded_ admits a (message, receiver, sender) triple once. One object serves one Run, which
// moves senders_ out.
class Search {
 public:
  Search(const model::Config& cfg, model::DeepAnalysis& d, const Worklist& work)
      : cfg_(cfg), d_(d), work_(work), observed_(cfg), queued_(cfg), explored_(cfg.StateMachines.size()) {}

  SendersOf Run() {
    runs_by_state_.resize(d_.Runs.size());
    // The ids are sorted and d_.Runs is left alone, since a run id is an index into it and the
    // sites refer to runs by that index.
    for (size_t r = 0; r < d_.Runs.size(); ++r) runs_by_state_[r] = static_cast<model::RunID>(r);
    // Stable: the runs of one state stay in their order.
    std::stable_sort(runs_by_state_.begin(), runs_by_state_.end(),
                     [&](model::RunID a, model::RunID b) { return StateOf(a) < StateOf(b); });
    // Sites without a work item keep kNone: Fire still observes their state but adds nothing for
    // them.
    records_.assign(d_.Sites.size(), Record{});
    for (size_t i = 0; i < work_.Creates.size(); ++i)
      records_[static_cast<size_t>(work_.Creates[i].Source)] = {RecordKind::kCreate, i};
    for (size_t i = 0; i < work_.Delivers.size(); ++i)
      records_[static_cast<size_t>(work_.Delivers[i].Source)] = {RecordKind::kDeliver, i};
    for (size_t i = 0; i < work_.Replies.size(); ++i)
      records_[static_cast<size_t>(work_.Replies[i].Source)] = {RecordKind::kReply, i};

    for (const Start& start : work_.Starts) {
      if (start.Machine >= 0 && start.State >= 0) CreateIn(start.Machine, start.State);
    }
    while (!pending_.empty() || !deliveries_.empty()) {
      // A gated run has to meet a sender of its message whichever turns up first. An explored
      // configuration looks up the senders known so far, and a later delivery looks up the
      // configurations explored so far, so a given pair meets once.
      if (!pending_.empty()) {
        const Configuration c = pending_.back();
        pending_.pop_back();
        explored_[static_cast<size_t>(c.m)].push_back(c);
        for (model::RunID r : RunsOf(c.m, c.s)) {
          const model::Run& run = d_.Runs[static_cast<size_t>(r)];
          // A run that already carries a reason is left out, so nothing is reached or sent through
          // it.
          if (!run.Reason.Empty()) continue;
          if (run.Gate == model::kNoGate) {
            // An ungated run has no sender, and -1 makes the replies among its sites deliver
            // nothing.
            if (!c.passive) Fire(r, c, -1);
            continue;
          }
          // Copied: firing may add senders under the same key.
          const std::vector<model::MachineIdx> senders = senders_[{run.Message, c.m}];
          for (model::MachineIdx sender : senders) Fire(r, c, sender);
        }
        continue;
      }
      const auto [msg, to, from] = deliveries_.back();
      deliveries_.pop_back();
      // Recorded before the loop below, so that configurations explored from now on find this
      // sender in senders_.
      senders_[{msg, to}].push_back(from);
      if (static_cast<size_t>(to) >= explored_.size()) continue;
      // Firing queues configurations but explores none, so the list stays as it is.
      for (const Configuration& c : explored_[static_cast<size_t>(to)]) {
        for (model::RunID r : RunsOf(c.m, c.s)) {
          const model::Run& run = d_.Runs[static_cast<size_t>(r)];
          if (run.Reason.Empty() && run.Gate != model::kNoGate && run.Message == msg) Fire(r, c, from);
        }
      }
    }
    SetFacts();
    return std::move(senders_);
  }

 private:
  std::pair<model::MachineIdx, model::StateIdx> StateOf(model::RunID r) const {
    const model::Run& run = d_.Runs[static_cast<size_t>(r)];
    return {run.Machine, run.From};
  }

  // Returns the runs that leave state `s` of machine `m` as a slice of runs_by_state_, empty when
  // there are none. The binary search relies on the sort at the start of Run, and the span stays
  // valid because the vector is not changed after it.
  std::span<const model::RunID> RunsOf(model::MachineIdx m, model::StateIdx s) const {
    using State = std::pair<model::MachineIdx, model::StateIdx>;
    const State state{m, s};
    const auto lo = std::lower_bound(runs_by_state_.begin(), runs_by_state_.end(), state,
                                     [&](model::RunID r, const State& k) { return StateOf(r) < k; });
    const auto hi = std::upper_bound(lo, runs_by_state_.end(), state,
                                     [&](const State& k, model::RunID r) { return k < StateOf(r); });
    return {lo, hi};
  }

  bool PassiveIn(model::MachineIdx m, model::StateIdx s) const {
    const model::StateMachine& machine = cfg_.StateMachines[static_cast<size_t>(m)];
    return machine.Passive || machine.States[static_cast<size_t>(s)].PassiveOnEntry;
  }

  // Notes that a configuration was seen, if only in passing. Queue also puts it up for
  // exploration, and SetFacts reads the difference between the two sets.
  void Reach(const Configuration& c) {
    if (c.s >= 0) observed_.Insert(c);
  }
  void Queue(const Configuration& c) {
    Reach(c);
    if (c.s < 0 || !queued_.Insert(c)) return;
    pending_.push_back(c);
  }
  void CreateIn(model::MachineIdx m, model::StateIdx s) {
    if (m < 0 || s < 0) return;
    Queue({m, s, PassiveIn(m, s)});
  }
  void DeliverTo(model::MessageIdx msg, model::MachineIdx to, model::MachineIdx from) {
    if (msg < 0 || to < 0) return;
    // The same message from the same sender to the same receiver is queued once, however many
    // sites send it.
    if (!recorded_.insert({msg, to, from}).second) return;
    deliveries_.push_back({msg, to, from});
  }

  // Walks the sites of run `r` in order. The states on the way are observed; the last one is where
  // the run ends, so it alone is queued. Sites in states 2, 5 and 7 make all three observed and 7
  // explored.
  void Fire(model::RunID r, const Configuration& c, model::MachineIdx sender) {
    model::Run& run = d_.Runs[static_cast<size_t>(r)];
    (c.passive ? run.FiredPassive : run.FiredActive) = true;
    const auto [lo, hi] = SiteRange(d_.Sites, r);
    Configuration last = c;
    for (size_t i = lo; i < hi; ++i) {
      const model::SiteRun& site = d_.Sites[i];
      // A passive start keeps the whole run passive; from an active start the site's own flag
      // decides.
      last = {c.m, site.In, c.passive || site.Passive};
      Reach(last);
      const Record& record = records_[i];
      switch (record.kind) {
        case RecordKind::kCreate:
          CreateIn(work_.Creates[record.index].Machine, work_.Creates[record.index].State);
          break;
        case RecordKind::kDeliver:
          DeliverTo(work_.Delivers[record.index].Message, work_.Delivers[record.index].To, c.m);
          break;
        case RecordKind::kReply:
          if (sender >= 0) DeliverTo(work_.Replies[record.index].Message, sender, c.m);
          break;
        case RecordKind::kNone:
          break;
      }
    }
    // A run without sites ends in `c` itself, which is queued already, so nothing is added.
    Queue(last);
  }

  // Turns the two sets into facts. A state observed in neither mode is unreachable; one observed
  // but queued in neither mode is transit only. The bits are added to those already on the row,
  // and a state reached in both modes gets the active and the passive facts together.
  void SetFacts() {
    for (model::StateFacts& row : d_.States) {
      const model::Binding& b = d_.Elements[static_cast<size_t>(row.State)].Bound;
      const Configuration active{b.Machine, b.InState, false};
      const Configuration passive{b.Machine, b.InState, true};
      if (!observed_.Contains(active) && !observed_.Contains(passive)) {
        row.Facts |= model::kFactUnreachable;
      } else if (!queued_.Contains(active) && !queued_.Contains(passive)) {
        row.Facts |= model::kFactTransitOnly;
      }
      if (observed_.Contains(passive)) row.Facts |= model::kFactPassive;
      if (queued_.Contains(active)) row.Facts |= model::kFactReadyActive;
      if (queued_.Contains(passive)) row.Facts |= model::kFactReadyPassive;
    }
  }

  const model::Config& cfg_;
  model::DeepAnalysis& d_;
  const Worklist& work_;
  std::vector<model::RunID> runs_by_state_;  // every run, by (machine, state) it fires from
  std::vector<Record> records_;
  ConfigurationSet observed_, queued_;
  std::vector<Configuration> pending_;
  std::vector<std::vector<Configuration>> explored_;  // by machine
  std::set<std::tuple<model::MessageIdx, model::MachineIdx, model::MachineIdx>> recorded_;
  std::vector<std::tuple<model::MessageIdx, model::MachineIdx, model::MachineIdx>> deliveries_;
  SendersOf senders_;
};

}  // namespace

const model::Action* SiteAction(const model::Config& cfg, const model::DeepAnalysis& d, const model::SiteRun& site) {
  if (site.Action < 0) return nullptr;
  return model::BoundAction(cfg, d.Elements[static_cast<size_t>(site.Action)]);
}

// Needs `sites` sorted by run. For sites of runs {0, 0, 2}, run 0 gives [0, 2), run 1 the empty
// [2, 2) and run 2 gives [2, 3).
std::pair<size_t, size_t> SiteRange(const std::vector<model::SiteRun>& sites, model::RunID run) {
  auto by_run = [](const model::SiteRun& s, model::RunID r) { return s.Run < r; };
  const auto lo = std::lower_bound(sites.begin(), sites.end(), run, by_run);
  const auto hi = std::lower_bound(lo, sites.end(), run + 1, by_run);
  return {static_cast<size_t>(lo - sites.begin()), static_cast<size_t>(hi - sites.begin())};
}

Worklist ListWork(const model::Config& cfg, const model::DeepAnalysis& d) {
  Worklist work;
  for (size_t i = 0; i < d.States.size(); ++i) {
    if (!(d.States[i].Facts & model::kFactEntry)) continue;
    const model::Binding& b = d.Elements[static_cast<size_t>(d.States[i].State)].Bound;
    work.Starts.push_back({static_cast<model::StateFactsID>(i), b.Machine, b.InState});
  }
  for (size_t i = 0; i < d.Sites.size(); ++i) {
    const model::Action* action = SiteAction(cfg, d, d.Sites[i]);
    if (action == nullptr) continue;  // a site without its element takes no part in the work lists
    const model::Element* e = &d.Elements[static_cast<size_t>(d.Sites[i].Action)];
    const auto site = static_cast<model::SiteID>(i);
    const model::Action& a = *action;
    switch (a.Type) {
      case model::ActionType::kNewEntity:
        work.Creates.push_back({site, e->TargetMachine, e->TargetState});
        break;
      case model::ActionType::kEmitMessage:
        // The receiver of a reply depends on who sent the message being handled, so it is settled
        // during the search. The other deliveries take their receiver from the element row.
        if (a.TargetIsSender) {
          work.Replies.push_back({site, a.MessageIdx});
        } else {
          work.Delivers.push_back({site, a.MessageIdx, e->TargetMachine});
        }
        break;
      case model::ActionType::kForEach:
        work.Delivers.push_back({site, a.MessageIdx, e->TargetMachine});
        break;
      default:
        break;
    }
  }
  return work;
}

SendersOf SearchConfigurations(const model::Config& cfg, model::DeepAnalysis& d, const Worklist& work) {
  return Search(cfg, d, work).Run();
}

}  // namespace ot::connectivity
