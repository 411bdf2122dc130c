// Resolution of names: directions, parameters, turn, cell, payload keys, paths and own fields.
#include <cmath>
#include <limits>
#include <string>

#include "core/engine/calc/expr_compiler.h"
#include "core/engine/calc/non_numeric.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/calc/rules.h"
#include "core/engine/model/spatial/direction.h"

namespace ot::calc {
namespace {

using model::ExprKind;

// Each prefix includes its dot, so a name such as selfish does not match, and cutting off the
// prefix leaves the bare key.
constexpr std::string_view kSelf = "self.";
constexpr std::string_view kParam = "param.";
constexpr std::string_view kPayload = "payload.";

constexpr std::string_view kTopologyDirection =
    "is a grid direction, and a type: topology environment has none; step along an edge with "
    "neighbour_at(loc, i) or path_next(a, b)";

// The direction number of a direction constant; 0 for any other name.
int64_t DirectionNumber(std::string_view name) {
  // Index 0 is skipped because 0 is the answer for a name that is no direction.
  for (size_t d = 1; d < spatial::kDirectionNames.size(); ++d) {
    if (spatial::kDirectionNames[d] == name) return static_cast<int64_t>(d);
  }
  return 0;
}

// A parameter's value as an integer, truncated; NaN and values beyond the 64-bit range give the
// least 64-bit integer.
int64_t Truncated(double v) {
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  // The upper test is >= because 2^63 is exact as a double but is one more than the largest
  // int64_t. Casting a NaN or an out-of-range double is undefined, so both are caught first. 2.9
  // gives 2 and -2.9 gives -2.
  if (std::isnan(v) || v >= kLimit || v < -kLimit) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

}  // namespace

// Tries the meanings of a name in a fixed order, and the first match wins; the machine's own
// fields come last. Moving a branch changes what existing expressions mean. On success the chosen
// branch pushes one instruction and returns the kind of value it leaves on the stack; on a
// violation it pushes nothing.
KindResult ExprCompiler::EmitName(const ExprNode& node) {
  const std::string_view name = node.Text;
  // May be null for directions, for turn and when cell_ is set. The field and path lookups further
  // down dereference it unchecked, so compiling those names needs a machine.
  const model::StateMachine* machine = event_.Machine;

  if (const int64_t direction = DirectionNumber(name); direction != 0) return EmitDirection(name, direction);
  if (name.starts_with(kParam)) return EmitParameter(name.substr(kParam.size()));
  if (name == "turn") {
    // A field called turn hides the builtin turn number, but only when there is a machine to hold
    // one.
    if (machine != nullptr) {
      if (const auto field = FindField(*machine, name)) return EmitField(*field, name);
    }
    Push({.Code = Code(ExprOpCode::kPushTurn), .Kind = ExprKind::kInt});
    return ExprKind::kInt;
  }
  if (cell_) {
    if (name == "cell") {
      Push({.Code = Code(ExprOpCode::kPushCell), .Kind = ExprKind::kLocation});
      return ExprKind::kLocation;
    }
    // With cell_ set, only directions, parameters, turn and cell have a meaning; payload keys,
    // paths and fields all end here.
    return Violate(ruleExprEntityOperand, {src_, name});
  }
  if (name.starts_with(kPayload)) return EmitPayload(name.substr(kPayload.size()), name);
  if (name == "cell") {
    // Outside a cell expression the word is free, so a field of that name is read; the violation
    // is only for machines without one.
    if (const auto field = FindField(*machine, name)) return EmitField(*field, name);
    return Violate(ruleExprCellOutsideEnvironment, {src_});
  }
  if (IsPath(name)) return EmitPath(name);

  std::string_view own = name;
  if (own.starts_with(kSelf)) own.remove_prefix(kSelf.size());
  // A dot left after one self. is removed cannot belong to an own field. The message then quotes
  // the full name, while a plain missing field is quoted without the prefix.
  if (own.find('.') != std::string_view::npos) return Violate(ruleExprUnknownField, {src_, name, machine->Name});
  const auto field = FindField(*machine, own);
  if (!field) return Violate(ruleExprUnknownField, {src_, own, machine->Name});
  return EmitField(*field, name);
}

KindResult ExprCompiler::EmitDirection(std::string_view name, int64_t number) {
  // A field with a direction's name would make the word ambiguous, so it is refused instead of one
  // meaning winning silently. This comes before the topology checks, so the clash is reported
  // whatever the environment.
  if (event_.Machine != nullptr && FindField(*event_.Machine, name)) {
    return Violate(ruleExprDirectionClash, {src_, name, event_.Machine->Name});
  }
  if (Graph() != nullptr) return Violate(ruleExprEnvironmentKind, {src_, name, kTopologyDirection});
  // Relies on the Direction enum numbering every diagonal from kNorthEast upward. Diagonals need a
  // Moore neighbourhood, so having no environment refuses them as well.
  const bool diagonal = number >= static_cast<int64_t>(spatial::Direction::kNorthEast);
  if (diagonal && (Env() == nullptr || Env()->Neighbourhood != spatial::Neighbourhood::kMoore)) {
    return Violate(ruleExprDiagonal, {src_, name});
  }
  Push({.Code = Code(ExprOpCode::kPushConst), .Kind = ExprKind::kInt, .Const = {.Float = false, .I = number}});
  return ExprKind::kInt;
}

KindResult ExprCompiler::NumericKind(const model::StateMachine& machine, model::FieldIdx field,
                                     std::string_view operand) const {
  const model::Field& f = machine.Fields.at(field);
  // Must come before NonNumeric, which answers "a location" for such a field and would turn it
  // into a violation.
  if (f.Category == "location") return ExprKind::kLocation;
  if (const std::string why = NonNumeric(f); !why.empty()) {
    return Violate(ruleExprCategoricalOperand, {src_, operand, why});
  }
  return f.ValueType == model::ValueTypeEnum::kFloat ? ExprKind::kFloat : ExprKind::kInt;
}

KindResult ExprCompiler::EmitField(model::FieldIdx field, std::string_view operand) {
  const model::StateMachine& machine = *event_.Machine;
  // Age has its own opcode, so it takes no register and skips the kind check.
  if (field == machine.AgeIdx) {
    Push({.Code = Code(ExprOpCode::kPushAge), .Kind = ExprKind::kInt});
    return ExprKind::kInt;
  }
  // A refused field returns here, before Register is called or anything is pushed.
  OT_ASSIGN_OR_RETURN(const ExprKind kind, NumericKind(machine, field, operand));
  const uint8_t reg = Register(field, kind);
  Push({.Code = Code(ExprOpCode::kPushField), .Kind = kind, .Reg = reg, .Field = field});
  return kind;
}

KindResult ExprCompiler::EmitPath(std::string_view name) {
  OT_ASSIGN_OR_RETURN(model::PathExpr path, ParsePath(name, *event_.Machine, *event_.Config, at_));
  if (path.IsRefTarget()) return Violate(ruleExprPathEndsOnReference, {src_, name});
  // The path's FieldIdx counts in the fields of the machine the path ends on, so the age test and
  // the kind lookup must use that machine, not the one being compiled.
  const model::StateMachine& target = event_.Config->StateMachines.at(path.EndMachine());
  if (path.FieldIdx == target.AgeIdx) {
    Push({.Code = Code(ExprOpCode::kPushPathAge), .Kind = ExprKind::kInt, .Path = std::move(path)});
    return ExprKind::kInt;
  }
  OT_ASSIGN_OR_RETURN(const ExprKind kind, NumericKind(target, path.FieldIdx, name));
  // The path is moved into the instruction, so its field index has to be read before this.
  Push({.Code = Code(ExprOpCode::kPushPath), .Kind = kind, .Path = std::move(path)});
  return kind;
}

KindResult ExprCompiler::EmitParameter(std::string_view name) {
  const model::Parameter* param = model::FindParameter(event_.Config->Parameters, name);
  if (param == nullptr) return Violate(ruleExprUnknownParameter, {src_, name});
  // Parameters are compiled in as constants, so a value changed afterwards does not reach an
  // expression already compiled. An int parameter is held as a double and truncated here: 2.7
  // becomes 2.
  if (param->Type == model::kParameterInt) {
    Push({.Code = Code(ExprOpCode::kPushConst),
          .Kind = ExprKind::kInt,
          .Const = {.Float = false, .I = Truncated(param->Value)}});
    return ExprKind::kInt;
  }
  Push({.Code = Code(ExprOpCode::kPushConst), .Kind = ExprKind::kFloat, .Const = {.Float = true, .F = param->Value}});
  return ExprKind::kFloat;
}

// The key without its prefix is used for the lookup; operand keeps the full spelling for the
// categorical message.
KindResult ExprCompiler::EmitPayload(std::string_view key, std::string_view operand) {
  if (handler_ == nullptr) return Violate(ruleExprPayloadOutsideHandler, {src_, key});
  const model::MessageSchema& schema = *handler_->Schema;
  const int64_t slot = schema.KeyIndex(key);
  if (slot < 0) {
    const std::vector<std::string>& names = event_.Config->MessageNames;
    // The message index may lie outside the name list; the violation then carries an empty name
    // instead of reading out of bounds.
    const bool named = handler_->Message >= 0 && handler_->Message < static_cast<int64_t>(names.size());
    return Violate(ruleExprUnknownPayloadKey, {src_, key, named ? names[handler_->Message] : std::string()});
  }
  const model::PayloadRead read = schema.Read(slot);
  if (read.Dim >= 0 || read.Dim == kDimMarker) {
    return Violate(ruleExprCategoricalOperand, {src_, operand, "a categorical payload cell"});
  }
  ExprKind kind = read.Kind == model::ValueTypeEnum::kFloat ? ExprKind::kFloat : ExprKind::kInt;
  // When PayloadKinds is present it replaces the schema's kind altogether. With kinds {kFloat,
  // kNone}, slot 0 is float, while slot 1 (kNone) and slot 2 (past the end) are both kDynamic.
  if (handler_->PayloadKinds) {
    const std::vector<ExprKind>& kinds = *handler_->PayloadKinds;
    kind =
        slot < static_cast<int64_t>(kinds.size()) && kinds[slot] != ExprKind::kNone ? kinds[slot] : ExprKind::kDynamic;
  }
  Push({.Code = Code(ExprOpCode::kPushPayload), .Kind = kind, .PayloadKey = std::string(key), .Payload = read});
  return kind;
}

}  // namespace ot::calc
