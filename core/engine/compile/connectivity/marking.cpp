// Never-fires reasons, site marks, state facts and element verdicts.
#include <set>

#include "core/engine/compile/connectivity/connectivity.h"

namespace ot::connectivity {
namespace {

// Sums the marks of the runs and sites counted for one element.
struct VerdictSum {
  // Zero means that nothing was counted for the element, which yields the default verdict and not
  // "never fires".
  int64_t runs = 0;
  bool fires = false;
  bool request = false;
  model::NeverFires reason{};

  // A reason outweighs the request flag: a run that never fires is not counted as firing on
  // request.
  void Add(model::NeverFires r, bool only_by_request) {
    ++runs;
    if (!r.Empty()) {
      reason |= r;
    } else if (only_by_request) {
      request = true;
    } else {
      fires = true;
    }
  }
  void Merge(const VerdictSum& other) {
    runs += other.runs;
    fires = fires || other.fires;
    request = request || other.request;
    reason |= other.reason;
  }
  // The best outcome wins. With three runs, two unreachable and one firing, the verdict is kFires
  // and the reasons are dropped; they are reported only when every counted run has one.
  model::Verdict Verdict() const {
    if (runs == 0) return {};
    if (fires) return {.Liveness = model::Liveness::kFires};
    if (request) return {.Liveness = model::Liveness::kOnlyByRequest};
    return {.Liveness = model::Liveness::kNeverFires, .Reason = reason};
  }
};

}  // namespace

// Reads the facts, fired flags and senders left by the search, so it runs after
// SearchConfigurations, and before ListMarks, which copies the reasons.
void MarkNeverFires(model::DeepAnalysis& d, const Worklist& work, const SendersOf& senders) {
  for (model::Run& run : d.Runs) {
    const uint16_t facts = d.States[static_cast<size_t>(run.State)].Facts;
    if (facts & model::kFactUnreachable) {
      // An unreachable state hides the passive reason, as nothing is ever there, active or
      // passive. Runs with a gate are exempt from the passive check because a passive entity still
      // handles messages.
      run.Reason |= model::kNeverFiresUnreachableState;
    } else if (run.Gate == model::kNoGate && !(facts & model::kFactReadyActive)) {
      run.Reason |= model::kNeverFiresPassiveState;
    }
    if (run.Gate != model::kNoGate) {
      auto it = senders.find({run.Message, run.Machine});
      if (it == senders.end() || it->second.empty()) run.Reason |= model::kNeverFiresUndeliveredMessage;
    }
  }
  for (const Reply& reply : work.Replies) {
    model::SiteRun& site = d.Sites[static_cast<size_t>(reply.Source)];
    const model::Run& run = d.Runs[static_cast<size_t>(site.Run)];
    // A reply needs a handler run that fired, for only then is there a sender. The reason goes on
    // the site alone, so the run and its other actions keep their own verdicts.
    if (run.Gate == model::kNoGate || (!run.FiredActive && !run.FiredPassive)) {
      site.Reason |= model::kNeverFiresNoSender;
    }
  }
}

// marks[i] belongs to d.Sites[i]; the later steps index both with the same number.
std::vector<Mark> ListMarks(const model::DeepAnalysis& d) {
  std::vector<Mark> marks;
  marks.reserve(d.Sites.size());
  for (const model::SiteRun& site : d.Sites) {
    const model::Run& run = d.Runs[static_cast<size_t>(site.Run)];
    const model::NeverFires reason = run.Reason | site.Reason;
    marks.push_back({.Reason = reason, .OnlyByRequest = reason.Empty() && run.OnlyByRequest});
  }
  return marks;
}

void MarkStates(const model::Config& cfg, model::DeepAnalysis& d, const Worklist& work,
                const std::vector<Mark>& marks) {
  using StatePair = std::pair<model::MachineIdx, model::StateIdx>;
  std::set<StatePair> starts, passivated;
  for (const Start& s : work.Starts) starts.insert({s.Machine, s.State});
  for (const Create& c : work.Creates) {
    // A creating action that never fires starts nothing.
    if (marks[static_cast<size_t>(c.Source)].Reason.Empty()) starts.insert({c.Machine, c.State});
  }
  std::vector<bool> left(d.States.size()), firing(d.States.size());
  for (size_t r = 0; r < d.Runs.size(); ++r) {
    const model::Run& run = d.Runs[r];
    const auto [lo, hi] = SiteRange(d.Sites, static_cast<model::RunID>(r));
    for (size_t i = lo; i < hi; ++i) {
      const model::Action* a = SiteAction(cfg, d, d.Sites[i]);
      // A transition counts as leaving only if it can fire, its target is resolved and it leads to
      // a state other than the one the run began in.
      if (a && a->Type == model::ActionType::kTransition && marks[i].Reason.Empty() && a->StateIdx >= 0 &&
          a->StateIdx != run.From) {
        left[static_cast<size_t>(run.State)] = true;
      }
    }
    // From here on only runs that fired in the search count, whereas `left` above rests on the
    // marks.
    if (!run.FiredActive && !run.FiredPassive) continue;
    firing[static_cast<size_t>(run.State)] = true;
    for (size_t i = lo; i < hi; ++i) {
      const model::Action* a = SiteAction(cfg, d, d.Sites[i]);
      if (a && a->Type == model::ActionType::kPassivate) {
        // Records the state of the run's last site, which need not be the one where the passivate
        // action stands. The index hi - 1 is valid because the loop body runs only when lo < hi.
        passivated.insert({run.Machine, d.Sites[hi - 1].In});
        break;
      }
    }
  }
  for (size_t i = 0; i < d.States.size(); ++i) {
    model::StateFacts& row = d.States[i];
    if (row.Facts & model::kFactUnreachable) continue;
    const model::Binding& b = d.Elements[static_cast<size_t>(row.State)].Bound;
    const model::State& state =
        cfg.StateMachines[static_cast<size_t>(b.Machine)].States[static_cast<size_t>(b.InState)];
    if (starts.contains({b.Machine, b.InState})) row.Facts |= model::kFactStart;
    if (state.Terminal || state.PassiveOnEntry || passivated.contains({b.Machine, b.InState}) || !left[i]) {
      row.Facts |= model::kFactStop;
    }
    if (!(row.Facts & model::kFactPassive) && !firing[i]) row.Facts |= model::kFactNoFiresOrPassivation;
  }
}

// The order matters: shadowed rows are counted before handlers are merged into their groups, and
// groups without handlers are found after that.
void RollUpVerdicts(model::DeepAnalysis& d, const std::vector<Mark>& marks) {
  std::vector<VerdictSum> sums(d.Elements.size());
  for (const model::Run& run : d.Runs) {
    if (run.Trigger >= 0) sums[static_cast<size_t>(run.Trigger)].Add(run.Reason, run.OnlyByRequest);
  }
  for (size_t i = 0; i < d.Sites.size(); ++i) {
    if (d.Sites[i].Action >= 0)
      sums[static_cast<size_t>(d.Sites[i].Action)].Add(marks[i].Reason, marks[i].OnlyByRequest);
  }
  for (const model::Gate& gate : d.Gates) {
    if (gate.Outcome != model::GateOutcome::kShadowed) continue;
    const model::ElementID end = d.Elements[static_cast<size_t>(gate.Accepted)].End;
    // The rows from Accepted + 1 up to End lie beneath the shadowed group; its handlers and
    // actions get the reason here.
    for (model::ElementID e = gate.Accepted + 1; e < end; ++e) {
      const model::ElementKind kind = d.Elements[static_cast<size_t>(e)].Kind;
      if (kind == model::ElementKind::kHandler || kind == model::ElementKind::kAction) {
        sums[static_cast<size_t>(e)].Add(model::kNeverFiresShadowed, false);
      }
    }
  }
  std::vector<bool> handled(d.Elements.size());
  for (size_t e = 0; e < d.Elements.size(); ++e) {
    const model::Element& row = d.Elements[e];
    if (row.Kind != model::ElementKind::kHandler || row.Bound.State != model::BindState::kBound) continue;
    // A group takes the sum of its bound handlers, so one firing handler makes the whole group
    // fire.
    sums[static_cast<size_t>(row.Parent)].Merge(sums[e]);
    handled[static_cast<size_t>(row.Parent)] = true;
  }
  for (size_t e = 0; e < d.Elements.size(); ++e) {
    if (d.Elements[e].Kind == model::ElementKind::kAccepted && !handled[e]) {
      // Counting one entry turns an otherwise empty sum into "never fires" with a reason.
      sums[e].Add(model::kNeverFiresNoHandlers, false);
    }
  }
  for (size_t e = 0; e < d.Elements.size(); ++e) {
    model::Element& row = d.Elements[e];
    // Rows that are not bound keep the verdict they had.
    if (row.Bound.State != model::BindState::kBound) continue;
    switch (row.Kind) {
      case model::ElementKind::kEvent:
      case model::ElementKind::kAccepted:
      case model::ElementKind::kHandler:
      case model::ElementKind::kAction:
        row.Verdict = sums[e].Verdict();
        break;
      default:
        break;
    }
  }
}

}  // namespace ot::connectivity
