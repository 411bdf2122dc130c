#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/machine_state.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/reference.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/authoring/rewrite_marker.h"
#include "core/engine/model/provenance/config_path.h"

// Rewriting of update_reference actions into messages with generated handlers, and the
// shorthand forms of a message group's probability rows.
//
// An update_reference writes a field of the entity a reference slot points to. The compiled
// model has no such action: the action becomes an emit_message to the slot carrying the value
// in the payload key "value", and the target machine gets a machine-wide group for that message
// whose one handler performs the update. Everything later sees the generated elements as if
// they had been written, told apart only by their markers.

namespace ot::load {
namespace {

constexpr std::string_view kUpdateReference = "update_reference";
constexpr std::string_view kValueKey = "value";

// The machine the acting machine's slot points to, or the violation saying why there is none.
Result<std::string> ResolveSlotMachine(const authoring::RawStateMachine& acting, std::string_view slot,
                                       const RawMachines& machines) {
  for (const authoring::RawReference& ref : acting.reference.slots) {
    if (ref.name != slot) continue;
    if (!ref.entity.empty()) return ref.entity;
    std::string found =
        ResolveNameByCasing(slot, [&machines](std::string_view name) { return machines.contains(std::string(name)); });
    if (found.empty()) {
      return Fail(
          issue::Violation{ruleUpdateReferenceTarget, {}, {slot, "cannot resolve the slot's entity type"}}.AsError());
    }
    return found;
  }
  return Fail(issue::Violation{ruleUpdateReferenceTarget, {}, {slot, "no such reference slot"}}.AsError());
}

// Whether `field` is one of the machine's dimension fields; false for a machine that does not
// exist.
bool RawFieldIsDimension(const RawMachines& machines, const std::string& machine, std::string_view field) {
  auto it = machines.find(machine);
  if (it == machines.end()) return false;
  for (const authoring::RawField& dim : it->second.fields.dimensions) {
    if (dim.name == field) return true;
  }
  return false;
}

authoring::AuthoredUpdateRef AuthoredKeys(const authoring::RawAction& action) {
  return {.Target = action.target, .Field = action.field, .Operator = action.operator_, .Value = action.value};
}

// The checks an update_reference must pass before its slot is resolved, the first failure
// deciding; `event` is the path of the event that holds it.
Status CheckUpdateReference(const authoring::RawAction& action, const provenance::ConfigPath& event) {
  if (action.target.empty()) return issue::Violation{ruleUpdateReferenceIncomplete, event, {"target"}}.AsError();
  if (action.target == "sender") return issue::Violation{ruleUpdateReferenceSender, event}.AsError();
  if (action.field.empty()) return issue::Violation{ruleUpdateReferenceIncomplete, event, {"field"}}.AsError();
  return {};
}

// The emit_message that takes the update_reference's place.
authoring::RawAction EmitAction(const authoring::RawAction& action, const std::string& message, bool dimension) {
  authoring::RawAction emit;
  emit.type = "emit_message";
  emit.target = action.target;
  emit.message = message;
  emit.payload.emplace(kValueKey,
                       dimension ? authoring::Marked(authoring::DimensionLiteral{action.value}) : action.value);
  emit.PayloadOrder = {std::string(kValueKey)};
  emit.frame = action.frame;
  emit.value = authoring::Marked(authoring::UpdateReferenceAnnotation{AuthoredKeys(action)});
  return emit;
}

// The machine-wide group that performs the update for every sender of the message.
authoring::RawMessagesAccepted GeneratedGroup(const authoring::RawAction& action, const std::string& message) {
  authoring::RawAction update;
  update.type = "update";
  update.field = action.field;
  update.operator_ = action.operator_;
  update.value_from_payload = kValueKey;
  update.value = authoring::Marked(authoring::SyntheticUpdateReferenceHandler{});

  authoring::RawMessagesAccepted group;
  group.message = message;
  group.handlers.push_back(authoring::RawHandler{.name = "auto_" + message, .conditions = {}, .actions = {update}});
  return group;
}

// One pass over the document: the handlers generated so far, the rows and the failures.
class Rewriter {
 public:
  explicit Rewriter(RawMachines& machines) : machines_(machines) {}

  // Rewrites the update_reference actions of one event in place.
  void RewriteEvent(const std::string& machine, const std::string& state, int event_pos, authoring::RawEvent& event) {
    // Most events have no update_reference: they build no path or context text.
    if (std::none_of(event.actions.begin(), event.actions.end(),
                     [](const authoring::RawAction& action) { return action.type == kUpdateReference; })) {
      return;
    }
    const Site site{
        .Machine = machine,
        .State = state,
        .Event = event_pos,
        .Path = provenance::ConfigPath::Machine(machine).State(state).Event(event.name),
        .Context = printfmt::Sprintf("machine %q, state %q, event %q", machine, state, event.name),
    };
    for (size_t a = 0; a < event.actions.size(); ++a) {
      if (event.actions[a].type != kUpdateReference) continue;
      event.actions[a] = Rewrite(site, static_cast<int>(a), event.actions[a]);
    }
  }

