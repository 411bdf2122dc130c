// The second linking stage: conditions and actions of state events that reach other entities
// through reference slots, and every expression that may hold such paths, compiled once every
// slot names its machine.
#include <algorithm>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/calc/scope.h"
#include "core/engine/compile/load/aggregate.h"
#include "core/engine/compile/load/calc_points.h"
#include "core/engine/compile/load/condition.h"
#include "core/engine/compile/load/environment/rules.h"
#include "core/engine/compile/load/environment/spatial_actions.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/reference_path.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/update_value.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

// Puts the context in front, giving "<context>: <cause>". The original is handed to %w as an error
// and not flattened to its message.
Error Wrap(std::string_view context, const Error& err) { return printfmt::Errorf("%s: %w", std::string(context), err); }

// The index must be valid. The -1 of an unresolved slot would turn into a huge size_t and read
// outside the vector, so callers that take an index from a slot test it first.
const model::StateMachine& MachineAt(const model::Config& cfg, model::MachineIdx m) {
  return cfg.StateMachines[static_cast<size_t>(m)];
}

// The machine a path ends in: the last hop's target.
const model::StateMachine& Terminal(const model::Config& cfg, const model::PathExpr& path) {
  // Needs at least one hop, since back() on an empty vector is undefined.
  return MachineAt(cfg, path.Hops.back().TargetMachineIdx);
}

// The programs of the emitted cells stored into the action's expression cells at their slots.
void StorePayloadPrograms(model::Action& action, const std::vector<EmittedCell>& cells) {
  // Slot is an index into this action's Cells, so the cells passed in must be the ones emitted for
  // the same action.
  for (const EmittedCell& cell : cells) {
    // A cell without an Expr leaves its slot as it is. So does a slot that holds neither of the
    // two expression alternatives tested below.
    if (cell.Expr == nullptr) continue;
    model::PayloadCell& slot = action.Cells[static_cast<size_t>(cell.Slot)];
    if (auto* expr = std::get_if<model::Expr>(&slot)) {
      expr->Program = cell.Expr;
    } else if (auto* guarded = std::get_if<model::ExprOrElse>(&slot)) {
      guarded->Program = cell.Expr;
    }
  }
}

// The slot a set_reference writes: its own ReferenceIdx, or the slot its target path ends at.
const model::ReferenceSlot* SlotBeingSet(const model::Action& action, const model::StateMachine& machine,
                                         const model::Config& cfg) {
  // The target path is asked before ReferenceIdx. For a path target LinkActionTarget copies the
  // path's RefSlotIdx into ReferenceIdx, so that number then counts slots of the terminal machine;
  // looked up in `machine` it would find an unrelated slot or none.
  if (action.Path && action.Path->IsRefTarget()) {
    const auto& slots = Terminal(cfg, *action.Path).ReferenceSlots;
    const auto at = static_cast<size_t>(action.Path->RefSlotIdx);
    return at < slots.size() ? &slots[at] : nullptr;
  }
  // An unresolved or out-of-range index gives null, and the type check then passes because it has
  // no slot to compare with.
  if (action.ReferenceIdx < 0 || static_cast<size_t>(action.ReferenceIdx) >= machine.ReferenceSlots.size()) {
    return nullptr;
  }
  return &machine.ReferenceSlots[static_cast<size_t>(action.ReferenceIdx)];
}

}  // namespace

