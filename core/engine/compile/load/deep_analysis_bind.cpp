// Binding the deep analysis's rows to the compiled config, and listing the runs, sites, gates
// and state facts of the compiled machines.
#include <algorithm>
#include <set>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include "core/engine/compile/load/deep_analysis.h"
#include "core/engine/model/bound_body.h"

namespace ot::load {
namespace {

using model::Element;
using model::ElementID;
using model::ElementKind;

// A bound row's kind and its five binding indices.
using ElementKey = std::tuple<ElementKind, int64_t, int64_t, int64_t, int64_t, int64_t>;

// Action 2 of event 1 in state 0 of machine 3 has the key {kAction, 3, 0, 1, -1, 2}. RowLister
// spells unused indices as -1, so a row is found only if its binding holds -1 there as well.
ElementKey KeyOf(const Element& row) {
  const model::Binding& b = row.Bound;
  return {row.Kind, b.Machine, b.InState, b.Item, b.Handler, b.Index};
}

// Takes a signed index so that -1, the mark for no machine, is refused before a cast to size_t
// would turn it into a huge number.
bool ValidMachine(const model::Config& cfg, int64_t m) {
  return m >= 0 && m < static_cast<int64_t>(cfg.StateMachines.size());
}

// The machine a compiled action reaches, or -1.
model::MachineIdx ActionTarget(const model::Config& cfg, const model::StateMachine& machine, const model::Action& a) {
  // Stays -1 for action types that reach no machine and for slot indices out of range.
  model::MachineIdx target = -1;
  switch (a.Type) {
    case model::ActionType::kNewEntity:
      target = a.EntityIdx;
      break;
    case model::ActionType::kSetReference:
      // Of the reference sources, only a population scan yields a target here; the others leave
      // -1.
      if (const auto* scan = std::get_if<model::PopulationScan>(&a.RefSource)) target = scan->Entity;
      break;
    case model::ActionType::kEmitMessage:
      // The index counts the reference slots of the machine that runs the action, and the slot
      // then names the receiving machine.
      if (a.TargetRefIdx >= 0 && a.TargetRefIdx < static_cast<int64_t>(machine.ReferenceSlots.size())) {
        target = machine.ReferenceSlots[static_cast<size_t>(a.TargetRefIdx)].EntityIdx;
      }
      break;
    case model::ActionType::kForEach:
      if (a.CollectionIdx >= 0 && a.CollectionIdx < static_cast<int64_t>(machine.CollectionSlots.size())) {
        const auto& allowed = machine.CollectionSlots[static_cast<size_t>(a.CollectionIdx)].AllowedEntityIdxs;
        // A collection may allow several machines but a row records one target, so the first
        // allowed one stands for all of them.
        if (!allowed.empty()) target = allowed.front();
      }
      break;
    case model::ActionType::kAggregate:
      if (const auto* fold = std::get_if<model::AggregateFold>(&a.Value)) {
        // A fold that has Slots, or no collection, gets no target even when Member is set.
        if (fold->Aggregate.Slots.empty() && fold->Aggregate.CollectionIdx >= 0) target = fold->Aggregate.Member;
      }
      break;
    default:
      break;
  }
  return ValidMachine(cfg, target) ? target : -1;
}

// Whether rows of `kind` hold conditions and actions.
bool HasBody(ElementKind kind) { return kind == ElementKind::kEvent || kind == ElementKind::kHandler; }

// Binds `row` under its bound parent; leaves it dropped when the compiled object is missing.
void BindChild(const model::Config& cfg, Element& row, const Element& parent) {
  // Starts from the parent's indices, and each case adds the one its kind contributes. An action
  // under handler 1 of group 0 inherits the machine, the state, Item 0 and Handler 1, and sets
  // only Index. The parent must be bound, since its machine index is used unchecked on the next
  // line.
  model::Binding b = parent.Bound;
  const model::StateMachine& m = cfg.StateMachines[static_cast<size_t>(b.Machine)];
  bool bound = false;
  const int64_t index = row.Index;
  switch (row.Kind) {
    case ElementKind::kState:
      // States are matched by name. The kinds below are matched by position among their siblings,
      // which is right only while the compiled vectors keep the authored order.
      if (auto it = m.StateIndex.find(row.Name); it != m.StateIndex.end()) {
        b.InState = it->second;
        bound = true;
      }
      break;
    case ElementKind::kEvent: {
      const auto& events = m.States[static_cast<size_t>(b.InState)].Events;
      if (index < static_cast<int64_t>(events.size())) {
        b.Item = index;
        bound = true;
      }
      break;
    }
    case ElementKind::kAccepted:
      // InState is still -1 when the group hangs directly under the machine, which selects the
      // machine's own groups instead of a state's.
      if (const model::MessagesAccepted* g = model::AcceptedGroup(m, b.InState, index)) {
        b.Item = index;
        row.Message = g->MessageIdx;
        bound = true;
      }
      break;
    case ElementKind::kHandler:
      if (const model::MessagesAccepted* g = model::AcceptedGroup(m, b.InState, b.Item);
          g && index < static_cast<int64_t>(g->Handlers.size())) {
        b.Handler = index;
        bound = true;
      }
      break;
    case ElementKind::kCondition:
      // The kind is tested before BodyOf is called, so a body is asked for only with the binding
      // of an event or a handler.
      if (HasBody(parent.Kind) && index < static_cast<int64_t>(model::BodyOf(cfg, parent.Bound).Conditions.size())) {
        b.Index = index;
        bound = true;
      }
      break;
    case ElementKind::kAction: {
      const std::span<const model::Action> actions =
          HasBody(parent.Kind) ? model::BodyOf(cfg, parent.Bound).Actions : std::span<const model::Action>{};
      if (index < static_cast<int64_t>(actions.size())) {
        b.Index = index;
        const model::Action& a = actions[static_cast<size_t>(index)];
        row.TargetMachine = ActionTarget(cfg, m, a);
        if (a.Type == model::ActionType::kNewEntity && row.TargetMachine >= 0) {
          // An entity created without an explicit state begins in the target machine's InitState.
          row.TargetState =
              a.StateIdx >= 0 ? a.StateIdx : cfg.StateMachines[static_cast<size_t>(row.TargetMachine)].InitState;
        }
        bound = true;
      }
      break;
    }
    case ElementKind::kReferenceSlot:
      if (index < static_cast<int64_t>(m.ReferenceSlots.size())) {
        b.Item = index;
        bound = true;
      }
      break;
    case ElementKind::kCollectionSlot:
      if (index < static_cast<int64_t>(m.CollectionSlots.size())) {
        b.Item = index;
        bound = true;
      }
      break;
    // BindElements binds machine rows itself and does not pass them here.
    case ElementKind::kMachine:
      break;
  }
  // A failed row also loses the indices copied from its parent. Its children then see a parent
  // that is not bound and take over kDropped.
  row.Bound = bound ? b : model::Binding{.State = model::BindState::kDropped};
  if (bound) row.Bound.State = model::BindState::kBound;
}

// One forward pass is enough because a parent's row comes before its children's. A row is
// therefore bound against a parent whose state is already settled, and each non-machine row needs
// a valid Parent.
void BindElements(model::Config& cfg, model::DeepAnalysis& d, BuildStage reached) {
  for (Element& row : d.Elements) {
    if (row.Kind == ElementKind::kMachine) {
      row.Bound = model::Binding{};
      // No machines were converted at this stage, so the row keeps the default binding instead of
      // being marked dropped.
      if (reached == BuildStage::kStructural) continue;
      auto it = cfg.StateMachineIndex.find(row.Name);
      if (it == cfg.StateMachineIndex.end()) {
        row.Bound.State = model::BindState::kDropped;
      } else {
        row.Bound = model::Binding{.State = model::BindState::kBound, .Machine = it->second};
      }
      continue;
    }
    // Before the handler stage a missing group says nothing about the authored text, so the row is
    // not marked dropped. Handler rows beneath it inherit that state.
    if (row.Kind == ElementKind::kAccepted && reached != BuildStage::kHandlers) {
      row.Bound = model::Binding{};
      continue;
    }
    const Element& parent = d.Elements[static_cast<size_t>(row.Parent)];
    if (parent.Bound.State != model::BindState::kBound) {
      // Only the state is passed down, so a whole subtree shares its ancestor's outcome without
      // holding indices that mean nothing.
      row.Bound = model::Binding{.State = parent.Bound.State};
      continue;
    }
    BindChild(cfg, row, parent);
  }
}

// An event or a message handler that may start a run in one state. Events leave Gate and Message
// at their defaults. Actions points into the config, so its vectors must not change while triggers
// are held.
struct Trigger {
  ElementKey Key;
  model::GateID Gate = model::kNoGate;
  model::MessageIdx Message = -1;
  const std::vector<model::Action>* Actions = nullptr;
  model::NeverFires Reason{};
  bool OnlyByRequest = false;
};

// Whether no row of `matrices` gives `column` a weight: nullopt when no row has the column.
std::optional<bool> ColumnNeverWeighted(std::span<const model::AgeMatrix> matrices, size_t column) {
  // Rows may differ in length. With rows {0, 0.5} and {0}, column 0 gives true, column 1 gives
  // false because of the 0.5, and column 2 gives nullopt.
  bool has_column = false;
  for (const model::AgeMatrix& matrix : matrices) {
    for (const auto& row : matrix.Rows) {
      if (column >= row.size()) continue;
      has_column = true;
      if (row[column] > 0) return false;
    }
  }
  if (!has_column) return std::nullopt;
  return true;
}

// Appends to the States, Gates, Runs and Sites lists. Ids are positions in those lists, so each is
// taken from the size just before its push, and the lists may only grow meanwhile. The rows must
// be bound before construction, because the constructor indexes them once.
class RowLister {
 public:
  RowLister(model::Config& cfg, model::DeepAnalysis& d) : cfg_(cfg), d_(d) {
    keys_.reserve(d.Elements.size());
    for (size_t id = 0; id < d.Elements.size(); ++id) {
      if (d.Elements[id].Bound.State == model::BindState::kBound) {
        keys_.emplace_back(KeyOf(d.Elements[id]), static_cast<ElementID>(id));
      }
    }
    // Stable, so of rows with one key the first listed is found, as a map's emplace would keep.
    std::stable_sort(keys_.begin(), keys_.end(),
                     [](const KeyedRow& a, const KeyedRow& b) { return a.first < b.first; });
  }