  std::vector<SyntheticHandler> TakeRows() { return std::move(rows_); }
  std::optional<Error> TakeError() {
    Status joined = errors_.Join();
    if (joined.ok()) return std::nullopt;
    return joined.error();
  }

 private:
  // The event whose actions are being rewritten.
  struct Site {
    const std::string& Machine;
    const std::string& State;
    int Event = 0;
    provenance::ConfigPath Path;
    std::string Context;
  };

  authoring::RawAction Rewrite(const Site& site, int action_pos, const authoring::RawAction& action) {
    Result<std::string> target = [&]() -> Result<std::string> {
      OT_RETURN_IF_ERROR(CheckUpdateReference(action, site.Path));
      return ResolveSlotMachine(machines_.at(site.Machine), action.target, machines_);
    }();
    if (!target.ok()) {
      errors_.Add(printfmt::Errorf("%s: %w", site.Context, target.error()));
      authoring::RawAction placeholder;
      placeholder.value = authoring::Marked(authoring::BrokenUpdateReference{AuthoredKeys(action)});
      return placeholder;
    }

    const std::string message = printfmt::Sprintf("__update_%s_%s", action.target, action.field);
    authoring::RawAction emit = EmitAction(action, message, RawFieldIsDimension(machines_, *target, action.field));
    if (generated_.emplace(*target, message).second && AddGroup(*target, GeneratedGroup(action, message))) {
      rows_.push_back(SyntheticHandler{.Machine = *target,
                                       .Message = message,
                                       .Handler = "auto_" + message,
                                       .Origin = site.Machine,
                                       .State = site.State,
                                       .Event = site.Event,
                                       .Action = action_pos});
    }
    return emit;
  }

  // A slot's entity is taken as written; one that names no machine gets no group (filing it
  // would add a machine with no states to the document). The emit action stays, and the
  // reference linking reports the slot. False when the group was not filed.
  bool AddGroup(const std::string& target, authoring::RawMessagesAccepted group) {
    auto it = machines_.find(target);
    if (it == machines_.end()) return false;
    it->second.messages_accepted.push_back(std::move(group));
    return true;
  }

  RawMachines& machines_;
  std::set<std::pair<std::string, std::string>> generated_;  // (target machine, message)
  std::vector<SyntheticHandler> rows_;
  ErrorList errors_;
};

}  // namespace

std::pair<std::vector<SyntheticHandler>, std::optional<Error>> DesugarUpdateReference(
    RawMachines& machines, const sourcewalk::DeclOrder& order) {
  Rewriter rewriter(machines);
  for (const std::string& machine_name : DeclaredOrder(order.StateMachines, SortedKeys(machines))) {
    auto declared = order.States.find(machine_name);
    const std::span<const std::string> declared_states = declared == order.States.end()
                                                             ? std::span<const std::string>{}
                                                             : std::span<const std::string>(declared->second);
    // Generated groups only ever grow a machine's messages_accepted, so the states and events
    // held here stay put.
    std::map<std::string, authoring::RawState>& states = machines.at(machine_name).states;
    for (const std::string& state_name : StateOrder(states, declared_states)) {
      std::vector<authoring::RawEvent>& events = states.at(state_name).events;
      for (size_t e = 0; e < events.size(); ++e) {
        rewriter.RewriteEvent(machine_name, state_name, static_cast<int>(e), events[e]);
      }
    }
  }
  return {rewriter.TakeRows(), rewriter.TakeError()};
}

void DesugarGroupProbabilities(authoring::RawMessagesAccepted& group) {
  authoring::RawProbabilityMatrix& matrix = group.probabilities;
  // A single stochastic handler always runs.
  if (group.decision == "stochastic" && group.handlers.size() == 1 && matrix.Rows.empty()) {
    matrix.Rows = {{1.0}};
    matrix.AgeKeys.clear();
  }
  // One weight per row, without age keys, is one row of weights written as a column.
  if (!matrix.AgeKeys.empty() || matrix.Rows.empty()) return;
  for (const std::vector<double>& row : matrix.Rows) {
    if (row.size() != 1) return;
  }
  std::vector<double> weights;
  weights.reserve(matrix.Rows.size());
  for (const std::vector<double>& row : matrix.Rows) weights.push_back(row[0]);
  matrix.Rows = {std::move(weights)};
}

}  // namespace ot::load