// Compares the machine held by the slot the value path ends at with the machine the slot being set
// may hold. It fails only when both are known and differ; a missing slot or an unresolved machine
// on either side passes here.
Status CheckSetReferenceValueType(const model::Action& action, const model::PathExpr& value_path,
                                  const model::StateMachine& machine, const model::Config& cfg,
                                  const provenance::ConfigPath& at) {
  const model::ReferenceSlot* target = SlotBeingSet(action, machine, cfg);
  if (target == nullptr || !value_path.IsRefTarget()) return {};
  const model::StateMachine& holder = Terminal(cfg, value_path);
  const auto value_at = static_cast<size_t>(value_path.RefSlotIdx);
  if (value_at >= holder.ReferenceSlots.size()) return {};
  const model::MachineIdx held = holder.ReferenceSlots[value_at].EntityIdx;
  // With the target slot at machine 3, a value slot at 5 goes on to the violation, while 3 or -1
  // returns success. Testing for negatives here also keeps the MachineAt calls below within range.
  if (held < 0 || target->EntityIdx < 0 || held == target->EntityIdx) return {};
  // The owner of the slot being set: the terminal machine of a target path, else the actor.
  const model::StateMachine& owner = action.Path && action.Path->IsRefTarget() ? Terminal(cfg, *action.Path) : machine;
  return issue::Violation{
      ruleSetReferenceValueType,
      at,
      {value_path.Raw, MachineAt(cfg, held).Name, target->Name, owner.Name, MachineAt(cfg, target->EntityIdx).Name}}
      .AsError();
}

// Links the two places where an action can name a path: its field, and the value of a
// set_reference. The first problem ends the function, but what was written before it stays in the
// action. The value half relies on the field half having run, because the type check finds the
// slot being set through action.Path or ReferenceIdx.
Status LinkActionTarget(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& machine,
                        model::Config& cfg, LazyText ctx_prefix, issue::LazyPath lazy_at) {
  // Most actions have neither a path target nor a set_reference value: they make no path.
  if (!calc::IsPath(raw.field) && raw.type != "set_reference") return {};
  const provenance::ConfigPath at = lazy_at.Get();
  if (calc::IsPath(raw.field)) {
    const std::string context = printfmt::Sprintf("%s, %s action on %q", ctx_prefix.Get(), raw.type, raw.field);
    Result<model::PathExpr> path = calc::ParsePath(raw.field, machine, cfg, at);
    if (!path.ok()) return Wrap(context, path.error());
    // Stored before the checks on what the path ends at, so a path refused below is still left in
    // the action. An action type other than set_reference and update gets nothing but this from a
    // path field.
    action.Path = *path;
    if (raw.type == "set_reference") {
      if (!path->IsRefTarget()) {
        return Wrap(context, issue::Violation{ruleSetReferencePathTarget, at, {"path"}}.AsError());
      }
      action.ReferenceIdx = path->RefSlotIdx;
    } else if (raw.type == "update") {
      if (path->IsRefTarget()) return Wrap(context, issue::Violation{ruleUpdateTargetsReference, at}.AsError());
      // FieldIdx is used as an index without a range test, so the refusal of reference targets has
      // to stay ahead of it.
      const model::Field& field = Terminal(cfg, *path).Fields[static_cast<size_t>(path->FieldIdx)];
      if (field.Category == "location") {
        return Wrap(context, issue::Violation{environment::ruleLocationWrite,
                                              at,
                                              {machine.Name, path->Raw,
                                               "is another entity's location, which only that entity writes (by "
                                               "move, or an update of its own field)"}}
                                 .AsError());
      }
      // The default follows from the value type, which for a path is known only after parsing. It
      // is chosen before the dimension test so that the test judges the operator the action will
      // really carry: a missing operator passes or fails by its default, an authored one by
      // itself.
      if (raw.operator_.empty()) action.Operator = DefaultUpdateOperator(path->ValueType);
      if (path->ValueType == model::ValueTypeEnum::kDimension && action.Operator != model::UpdateOp::kSet) {
        const char* op = action.Operator == model::UpdateOp::kAdd ? "add" : "subtract";
        return Wrap(context, issue::Violation{ruleOperatorOnDimensionPath, at, {op}}.AsError());
      }
      action.Into = path->ValueType;
      if (raw.value_from_payload.empty()) {
        Result<std::optional<model::Literal>> literal =
            TypeUpdateLiteral(cfg, at, raw.value, path->ValueType, field.TaxonomyName, path->Raw, context);
        // Returned without Wrap because the context was already passed to TypeUpdateLiteral.
        if (!literal.ok()) return literal.error();
        // With value_from_sender the literal is still typed, so a bad one is reported, but
        // action.Value is left alone. With value_from_payload the literal is not even typed.
        if (*literal && raw.value_from_sender.empty()) action.Value = **literal;
      }
    }
  }
  // A set_reference continues here whether its own target was a path or a plain slot name; the two
  // halves are independent, so either, both or neither may hold a path.
  if (raw.type != "set_reference") return {};
  const model::JSONValue value = RawToJSON(raw.value);
  const auto* text = std::get_if<std::string>(&value.V);
  // A value that is not text, or is text but no path, leaves RefSource untouched.
  if (text == nullptr || !calc::IsPath(*text)) return {};
  const std::string value_context =
      printfmt::Sprintf("%s, set_reference value %q", ctx_prefix.Get(), issue::Echoed(*text));
  Result<model::PathExpr> value_path = calc::ParsePath(*text, machine, cfg, at);
  if (!value_path.ok()) return Wrap(value_context, value_path.error());
  if (!value_path->IsRefTarget()) {
    return Wrap(value_context, issue::Violation{ruleSetReferencePathTarget, at, {"value path"}}.AsError());
  }
  // Runs before RefSource is written, so a value path of the wrong machine is not stored in the
  // action.
  if (Status typed = CheckSetReferenceValueType(action, *value_path, machine, cfg, at); !typed.ok()) {
    return Wrap(value_context, typed.error());
  }
  action.RefSource = model::PathToSlot{.Path = *value_path};
  return {};
}

