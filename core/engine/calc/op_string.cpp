/*
 * Turns compiled stack code into text. ProgramLines walks a program and hands each operation to
 * OpString, which picks a format by operation code and fills it from the operands that code uses.
 * Names that live outside the operation come from the machine or from BuiltinName, and a field
 * name that cannot be found prints empty instead of failing.
 */
#include "core/engine/calc/op_string.h"

#include <string_view>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"

namespace ot::calc {
namespace {

// The name of the field a push_field reads, or empty when it cannot be told.
std::string_view FieldName(const model::StateMachine* machine, model::FieldIdx field) {
  // The index is checked on both sides because it may be negative. The returned view borrows the
  // name from the machine, so it must not outlive it.
  if (machine == nullptr || field < 0 || field >= static_cast<model::FieldIdx>(machine->Fields.size())) return "";
  return machine->Fields[field].Name;
}

// An operation without a path gives an empty text; otherwise the view points into op.
std::string_view PathText(const model::ExprOp& op) { return op.Path.has_value() ? std::string_view(op.Path->Raw) : ""; }

}  // namespace

// 0 is a valid index, so only a negative one means that nothing is named. The leading space
// belongs to the result, which lets call_env append it directly and leave no trailing blank when
// it is empty.
std::string EnvNames(const model::ExprOp& op) {
  if (op.Layer >= 0) return printfmt::Sprintf(" [layer %d]", op.Layer);
  if (op.Machine >= 0) return printfmt::Sprintf(" [machine %d]", op.Machine);
  return "";
}

std::string OpString(const model::StateMachine* machine, const model::ExprOp& op) {
  switch (static_cast<ExprOpCode>(op.Code)) {
    case ExprOpCode::kPushConst:
      if (op.Const.Float) return printfmt::Sprintf("push_const %g", op.Const.F);
      return printfmt::Sprintf("push_const %d", op.Const.I);
    case ExprOpCode::kPushField:
      return printfmt::Sprintf("push_field %s (%s)", FieldName(machine, op.Field), model::String(op.Kind));
    case ExprOpCode::kPushAge:
      return "push_age";
    case ExprOpCode::kPushPath:
      return printfmt::Sprintf("push_path %s (%s)", PathText(op), model::String(op.Kind));
    case ExprOpCode::kPushPathAge:
      return printfmt::Sprintf("push_path_age %s", PathText(op));
    case ExprOpCode::kPushPayload:
      return printfmt::Sprintf("push_payload %s [%d]", op.PayloadKey, op.Payload.Slot);
    case ExprOpCode::kNeg:
      return "neg";
    case ExprOpCode::kAdd:
      return "add";
    case ExprOpCode::kSub:
      return "sub";
    case ExprOpCode::kMul:
      return "mul";
    case ExprOpCode::kDiv:
      return "div";
    case ExprOpCode::kCall:
      return printfmt::Sprintf("call %s/%d", BuiltinName(op.Func), op.Argc);
    case ExprOpCode::kCallEnv:
      return printfmt::Sprintf("call_env %s/%d%s", BuiltinName(op.Func), op.Argc, EnvNames(op));
    case ExprOpCode::kLt:
      return "lt";
    case ExprOpCode::kLe:
      return "le";
    case ExprOpCode::kGt:
      return "gt";
    case ExprOpCode::kGe:
      return "ge";
    case ExprOpCode::kEq:
      return "eq";
    case ExprOpCode::kNe:
      return "ne";
    case ExprOpCode::kJump:
      // The target is an absolute operation index, not a distance from this line.
      return printfmt::Sprintf("jump %d", op.Jump);
    case ExprOpCode::kJumpIfZero:
      return printfmt::Sprintf("jump_if_zero %d", op.Jump);
    case ExprOpCode::kToFloat:
      return "to_float";
    case ExprOpCode::kCallRand:
      return printfmt::Sprintf("call_rand %s/%d", BuiltinName(op.Func), op.Argc);
    case ExprOpCode::kPushCell:
      return "push_cell";
    case ExprOpCode::kPushTurn:
      return "push_turn";
  }
  // A code outside the set: a record from a newer or damaged program.
  return "unknown";
}

std::vector<std::string> ProgramLines(const model::StateMachine* machine, const model::ExprProgram& program) {
  std::vector<std::string> lines;
  lines.reserve(program.Ops.size());
  // Exactly one line per operation, unknown ones included; skipping or splitting a line would make
  // the printed jump targets point at the wrong place.
  for (const model::ExprOp& op : program.Ops) lines.push_back(OpString(machine, op));
  return lines;
}

}  // namespace ot::calc