  // Handles each state on its own: events first, then the state's groups, then the machine's. The
  // machine's groups are thus judged again for every state that has a row, and one such group gets
  // a gate in each.
  void Machine(model::MachineIdx mi) {
    const model::StateMachine& m = cfg_.StateMachines[static_cast<size_t>(mi)];
    const std::set<model::StateIdx> entries = EntryStates(mi, m);
    for (size_t si = 0; si < m.States.size(); ++si) {
      const auto s = static_cast<model::StateIdx>(si);
      const ElementID state_row = Row({ElementKind::kState, mi, s, -1, -1, -1});
      // Facts, gates and runs all refer to the state's row, so a compiled state without one is
      // skipped entirely.
      if (state_row < 0) continue;
      const auto facts = static_cast<model::StateFactsID>(d_.States.size());
      d_.States.push_back(
          {.State = state_row, .Facts = static_cast<uint16_t>(entries.contains(s) ? model::kFactEntry : 0)});
      const model::State& state = m.States[si];
      std::vector<Trigger> triggers;
      for (size_t e = 0; e < state.Events.size(); ++e) {
        model::NeverFires reason;
        // Reasons are flags and may combine. The passive ones are set on events alone; handlers
        // get their reasons in Groups.
        if (m.Passive) reason |= model::kNeverFiresPassiveMachine;
        if (state.PassiveOnEntry) reason |= model::kNeverFiresPassiveState;
        triggers.push_back({.Key = {ElementKind::kEvent, mi, s, static_cast<int64_t>(e), -1, -1},
                            .Actions = &state.Events[e].Actions,
                            .Reason = reason,
                            .OnlyByRequest = IsOnlyByRequest(cfg_, state, static_cast<model::EventIdx>(e))});
      }
      Groups(mi, m, s, state, state_row, state.MessagesAccepted, s, triggers);
      Groups(mi, m, s, state, state_row, m.MessagesAccepted, -1, triggers);
      for (const Trigger& t : triggers) Run(t, facts, mi, s, m);
    }
  }

