// The operation codes of compiled expressions, as the compiler emits them and the evaluator
// runs them.
//
//   model::ExprOp op{.Code = Code(ExprOpCode::kPushConst), .Kind = model::ExprKind::kInt};
//   static_cast<ExprOpCode>(op.Code) == ExprOpCode::kPushConst;   // true
//
// The numbers are stable: compiled programs carry them. Codes outside 1..25 are not
// operations.
#pragma once

#include <cstdint>
#include <optional>

#include "core/engine/model/expr.h"

namespace ot::calc {

enum class ExprOpCode : uint8_t {
  kPushConst = 1,    // Const
  kPushField = 2,    // Reg, Kind; Field names the field
  kPushAge = 3,      // the entity's age
  kPushPath = 4,     // Path, Kind
  kPushPathAge = 5,  // Path: the age of the entity the path reaches
  kPushPayload = 6,  // PayloadKey, Payload, Kind
  kNeg = 7,
  kAdd = 8,
  kSub = 9,
  kMul = 10,
  kDiv = 11,      // always a float division
  kCall = 12,     // Func, Argc: a pure builtin
  kCallEnv = 13,  // Func, Argc, Layer, Machine, Attr, Kind: answered by the environment
  kLt = 14,
  kLe = 15,
  kGt = 16,
  kGe = 17,
  kEq = 18,
  kNe = 19,
  kJump = 20,        // Jump: the target index
  kJumpIfZero = 21,  // Jump; pops the condition
  kToFloat = 22,
  kCallRand = 23,  // Func, Argc: a draw from the run's stream
  kPushCell = 24,  // the cell an environment expression is evaluating
  kPushTurn = 25,  // the current turn
};

// The code as ExprOp stores it.
constexpr model::ExprOpCode Code(ExprOpCode code) { return static_cast<model::ExprOpCode>(code); }

// How many values `op` takes off the stack; every operation but a jump then pushes one. Nullopt
// for the jumps, whose effect is on where the program goes on, and for codes that are no
// operation.
constexpr std::optional<int64_t> PopsOf(const model::ExprOp& op) {
  switch (static_cast<ExprOpCode>(op.Code)) {
    case ExprOpCode::kPushConst:
    case ExprOpCode::kPushField:
    case ExprOpCode::kPushAge:
    case ExprOpCode::kPushPath:
    case ExprOpCode::kPushPathAge:
    case ExprOpCode::kPushPayload:
    case ExprOpCode::kPushCell:
    case ExprOpCode::kPushTurn:
      return 0;
    case ExprOpCode::kNeg:
    case ExprOpCode::kToFloat:
      return 1;
    case ExprOpCode::kAdd:
    case ExprOpCode::kSub:
    case ExprOpCode::kMul:
    case ExprOpCode::kDiv:
    case ExprOpCode::kLt:
    case ExprOpCode::kLe:
    case ExprOpCode::kGt:
    case ExprOpCode::kGe:
    case ExprOpCode::kEq:
    case ExprOpCode::kNe:
      return 2;
    case ExprOpCode::kCall:
    case ExprOpCode::kCallEnv:
    case ExprOpCode::kCallRand:
      return op.Argc;
    case ExprOpCode::kJump:
    case ExprOpCode::kJumpIfZero:
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace ot::calc
