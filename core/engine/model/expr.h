// Compiled expressions: the record layout of the stack code the evaluator runs.
//
//   ExprProgram p{.Raw = "age * 2", .Kind = ExprKind::kInt, .Depth = 2};
//   p.Ops.push_back(ExprOp{.Code = 1, .Kind = ExprKind::kInt, .Const = {.I = 2}});
//   String(p.Kind);   // "int"
#pragma once

#include "core/engine/model/spatial/shape.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/value.h"

namespace ot::model {

// The result kind of an expression; kNone is no kind, kDynamic is settled by the value at run
// time.
enum class ExprKind : uint8_t { kNone = 0, kInt = 1, kFloat = 2, kDynamic = 3, kLocation = 4 };

// "int", "float", "dynamic", "location"; "unknown" for any other value.
std::string_view String(ExprKind kind);

// Operation codes and builtin numbers; their meaning belongs to the evaluator.
using ExprOpCode = uint8_t;
using ExprFunc = uint8_t;

// One operation; Code says which other members it uses.
struct ExprOp {
  ExprOpCode Code = 0;
  ExprKind Kind = ExprKind::kNone;
  uint8_t Reg = 0;
  ExprValue Const{};
  FieldIdx Field = 0;
  std::optional<PathExpr> Path{};
  std::string PayloadKey{};
  PayloadRead Payload{};
  ExprFunc Func = 0;
  int64_t Argc = 0;
  int64_t Layer = -1;  // environment layer; -1 when the operation names none
  MachineIdx Machine = 0;
  int64_t Attr = 0;        // environment attribute
  int64_t Jump = 0;        // target position in Ops
  spatial::Shape Shape{};  // the grid's shape, for the distance builtins
};

// An own field the code reads, with the kind it is read as.
struct ExprField {
  FieldIdx Field = 0;
  ExprKind Kind = ExprKind::kNone;
  bool operator==(const ExprField&) const = default;
};

struct ExprProgram {
  std::string Raw{};  // the source as written
  std::vector<ExprOp> Ops{};
  ExprKind Kind = ExprKind::kNone;
  int64_t Depth = 0;                // deepest stack the code reaches, at most 16
  std::vector<ExprField> Fields{};  // at most 16
};

// An expression whose Fallback stands in when it gives no value. The program is shared
// read-only with the scenario that compiled it.
struct ExprOrElse {
  std::shared_ptr<const ExprProgram> Program{};
  PayloadValue Fallback{};
};

}  // namespace ot::model