 private:
  ElementID Row(const ElementKey& key) const {
    auto it = std::lower_bound(keys_.begin(), keys_.end(), key,
                               [](const KeyedRow& row, const ElementKey& k) { return row.first < k; });
    // lower_bound stops at the next larger key when there is no match, hence the equality test.
    // Callers test the result for being negative.
    return it == keys_.end() || it->first != key ? model::kNoElement : it->second;
  }

  std::set<model::StateIdx> EntryStates(model::MachineIdx mi, const model::StateMachine& m) const {
    std::set<model::StateIdx> entries;
    if (m.Spawn.has_value() && m.InitState >= 0) entries.insert(m.InitState);
    if (auto it = cfg_.Seeding.find(mi); it != cfg_.Seeding.end()) {
      // Seeding from a file can start entities in whatever state each row names; other seeding
      // starts them in InitState.
      if (const auto* file = std::get_if<model::SeedFromFile>(&it->second)) {
        for (const model::SeedRow& row : file->Rows) entries.insert(row.State);
      } else if (m.InitState >= 0) {
        entries.insert(m.InitState);
      }
    }
    return entries;
  }

  static int64_t FirstFor(const std::vector<model::MessagesAccepted>& groups, const std::string& message) {
    for (size_t i = 0; i < groups.size(); ++i) {
      if (groups[i].Message == message) return static_cast<int64_t>(i);
    }
    return -1;
  }