// Conditions are paired with their authored forms by index, so both lists must keep the same
// order; surplus entries of the longer one are ignored. Each condition takes the first form that
// fits: aggregate, then expression, then path field, so one with both an expression and a path
// field is linked by its expression. A failure adds one error and the loop moves on to the next
// condition.
std::vector<Error> LinkConditionPaths(std::vector<model::Condition>& conditions,
                                      std::span<const authoring::RawCondition> raw, const calc::Scope& scope,
                                      model::Config& cfg, const model::StateMachine& machine, LazyText ctx_prefix,
                                      issue::LazyPath owner, issue::Warnings& warnings) {
  std::vector<Error> errors;
  for (size_t i = 0; i < raw.size() && i < conditions.size(); ++i) {
    model::Condition& cond = conditions[i];
    const authoring::RawCondition& rc = raw[i];
    // A condition on a plain field has nothing to link: only the others build their path.
    const bool aggregate = rc.Folds();
    if (!aggregate && rc.expr.empty() && !calc::IsPath(rc.field)) continue;
    const provenance::ConfigPath at = owner.Get().Condition(static_cast<int>(i));
    if (aggregate) {
      if (Status s = LinkAggregateCondition(cond, rc, machine, cfg, at, warnings); !s.ok()) {
        errors.push_back(Wrap(printfmt::Sprintf("%s, aggregate condition", ctx_prefix.Get()), s.error()));
      }
    } else if (!rc.expr.empty()) {
      if (Result<model::Expr> e = LinkExprCondition(cond, rc, scope, at); !e.ok()) {
        errors.push_back(Wrap(
            printfmt::Sprintf("%s, condition on expression %q", ctx_prefix.Get(), issue::Echoed(rc.expr)), e.error()));
      }
    } else if (calc::IsPath(rc.field)) {
      const std::string context = printfmt::Sprintf("%s, condition on %q", ctx_prefix.Get(), rc.field);
      Result<model::PathExpr> path = calc::ParsePath(rc.field, machine, cfg, at);
      if (!path.ok()) {
        errors.push_back(Wrap(context, path.error()));
        continue;
      }
      if (path->IsRefTarget()) {
        errors.push_back(Wrap(context, issue::Violation{ruleConditionTargetsReference, at}.AsError()));
        continue;
      }
      // The field belongs to the machine at the end of the path, not to `machine`, and its
      // FieldIdx is meaningful only because reference targets were turned away above.
      const model::StateMachine& terminal = Terminal(cfg, *path);
      const model::Field& field = terminal.Fields[static_cast<size_t>(path->FieldIdx)];
      Result<model::PayloadValue> threshold =
          TypeThreshold(cfg, at, warnings, rc, cond.Operator,
                        ThresholdTarget{.Field = field, .Name = path->Raw, .InPath = true, .Context = context});
      if (!threshold.ok()) {
        errors.push_back(Wrap(context, threshold.error()));
        continue;
      }
      // Worked out before the next statement moves the path away. FieldIdx counts fields of the
      // terminal machine, so it is compared with that machine's AgeIdx and not with the actor's.
      const bool age = path->FieldIdx == terminal.AgeIdx;
      // Operand and Threshold are set together, after path and threshold have both passed; a
      // condition that failed above keeps its earlier values for the two.
      cond.Operand = model::PathRead{.Path = std::move(*path), .Age = age};
      cond.Threshold = *threshold;
    }
  }
  return errors;
}

