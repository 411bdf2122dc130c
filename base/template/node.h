// The parse tree of a template, for the executor and for callers that walk it (document
// provenance finds the printed actions through it).
//
// Every node keeps `pos`, the byte offset in the template text of its first token inside the
// delimiters ("if" of an if action, the first operand of a printed pipeline), so a caller can
// lead from a node back to the text. The tree is immutable once parsed.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/template/value.h"

namespace ot::tmpl {

enum class NodeType { kText, kAction, kIf, kRange, kWith, kComment };

// The built-in functions; any other name is a parse error.
enum class Func { kIndex, kLen, kEq, kNe, kLt, kLe, kGt, kGe, kAnd, kOr, kNot, kPrint, kPrintf };

struct Pipeline;

// One argument of a command.
struct Operand {
  enum class Kind {
    kDot,       // .
    kField,     // .A.B: fields of dot
    kVariable,  // $x or $x.A.B
    kLiteral,   // a string, number or truth value
    kFunc,      // a built-in function name
    kPipe,      // (pipeline) or (pipeline).A.B
  };
  Kind kind = Kind::kDot;
  size_t pos = 0;
  std::string variable;                  // kVariable: the name with its "$"
  std::vector<std::string> fields;       // kField, kVariable, kPipe: the chain of field names
  Value literal;                         // kLiteral
  Func func = Func::kIndex;              // kFunc
  std::shared_ptr<const Pipeline> pipe;  // kPipe
};

// A function call or a single operand; the previous command's result, when piped in with
// "|", is its final argument.
struct Command {
  size_t pos = 0;
  std::vector<Operand> args;
};

struct Pipeline {
  size_t pos = 0;
  std::vector<std::string> decls;  // declared or assigned variables, with their "$"
  bool is_assign = false;          // "=" rather than ":="
  std::vector<Command> cmds;
};

struct Node;
using NodeList = std::vector<std::unique_ptr<Node>>;

struct Node {
  NodeType type = NodeType::kText;
  size_t pos = 0;
  // kText: the literal text (after trimming). kComment: the comment's text.
  std::string text;
  // kAction, kIf, kRange, kWith: the pipeline.
  Pipeline pipe;
  // kAction: the action's number among the template's actions, in text order.
  size_t action_index = 0;
  // kIf, kRange, kWith: the body and the else branch (empty when there is none).
  NodeList body;
  NodeList else_list;
  bool has_else = false;
};

}  // namespace ot::tmpl