  void Groups(model::MachineIdx mi, const model::StateMachine& m, model::StateIdx s, const model::State& state,
              ElementID state_row, const std::vector<model::MessagesAccepted>& groups, model::StateIdx scope,
              std::vector<Trigger>& triggers) {
    (void)m;
    // Say a state accepts Ping twice and its machine accepts Ping and Pong. The state's first Ping
    // receives and its second is repeated, by the first. The machine's Ping is shadowed by the
    // state's and its Pong receives.
    for (size_t j = 0; j < groups.size(); ++j) {
      const auto jj = static_cast<int64_t>(j);
      const ElementID group_row = Row({ElementKind::kAccepted, mi, scope, jj, -1, -1});
      if (group_row < 0) continue;
      const model::MessagesAccepted& group = groups[j];
      const int64_t own = FirstFor(state.MessagesAccepted, group.Message);
      const auto gate = static_cast<model::GateID>(d_.Gates.size());
      // A state's own group always finds itself or an earlier twin in own, so the scope test must
      // come first; own matters only for machine groups.
      if (scope >= 0 || own < 0) {
        const int64_t first = FirstFor(groups, group.Message);
        model::NeverFires extra;
        if (jj != first) {
          extra = model::kNeverFiresRepeatedMessage;
          d_.Gates.push_back({.Accepted = group_row,
                              .State = state_row,
                              .Outcome = model::GateOutcome::kRepeated,
                              .By = Row({ElementKind::kAccepted, mi, scope, first, -1, -1})});
        } else {
          d_.Gates.push_back({.Accepted = group_row, .State = state_row, .Outcome = model::GateOutcome::kReceives});
        }
        // Handlers of a repeated group are still listed, carrying the reason they never fire. A
        // shadowed group adds no triggers, only its gate.
        for (size_t h = 0; h < group.Handlers.size(); ++h) {
          triggers.push_back({.Key = {ElementKind::kHandler, mi, scope, jj, static_cast<int64_t>(h), -1},
                              .Gate = gate,
                              .Message = group.MessageIdx,
                              .Actions = &group.Handlers[h].Actions,
                              .Reason = extra | SelectionReason(group, h)});
        }
      } else {
        d_.Gates.push_back({.Accepted = group_row,
                            .State = state_row,
                            .Outcome = model::GateOutcome::kShadowed,
                            .By = Row({ElementKind::kAccepted, mi, s, own, -1, -1})});
      }
    }
  }

  static model::NeverFires SelectionReason(const model::MessagesAccepted& group, size_t h) {
    switch (group.SelectorKind) {
      case model::SelectorKind::kFirstValidWins:
        // If the handlers have 1, 0 and 2 conditions, the third is shadowed by the second, which
        // is always valid; the first two are not.
        for (size_t earlier = 0; earlier < h; ++earlier) {
          if (group.Handlers[earlier].Conditions.empty()) return model::kNeverFiresShadowed;
        }
        return {};
      case model::SelectorKind::kProbabilisticWithStay:
        return model::kNeverFiresZeroWeight;
      case model::SelectorKind::kStaylessProbabilistic:
        for (const auto& row : group.Probabilities.Rows) {
          // One positive weight in any row clears the reason. A column missing from every row
          // counts as zero weight here.
          if (h < row.size() && row[h] > 0) return {};
        }
        return model::kNeverFiresZeroWeight;
      default:
        return {};
    }
  }

