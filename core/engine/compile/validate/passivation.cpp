// The state graph of every machine, from the transition, spawn and machine rows of the
// connectivity analysis: passivation only where the entity can no longer move (errors),
// transitions back into their own state, states nothing enters, new_entity targets no entity
// is ever in, and states in which nothing ever happens (warnings).
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/validate/checks.h"
#include "core/engine/compile/validate/list_at.h"
#include "core/engine/compile/validate/rules.h"

namespace ot::validate {
namespace {

using provenance::ConfigPath;
using StatePair = std::pair<model::MachineIdx, model::StateIdx>;

// A state is non-terminal when some transition site leaves it for another state of its
// machine, whether or not the site can fire. By machine, then state.
class NonTerminalStates {
 public:
  explicit NonTerminalStates(const model::Config& cfg) : moving_(cfg.StateMachines.size()) {
    for (size_t m = 0; m < cfg.StateMachines.size(); ++m) moving_[m].resize(cfg.StateMachines[m].States.size());
    for (const model::Transition& row : cfg.Connectivity.Transitions) {
      if (row.To < 0 || row.To == row.At.From || !Valid(row.Machine, row.At.From)) continue;
      moving_[static_cast<size_t>(row.Machine)][static_cast<size_t>(row.At.From)] = true;
    }
  }
  bool contains(model::MachineIdx m, model::StateIdx s) const {
    return Valid(m, s) && moving_[static_cast<size_t>(m)][static_cast<size_t>(s)];
  }

