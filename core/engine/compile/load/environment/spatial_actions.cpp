/*
 * Checks and converts the spatial keys of actions in two phases. The conversion functions judge
 * the authored keys and build a LayerWrite or MoveSpec whose expressions are still empty.
 * LinkAction later fills those same objects with compiled programs, so it relies on the variant
 * ConvertMove chose and on the authored action being passed in again. Each check returns at its
 * first problem, so the order of the tests decides which rule is reported.
 */
#include "core/engine/compile/load/environment/spatial_actions.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/compile/load/environment/rules.h"

namespace ot::environment {
namespace {

using provenance::ConfigPath;

// Returns the bare unexpected value, which converts to a Status as well as to a Result of some
// value, so each function here can return it directly.
std::unexpected<Error> Violate(const issue::Rule& rule, const ConfigPath& at, std::vector<printfmt::Arg> args) {
  return Fail(issue::Violation{rule, at, std::move(args)}.AsError());
}

// The dot belongs to the prefix: "env.food" matches, while a machine's own field named
// "environment" does not.
bool WritesLayer(const authoring::RawAction& action) { return action.field.starts_with("env."); }

// Compiles `text` in `scope` into `slot`.
Status CompileInto(std::string_view text, const calc::Scope& scope, calc::Want want, const ConfigPath& at,
                   std::shared_ptr<const model::ExprProgram>& slot) {
  // A compile error returns here, before `slot` is assigned, so a failed expression leaves the
  // slot as it was.
  OT_ASSIGN_OR_RETURN(model::ExprProgram program, calc::CompileExpression(text, scope, want, at));
  slot = std::make_shared<const model::ExprProgram>(std::move(program));
  return {};
}

// The own int field a compiled location program is nothing but the read of (`at: pos`), or -1:
// the runtime reads such a location from the store without running the program.
model::FieldIdx SoleIntField(const model::ExprProgram& program, const model::StateMachine* machine) {
  // A program of more than one operation computes something, as `located_at(r, c)` does from its
  // arguments, and has to be run. With no machine there is no field list to check the read
  // against.
  if (machine == nullptr || program.Ops.size() != 1) return -1;
  const model::ExprOp& op = program.Ops[0];
  // The operand is checked against the program's field table here because the next statement
  // indexes that table with it.
  if (static_cast<calc::ExprOpCode>(op.Code) != calc::ExprOpCode::kPushField || op.Kind == model::ExprKind::kFloat ||
      op.Reg >= program.Fields.size()) {
    return -1;
  }
  const model::FieldIdx field = program.Fields[op.Reg].Field;
  // The negative test comes first: cast to size_t, -1 would turn into a huge index. The declared
  // type is checked as well as the operation's kind, so a float field is never marked for the
  // direct read.
  if (field < 0 || static_cast<size_t>(field) >= machine->Fields.size() ||
      machine->Fields[static_cast<size_t>(field)].ValueType == model::ValueTypeEnum::kFloat) {
    return -1;
  }
  return field;
}

}  // namespace

Status CheckSpatialKeys(model::ActionType type, std::string_view machine, issue::LazyPath at,
                        const authoring::RawAction& action) {
  const std::string name(model::String(type));
  // Move keys are judged before `at`, so an action wrong in both ways gets only this violation.
  if ((!action.direction.empty() || !action.to.empty() || action.leave) && type != model::ActionType::kMove) {
    return Violate(ruleSpatialKey, at, {machine, name, "direction:, to: and leave:", "move"});
  }
  // Being an update is not enough: an update of the machine's own field `energy` with an `at` is
  // refused too, since its name lacks the env. prefix.
  if (!action.at.empty() && !(type == model::ActionType::kUpdate && WritesLayer(action))) {
    return Violate(ruleSpatialKey, at, {machine, name, "at:", "an update of env.<layer>"});
  }
  return {};
}

Result<model::LayerWrite> ResolveLayerWrite(std::string_view field, const spatial::Environment* environment,
                                            issue::LazyPath at) {
  // Drops the four characters of "env.", so "env.food" gives "food". The minimum keeps substr from
  // throwing on a shorter text, which gives an empty name instead.
  const std::string_view layer = field.substr(std::min<size_t>(4, field.size()));
  if (environment == nullptr) return Violate(ruleSpatialTarget, at, {field, "needs an environment: block"});
  auto it = environment->LayerIndex.find(layer);
  if (it == environment->LayerIndex.end()) {
    return Violate(ruleSpatialTarget, at, {field, printfmt::Sprintf("%q is not a layer of the environment", layer)});
  }
  // Only the layer index is known at this point; the cell expression is compiled by LinkAction.
  return model::LayerWrite{.Layer = it->second};
}

Status CheckLocationUpdate(const model::Field& field, model::UpdateOp op, std::string_view machine, issue::LazyPath at,
                           const authoring::RawAction& action) {
  // Tested before the operator and the expression, so a tracked field is refused even for a
  // well-formed set.
  if (field.Tracked) {
    return Violate(ruleLocationWrite, at, {machine, field.Name, "is the tracked position, which only move changes"});
  }
  if (op != model::UpdateOp::kSet)
    return Violate(ruleLocationWrite, at, {machine, field.Name, "takes only operator: set"});
  if (action.expr.empty()) {
    return Violate(ruleLocationWrite, at,
                   {machine, field.Name,
                    "is set from a location expression: expr: \"marker(name)\", \"located_at(r, c)\" or another "
                    "location"});
  }
  return {};
}

Result<model::MoveSpec> ConvertMove(const model::StateMachine& machine, const spatial::Environment* environment,
                                    issue::LazyPath at, const authoring::RawAction& action) {
  std::optional<model::FieldIdx> tracked;
  // Stops at the first tracked field and keeps its index; a second one is a matter for
  // CheckLocationFields.
  for (size_t i = 0; i < machine.Fields.size() && !tracked; ++i) {
    if (machine.Fields[i].Tracked) tracked = static_cast<model::FieldIdx>(i);
  }
  if (!tracked)
    return Violate(ruleMoveInvalid, at, {machine.Name, "the machine has no tracked location field to move"});
  // A non-null Graph marks a topology. This comes before the keys are counted, so a direction
  // given together with `to` on a topology reports the direction.
  if (!action.direction.empty() && environment != nullptr && environment->Graph != nullptr) {
    return Violate(
        ruleEnvTypeKey, at,
        {"a move's direction:", "grid2d", "topology",
         "move along an edge with to: \"neighbour_at(position, i)\" or to: \"path_next(position, target)\""});
  }
  // Counts the given keys: none gives 0, and a direction with leave gives 2; both are refused.
  // After this test the last branch below can only mean a direction.
  const int forms = int{!action.direction.empty()} + int{!action.to.empty()} + int{action.leave};
  if (forms != 1) {
    return Violate(ruleMoveInvalid, at, {machine.Name, "give exactly one of direction:, to: and leave: true"});
  }
  model::MoveSpec move{.Field = *tracked};
  if (action.leave) {
    move.Step = model::MoveLeave{};
  } else if (!action.to.empty()) {
    move.Step = model::MoveTo{};
  } else {
    move.Step = model::MoveBy{};
  }
  return move;
}

Status LinkAction(model::Action& action, const calc::Scope& scope, issue::LazyPath at,
                  const authoring::RawAction& raw) {
  const model::StateMachine* machine = calc::Event(scope).Machine;
  // Layer writes and moves are handled apart, and an action with neither falls through to success
  // without making the path.
  if (action.LayerWrite) {
    OT_RETURN_IF_ERROR(CompileInto(raw.at, scope, calc::Want::kWantLocation, at, action.LayerWrite->At));
    // Must follow the compilation, since it inspects the program just stored.
    action.LayerWrite->AtField = SoleIntField(*action.LayerWrite->At, machine);
    return {};
  }
  if (!action.Move) return {};
  if (auto* by = std::get_if<model::MoveBy>(&action.Move->Step)) {
    OT_RETURN_IF_ERROR(CompileInto(raw.direction, scope, calc::Want::kWantNumber, at, by->Direction));
    // Wanting a number admits ints and floats alike, so the float is refused here, once the
    // compiled program shows its kind.
    if (by->Direction->Kind == model::ExprKind::kFloat) {
      return Violate(
          ruleMoveInvalid, at,
          {machine == nullptr ? std::string() : machine->Name,
           printfmt::Sprintf("direction %q is a float; directions are ints (dir_north \u2026 dir_west)", raw.direction)});
    }
    return {};
  }
  // A leave matches neither variant: it has no expression, so nothing is left to compile.
  if (auto* to = std::get_if<model::MoveTo>(&action.Move->Step)) {
    OT_RETURN_IF_ERROR(CompileInto(raw.to, scope, calc::Want::kWantLocation, at, to->Dest));
    action.Move->ToField = SoleIntField(*to->Dest, machine);
  }
  return {};
}

Status CheckPayloadField(const model::Field& field, std::string_view machine, const ConfigPath& at) {
  if (field.Category != "location") return {};
  return Violate(rulePayloadLocation, at, {field.Name, machine});
}

}  // namespace ot::environment