  void Run(const Trigger& t, model::StateFactsID facts, model::MachineIdx mi, model::StateIdx s,
           const model::StateMachine& m) {
    const auto run = static_cast<model::RunID>(d_.Runs.size());
    d_.Runs.push_back({.Trigger = Row(t.Key),
                       .State = facts,
                       .Machine = mi,
                       .From = s,
                       .Gate = t.Gate,
                       .Message = t.Message,
                       .Reason = t.Reason,
                       .OnlyByRequest = t.OnlyByRequest});
    // Tracks the state the entity is in as the actions run in order.
    model::StateIdx in = s;
    bool passive = false;
    // The key's own state index is needed to find action rows: for a machine-level handler it is
    // -1, whereas s is the state the run starts from.
    const auto& [kind, km, ks, kitem, khandler, kindex] = t.Key;
    (void)kind;
    (void)kindex;
    for (size_t a = 0; a < t.Actions->size(); ++a) {
      const model::Action& action = (*t.Actions)[a];
      // The state changes before the site is pushed, so a transition's own site shows the state it
      // leads to. From state 0, an emit, a transition to 2 and another emit give In 0, 2, 2. Once
      // passive, the run stays so, even after a transition to a state that is not passive on
      // entry.
      if (action.Type == model::ActionType::kTransition && action.StateIdx >= 0 &&
          action.StateIdx < static_cast<model::StateIdx>(m.States.size())) {
        in = action.StateIdx;
        passive = passive || m.States[static_cast<size_t>(in)].PassiveOnEntry;
      } else if (action.Type == model::ActionType::kPassivate) {
        passive = true;
      }
      d_.Sites.push_back({.Run = run,
                          .Action = Row({ElementKind::kAction, km, ks, kitem, khandler, static_cast<int64_t>(a)}),
                          .In = in,
                          .Passive = passive});
    }
  }

  model::Config& cfg_;
  model::DeepAnalysis& d_;
  // The bound rows by key, sorted once: one array where a map made a node for every row.
  using KeyedRow = std::pair<ElementKey, ElementID>;
  std::vector<KeyedRow> keys_;
};

}  // namespace

bool IsOnlyByRequest(const model::Config& cfg, const model::State& state, model::EventIdx event) {
  size_t column = 0;
  switch (state.EventSelectorKind) {
    case model::SelectorKind::kFirstValidWins:
      // An earlier event without conditions is always valid and wins first, so this one is never
      // reached by selection.
      for (model::EventIdx earlier = 0; earlier < event; ++earlier) {
        if (state.Events[static_cast<size_t>(earlier)].Conditions.empty()) return true;
      }
      return false;
    case model::SelectorKind::kProbabilisticWithStay:
      // Staying takes column 0 under this selector, so event 2 reads column 3; without a stay
      // column it reads column 2.
      column = static_cast<size_t>(event) + 1;
      break;
    case model::SelectorKind::kStaylessProbabilistic:
      column = static_cast<size_t>(event);
      break;
    default:
      return false;
  }
  // The policies of the state's table when it has some, else the state's own matrix.
  std::span<const model::AgeMatrix> matrices(&state.Probabilities, 1);
  // A table index out of range or a table without policies falls back to the state's own matrix.
  if (state.Policy.has_value() && state.Policy->TableIdx >= 0 &&
      state.Policy->TableIdx < static_cast<int64_t>(cfg.PolicyTables.size()) &&
      !cfg.PolicyTables[static_cast<size_t>(state.Policy->TableIdx)].Policies.empty()) {
    matrices = cfg.PolicyTables[static_cast<size_t>(state.Policy->TableIdx)].Policies;
  }
  // A column that no row has proves nothing, so it is read as false.
  return ColumnNeverWeighted(matrices, column).value_or(false);
}

// Binding must come first, since RowLister indexes only bound rows. The lists are cleared so that
// a repeated call replaces earlier results instead of adding to them, and the structural stage
// leaves them empty.
void AnalyseCompiled(model::Config& cfg, BuildStage reached) {
  model::DeepAnalysis& d = *cfg.DeepAnalysis;
  BindElements(cfg, d, reached);
  d.Runs.clear();
  d.Sites.clear();
  d.Gates.clear();
  d.States.clear();
  if (reached == BuildStage::kStructural) return;
  RowLister lister(cfg, d);
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) lister.Machine(static_cast<model::MachineIdx>(m));
}

}  // namespace ot::load
