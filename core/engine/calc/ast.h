// The syntax tree of an expression, as the parser builds it.
//
//   a - -2 * f(x)   gives
//   ExprNode{kNodeBinary, "-", 2, {
//     ExprNode{kNodeName, "a", 0},
//     ExprNode{kNodeBinary, "*", 7, {ExprNode{kNodeNeg, "-", 4, {ExprNode{kNodeNum, "2", 5}}},
//                                    ExprNode{kNodeCall, "f", 9, {ExprNode{kNodeName, "x", 11}}}}}}}
//
// Names are kept as written and numbers as their text; the compiler resolves and converts
// them. A plain value: copy freely.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ot::calc {

enum class NodeKind : uint8_t {
  kNodeNum = 1,     // a number token; no Args
  kNodeName = 2,    // a name not followed by '('; no Args
  kNodeNeg = 3,     // unary minus; Args: the operand
  kNodeBinary = 4,  // an infix operator; Args: left, right
  kNodeCall = 5,    // a name followed by '('; Args: the arguments, possibly none
  kNodeQuoted = 6,  // a quoted name; no Args
};

struct ExprNode {
  NodeKind Kind = NodeKind::kNodeNum;
  // Number text, name (the called name for a call), operator ("-" for a negation) or the
  // characters of a quoted name.
  std::string Text{};
  // Byte offset of the token that produced the node: the operator's for an infix node, the
  // name's for a call, the opening quote's for a quoted name.
  int64_t Pos = 0;
  std::vector<ExprNode> Args{};

  bool operator==(const ExprNode&) const = default;
};

}  // namespace ot::calc
