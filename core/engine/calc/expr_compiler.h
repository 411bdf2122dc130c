// The state of one compile and its emission steps; internal to the compiler (compile.h is the
// entry). One ExprCompiler per call, discarded afterwards.
//
// Every Emit* appends stack code for one node and answers the kind of the value it leaves,
// or the first Violation. Depth accounting: Push counts +1, Append counts the operation's
// net effect, and after an unconditional jump the count is lowered so that both arms of a
// branch are counted once.
//
// Emission recurses once per level of the syntax tree; the parser refuses trees nested deeper
// than kMaxExprNesting, which bounds the stack a compile takes whatever the input.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/calc/ast.h"
#include "core/engine/calc/builtin.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/calc/scope.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/graph.h"

namespace ot::calc {

// The evaluator's stack slots and the registers of own fields.
inline constexpr int64_t kExprMaxDepth = 16;
inline constexpr int64_t kExprMaxFields = 16;

// The Dim of a payload key that is categorical without naming a taxonomy.
inline constexpr model::TaxonomyIdx kDimMarker = -3;

using KindResult = Result<model::ExprKind>;

class ExprCompiler {
 public:
  ExprCompiler(std::string_view src, const Scope& scope, const provenance::ConfigPath& at);

  // Any node, of any kind.
  KindResult Emit(const ExprNode& node);
  // A node that must not be a location; `operation` names it in Q1726 ("-", "+", "abs()").
  KindResult EmitNumber(const ExprNode& node, std::string_view operation);

  // The program so far, with `kind` as its result.
  model::ExprProgram Program(model::ExprKind kind) &&;
  int64_t MaxDepth() const { return max_depth_; }
  int64_t FieldCount() const { return static_cast<int64_t>(fields_.size()); }

  // A Violation of `rule` at the caller's path.
  std::unexpected<Error> Violate(const issue::Rule& rule, std::vector<printfmt::Arg> args) const;

 private:
  // Node kinds (emit.cpp).
  KindResult EmitNum(const ExprNode& node);
  KindResult EmitNeg(const ExprNode& node);
  KindResult EmitBinary(const ExprNode& node);
  KindResult EmitComparison(const ExprNode& node);
  KindResult EmitLazy(const ExprNode& node, model::ExprFunc fn);
  KindResult EmitIf(const ExprNode& node);

  // Names (names.cpp).
  KindResult EmitName(const ExprNode& node);
  KindResult EmitDirection(std::string_view name, int64_t number);
  KindResult EmitField(model::FieldIdx field, std::string_view operand);
  KindResult EmitPath(std::string_view name);
  KindResult EmitParameter(std::string_view name);
  KindResult EmitPayload(std::string_view key, std::string_view operand);
  // The kind a field of `machine` is read as; Q1702 for a field that is not numeric.
  KindResult NumericKind(const model::StateMachine& machine, model::FieldIdx field, std::string_view operand) const;

  // Calls (calls.cpp).
  KindResult EmitCall(const ExprNode& node);
  Status CheckEnvironment(const Builtin& builtin) const;
  // One argument for parameter `param`; `op` collects what name arguments record, `pushed`
  // whether a value went onto the stack.
  KindResult EmitArg(const ExprNode& arg, const Builtin& builtin, ParamKind param, model::ExprOp& op, bool& pushed);
  KindResult ResolveNameArg(std::string_view name, const Builtin& builtin, ParamKind param, model::ExprOp& op,
                            bool& pushed);

  // Stack code (compile.cpp).
  void Push(model::ExprOp op);                  // one more value
  void Append(model::ExprOp op, int64_t pops);  // pops `pops`, pushes one
  size_t Jump(ExprOpCode code);                 // a jump whose target Land fills in
  void Land(size_t jump);                       // points it at the next operation
  uint8_t Register(model::FieldIdx field, model::ExprKind kind);
  void Count(int64_t delta);
  const spatial::Environment* Env() const { return event_.Config->Environment.get(); }
  const spatial::Graph* Graph() const;

  std::string_view src_;
  EventScope event_;
  const HandlerScope* handler_ = nullptr;
  bool cell_ = false;
  const provenance::ConfigPath& at_;
  std::vector<model::ExprOp> ops_;
  int64_t depth_ = 0;
  int64_t max_depth_ = 0;
  std::vector<model::ExprField> fields_;
};

}  // namespace ot::calc
