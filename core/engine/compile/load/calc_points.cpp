/*
 * Compiles the expressions carried by message payloads, by the fields of newly created entities
 * and by dwells, each in the scope its caller passes. The passes build on earlier results:
 * resolved message and entity indexes, filled payload cells and a static dwell. The payload pass
 * gathers its errors and still returns the good cells, while the other two stop at the first
 * error. Paths come from a LazyPath that is asked only after the early exits, so actions with
 * nothing to do build none.
 */
#include "core/engine/compile/load/calc_points.h"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/non_numeric.h"
#include "core/engine/compile/load/constant_location.h"
#include "core/engine/compile/load/dwell_params.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/dwell.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using model::ValueTypeEnum;

Error Violation(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

// The `expr` text of a payload value written as {expr: ..., fallback: ...}; null otherwise.
const std::string* PayloadExprText(const model::JSONValue& value) {
  const auto* mapping = std::get_if<model::JSONValue::Object>(&value.V);
  if (mapping == nullptr) return nullptr;
  auto it = mapping->find("expr");
  // An `expr` that is not a text also gives null, as get_if finds no string in it.
  return it == mapping->end() ? nullptr : std::get_if<std::string>(&it->second.V);
}

// The kind a payload cell gives its key by its own form; nullopt for an empty cell.
std::optional<EmittedCell> CellOf(const model::PayloadCell& cell, const model::StateMachine& machine) {
  EmittedCell out;
  if (std::holds_alternative<std::monostate>(cell)) return std::nullopt;
  if (const auto* literal = std::get_if<model::Literal>(&cell)) {
    out.Kind = literal->V.Kind;
  } else if (const auto* read = std::get_if<model::FieldRead>(&cell)) {
    out.Kind = machine.Fields.at(static_cast<size_t>(read->Field)).ValueType;
  } else if (const auto* guarded = std::get_if<model::ExprOrElse>(&cell)) {
    // A guarded expression takes the kind of its fallback, not that of its program.
    out.Kind = guarded->Fallback.Kind;
    out.HasFallback = true;
  } else {
    // Any other form of cell counts as an integer.
    out.Kind = ValueTypeEnum::kInt;
  }
  return out;
}

// One `fields` entry checked against the created (child) machine and the acting (parent) one.
Result<model::SpawnField> SpawnFieldOf(const std::string& name, const authoring::RawSpawnField& raw,
                                       const model::StateMachine& child, const model::StateMachine& parent,
                                       const calc::Scope& scope, const provenance::ConfigPath& at) {
  // The name is resolved on the child here, whereas `from` further down is resolved on the parent.
  const model::FieldIdx c = model::ResolveField(child, name);
  if (c < 0) return std::unexpected(Violation(ruleSpawnFieldTarget, at, {name, child.Name, "is not declared"}));
  const model::Field& target = child.Fields[static_cast<size_t>(c)];
  if (target.IsSystem || target.IsTimestamp || target.IsFamily) {
    return std::unexpected(Violation(
        ruleSpawnFieldTarget, at, {name, child.Name, "is a system, timestamp or family field the engine maintains"}));
  }
  // A field declared without a func keeps it empty; that is the default strategy as well.
  if (!target.Func.empty() && target.Func != "default") {
    return std::unexpected(Violation(
        ruleSpawnFieldTarget, at,
        {name, child.Name,
         printfmt::Sprintf("is drawn at creation (func: %s), which would overwrite the override", target.Func)}));
  }
  // Equal emptiness means both or neither were given; exactly one is allowed.
  if (raw.from.empty() == raw.expr.empty()) {
    return std::unexpected(
        Violation(ruleComputedValueSource, at, {"new_entity fields." + name, "from: (a parent field) or expr:"}));
  }
  if (!raw.from.empty()) {
    const model::FieldIdx p = model::ResolveField(parent, raw.from);
    if (p < 0) {
      return std::unexpected(
          Violation(ruleSpawnFieldFrom, at, {name, raw.from, printfmt::Sprintf("is not a field of %s", parent.Name)}));
    }
    // A copy converts nothing, so type and taxonomy have to match beforehand.
    if (!SpawnCopyCompatible(parent.Fields[static_cast<size_t>(p)], target)) {
      return std::unexpected(Violation(ruleSpawnFieldFrom, at, {name, raw.from, "has a different type or taxonomy"}));
    }
    return model::SpawnField{.Field = c, .Value = model::FieldRead{.Field = p}};
  }
  const bool location = target.Category == "location";
  // The target's category picks the wanted result, so a location field accepts a location
  // expression and any other field a numeric one.
  Result<model::ExprProgram> program =
      calc::CompileExpression(raw.expr, scope, location ? calc::Want::kWantLocation : calc::Want::kWantNumber, at);
  // The fields of an action share one path, so the field name is added to the message to tell them
  // apart.
  if (!program.ok()) return std::unexpected(printfmt::Errorf("fields.%s: %w", name, program.error()));
  if (location) {
    // The new entity would stand off the environment and step every turn.
    if (std::optional<std::string> off = OffTheGrid(*program, calc::Event(scope).Config)) {
      return std::unexpected(
          Violation(ruleSpawnFieldTarget, at,
                    {name, child.Name, printfmt::Sprintf("is set by %q, which %s", issue::Echoed(raw.expr), *off)}));
    }
  } else {
    // The program is known to be numeric by now; this asks whether the target field can hold a
    // number.
    if (std::string reason = calc::NonNumeric(target); !reason.empty()) {
      return std::unexpected(Violation(ruleExprTargetNotNumeric, at, {parent.Name, name, raw.expr, reason}));
    }
    // Only float into int is refused; an integer program may feed a float field.
    if (target.ValueType == ValueTypeEnum::kInt && program->Kind == model::ExprKind::kFloat) {
      return std::unexpected(
          Violation(ruleExprFloatIntoInt, at,
                    {printfmt::Sprintf("machine %q: new_entity fields.%s", parent.Name, name), raw.expr, "field"}));
    }
  }
  return model::SpawnField{.Field = c,
                           .Value = model::Expr{.Program = std::make_shared<const model::ExprProgram>(*program)}};
}

}  // namespace