// Runs the linking steps on each action, paired with its authored form by index. The steps do not
// stop one another: after a bad target the payload, spawn field, dwell, spatial and expression
// steps still run, so one action can add several errors. `cells` may be null; otherwise the
// emitted payload cells are appended to it in action order.
std::vector<Error> LinkActionPaths(std::vector<model::Action>& actions, std::span<const authoring::RawAction> raw,
                                   const calc::Scope& scope, model::Config& cfg, const model::StateMachine& machine,
                                   LazyText ctx_prefix, issue::LazyPath owner, issue::Warnings& warnings,
                                   std::vector<EmittedCell>* cells) {
  std::vector<Error> errors;
  for (size_t i = 0; i < raw.size() && i < actions.size(); ++i) {
    model::Action& action = actions[i];
    const authoring::RawAction& ra = raw[i];
    // Each step makes the action's path only when it has something to link or report.
    const auto action_path = [&] { return owner.Get().Action(static_cast<int>(i)); };
    const issue::LazyPath at = action_path;
    // Errors from this step already carry their context, so they are added unwrapped, unlike those
    // of the steps below.
    if (Status s = LinkActionTarget(action, ra, machine, cfg, ctx_prefix, at); !s.ok()) errors.push_back(s.error());
    if (ra.type == "aggregate") {
      if (Status s = LinkAggregateAction(action, ra, machine, cfg, at, warnings); !s.ok()) {
        errors.push_back(Wrap(printfmt::Sprintf("%s, aggregate on %q", ctx_prefix.Get(), ra.field), s.error()));
      }
    }
    // The payload, spawn field, dwell and spatial steps share one context, made only on a failure.
    auto in_action = [&](const Error& err) {
      return Wrap(printfmt::Sprintf("%s, %s action", ctx_prefix.Get(), ra.type), err);
    };
    PassResult<std::vector<EmittedCell>> emitted = PayloadCells(action, scope, at, ra);
    // Has to come before the cells are moved into `cells`, since a moved-from cell may no longer
    // hold its Expr. Storing and collecting both happen even when the status is an error, which is
    // reported separately.
    StorePayloadPrograms(action, emitted.value);
    if (!emitted.ok()) errors.push_back(in_action(emitted.status().error()));
    if (cells != nullptr) std::ranges::move(emitted.value, std::back_inserter(*cells));
    if (Status s = LinkSpawnFields(action, scope, at, ra); !s.ok()) errors.push_back(in_action(s.error()));
    // Null stands for an action without a dwell; the linking call is made either way.
    const authoring::RawDwell* dwell = ra.dwell ? &*ra.dwell : nullptr;
    if (Status s = LinkDwellExprs(action.Dwell, dwell, action.Reads, scope, at); !s.ok()) {
      errors.push_back(in_action(s.error()));
    }
    if (Status s = environment::LinkAction(action, scope, at, ra); !s.ok()) errors.push_back(in_action(s.error()));
    if (!ra.expr.empty()) {
      if (Status s = LinkUpdateExpr(action, ra, scope, at); !s.ok()) {
        errors.push_back(
            Wrap(printfmt::Sprintf("%s, update expression %q", ctx_prefix.Get(), issue::Echoed(ra.expr)), s.error()));
      }
    }
  }
  return errors;
}

