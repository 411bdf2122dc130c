// The builtin functions of expressions: one fixed table read by the compiler, the evaluator
// and editor support.
//
//   model::ExprFunc fn = LookupBuiltin("node_value");   // kExprFuncCellValue (18): an alias
//   const Builtin& b = BuiltinAt(fn);
//   b.Signature();          // "cell_value(layer, location) -> layer kind"
//   b.Parameter(0);         // ParamKind::kParamLayer
//   b.By;                   // AnsweredBy::kByEnv
//   std::array args{model::ExprKind::kInt, model::ExprKind::kFloat};
//   BuiltinAt(kExprFuncMin).ResultKind(args, model::ExprKind::kNone);
//                           // ExprKind::kFloat: min promotes its arguments
//
// Row n of the table is builtin number n (the ExprFunc the call operations carry); row 0 is
// empty and never matches, so function number 0 means no builtin. The table is constant data.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/expr.h"

namespace ot::calc {

// What a builtin's parameter accepts.
enum class ParamKind : uint8_t {
  kNoParam = 0,
  kParamNumber = 1,    // any non-location expression
  kParamInt = 2,       // a non-location expression whose kind is not float
  kParamLocation = 3,  // an expression of kind location
  kParamLayer = 4,     // the bare name of an environment layer
  kParamMachine = 5,   // the bare name of a machine with a tracked location field
  kParamMarker = 6,    // the bare name of a map marker
  kParamValue = 7,     // any expression
  kParamNode = 8,      // a node id: a bare name, a number or a quoted name
  kParamEdgeAttr = 9,  // the bare name of an edge attribute of the topology
};

// "number", "int", "location", "layer", "machine", "marker", "value", "node", "attribute";
// empty for 0 and any value above 9.
std::string_view String(ParamKind kind);

// How a builtin's result kind follows from its arguments.
enum class ResultRule : uint8_t {
  kNoRule = 0,
  kResultPromote = 1,   // the promotion of every value argument's kind
  kResultInt = 2,       // int
  kResultFloat = 3,     // float
  kResultLocation = 4,  // location
  kResultLayer = 5,     // the named layer's kind: float for a float layer, else int
  kResultValue = 6,     // location when the last two value arguments are locations, else their promotion
  kResultAttr = 7,      // the named edge attribute's kind
  kResultPathCost = 8,  // int (the compiler makes it float on a topology with a float weight)
};

// "promoted number", "int", "float", "location", "layer kind", "promoted value",
// "attribute kind", "int" (path cost); empty for 0 and any value above 8.
std::string_view String(ResultRule rule);

// Who computes a builtin.
enum class AnsweredBy : uint8_t {
  kByCall = 0,  // pure; the evaluator computes it (Call)
  kByEnv = 1,   // the operand source, through call_env
  kByLoad = 2,  // the compiler, as a constant
  kByJump = 3,  // compiled into jumps: if, and, or
  kByRand = 4,  // a draw from the run's random stream (Draw)
};

// The environment a builtin needs.
enum class Environments : uint8_t {
  kAnywhere = 0,
  kNotOnTopology = 1,  // refused on a topology
  kOnLattice = 2,      // a grid, or a topology whose nodes are laid out on a grid
  kOnTopology = 3,     // a topology only
};

// The most parameters any builtin takes.
inline constexpr size_t kMaxParams = 3;

// One row of the builtin table.
struct Builtin {
  std::string_view Name{};         // as written in expressions; empty for row 0
  std::string_view Description{};  // the help text shown to authors
  // The parameter kinds in order, then kNoParam up to kMaxParams.
  std::array<ParamKind, kMaxParams> Params{};
  ResultRule Result = ResultRule::kNoRule;
  AnsweredBy By = AnsweredBy::kByCall;
  Environments On = Environments::kAnywhere;