// All four traits must agree, and two empty names count as equal. A plain int field can thus be
// copied to another plain int field, but not to an int field tied to a catalog.
bool SpawnCopyCompatible(const model::Field& parent, const model::Field& child) {
  const bool parent_location = parent.Category == "location";
  const bool child_location = child.Category == "location";
  return parent.ValueType == child.ValueType && parent.TaxonomyName == child.TaxonomyName &&
         parent.CatalogName == child.CatalogName && parent_location == child_location;
}

// Returns a cell for each payload key that has a slot and a value, in key order rather than slot
// order. A key whose expression fails adds an error and no cell, and the remaining keys are still
// processed.
PassResult<std::vector<EmittedCell>> PayloadCells(const model::Action& action, const calc::Scope& scope,
                                                  issue::LazyPath lazy_at, const authoring::RawAction& raw) {
  PassResult<std::vector<EmittedCell>> out;
  // An action without a resolved message has no schema to look keys up in, so the result is empty
  // and free of errors.
  if (action.MessageIdx < 0) return out;
  const provenance::ConfigPath at = lazy_at.Get();  // shared by the cells
  const calc::EventScope event = calc::Event(scope);
  const model::MessageSchema& schema = event.Config->MessageSchemas.at(static_cast<size_t>(action.MessageIdx));
  for (const auto& [key, value] : raw.payload) {  // the map keeps keys in ascending order
    const int64_t slot = schema.KeyIndex(key);
    // Keys unknown to the schema, or past the cells the action holds, are skipped without an error
    // from here.
    if (slot < 0 || static_cast<size_t>(slot) >= action.Cells.size()) continue;
    std::optional<EmittedCell> cell = CellOf(action.Cells[static_cast<size_t>(slot)], *event.Machine);
    if (!cell) continue;
    cell->Message = action.MessageIdx;
    cell->Slot = slot;
    cell->Site = at;
    cell->Dim = schema.Keys[static_cast<size_t>(slot)].Dim;
    // The expression text is read from the authored value; the cell supplies the kind and the
    // fallback flag.
    const model::JSONValue authored = RawToJSON(value);
    if (const std::string* text = PayloadExprText(authored)) {
      Result<model::ExprProgram> program = calc::CompileExpression(*text, scope, calc::Want::kWantNumber, at);
      if (!program.ok()) {
        out.errors.Add(printfmt::Errorf("payload key %q: %w", key, program.error()));
        continue;
      }
      cell->Expr = std::make_shared<const model::ExprProgram>(std::move(*program));
      // The scope is stored beside the program, so both are set or neither is.
      cell->Scope = scope;
    }
    out.value.push_back(std::move(*cell));
  }
  return out;
}

