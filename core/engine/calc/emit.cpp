// Emission of literals, operators, comparisons and the branching builtins.
#include <array>
#include <span>

#include "core/engine/calc/expr_compiler.h"
#include "core/engine/calc/number_literal.h"
#include "core/engine/calc/parser.h"
#include "core/engine/calc/rules.h"

namespace ot::calc {
namespace {

using model::ExprKind;

// The operation of an infix operator other than a comparison or %.
ExprOpCode ArithmeticCode(std::string_view op) {
  if (op == "+") return ExprOpCode::kAdd;
  if (op == "-") return ExprOpCode::kSub;
  if (op == "*") return ExprOpCode::kMul;
  // Reached for "/", but any other text would become a division too, so EmitBinary must handle
  // comparisons and % before asking.
  return ExprOpCode::kDiv;
}

// The operation of a comparison operator.
ExprOpCode ComparisonCode(std::string_view op) {
  if (op == "<") return ExprOpCode::kLt;
  if (op == "<=") return ExprOpCode::kLe;
  if (op == ">") return ExprOpCode::kGt;
  if (op == ">=") return ExprOpCode::kGe;
  if (op == "==") return ExprOpCode::kEq;
  return ExprOpCode::kNe;
}

model::ExprOp Const(int64_t v) {
  return {.Code = Code(ExprOpCode::kPushConst), .Kind = ExprKind::kInt, .Const = {.Float = false, .I = v}};
}

}  // namespace

// Recurses through the tree, operands before the operation that consumes them: for 1 + 2 * 3 the
// order is push 1, push 2, push 3, multiply, add. The returned kind is what the enclosing
// operation checks and promotes.
KindResult ExprCompiler::Emit(const ExprNode& node) {
  switch (node.Kind) {
    case NodeKind::kNodeNum:
      return EmitNum(node);
    case NodeKind::kNodeName:
      return EmitName(node);
    case NodeKind::kNodeNeg:
      return EmitNeg(node);
    case NodeKind::kNodeBinary:
      return EmitBinary(node);
    case NodeKind::kNodeCall:
      return EmitCall(node);
    case NodeKind::kNodeQuoted:
      return Violate(ruleExprSyntax,
                     {src_, printfmt::Sprintf("the quoted name %q is not a value; quotes only name a node, as in "
                                           "node('%s')",
                                           node.Text, node.Text)});
  }
  return Violate(ruleExprSyntax, {src_, "unknown syntax node"});
}

// The kind is known only once the operand has been emitted, so its code is already in place when a
// location is refused; callers must pass the error up and not go on.
KindResult ExprCompiler::EmitNumber(const ExprNode& node, std::string_view operation) {
  OT_ASSIGN_OR_RETURN(const ExprKind kind, Emit(node));
  if (kind == ExprKind::kLocation) return Violate(ruleExprLocationAsNumber, {src_, operation});
  return kind;
}

KindResult ExprCompiler::EmitNum(const ExprNode& node) {
  Result<ExprNumber> number = ParseExprNumber(node.Text);
  if (!number) return Violate(ruleExprSyntax, {src_, number.error().message()});
  Push({.Code = Code(ExprOpCode::kPushConst), .Kind = number->Kind, .Const = number->Value});
  return number->Kind;
}

KindResult ExprCompiler::EmitNeg(const ExprNode& node) {
  const ExprNode& operand = node.Args.at(0);
  OT_ASSIGN_OR_RETURN(const ExprKind kind, EmitNumber(operand, "-"));
  // A negated literal becomes one constant: -5 is a single push of -5. This relies on the
  // literal's push being the last operation emitted. In -(-5) the outer operand is itself a
  // negation, so that one gets a kNeg.
  if (operand.Kind == NodeKind::kNodeNum) {
    // The member that holds the number is negated; the other stays 0, so that lowering knows
    // the constant's kind (a -0.0 beside an int would make it one it cannot tell).
    model::ExprValue& v = ops_.back().Const;
    if (v.Float) {
      v.F = -v.F;
    } else {
      v.I = -v.I;
    }
    return kind;
  }
  Append({.Code = Code(ExprOpCode::kNeg), .Kind = kind}, 1);
  return kind;
}

KindResult ExprCompiler::EmitBinary(const ExprNode& node) {
  const std::string_view op = node.Text;
  // Comparisons leave before any operand is emitted: EmitComparison emits both itself, and it
  // accepts locations, which EmitNumber below would refuse.
  if (BinaryPrecedence(op) == kComparisonPrecedence) return EmitComparison(node);
  OT_ASSIGN_OR_RETURN(const ExprKind left, EmitNumber(node.Args.at(0), op));
  OT_ASSIGN_OR_RETURN(const ExprKind right, EmitNumber(node.Args.at(1), op));
  const std::array kinds{left, right};
  const ExprKind promoted = Promote(kinds);
  // The remainder is emitted as a two-argument call of the mod builtin, not as an arithmetic
  // operation.
  if (op == "%") {
    Append({.Code = Code(ExprOpCode::kCall),
            .Kind = promoted,
            .Func = kExprFuncMod,
            .Argc = 2,
            .Layer = -1,
            .Machine = -1,
            .Attr = -1},
           2);
    return promoted;
  }
  const ExprOpCode code = ArithmeticCode(op);
  // Division is float even between two ints, so 7 / 2 is 3.5; the other operators keep the
  // promoted kind.
  const ExprKind kind = code == ExprOpCode::kDiv ? ExprKind::kFloat : promoted;
  Append({.Code = Code(code), .Kind = kind}, 2);
  return kind;
}

KindResult ExprCompiler::EmitComparison(const ExprNode& node) {
  const std::string_view op = node.Text;
  OT_ASSIGN_OR_RETURN(const ExprKind left, Emit(node.Args.at(0)));
  OT_ASSIGN_OR_RETURN(const ExprKind right, Emit(node.Args.at(1)));
  const bool left_loc = left == ExprKind::kLocation;
  const bool right_loc = right == ExprKind::kLocation;
  // Two locations may be tested with == or != only. A location beside a number, or two locations
  // under <, are refused.
  if (left_loc || right_loc) {
    const bool equality = op == "==" || op == "!=";
    if (!(left_loc && right_loc && equality)) return Violate(ruleExprLocationAsNumber, {src_, op});
  }
  Append({.Code = Code(ComparisonCode(op)), .Kind = ExprKind::kInt}, 2);
  return ExprKind::kInt;
}

// Emits and() and or() so that the second argument runs only if the first does not settle the
// result. Both use jump-if-zero; or() inverts each argument first. In or(1, x), not 1 is 0, so the
// jump is taken to the final push of 1 and x is never read. In and(0, x) the 0 jumps straight to
// the push of 0.
KindResult ExprCompiler::EmitLazy(const ExprNode& node, model::ExprFunc fn) {
  const bool is_or = fn == kExprFuncOr;
  const std::string operation = std::string(BuiltinName(fn)) + "()";
  std::array<size_t, 2> skips{};
  for (size_t k = 0; k < skips.size(); ++k) {
    OT_RETURN_IF_ERROR(EmitNumber(node.Args.at(k), operation));
    if (is_or) {
      Append({.Code = Code(ExprOpCode::kCall),
              .Kind = ExprKind::kInt,
              .Func = kExprFuncNot,
              .Argc = 1,
              .Layer = -1,
              .Machine = -1,
              .Attr = -1},
             1);
    }
    skips[k] = Jump(ExprOpCode::kJumpIfZero);
  }
  Push(Const(is_or ? 0 : 1));
  const size_t end = Jump(ExprOpCode::kJump);
  // Only one of the two result pushes runs. The first is taken off the count again, because the
  // code the skips land on starts without that value.
  Count(-1);
  for (const size_t skip : skips) Land(skip);
  Push(Const(is_or ? 1 : 0));
  Land(end);
  return ExprKind::kInt;
}

KindResult ExprCompiler::EmitIf(const ExprNode& node) {
  OT_RETURN_IF_ERROR(EmitNumber(node.Args.at(0), "if()"));
  const size_t otherwise = Jump(ExprOpCode::kJumpIfZero);
  // The branches go through Emit, not EmitNumber, since an if may yield a location; only the
  // condition must be a number.
  OT_ASSIGN_OR_RETURN(const ExprKind first, Emit(node.Args.at(1)));
  const size_t end = Jump(ExprOpCode::kJump);
  // As in EmitLazy, the first branch's value is uncounted before the second branch, which runs in
  // its place.
  Count(-1);
  Land(otherwise);
  OT_ASSIGN_OR_RETURN(const ExprKind second, Emit(node.Args.at(2)));
  Land(end);
  if ((first == ExprKind::kLocation) != (second == ExprKind::kLocation)) {
    return Violate(ruleExprArgumentKind,
                   {src_, "if", "two numbers or two locations",
                    "a " + std::string(model::String(first)) + " and a " + std::string(model::String(second))});
  }
  const std::array kinds{first, second};
  const ExprKind kind = BuiltinAt(kExprFuncIf).ResultKind(kinds, ExprKind::kNone);
  // When the result is float but a branch is not, as with an int 1 beside 2.5, a conversion is
  // added. It follows Land(end), where both paths meet, so it applies whichever branch ran.
  if (kind == ExprKind::kFloat && !(first == ExprKind::kFloat && second == ExprKind::kFloat)) {
    Append({.Code = Code(ExprOpCode::kToFloat), .Kind = ExprKind::kFloat}, 1);
  }
  return kind;
}

}  // namespace ot::calc
