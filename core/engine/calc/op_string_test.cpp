/*
 * Pins the printed form of stack code, from two directions. The listings compile real expressions
 * and compare every line, so they also fail when the compiler emits different code. The other
 * tests build single operations by hand to reach constants, indices and codes that are awkward to
 * get from source text.
 */
#include "core/engine/calc/op_string.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/opcode.h"

namespace ot::calc {
namespace {

using Lines = std::vector<std::string>;
using testing::Compiler;
using testing::In;
using testing::Space;

// Golden listings: an expression beside the code it compiles to, printed against the machine
// of its scope.
struct ListingCase {
  std::string source;
  Lines lines;
  // Most rows rely on these defaults; a row names a scope only when its expression needs a handler
  // or a cell.
  In in = In::kWalker;
  Space space = Space::kGrid;
};

const ListingCase kListings[] = {
    {"if(x > 0, 1, 2.5)",
     {"push_field x (int)", "push_const 0", "gt", "jump_if_zero 6", "push_const 1", "jump 7", "push_const 2.5",
      "to_float"}},
    {"-x * 2 / turn", {"push_field x (int)", "neg", "push_const 2", "mul", "push_turn", "div"}},
    {"(x < y) + (x <= y) - (x >= y) + (x == y) - (x != y)",
     {"push_field x (int)", "push_field y (int)", "lt", "push_field x (int)", "push_field y (int)", "le", "add",
      "push_field x (int)", "push_field y (int)", "ge", "sub", "push_field x (int)", "push_field y (int)", "eq", "add",
      "push_field x (int)", "push_field y (int)", "ne", "sub"}},
    {"Age + rate", {"push_age", "push_field rate (float)", "add"}},
    {"self.home.balance + self.home.Age",
     {"push_path self.home.balance (float)", "push_path_age self.home.Age", "add"}},
    {"payload.count + payload.amount", {"push_payload count [1]", "push_payload amount [0]", "add"}, In::kHandler},
    {"random_int(6) + min(x, 1e6)",
     {"push_const 6", "call_rand random_int/1", "push_field x (int)", "push_const 1e+06", "call min/2", "add"}},
    // Environment calls name their layer or machine; node_value prints as cell_value.
    {"cell_value(food, pos) + node_value(walls, pos)",
     {"push_field pos (location)", "call_env cell_value/1 [layer 0]", "push_field pos (location)",
      "call_env cell_value/1 [layer 1]", "add"}},
    {"num_occupants(Home, pos)", {"push_field pos (location)", "call_env num_occupants/1 [machine 1]"}},
    {"out_degree(pos)", {"push_field pos (location)", "call_env out_degree/1"}},
    {"cell", {"push_cell"}, In::kCell},
};

TEST(OpString, CompiledListings) {
  for (const ListingCase& c : kListings) {
    // Adds the expression to any failure below, since all rows share the same assertions.
    SCOPED_TRACE(c.source);
    const Compiler compiler(c.space);
    const auto program = compiler.Compile(c.source, c.in);
    // Has to be an ASSERT: program is dereferenced below, which needs a value. A row that does not
    // compile therefore ends the whole test, and later rows are not run.
    ASSERT_TRUE(program.has_value()) << program.error().message();
    const Scope scope = compiler.ScopeFor(c.in);
    EXPECT_EQ(ProgramLines(Event(scope).Machine, *program), c.lines);
  }
}

model::ExprOp Const(double f) { return {.Code = Code(ExprOpCode::kPushConst), .Const = {.Float = true, .F = f}}; }

// Shortest means the fewest digits that read back as the same double: 0.1 + 0.2 needs seventeen,
// 2.0 needs one. The lowest int is written as a subtraction because 9223372036854775808 does not
// fit a long long literal.
TEST(OpString, ConstantsPrintShortestFloatsAndDecimalInts) {
  const struct {
    model::ExprOp op;
    std::string text;
  } cases[] = {
      {Const(2.0), "push_const 2"},
      {Const(-0.5), "push_const -0.5"},
      {Const(0.1 + 0.2), "push_const 0.30000000000000004"},
      {Const(123456.0), "push_const 123456"},
      {Const(1e6), "push_const 1e+06"},
      {Const(0.0001), "push_const 0.0001"},
      {Const(0.00001), "push_const 1e-05"},
      {Const(-0.0), "push_const -0"},
      {{.Code = Code(ExprOpCode::kPushConst), .Const = {.I = -9223372036854775807LL - 1}},
       "push_const -9223372036854775808"},
  };
  for (const auto& c : cases) EXPECT_EQ(OpString(nullptr, c.op), c.text);
}

TEST(OpString, NamesThatCannotBeToldPrintEmpty) {
  const Compiler compiler(Space::kGrid);
  const model::StateMachine* walker = &compiler.config().StateMachines[testing::kWalkerMachine];
  // Field 1 of the walker is x, which the first expectation confirms before the same operation is
  // printed without a machine.
  const model::ExprOp x{.Code = Code(ExprOpCode::kPushField), .Kind = model::ExprKind::kInt, .Field = 1};
  EXPECT_EQ(OpString(walker, x), "push_field x (int)");
  // The two spaces are the gap left by the empty name; the kind still prints because it comes from
  // the operation itself.
  EXPECT_EQ(OpString(nullptr, x), "push_field  (int)");
  const model::ExprOp past{.Code = Code(ExprOpCode::kPushField), .Kind = model::ExprKind::kFloat, .Field = 99};
  EXPECT_EQ(OpString(walker, past), "push_field  (float)");
  const model::ExprOp negative{.Code = Code(ExprOpCode::kPushField), .Kind = model::ExprKind::kInt, .Field = -1};
  EXPECT_EQ(OpString(walker, negative), "push_field  (int)");
}

TEST(OpString, UnknownCodesAndEnvNamePrecedence) {
  // 0 and 26 are the neighbours of the valid range 1..25.
  EXPECT_EQ(OpString(nullptr, {.Code = 0}), "unknown");
  EXPECT_EQ(OpString(nullptr, {.Code = 26}), "unknown");
  // A layer is named before a machine; -1 names neither.
  EXPECT_EQ(EnvNames({.Layer = 2, .Machine = 1}), " [layer 2]");
  // Machine 0 must be named, so the test for a missing index cannot be a test for zero.
  EXPECT_EQ(EnvNames({.Layer = -1, .Machine = 0}), " [machine 0]");
  EXPECT_EQ(EnvNames({.Layer = -1, .Machine = -1}), "");
}

}  // namespace
}  // namespace ot::calc