// Links state dwells and the conditions and actions of events, after the reference slots have been
// resolved. Ordinary findings are collected and joined at the end. A machine or state absent from
// `cfg` returns at once and drops the findings so far, because raw and compiled forms can then no
// longer be paired. `cells` receives payload cells of event actions only; those of message
// handlers come from CollectHandlerPayloadCells.
Status LinkPathExpressions(const RawMachines& machines, model::Config& cfg, std::vector<EmittedCell>& cells,
                           issue::Warnings& warnings) {
  ErrorList errors;
  for (const auto& [name, raw_machine] : machines) {
    auto mi = cfg.StateMachineIndex.find(name);
    if (mi == cfg.StateMachineIndex.end()) {
      return printfmt::Errorf("BUG: machine %q in raw config but not in final config", name);
    }
    model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(mi->second)];
    // The scope keeps pointers to the machine and the config, so cfg.StateMachines must not grow
    // or be reordered while this iteration uses it.
    const calc::Scope scope = calc::EventScope{.Machine = &machine, .Config = &cfg};
    const auto machine_path = [&] { return provenance::ConfigPath::Machine(name); };
    for (const auto& [state_name, raw_state] : raw_machine.states) {
      auto si = machine.StateIndex.find(state_name);
      if (si == machine.StateIndex.end()) {
        return printfmt::Errorf("BUG: state %q on machine %q in raw config but not in final config", state_name, name);
      }
      model::State& state = machine.States[static_cast<size_t>(si->second)];
      // The state's and events' paths are made only for a step that links or reports.
      const auto state_path = [&] { return machine_path().State(state_name); };
      const authoring::RawDwell* dwell = raw_state.dwell ? &*raw_state.dwell : nullptr;
      // A state's dwell is linked with the default reads, whereas LinkActionPaths passes each
      // action's own Reads.
      if (Status s = LinkDwellExprs(state.Dwell, dwell, model::kDwellDefaultReads, scope, state_path); !s.ok()) {
        errors.Add(printfmt::Errorf("machine %q, state %q: %w", name, state_name, s.error()));
      }
      for (size_t j = 0; j < raw_state.events.size() && j < state.Events.size(); ++j) {
        const authoring::RawEvent& raw_event = raw_state.events[j];
        model::Event& event = state.Events[j];
        const auto ctx = [&] {
          return printfmt::Sprintf("machine %q, state %q, event %q", name, state_name, raw_event.name);
        };
        const auto owner = [&] { return state_path().Event(raw_event.name); };
        // Conditions are linked before actions, so an event's errors are listed in that order.
        for (Error& e :
             LinkConditionPaths(event.Conditions, raw_event.conditions, scope, cfg, machine, ctx, owner, warnings)) {
          errors.Add(std::move(e));
        }
        for (Error& e :
             LinkActionPaths(event.Actions, raw_event.actions, scope, cfg, machine, ctx, owner, warnings, &cells)) {
          errors.Add(std::move(e));
        }
      }
    }
  }
  return errors.Join();
}

