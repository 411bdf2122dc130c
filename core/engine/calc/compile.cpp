/*
 * Turns expression text into a typed stack program by walking its syntax tree. CompileExpression
 * builds an ExprCompiler, checks and parses the text, lets Emit walk the tree and then moves the
 * finished program out of the compiler. The emit helpers append operations and keep a running
 * stack depth beside them, so the limits on depth and fields are checked once the whole tree has
 * been emitted.
 */
#include "core/engine/calc/compile.h"

#include <optional>
#include <utility>

#include "core/engine/calc/expr_compiler.h"
#include "core/engine/calc/lexer.h"
#include "core/engine/calc/parser.h"
#include "core/engine/calc/rules.h"

namespace ot::calc {

// handler_ points into `scope` and is null unless that holds a HandlerScope, so the scope must
// outlive the compiler.
ExprCompiler::ExprCompiler(std::string_view src, const Scope& scope, const provenance::ConfigPath& at)
    : src_(src),
      event_(Event(scope)),
      handler_(std::get_if<HandlerScope>(&scope)),
      cell_(std::holds_alternative<CellScope>(scope)),
      at_(at) {}

std::unexpected<Error> ExprCompiler::Violate(const issue::Rule& rule, std::vector<printfmt::Arg> args) const {
  return std::unexpected(issue::Violation{rule, at_, std::move(args)}.AsError());
}

model::ExprProgram ExprCompiler::Program(model::ExprKind kind) && {
  return model::ExprProgram{.Raw = std::string(src_),
                            .Ops = std::move(ops_),
                            .Kind = kind,
                            .Depth = max_depth_,
                            .Fields = std::move(fields_)};
}

void ExprCompiler::Count(int64_t delta) {
  depth_ += delta;
  if (depth_ > max_depth_) max_depth_ = depth_;
}

void ExprCompiler::Push(model::ExprOp op) {
  ops_.push_back(std::move(op));
  Count(1);
}

// Operands were counted when they were pushed, so a binary operation changes the depth by 1 - 2 =
// -1 and one without operands by +1.
void ExprCompiler::Append(model::ExprOp op, int64_t pops) {
  ops_.push_back(std::move(op));
  Count(1 - pops);
}

// The returned index is for Land, which fills in the target; the conditional jump also pops the
// value it tests.
size_t ExprCompiler::Jump(ExprOpCode code) {
  ops_.push_back(model::ExprOp{.Code = Code(code)});
  if (code == ExprOpCode::kJumpIfZero) Count(-1);
  return ops_.size() - 1;
}

// The target is the next operation to be appended, or one past the end if none follows.
void ExprCompiler::Land(size_t jump) { ops_[jump].Jump = static_cast<int64_t>(ops_.size()); }

// A repeated field gets its first register again. The number of fields is not limited here but in
// CompileExpression, after emission.
uint8_t ExprCompiler::Register(model::FieldIdx field, model::ExprKind kind) {
  for (size_t k = 0; k < fields_.size(); ++k) {
    if (fields_[k].Field == field) return static_cast<uint8_t>(k);
  }
  fields_.push_back({.Field = field, .Kind = kind});
  return static_cast<uint8_t>(fields_.size() - 1);
}

const spatial::Graph* ExprCompiler::Graph() const {
  const spatial::Environment* env = Env();
  return env == nullptr ? nullptr : env->Graph.get();
}

Result<model::ExprProgram> CompileExpression(std::string_view src, const Scope& scope, Want want,
                                             const provenance::ConfigPath& at) {
  ExprCompiler c(src, scope, at);

  // A lexical error anywhere is reported before any syntax error; the parse then lexes as it
  // goes, so that a long expression failing near its start is never held whole as tokens.
  if (std::optional<Error> err = LexError(src)) return c.Violate(ruleExprSyntax, {src, err->message()});
  ExprParser parser{TokenStream(src)};
  Result<ExprNode> root = parser.ParseBinary(kComparisonPrecedence);
  if (!root) return c.Violate(ruleExprSyntax, {src, root.error().message()});
  if (Status end = parser.ExpectEnd(); !end.ok()) return c.Violate(ruleExprSyntax, {src, end.error().message()});

  OT_ASSIGN_OR_RETURN(const model::ExprKind kind, c.Emit(*root));

  // A dynamic kind passes as a number but not as a location.
  if (want == Want::kWantNumber && kind == model::ExprKind::kLocation) {
    return c.Violate(ruleExprResultKind, {src, "a location", "a number"});
  }
  if (want == Want::kWantLocation && kind != model::ExprKind::kLocation) {
    return c.Violate(ruleExprResultKind, {src, model::String(kind), "a location"});
  }
  if (c.MaxDepth() > kExprMaxDepth) {
    return c.Violate(ruleExprTooDeep, {src, c.MaxDepth(), kExprMaxDepth});
  }
  if (c.FieldCount() > kExprMaxFields) {
    return c.Violate(ruleExprTooManyFields, {src, c.FieldCount(), kExprMaxFields});
  }
  return std::move(c).Program(kind);
}

}  // namespace ot::calc
