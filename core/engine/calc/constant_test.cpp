/*
 * Compiles expression texts against the shared test scenario and checks which of them fold to a
 * constant and which contain a draw; the remaining tests check what may be stored where. The
 * folding cases form a table run by one loop, on a scenario given an extra int parameter. The
 * storage test compiles nothing and builds programs that carry only a kind, since the kind alone
 * decides there.
 */
#include "core/engine/calc/constant.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/calc/compile_test_util.h"

namespace ot::calc {
namespace {

using model::ExprKind;
using model::ExprValue;
using model::ValueTypeEnum;
using testing::Compiler;
using testing::In;
using testing::Space;

// The test scenario with one more parameter: the int k = 3.
Compiler WithParameterK() {
  Compiler c(Space::kGrid);
  c.Config().Parameters.push_back({.Name = "k", .Type = "int", .Default = 3, .Value = 3});
  return c;
}

ExprValue IntValue(int64_t i) { return {.Float = false, .I = i}; }
ExprValue FloatValue(double f) { return {.Float = true, .F = f}; }

struct FoldCase {
  std::string source;
  std::optional<ExprValue> want;  // nullopt: not constant
  In in = In::kWalker;
};

// The expected numbers also pin the named constants: with k = 3, param.k + dir_west gives 7 only
// if dir_west is 4. The kind counts too, so min(2, 3.0) must give the float 2.0, not the int 2.
const FoldCase kFoldCases[] = {
    // Literals, parameters, arithmetic and pure builtins fold, keeping their kind.
    {"2 * param.k + 1", IntValue(7)},
    {"param.scale * 2", FloatValue(3.0)},
    {"7 / 2", FloatValue(3.5)},
    {"min(2, 3.0)", FloatValue(2.0)},
    {"dir_east + 1", IntValue(3)},
    {"param.k + dir_west", IntValue(7), In::kCell},
    // Only the branch taken runs, so a read on the other one does not matter.
    {"if(1, 5, x)", IntValue(5)},
    {"if(0, x, 2.5)", FloatValue(2.5)},
    {"and(0, x)", IntValue(0)},
    {"or(1, x)", IntValue(1)},
    // Every read of the world stops the fold.
    {"x + 1", std::nullopt},
    {"if(0, 5, x)", std::nullopt},
    {"Age", std::nullopt},
    {"self.home.balance", std::nullopt},
    {"self.home.Age", std::nullopt},
    {"turn", std::nullopt},
    {"payload.count * 2", std::nullopt, In::kHandler},
    {"cell", std::nullopt, In::kCell},
    {"cell_value(food, marker(door))", std::nullopt},
    // A draw is never constant, not even on a branch that does not run.
    {"random()", std::nullopt},
    {"if(0, random(), 1)", std::nullopt},
    // A fault stays an expression, to fault when it runs.
    {"1 / 0", std::nullopt},
    {"9223372036854775807 + 1", std::nullopt},
    {"pow(0, -1)", std::nullopt},
};

TEST(Constant, FoldsOnlyWhatNeedsNothing) {
  const Compiler compiler = WithParameterK();
  for (const FoldCase& c : kFoldCases) {
    SCOPED_TRACE(c.source);
    const auto program = compiler.Compile(c.source, c.in);
    ASSERT_TRUE(program.has_value()) << program.error().message();
    const std::optional<ExprValue> got = Constant(&*program);
    // Ends the test on a mismatch, so past this line got and want are both set or both empty, and
    // one check covers both dereferences.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (!got) continue;
    EXPECT_EQ(got->Float, c.want->Float);
    // Compares just the member Float selects, exactly: expected floats such as 3.5 and 2.5 have
    // exact binary forms.
    if (c.want->Float) {
      EXPECT_EQ(got->F, c.want->F);
    } else {
      EXPECT_EQ(got->I, c.want->I);
    }
  }
  EXPECT_FALSE(Constant(nullptr).has_value());
}

TEST(Draws, FindsARandomCallAnywhere) {
  const Compiler compiler(Space::kGrid);
  // The draw sits in one branch of an if; it is found by scanning the operations, whatever x would
  // be.
  EXPECT_TRUE(Draws(*compiler.Compile("x + if(x, 1, random_int(6))")));
  EXPECT_FALSE(Draws(*compiler.Compile("x + if(x, 1, 6)")));
}

TEST(WantFor, LocationFieldsWantALocation) {
  const Compiler compiler(Space::kGrid);
  const model::StateMachine& walker = compiler.config().StateMachines[testing::kWalkerMachine];
  EXPECT_EQ(WantFor(&walker.Fields[walker.FieldIndex.at("dest")]), Want::kWantLocation);
  EXPECT_EQ(WantFor(&walker.Fields[walker.FieldIndex.at("x")]), Want::kWantNumber);
  EXPECT_EQ(WantFor(&walker.Fields[walker.FieldIndex.at("rate")]), Want::kWantNumber);
  EXPECT_EQ(WantFor(nullptr), Want::kWantNumber);
}

TEST(WritableTo, IntTakesAllButFloatFloatTakesAllOthersNone) {
  const struct {
    ExprKind kind;
    bool to_int, to_float, to_dimension;
  } cases[] = {
      {ExprKind::kInt, true, true, false},
      {ExprKind::kFloat, false, true, false},
      {ExprKind::kDynamic, true, true, false},
      {ExprKind::kLocation, true, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(String(c.kind));
    // No operations are needed, because WritableTo reads nothing but Kind.
    const model::ExprProgram p{.Kind = c.kind};
    EXPECT_EQ(WritableTo(p, ValueTypeEnum::kInt), c.to_int);
    EXPECT_EQ(WritableTo(p, ValueTypeEnum::kFloat), c.to_float);
    EXPECT_EQ(WritableTo(p, ValueTypeEnum::kDimension), c.to_dimension);
    // kAbsent needs no column in the table: the answer is false for every kind.
    EXPECT_FALSE(WritableTo(p, ValueTypeEnum::kAbsent));
  }
}

}  // namespace
}  // namespace ot::calc
