/*
 * Compiles short expressions against a small test scenario and compares the resulting programs
 * operation by operation. A Compiler is built for one kind of space, and the In argument picks the
 * scope whose names the expression sees. MustCompile turns text into a program, ExpectOps checks
 * its operations against a list built with the small helpers, and the tests then look at what that
 * list does not cover, such as function ids, layers and paths. The last test checks result kinds
 * alone.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "core/engine/calc/builtin.h"
#include "core/engine/calc/compile.h"
#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::calc {
namespace {

using model::ExprKind;
using testing::Compiler;
using testing::In;
using testing::Space;
using Op = ExprOpCode;

// The parts of an operation a case checks; the others must keep their defaults.
struct Want1 {
  Op code;
  ExprKind kind = ExprKind::kNone;
  int64_t i = 0;  // const (int), jump target, argc, or register by code
  double f = 0;   // const (float)
  bool is_float = false;
};

// A failed compile is recorded without ending the test: the empty program returned then fails the
// operation count in ExpectOps.
model::ExprProgram MustCompile(const Compiler& c, std::string_view src, In in = In::kWalker) {
  auto p = c.Compile(src, in);
  EXPECT_TRUE(p.has_value()) << src << ": " << (p ? "" : p.error().message());
  return p ? *p : model::ExprProgram{};
}

// The size check is fatal because the loop indexes both lists with the same k. It leaves this
// function only, not the calling test. Operations that reach the default case are compared by code
// and kind alone, so a test must check their path, payload or function itself.
void ExpectOps(const model::ExprProgram& p, const std::vector<Want1>& want) {
  ASSERT_EQ(p.Ops.size(), want.size()) << p.Raw;
  for (size_t k = 0; k < want.size(); ++k) {
    const model::ExprOp& op = p.Ops[k];
    const Want1& w = want[k];
    SCOPED_TRACE(p.Raw + " op " + std::to_string(k));
    EXPECT_EQ(op.Code, Code(w.code));
    EXPECT_EQ(op.Kind, w.kind);
    switch (w.code) {
      case Op::kPushConst:
        // The flag is compared before the value, so an int 2 never passes for a float 2.0.
        // Location constants take the integer branch.
        EXPECT_EQ(op.Const.Float, w.is_float);
        if (w.is_float) {
          EXPECT_EQ(op.Const.F, w.f);
        } else {
          EXPECT_EQ(op.Const.I, w.i);
        }
        break;
      case Op::kJump:
      case Op::kJumpIfZero:
        EXPECT_EQ(op.Jump, w.i);
        break;
      case Op::kCall:
      case Op::kCallEnv:
      case Op::kCallRand:
        EXPECT_EQ(op.Argc, w.i);
        break;
      case Op::kPushField:
        EXPECT_EQ(op.Reg, w.i);
        break;
      default:
        break;
    }
  }
}

Want1 ConstInt(int64_t v) { return {Op::kPushConst, ExprKind::kInt, v}; }
Want1 ConstFloat(double v) { return {Op::kPushConst, ExprKind::kFloat, 0, v, true}; }
// `reg` is the register, numbered by first use in the expression, not the index of the field on
// its machine: x alone is register 0 but field 1.
Want1 Field(int64_t reg, ExprKind kind = ExprKind::kInt) { return {Op::kPushField, kind, reg}; }
// Targets are absolute positions in the operation list. A target equal to the list's size ends the
// program.
Want1 Jz(int64_t to) { return {Op::kJumpIfZero, ExprKind::kNone, to}; }
Want1 Jmp(int64_t to) { return {Op::kJump, ExprKind::kNone, to}; }

// Operations 0 to 2 compute x > 0. If that is zero, operation 3 jumps to 6 and pushes 2.5;
// otherwise 4 pushes 1 and 5 jumps to 7. Both ways meet at to_float in 7, so the int 1 leaves as a
// float and the kind does not depend on the branch taken. The depth of 2 comes from holding x and
// 0 for the comparison.
TEST(CompileOps, IfWithMixedBranchesEndsWithToFloat) {
  const Compiler c(Space::kGrid);
  const auto p = MustCompile(c, "if(x > 0, 1, 2.5)");
  ExpectOps(p, {Field(0),
                ConstInt(0),
                {Op::kGt, ExprKind::kInt},
                Jz(6),
                ConstInt(1),
                Jmp(7),
                ConstFloat(2.5),
                {Op::kToFloat, ExprKind::kFloat}});
  EXPECT_EQ(p.Ops[0].Field, 1);
  EXPECT_EQ(p.Kind, ExprKind::kFloat);
  EXPECT_EQ(p.Depth, 2);
  EXPECT_EQ(p.Fields, (std::vector<model::ExprField>{{.Field = 1, .Kind = ExprKind::kInt}}));
  EXPECT_EQ(p.Raw, "if(x > 0, 1, 2.5)");
}

// With equal kinds there is nothing after the second branch, so the jump goes to 5, one past the
// last operation.
TEST(CompileOps, IfWithTwoFloatsOrTwoLocationsAddsNoConversion) {
  const Compiler c(Space::kGrid);
  ExpectOps(MustCompile(c, "if(x, 1.5, 2.5)"), {Field(0), Jz(4), ConstFloat(1.5), Jmp(5), ConstFloat(2.5)});
  const auto loc = MustCompile(c, "if(x, pos, dest)");
  ExpectOps(loc, {Field(0), Jz(4), Field(1, ExprKind::kLocation), Jmp(5), Field(2, ExprKind::kLocation)});
  EXPECT_EQ(loc.Kind, ExprKind::kLocation);
}

// The result is always 0 or 1, never an argument's own value. In and(), a zero argument jumps to
// 6, which pushes 0. For or(), each argument is negated first so that jump_if_zero fires when it
// is true: x = 3 becomes 0 and jumps to 8, which pushes 1, without reading rate. The depth of
// and() stays 1 because each argument is popped by its jump before the next push.
TEST(CompileOps, AndOrSkipTheSecondArgument) {
  const Compiler c(Space::kGrid);
  const auto a = MustCompile(c, "and(x, y)");
  ExpectOps(a, {Field(0), Jz(6), Field(1), Jz(6), ConstInt(1), Jmp(7), ConstInt(0)});
  EXPECT_EQ(a.Kind, ExprKind::kInt);
  EXPECT_EQ(a.Depth, 1);
  const Want1 not1{Op::kCall, ExprKind::kInt, 1};
  const auto o = MustCompile(c, "or(x, rate)");
  ExpectOps(o, {Field(0), not1, Jz(8), Field(1, ExprKind::kFloat), not1, Jz(8), ConstInt(0), Jmp(9), ConstInt(1)});
  EXPECT_EQ(o.Ops[1].Func, kExprFuncNot);
  EXPECT_EQ(o.Kind, ExprKind::kInt);
}

// The minus is folded into a literal directly below it, with or without parentheses. In --3 the
// inner minus folds to -3, but the outer one no longer stands on a literal and stays an operation.
TEST(CompileOps, NegationFoldsLiteralsOnly) {
  const Compiler c(Space::kGrid);
  ExpectOps(MustCompile(c, "-5"), {ConstInt(-5)});
  ExpectOps(MustCompile(c, "-2.5"), {ConstFloat(-2.5)});
  ExpectOps(MustCompile(c, "-(7)"), {ConstInt(-7)});
  ExpectOps(MustCompile(c, "-x"), {Field(0), {Op::kNeg, ExprKind::kInt}});
  ExpectOps(MustCompile(c, "--3"), {ConstInt(-3), {Op::kNeg, ExprKind::kInt}});
  // The digits are the largest int64, so the negated value is still in range.
  ExpectOps(MustCompile(c, "-9223372036854775807"), {ConstInt(-std::numeric_limits<int64_t>::max())});
}

// Division gives a float even for two ints, so 7 / 2 is not cut to 3. The % operator has no
// operation of its own and becomes a two-argument call of mod. One float operand makes a sum a
// float, while a comparison is an int whatever it compares, two locations included.
TEST(CompileOps, ArithmeticKinds) {
  const Compiler c(Space::kGrid);
  ExpectOps(MustCompile(c, "7 / 2"), {ConstInt(7), ConstInt(2), {Op::kDiv, ExprKind::kFloat}});
  const auto mod = MustCompile(c, "7 % 2");
  ExpectOps(mod, {ConstInt(7), ConstInt(2), {Op::kCall, ExprKind::kInt, 2}});
  EXPECT_EQ(mod.Ops[2].Func, kExprFuncMod);
  ExpectOps(MustCompile(c, "x + rate"), {Field(0), Field(1, ExprKind::kFloat), {Op::kAdd, ExprKind::kFloat}});
  ExpectOps(MustCompile(c, "x - y * 2"),
            {Field(0), Field(1), ConstInt(2), {Op::kMul, ExprKind::kInt}, {Op::kSub, ExprKind::kInt}});
  ExpectOps(MustCompile(c, "pos == dest"),
            {Field(0, ExprKind::kLocation), Field(1, ExprKind::kLocation), {Op::kEq, ExprKind::kInt}});
  ExpectOps(MustCompile(c, "pos != dest"),
            {Field(0, ExprKind::kLocation), Field(1, ExprKind::kLocation), {Op::kNe, ExprKind::kInt}});
}

// A point or an exponent makes a literal a float even if its value is whole, as with 5. and 2e3;
// leading zeros are accepted.
TEST(CompileOps, NumberLiterals) {
  const Compiler c(Space::kGrid);
  ExpectOps(MustCompile(c, "007"), {ConstInt(7)});
  ExpectOps(MustCompile(c, "5."), {ConstFloat(5.0)});
  ExpectOps(MustCompile(c, ".5"), {ConstFloat(0.5)});
  ExpectOps(MustCompile(c, "2e3"), {ConstFloat(2000.0)});
  ExpectOps(MustCompile(c, "9223372036854775807"), {ConstInt(std::numeric_limits<int64_t>::max())});
}

// y is met first and takes register 0, x takes 1, and both later reads of y, plain or through
// self, reuse 0. Age has an operation of its own and adds no entry to Fields.
TEST(CompileOps, OwnFieldsShareRegistersAndAgeTakesNone) {
  const Compiler c(Space::kGrid);
  const auto p = MustCompile(c, "y + x + y + Age + self.y");
  ExpectOps(p, {Field(0),
                Field(1),
                {Op::kAdd, ExprKind::kInt},
                Field(0),
                {Op::kAdd, ExprKind::kInt},
                {Op::kPushAge, ExprKind::kInt},
                {Op::kAdd, ExprKind::kInt},
                Field(0),
                {Op::kAdd, ExprKind::kInt}});
  EXPECT_EQ(p.Fields, (std::vector<model::ExprField>{{.Field = 2, .Kind = ExprKind::kInt},
                                                     {.Field = 1, .Kind = ExprKind::kInt}}));
  const auto price = MustCompile(c, "price");
  EXPECT_EQ(price.Fields, (std::vector<model::ExprField>{{.Field = 8, .Kind = ExprKind::kFloat}}));
}

// Parameters keep their own kind when folded, here an int and a float, and leave no trace of their
// name in the program.
TEST(CompileOps, ParametersAreConstants) {
  const Compiler c(Space::kGrid);
  ExpectOps(MustCompile(c, "param.rate"), {ConstInt(2)});
  ExpectOps(MustCompile(c, "param.scale"), {ConstFloat(1.5)});
}

// The meaning of a bare name depends on the scope. turn is the built-in counter for Walker and in
// a cell scope, but Home declares a field called turn, and there the field wins. Directions are
// folded to ints and, apart from the diagonals, compile even with no environment.
TEST(CompileOps, TurnCellAndDirections) {
  const Compiler grid(Space::kGrid);
  ExpectOps(MustCompile(grid, "turn"), {{Op::kPushTurn, ExprKind::kInt}});
  ExpectOps(MustCompile(grid, "turn", In::kCell), {{Op::kPushTurn, ExprKind::kInt}});
  ExpectOps(MustCompile(grid, "cell", In::kCell), {{Op::kPushCell, ExprKind::kLocation}});
  ExpectOps(MustCompile(grid, "param.rate + dir_west", In::kCell),
            {ConstInt(2), ConstInt(4), {Op::kAdd, ExprKind::kInt}});
  ExpectOps(MustCompile(grid, "turn + cell", In::kHome), {Field(0), Field(1), {Op::kAdd, ExprKind::kInt}});
  EXPECT_EQ(MustCompile(grid, "turn", In::kHome).Fields[0].Field, 3);
  ExpectOps(MustCompile(grid, "self.turn", In::kHome), {Field(0)});
  ExpectOps(MustCompile(grid, "dir_east"), {ConstInt(2)});
  ExpectOps(MustCompile(Compiler(Space::kNone), "dir_south"), {ConstInt(3)});
  const Compiler moore(Space::kMoore);
  ExpectOps(MustCompile(moore, "dir_north_east"), {ConstInt(5)});
  ExpectOps(MustCompile(moore, "dir_north_west"), {ConstInt(8)});
}

// A path is resolved at compile time and stored in the operation. It reads another entity, so it
// uses no register and Fields stays empty.
TEST(CompileOps, PathsAndPayloads) {
  Compiler c(Space::kGrid);
  const auto path = MustCompile(c, "self.home.balance");
  ExpectOps(path, {{Op::kPushPath, ExprKind::kFloat}});
  ASSERT_TRUE(path.Ops[0].Path.has_value());
  EXPECT_EQ(path.Ops[0].Path->FieldIdx, 1);
  EXPECT_TRUE(path.Fields.empty());
  ExpectOps(MustCompile(c, "self.home.Age"), {{Op::kPushPathAge, ExprKind::kInt}});
  ExpectOps(MustCompile(c, "self.home.spot"), {{Op::kPushPath, ExprKind::kLocation}});

  const auto amount = MustCompile(c, "payload.amount + payload.count", In::kHandler);
  ExpectOps(amount,
            {{Op::kPushPayload, ExprKind::kFloat}, {Op::kPushPayload, ExprKind::kInt}, {Op::kAdd, ExprKind::kFloat}});
  EXPECT_EQ(amount.Ops[1].PayloadKey, "count");
  EXPECT_EQ(amount.Ops[1].Payload, (model::PayloadRead{.Slot = 1, .Kind = model::ValueTypeEnum::kInt, .Dim = -1}));

  // With kinds from the caller: a known kind is used, 0 and positions past the list are dynamic.
  HandlerScope h = std::get<HandlerScope>(c.ScopeFor(In::kHandler));
  // The list is matched to payload slots by position and overrides the kinds used above: amount in
  // slot 0 turns from float to int, and count in slot 1 becomes dynamic. An int plus a dynamic
  // value is dynamic, which kWantNumber accepts.
  h.PayloadKinds = std::vector<ExprKind>{ExprKind::kInt, ExprKind::kNone};
  const auto kinds = CompileExpression("payload.amount + payload.count", h, Want::kWantNumber, testing::TestPath());
  ASSERT_TRUE(kinds.has_value());
  EXPECT_EQ(kinds->Ops[0].Kind, ExprKind::kInt);
  EXPECT_EQ(kinds->Ops[1].Kind, ExprKind::kDynamic);
  EXPECT_EQ(kinds->Kind, ExprKind::kDynamic);
  // An empty list covers no slot, so even amount, a float in the unchanged scope, is dynamic.
  h.PayloadKinds = std::vector<ExprKind>{};
  const auto empty = CompileExpression("payload.amount", h, Want::kWantNumber, testing::TestPath());
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->Kind, ExprKind::kDynamic);
}

// A name argument such as food is not pushed; it is resolved to an index stored in the call. That
// is why the argument count is 1 for two written arguments, and why the index slots a call does
// not use hold -1. node_value compiles to the same function as cell_value.
TEST(CompileOps, EnvironmentCalls) {
  const Compiler grid(Space::kGrid);
  const auto cv = MustCompile(grid, "node_value(food, cell)", In::kCell);
  ExpectOps(cv, {{Op::kPushCell, ExprKind::kLocation}, {Op::kCallEnv, ExprKind::kFloat, 1}});
  EXPECT_EQ(cv.Ops[1].Func, kExprFuncCellValue);
  EXPECT_EQ(cv.Ops[1].Layer, 0);
  EXPECT_EQ(cv.Ops[1].Machine, -1);
  EXPECT_EQ(cv.Ops[1].Attr, -1);
  // The result takes the kind of the layer: food gives a float, walls an int.
  const auto walls = MustCompile(grid, "sum_neighbours(walls, cell)", In::kCell);
  EXPECT_EQ(walls.Kind, ExprKind::kInt);
  EXPECT_EQ(walls.Ops[1].Layer, 1);

  const auto occ = MustCompile(grid, "num_occupants(Walker, cell)", In::kCell);
  ExpectOps(occ, {{Op::kPushCell, ExprKind::kLocation}, {Op::kCallEnv, ExprKind::kInt, 1}});
  EXPECT_EQ(occ.Ops[1].Machine, testing::kWalkerMachine);
  EXPECT_EQ(occ.Ops[1].Layer, -1);

  // The marker's position is known at compile time, so the whole call becomes one location
  // constant.
  const auto door = MustCompile(grid, "marker(door)");
  ExpectOps(door, {{Op::kPushConst, ExprKind::kLocation, spatial::LocationID::FromGrid(2, 3).Value()}});
  EXPECT_EQ(door.Kind, ExprKind::kLocation);

  const auto dist = MustCompile(grid, "manhattan(pos, marker(door))");
  ExpectOps(dist, {Field(0, ExprKind::kLocation),
                   {Op::kPushConst, ExprKind::kLocation, spatial::LocationID::FromGrid(2, 3).Value()},
                   {Op::kCall, ExprKind::kInt, 2}});
  // The distance call carries the grid's shape; other calls carry none.
  EXPECT_EQ(dist.Ops.back().Shape.Rows, grid.config().Environment->Shape().Rows);
  EXPECT_EQ(dist.Ops.back().Shape.Cols, grid.config().Environment->Shape().Cols);
  EXPECT_GT(dist.Ops.back().Shape.Rows, 0);
  EXPECT_EQ(MustCompile(grid, "located_at(1, x)").Ops.back().Shape.Rows, 0);
  // Random draws have their own operation code, so they are never mistaken for plain calls.
  const auto draw = MustCompile(grid, "random_int(6) + random()");
  ExpectOps(draw, {ConstInt(6),
                   {Op::kCallRand, ExprKind::kInt, 1},
                   {Op::kCallRand, ExprKind::kFloat, 0},
                   {Op::kAdd, ExprKind::kFloat}});
  ExpectOps(MustCompile(grid, "located_at(1, x)"), {ConstInt(1), Field(0), {Op::kCall, ExprKind::kLocation, 2}});
  ExpectOps(MustCompile(grid, "min(x, payload.amount)", In::kHandler),
            {Field(0), {Op::kPushPayload, ExprKind::kFloat}, {Op::kCall, ExprKind::kFloat, 2}});
}

// Nodes are folded to their index, not their id: '3' and 3 both name the node at index 2. In
// edge_value, lanes is resolved to attribute 1 and the two nodes remain as arguments.
TEST(CompileOps, TopologyCalls) {
  const Compiler topo(Space::kTopology);
  const auto node = MustCompile(topo, "node('3')");
  ExpectOps(node, {{Op::kPushConst, ExprKind::kLocation, 2}});
  ExpectOps(MustCompile(topo, "node(3)"), {{Op::kPushConst, ExprKind::kLocation, 2}});
  const auto eu = MustCompile(topo, "euclidean(node(a), node(b))");
  ExpectOps(eu, {{Op::kPushConst, ExprKind::kLocation, 0},
                 {Op::kPushConst, ExprKind::kLocation, 1},
                 {Op::kCallEnv, ExprKind::kFloat, 2}});
  EXPECT_EQ(MustCompile(topo, "path_distance(node(a), node(b))").Kind, ExprKind::kFloat);
  const auto ev = MustCompile(topo, "edge_value(lanes, node(a), node(b))");
  ExpectOps(ev, {{Op::kPushConst, ExprKind::kLocation, 0},
                 {Op::kPushConst, ExprKind::kLocation, 1},
                 {Op::kCallEnv, ExprKind::kInt, 2}});
  EXPECT_EQ(ev.Ops[2].Attr, 1);
  EXPECT_EQ(MustCompile(topo, "exit_value(w, pos, 0)").Kind, ExprKind::kFloat);

  // The same builtin can compile differently by environment. row_of is an environment call on a
  // lattice but a plain call on a grid, and path_distance counts in ints here while it gave a
  // float on the topology above.
  const Compiler lattice(Space::kLattice);
  ExpectOps(MustCompile(lattice, "row_of(pos)"), {Field(0, ExprKind::kLocation), {Op::kCallEnv, ExprKind::kInt, 1}});
  EXPECT_EQ(MustCompile(lattice, "path_distance(pos, dest)").Kind, ExprKind::kInt);
  const Compiler grid(Space::kGrid);
  ExpectOps(MustCompile(grid, "row_of(pos)"), {Field(0, ExprKind::kLocation), {Op::kCall, ExprKind::kInt, 1}});
}

// The sum leans left: each + folds its two operands into one before the next 1 is pushed, so 100
// terms need no more slots than two.
TEST(CompileOps, DepthOfAFlatSum) {
  const Compiler c(Space::kGrid);
  std::string src = "1";
  for (int k = 1; k < 100; ++k) src += " + 1";
  EXPECT_EQ(MustCompile(c, src).Depth, 2);
}

// One float argument is enough to make clamp a float, while floor and comparisons give an int from
// floats. Both arms of an if must be locations for it to be one. The same pos passes under
// kWantLocation and kWantAnyKind.
TEST(CompileKinds, ResultKindPerScopeAndWant) {
  const Compiler c(Space::kGrid);
  const struct {
    std::string src;
    In in;
    Want want;
    ExprKind kind;
  } cases[] = {
      {"x + 1", In::kWalker, Want::kWantNumber, ExprKind::kInt},
      {"x * rate", In::kWalker, Want::kWantNumber, ExprKind::kFloat},
      {"clamp(x, 0, param.scale)", In::kWalker, Want::kWantNumber, ExprKind::kFloat},
      {"floor(rate)", In::kWalker, Want::kWantNumber, ExprKind::kInt},
      {"x < rate", In::kWalker, Want::kWantNumber, ExprKind::kInt},
      {"pos", In::kWalker, Want::kWantLocation, ExprKind::kLocation},
      {"pos", In::kWalker, Want::kWantAnyKind, ExprKind::kLocation},
      {"neighbour(pos, dir_north)", In::kWalker, Want::kWantLocation, ExprKind::kLocation},
      {"if(x, pos, neighbour(pos, 1))", In::kWalker, Want::kWantLocation, ExprKind::kLocation},
      {"payload.count * 2", In::kHandler, Want::kWantNumber, ExprKind::kInt},
      {"payload.amount", In::kHandler, Want::kWantNumber, ExprKind::kFloat},
      {"cell_value(food, cell) + 1", In::kCell, Want::kWantNumber, ExprKind::kFloat},
      {"count_neighbours(walls, cell)", In::kCell, Want::kWantNumber, ExprKind::kInt},
      {"cell", In::kCell, Want::kWantLocation, ExprKind::kLocation},
      {"self.home.balance", In::kWalker, Want::kWantNumber, ExprKind::kFloat},
      {"balance + turn", In::kHome, Want::kWantNumber, ExprKind::kFloat},
  };
  for (const auto& k : cases) {
    const auto p = c.Compile(k.src, k.in, k.want);
    ASSERT_TRUE(p.has_value()) << k.src << ": " << p.error().message();
    EXPECT_EQ(p->Kind, k.kind) << k.src;
  }
}

}  // namespace
}  // namespace ot::calc