// Appends to SpawnFields in name order and returns at the first refused field; the fields accepted
// before it stay appended.
Status LinkSpawnFields(model::Action& action, const calc::Scope& scope, issue::LazyPath lazy_at,
                       const authoring::RawAction& raw) {
  // Other action types, and a new entity whose machine was not resolved, pass through unchanged.
  if (action.Type != model::ActionType::kNewEntity || action.EntityIdx < 0) return {};
  const provenance::ConfigPath at = lazy_at.Get();
  const calc::EventScope event = calc::Event(scope);
  const model::StateMachine& child = event.Config->StateMachines.at(static_cast<size_t>(action.EntityIdx));
  for (const auto& [name, spawn] : raw.fields) {  // the map keeps names in ascending order
    OT_ASSIGN_OR_RETURN(model::SpawnField field, SpawnFieldOf(name, spawn, child, *event.Machine, scope, at));
    action.SpawnFields.push_back(std::move(field));
  }
  return {};
}

namespace {

// The dwell, when there is one, rewritten in place.
Status LinkDwellExprsOf(model::Dwell* dwell, const authoring::RawDwell* raw, model::Reads reads,
                        const calc::Scope& scope, issue::LazyPath lazy_at) {
  // A dwell without expressions keeps its static form.
  if (raw == nullptr || !raw->HasExprs() || dwell == nullptr) return {};
  const provenance::ConfigPath at = lazy_at.Get();
  const auto* fixed = std::get_if<model::StaticDwell>(&*dwell);
  if (fixed == nullptr) return {};  // already computed
  // Built apart from the dwell and stored after the last parameter has passed, so an error leaves
  // the static dwell intact. `fixed` points into that dwell and must not be used once it has been
  // overwritten.
  model::ComputedDwell computed{.Kind = fixed->Kind, .Reads = reads};
  for (const DwellParamSpec& param : kDwellParams) {
    // `Expr` is a pointer to member: the table row selects which text of the raw dwell is read,
    // and `Computed` selects the matching target in the same way.
    const std::string& text = raw->*param.Expr;
    const model::PayloadValue constant = param.StaticValue(*fixed);
    if (text.empty()) {
      // Parameters without an expression become literals, so the computed dwell has every
      // parameter of the table filled.
      computed.*param.Computed = model::NewLiteral(constant);
      continue;
    }
    // The authored constant becomes the fallback of the expression, so an expression without one
    // is refused before it is compiled.
    if (!param.Given(*raw)) return Violation(ruleDwellExprFallback, at, {param.Name, param.Name});
    Result<model::ExprProgram> program = calc::CompileExpression(text, scope, calc::Want::kWantNumber, at);
    if (!program.ok()) return printfmt::Errorf("dwell %s_expr: %w", param.Name, program.error());
    // An integer parameter refuses a float program, the same rule as for integer spawn fields.
    if (param.Integer() && program->Kind == model::ExprKind::kFloat) {
      return Violation(ruleExprFloatIntoInt, at, {printfmt::Sprintf("dwell %s_expr", param.Name), text, "parameter"});
    }
    computed.*param.Computed = model::ExprOrElse{
        .Program = std::make_shared<const model::ExprProgram>(std::move(*program)), .Fallback = constant};
  }
  *dwell = std::move(computed);
  return {};
}

}  // namespace

// An empty box becomes a null pointer, which the shared code accepts as nothing to do.
Status LinkDwellExprs(model::Boxed<model::Dwell>& dwell, const authoring::RawDwell* raw, model::Reads reads,
                      const calc::Scope& scope, issue::LazyPath at) {
  return LinkDwellExprsOf(dwell ? &*dwell : nullptr, raw, reads, scope, std::move(at));
}

// Same step for a dwell held in an optional; the dwell is rewritten inside it.
Status LinkDwellExprs(std::optional<model::Dwell>& dwell, const authoring::RawDwell* raw, model::Reads reads,
                      const calc::Scope& scope, issue::LazyPath at) {
  return LinkDwellExprsOf(dwell ? &*dwell : nullptr, raw, reads, scope, std::move(at));
}

}  // namespace ot::load
