// Each machine's transitions with what triggers them and why they may never fire, and the names
// its event-log rows can carry.
#include <set>

#include "core/engine/compile/projection/build.h"

namespace ot::projection {

using provenance::ConfigPath;

namespace {

// The never-fires reasons in the order the view lists them.
constexpr std::array<std::pair<uint16_t, std::string_view>, 9> kReasons{{
    {1, "passive_machine"},
    {2, "passive_state"},
    {4, "unreachable_state"},
    {8, "undelivered_message"},
    {16, "zero_weight"},
    {32, "shadowed"},
    {64, "repeated_message"},
    {128, "no_sender"},
    {256, "no_handlers"},
}};

// A std::set iterates in ascending order and holds each name once, so the list comes out sorted
// and without duplicates.
std::vector<std::string> SortedSetKeys(const std::set<std::string>& names) { return {names.begin(), names.end()}; }

// Finds the accepted-message group a handler trigger refers to. The same message index means
// different groups depending on the scope: the machine's own list, or the list of the state the
// transition leaves. Null when that state or the group does not resolve, so callers must test the
// result.
const model::MessagesAccepted* GroupOf(const model::StateMachine& machine, model::StateIdx from,
                                       const model::MessageRef& ref) {
  if (ref.Scope == model::MessageRef::Scope::kMachine) return At(machine.MessagesAccepted, ref.Message);
  const model::State* state = At(machine.States, from);
  return state == nullptr ? nullptr : At(state->MessagesAccepted, ref.Message);
}

}  // namespace

// Gives one output row per entry of rows.Transitions, in the same order. Names are looked up by
// index in the machine, and the config path is then built from those names, so the trigger's names
// must be filled in before the path is.
std::vector<ModelTransition> BuildModelTransitionsWithPositions(const model::Config& /*cfg*/,
                                                                const model::StateMachine& machine,
                                                                const provenance::SourceMap* source_map,
                                                                const ConfigPath& machine_path,
                                                                const MachineRows& rows) {
  std::vector<ModelTransition> out;
  out.reserve(rows.Transitions.size());
  // The rows are borrowed pointers into the config's connectivity tables, as RowsByMachine fills
  // them, so that config must stay alive and unchanged during the call.
  for (const model::Transition* at : rows.Transitions) {
    const model::Transition& row = *at;
    const model::State* from = At(machine.States, row.At.From);
    ModelTransition t{.From = from == nullptr ? std::string() : from->Name,
                      .To = NameAt(machine.States, row.To),
                      .Unresolved = row.To < 0,
                      .OnlyByRequest = row.Mark.OnlyByRequest};
    // Bits is a mask, so one transition can carry several reasons, and they come out in table
    // order. Bits of 5, for example, is 1 + 4 and gives passive_machine, then unreachable_state.
    for (const auto& [bit, name] : kReasons) {
      if ((row.Mark.Reason.Bits & bit) != 0) t.Reason.emplace_back(name);
    }
    // Stays empty for a trigger that is neither an event nor a handler; such a row gets no
    // position and no action index from this function.
    std::optional<ConfigPath> path;
    if (const auto* event = std::get_if<model::EventTrigger>(&row.At.Trigger)) {
      t.Trigger.Via = "event";
      if (from != nullptr) t.Trigger.Event = NameAt(from->Events, event->Event);
      path = machine_path.State(t.From).Event(t.Trigger.Event).Action(static_cast<int>(row.At.Action));
    } else if (const auto* handler = std::get_if<model::HandlerTrigger>(&row.At.Trigger)) {
      const bool machine_level = handler->Ref.Scope == model::MessageRef::Scope::kMachine;
      t.Trigger.Via = "handler";
      t.Trigger.Scope = machine_level ? "machine" : "state";
      // When the group does not resolve, Message and Handler keep their empty defaults while Via
      // and Scope are still set.
      if (const model::MessagesAccepted* group = GroupOf(machine, row.At.From, handler->Ref)) {
        t.Trigger.Message = group->Message;
        t.Trigger.Handler = NameAt(group->Handlers, handler->Handler);
      }
      // A machine-level group sits directly under the machine in the config path, a state-level
      // one under its state, so the prefix must follow the same scope that GroupOf used.
      ConfigPath p = machine_level ? machine_path : machine_path.State(t.From);
      path = p.Message(t.Trigger.Message).Handler(t.Trigger.Handler).Action(static_cast<int>(row.At.Action));
    }
    if (path) {
      t.Position = PositionAt(source_map, *path);
      // The action index is set only together with a position, so a reader never gets an index
      // without a place it belongs to.
      if (t.Position) t.ActionIndex = row.At.Action;
    }
    out.push_back(std::move(t));
  }
  return out;
}

// Collects two vocabularies for one machine: the event types and the names its log rows can have.
// Both come from its send rows and from a walk over its states, events, message groups and
// handlers. Sets absorb the repeats, so the order of the walk does not affect the result.
std::pair<std::vector<std::string>, std::vector<std::string>> EventFilterVocab(const model::Config& cfg,
                                                                               int64_t machine_idx,
                                                                               const MachineRows& rows) {
  // Present for every machine, even one with no sends, states or groups.
  std::set<std::string> types{"entity_created"};
  std::set<std::string> names;
  for (const model::Send* at : rows.Sends) {
    const model::Send& row = *at;
    types.insert("message_sent");
    const LocatedRelation located = LocateRelation(cfg, machine_idx, row.At);
    // The type message_sent is already recorded at this point, so a send whose action has
    // AuthoredUpdateRef set still adds the type and only its message name is left out.
    if (located.Action != nullptr && located.Action->AuthoredUpdateRef) continue;
    if (const std::string* message = At(cfg.MessageNames, row.Message)) names.insert(*message);
  }
  // The index is used unchecked here, so the caller must pass one that lies inside
  // cfg.StateMachines.
  const model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(machine_idx)];
  const auto add_actions = [&types](const std::vector<model::Action>& actions) {
    for (const model::Action& action : actions) {
      // A zero type, or one without a text, adds nothing, which keeps an empty entry out of the
      // list.
      if (static_cast<int>(action.Type) != 0) {
        const std::string_view name = model::String(action.Type);
        if (!name.empty()) types.emplace(name);
      }
    }
  };
  const auto add_groups = [&](const std::vector<model::MessagesAccepted>& groups) {
    for (const model::MessagesAccepted& group : groups) {
      types.insert("message_delivered");
      types.insert("handler_selected");
      // A synthetic group still adds both delivery types above, but its message name is not
      // offered as a filter.
      if (!group.Synthetic && !group.Message.empty()) names.insert(group.Message);
      for (const model::Handler& handler : group.Handlers) add_actions(handler.Actions);
    }
  };
  for (const model::State& state : machine.States) {
    for (const model::Event& event : state.Events) {
      names.insert(event.Name);
      add_actions(event.Actions);
    }
    add_groups(state.MessagesAccepted);
  }
  add_groups(machine.MessagesAccepted);
  return {SortedSetKeys(types), SortedSetKeys(names)};
}

// Sorts the connectivity rows into one bucket per machine, where bucket i belongs to
// cfg.StateMachines[i]. Rows whose machine index is negative or past the end are dropped. The
// buckets hold addresses of cfg's own rows, so they are valid only while those vectors live and
// are not resized.
std::vector<MachineRows> RowsByMachine(const model::Config& cfg) {
  std::vector<MachineRows> rows(cfg.StateMachines.size());
  for (const model::Transition& t : cfg.Connectivity.Transitions) {
    if (t.Machine >= 0 && static_cast<size_t>(t.Machine) < rows.size()) rows[t.Machine].Transitions.push_back(&t);
  }
  for (const model::Send& s : cfg.Connectivity.Sends) {
    if (s.Machine >= 0 && static_cast<size_t>(s.Machine) < rows.size()) rows[s.Machine].Sends.push_back(&s);
  }
  return rows;
}

}  // namespace ot::projection