 private:
  bool Valid(model::MachineIdx m, model::StateIdx s) const {
    return m >= 0 && static_cast<size_t>(m) < moving_.size() && s >= 0 &&
           static_cast<size_t>(s) < moving_[static_cast<size_t>(m)].size();
  }
  std::vector<std::vector<bool>> moving_;
};

// Walks one action list from `current` (-1: no state known yet) and tells whether a passivate
// action runs where the entity could still move: a transition makes its target current, and a
// passivate with no current state or a non-terminal one fails the list.
bool PassivatesWhileMoving(model::MachineIdx m, model::StateIdx current, const std::vector<model::Action>& actions,
                           const NonTerminalStates& moving) {
  for (const model::Action& action : actions) {
    if (action.Type == model::ActionType::kTransition && action.StateIdx >= 0) current = action.StateIdx;
    if (action.Type == model::ActionType::kPassivate && (current < 0 || moving.contains(m, current))) return true;
  }
  return false;
}

std::string JoinComma(const std::vector<std::string>& names) {
  std::string joined;
  for (const std::string& name : names) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

void validatePassivation(const model::Config& cfg, issue::IssueList& out) {
  const NonTerminalStates moving(cfg);
  for (size_t mi = 0; mi < cfg.StateMachines.size(); ++mi) {
    const model::StateMachine& machine = cfg.StateMachines[mi];
    const auto m = static_cast<model::MachineIdx>(mi);
    // Paths are built only for what is reported: most states raise nothing.
    const auto state_path = [&](const model::State& state) {
      return ConfigPath::Machine(machine.Name).State(state.Name);
    };
    for (size_t si = 0; si < machine.States.size(); ++si) {
      const model::State& state = machine.States[si];
      const auto s = static_cast<model::StateIdx>(si);
      if (state.PassiveOnEntry && moving.contains(m, s)) {
        Report(out, rulePassiveOnEntryNonTerminal, state_path(state), {machine.Name, state.Name});
      }
      for (const model::Event& event : state.Events) {
        if (!PassivatesWhileMoving(m, s, event.Actions, moving)) continue;
        Report(out, ruleEventPassivateNonTerminal, state_path(state).Event(event.Name),
               {machine.Name, state.Name, event.Name, state.Name});
      }
      for (const model::MessagesAccepted& group : state.MessagesAccepted) {
        for (const model::Handler& handler : group.Handlers) {
          if (!PassivatesWhileMoving(m, s, handler.Actions, moving)) continue;
          Report(out, ruleHandlerPassivateNonTerminal, state_path(state),
                 {machine.Name, state.Name, handler.Name, group.Message});
        }
      }
    }
    // A machine-level handler fires in any state, so only its own transitions tell where it is.
    for (const model::MessagesAccepted& group : machine.MessagesAccepted) {
      for (const model::Handler& handler : group.Handlers) {
        if (!PassivatesWhileMoving(m, -1, handler.Actions, moving)) continue;
        Report(out, ruleMachineHandlerPassivateNonTerminal, ConfigPath::Machine(machine.Name),
               {machine.Name, handler.Name, group.Message});
      }
    }
  }
}

void validateLoopBacks(const model::Config& cfg, issue::IssueList& out) {
  for (const model::Transition& row : cfg.Connectivity.Transitions) {
    if (row.To != row.At.From) continue;
    const model::StateMachine* machine = ListAt(cfg.StateMachines, row.Machine);
    const model::State* from = machine != nullptr ? ListAt(machine->States, row.At.From) : nullptr;
    if (from == nullptr) continue;
    const ConfigPath machine_path = ConfigPath::Machine(machine->Name);
    ConfigPath site;
    std::string description;
    if (const auto* trigger = std::get_if<model::EventTrigger>(&row.At.Trigger)) {
      const model::Event* event = ListAt(from->Events, trigger->Event);
      if (event == nullptr) continue;
      site = machine_path.State(from->Name).Event(event->Name);
      description = printfmt::Sprintf("event %q", event->Name);
    } else {
      const auto& handler_trigger = std::get<model::HandlerTrigger>(row.At.Trigger);
      const bool machine_level = handler_trigger.Ref.Scope == model::MessageRef::Scope::kMachine;
      const model::MessagesAccepted* group = model::AcceptedMessage(*machine, row.At.From, handler_trigger.Ref);
      const model::Handler* handler = group != nullptr ? ListAt(group->Handlers, handler_trigger.Handler) : nullptr;
      if (handler == nullptr) continue;
      site = (machine_level ? machine_path : machine_path.State(from->Name))
                 .Message(group->Message)
                 .Handler(handler->Name);
      description = printfmt::Sprintf("message %q handler %q", group->Message, handler->Name);
    }
    Report(out, ruleLoopBackTransition, site.Action(static_cast<int>(row.At.Action)),
           {machine->Name, from->Name, description});
  }
}

void validateStateLiveness(const model::Config& cfg, issue::IssueList& out) {
  std::set<StatePair> spawn_targets;
  for (const model::Spawn& row : cfg.Connectivity.Spawns) spawn_targets.insert({row.Target, row.TargetState});
  std::vector<std::string> unreachable_targets;
  std::vector<std::string> silent;
  for (const model::MachineStates& row : cfg.Connectivity.Machines) {
    const model::StateMachine* machine = ListAt(cfg.StateMachines, row.Machine);
    if (machine == nullptr) continue;
    for (const model::StateIdx s : row.Unreachable) {
      const model::State* state = ListAt(machine->States, s);
      if (state == nullptr) continue;
      Report(out, ruleUnreachableState, ConfigPath::Machine(machine->Name).State(state->Name),
             {machine->Name, state->Name});
      if (spawn_targets.contains({row.Machine, s})) unreachable_targets.push_back(machine->Name + "." + state->Name);
    }
    for (const model::StateIdx s : row.NoFiresOrPassivation) {
      if (const model::State* state = ListAt(machine->States, s)) silent.push_back(machine->Name + "." + state->Name);
    }
  }
  if (!unreachable_targets.empty()) {
    Report(out, ruleUnreachableNewEntityStates, {}, {JoinComma(unreachable_targets)});
  }
  if (!silent.empty()) Report(out, ruleStatesNeverFire, {}, {JoinComma(silent)});
}

}  // namespace ot::validate