  // The number of parameters.
  int ParamCount() const;
  // The kind of the parameter at `index`; kNoParam for a negative index or one past the last.
  ParamKind Parameter(int index) const;
  // Name, "(", the parameter kinds' texts joined by ", ", ") -> " and the result rule's text:
  // "abs(number) -> promoted number", "pi() -> float".
  std::string Signature() const;
  // The result kind, given the kinds of the value arguments (those that leave a value on the
  // stack, in order) and the kind of the named layer or edge attribute (kFloat for a float
  // one; anything else reads as int). ExprKind::kNone for a row without a result rule.
  model::ExprKind ResultKind(std::span<const model::ExprKind> args, model::ExprKind named) const;
};

// The promotion of kinds: float if any is float, else dynamic if any is dynamic, else int.
// Locations are refused by every caller before promoting, and count as int here.
model::ExprKind Promote(std::span<const model::ExprKind> kinds);

// Builtin numbers, one per row of the table.
inline constexpr model::ExprFunc kExprFuncAbs = 1;
inline constexpr model::ExprFunc kExprFuncMin = 2;
inline constexpr model::ExprFunc kExprFuncMax = 3;
inline constexpr model::ExprFunc kExprFuncFloor = 4;
inline constexpr model::ExprFunc kExprFuncClamp = 5;
inline constexpr model::ExprFunc kExprFuncSin = 6;
inline constexpr model::ExprFunc kExprFuncCos = 7;
inline constexpr model::ExprFunc kExprFuncSign = 8;
inline constexpr model::ExprFunc kExprFuncManhattan = 9;
inline constexpr model::ExprFunc kExprFuncChebyshev = 10;
inline constexpr model::ExprFunc kExprFuncEuclidean = 11;
inline constexpr model::ExprFunc kExprFuncDirection = 12;
inline constexpr model::ExprFunc kExprFuncLocatedAt = 13;
inline constexpr model::ExprFunc kExprFuncRowOf = 14;
inline constexpr model::ExprFunc kExprFuncColOf = 15;
inline constexpr model::ExprFunc kExprFuncMarker = 16;
inline constexpr model::ExprFunc kExprFuncNeighbour = 17;
inline constexpr model::ExprFunc kExprFuncCellValue = 18;
inline constexpr model::ExprFunc kExprFuncIsOpen = 19;
inline constexpr model::ExprFunc kExprFuncOutDegree = 20;
inline constexpr model::ExprFunc kExprFuncNumOccupants = 21;
inline constexpr model::ExprFunc kExprFuncPathDistance = 22;
inline constexpr model::ExprFunc kExprFuncPathDirection = 23;
inline constexpr model::ExprFunc kExprFuncIf = 24;
inline constexpr model::ExprFunc kExprFuncAnd = 25;
inline constexpr model::ExprFunc kExprFuncOr = 26;
inline constexpr model::ExprFunc kExprFuncNot = 27;
inline constexpr model::ExprFunc kExprFuncMod = 28;
inline constexpr model::ExprFunc kExprFuncRound = 29;
inline constexpr model::ExprFunc kExprFuncCeil = 30;
inline constexpr model::ExprFunc kExprFuncSqrt = 31;
inline constexpr model::ExprFunc kExprFuncPow = 32;
inline constexpr model::ExprFunc kExprFuncAtan2 = 33;
inline constexpr model::ExprFunc kExprFuncPi = 34;
inline constexpr model::ExprFunc kExprFuncRandom = 35;
inline constexpr model::ExprFunc kExprFuncRandomInt = 36;
inline constexpr model::ExprFunc kExprFuncCountNeighbours = 37;
inline constexpr model::ExprFunc kExprFuncSumNeighbours = 38;
inline constexpr model::ExprFunc kExprFuncNode = 39;
inline constexpr model::ExprFunc kExprFuncInDegree = 40;
inline constexpr model::ExprFunc kExprFuncPathNext = 41;
inline constexpr model::ExprFunc kExprFuncNeighbourAt = 42;
inline constexpr model::ExprFunc kExprFuncEdgeValue = 43;
inline constexpr model::ExprFunc kExprFuncExitValue = 44;
inline constexpr model::ExprFunc kExprFuncFindExit = 45;

// The number of rows of the table, the empty row 0 included.
inline constexpr size_t kBuiltinRows = 46;

// The whole table, row 0 included, indexed by builtin number.
std::span<const Builtin, kBuiltinRows> BuiltinTable();

// Row `fn`; the empty row 0 for any number outside the table.
const Builtin& BuiltinAt(model::ExprFunc fn);

// The builtin number of `name`, after replacing an alias by its table name (node_value is
// cell_value); exact and case-sensitive. 0 when no builtin has that name (the empty name
// included).
model::ExprFunc LookupBuiltin(std::string_view name);

// The 45 builtins, in table order (copies).
std::vector<Builtin> Builtins();
// Their names, in table order.
std::vector<std::string_view> BuiltinNames();
// The name of builtin `fn`; empty when fn is 0 or outside the table.
std::string_view BuiltinName(model::ExprFunc fn);
// The Signature of every builtin, in table order: 45 lines.
std::vector<std::string> BuiltinSignatures();

}  // namespace ot::calc