// Gathers each compiled handler with its authored form, scope, context and path, the machine's own
// groups first and then those of its states. The sites hold pointers into `machines` and `cfg`, so
// both must outlive the result and their handler, machine and schema vectors must not be resized
// meanwhile. Unlike LinkPathExpressions, a machine or state absent from `cfg` is skipped without
// an error.
std::vector<HandlerSite> HandlerSites(const RawMachines& machines, model::Config& cfg) {
  std::vector<HandlerSite> sites;
  auto add_groups = [&](const std::vector<authoring::RawMessagesAccepted>& raw_groups,
                        std::vector<model::MessagesAccepted>& groups, model::StateMachine& machine,
                        const std::string& prefix, const provenance::ConfigPath& base) {
    for (size_t g = 0; g < raw_groups.size() && g < groups.size(); ++g) {
      model::MessagesAccepted& group = groups[g];
      const authoring::RawMessagesAccepted& raw_group = raw_groups[g];
      // at() checks the range: a negative MessageIdx becomes a huge index and throws instead of
      // reading outside the schemas.
      const model::MessageSchema* schema = &cfg.MessageSchemas.at(static_cast<size_t>(group.MessageIdx));
      for (size_t h = 0; h < raw_group.handlers.size() && h < group.Handlers.size(); ++h) {
        const authoring::RawHandler& raw = raw_group.handlers[h];
        // The scope's last member, PayloadKinds, starts absent; CollectHandlerPayloadCells fills
        // it in on a copy. The context for a state's handler reads like: machine "Shop", state
        // "Open", message "Ping", handler "greet".
        sites.push_back(HandlerSite{
            .Handler = &group.Handlers[h],
            .Raw = &raw,
            .Scope = calc::HandlerScope{{.Machine = &machine, .Config = &cfg}, group.MessageIdx, schema, std::nullopt},
            .Context = printfmt::Sprintf("%s, message %q, handler %q", prefix, raw_group.message, raw.name),
            .At = base.Message(raw_group.message).Handler(raw.name)});
      }
    }
  };
  for (const auto& [name, raw_machine] : machines) {  // the map keeps names in byte order
    auto mi = cfg.StateMachineIndex.find(name);
    if (mi == cfg.StateMachineIndex.end()) continue;
    model::StateMachine& machine = cfg.StateMachines[static_cast<size_t>(mi->second)];
    // Made for the machine's first group: most machines accept no message.
    std::optional<provenance::ConfigPath> machine_path;
    // Returns a reference into machine_path, which is declared per iteration, so it must not be
    // kept beyond the current machine.
    const auto path_of_machine = [&]() -> const provenance::ConfigPath& {
      if (!machine_path) machine_path = provenance::ConfigPath::Machine(name);
      return *machine_path;
    };
    if (!raw_machine.messages_accepted.empty()) {
      add_groups(raw_machine.messages_accepted, machine.MessagesAccepted, machine, printfmt::Sprintf("machine %q", name),
                 path_of_machine());
    }
    for (const auto& [state_name, raw_state] : raw_machine.states) {
      // Most states accept no message; their paths and context texts are not built.
      if (raw_state.messages_accepted.empty()) continue;
      auto si = machine.StateIndex.find(state_name);
      if (si == machine.StateIndex.end()) continue;
      add_groups(raw_state.messages_accepted, machine.States[static_cast<size_t>(si->second)].MessagesAccepted, machine,
                 printfmt::Sprintf("machine %q, state %q", name, state_name), path_of_machine().State(state_name));
    }
  }
  return sites;
}

// Compiles the payloads of handler actions to gather their cells. StorePayloadPrograms is not
// called, so this pass does not put the programs into the actions.
void CollectHandlerPayloadCells(const RawMachines& machines, model::Config& cfg, std::vector<EmittedCell>& cells) {
  for (const HandlerSite& site : HandlerSites(machines, cfg)) {
    // Every payload key kind is still open here: a forwarded key compiles as dynamic.
    calc::HandlerScope scope = std::get<calc::HandlerScope>(site.Scope);
    // One entry per schema key, all kNone: a message with three keys gets three. The vector's size
    // has to follow the schema of this site's message, so it is rebuilt for each handler.
    scope.PayloadKinds = std::vector<model::ExprKind>(scope.Schema->Keys.size(), model::ExprKind::kNone);
    const std::vector<authoring::RawAction>& raw = site.Raw->actions;
    for (size_t i = 0; i < raw.size() && i < site.Handler->Actions.size(); ++i) {
      // The errors are reported when the handlers are linked, which compiles the same texts.
      PassResult<std::vector<EmittedCell>> emitted = PayloadCells(
          site.Handler->Actions[i], scope, [&] { return site.At.Action(static_cast<int>(i)); }, raw[i]);
      // Taken whatever the status says, so an action with an error still contributes the cells it
      // emitted.
      std::ranges::move(emitted.value, std::back_inserter(cells));
    }
  }
}

}  // namespace ot::load
