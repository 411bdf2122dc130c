/*
 * Checks the builtin table through its public functions: a row can be reached by number or by
 * name, and the two routes must agree. Expected names, signatures, parameters, result rules and
 * kinds are written out by hand in case tables, so a moved row or a changed rule fails here.
 * Number 0 is both the empty row and the answer for an unknown name, and several tests rely on
 * that double role. The last test covers the texts and fault flags of outcomes instead. The tests
 * share no state, so their order does not matter.
 */
#include "core/engine/calc/builtin.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/engine/calc/outcome.h"

namespace ot::calc {
namespace {

using model::ExprKind;

TEST(Builtins, FortyFiveRowsAfterTheEmptyRow) {
  // The raw table is one row longer than the list from Builtins(), because index 0 holds the empty
  // row. Adding a builtin moves the 46 and each 45 in these tests together.
  EXPECT_EQ(BuiltinTable().size(), 46u);
  EXPECT_TRUE(BuiltinTable()[0].Name.empty());
  EXPECT_EQ(BuiltinTable()[0].ParamCount(), 0);
  const std::vector<Builtin> rows = Builtins();
  // ASSERT ends the test on a wrong size, since front() and back() on an empty vector are
  // undefined.
  ASSERT_EQ(rows.size(), 45u);
  EXPECT_EQ(rows.front().Name, "abs");
  EXPECT_EQ(rows.back().Name, "find_exit");
  EXPECT_EQ(BuiltinNames().size(), 45u);
  const std::vector<std::string_view> names = BuiltinNames();
  // A set drops duplicates, so a size of 45 proves that no two rows share a name. A shared name
  // would leave one of the two rows out of reach of a lookup by name.
  EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 45u);
}

TEST(Builtins, FirstAndLastRowsExactly) {
  const std::vector<std::string> lines = BuiltinSignatures();
  ASSERT_EQ(lines.size(), 45u);
  EXPECT_EQ(lines.front(), "abs(number) -> promoted number");
  EXPECT_EQ(lines.back(), "find_exit(attribute, location, number) -> int");
  EXPECT_EQ(BuiltinAt(kExprFuncAbs).Description, "absolute value");
  EXPECT_EQ(BuiltinAt(kExprFuncFindExit).Description,
            "find_exit(attr, loc, v): the index of loc's first leaving edge whose attribute equals v, for "
            "neighbour_at and exit_value; -1 when no edge has it");
  // The texts are compared byte for byte, so the table and this source must hold π and Δ in the
  // same encoding.
  EXPECT_EQ(BuiltinAt(kExprFuncPi).Description, "pi(): the constant π");
  EXPECT_EQ(BuiltinAt(kExprFuncChebyshev).Description,
            "chebyshev(a, b): max(|Δrow|, |Δcol|), king-move steps between two locations");
}

TEST(Builtins, NumbersFollowTheRows) {
  struct Case {
    model::ExprFunc fn;
    std::string_view name;
  };
  // The list names the 45 builtins in full. The loop cannot notice one that is left out, so a new
  // builtin needs its own line here.
  const Case cases[] = {
      {kExprFuncAbs, "abs"},
      {kExprFuncMin, "min"},
      {kExprFuncMax, "max"},
      {kExprFuncFloor, "floor"},
      {kExprFuncClamp, "clamp"},
      {kExprFuncSin, "sin"},
      {kExprFuncCos, "cos"},
      {kExprFuncSign, "sign"},
      {kExprFuncManhattan, "manhattan"},
      {kExprFuncChebyshev, "chebyshev"},
      {kExprFuncEuclidean, "euclidean"},
      {kExprFuncDirection, "direction"},
      {kExprFuncLocatedAt, "located_at"},
      {kExprFuncRowOf, "row_of"},
      {kExprFuncColOf, "col_of"},
      {kExprFuncMarker, "marker"},
      {kExprFuncNeighbour, "neighbour"},
      {kExprFuncCellValue, "cell_value"},
      {kExprFuncIsOpen, "is_open"},
      {kExprFuncOutDegree, "out_degree"},
      {kExprFuncNumOccupants, "num_occupants"},
      {kExprFuncPathDistance, "path_distance"},
      {kExprFuncPathDirection, "path_direction"},
      {kExprFuncIf, "if"},
      {kExprFuncAnd, "and"},
      {kExprFuncOr, "or"},
      {kExprFuncNot, "not"},
      {kExprFuncMod, "mod"},
      {kExprFuncRound, "round"},
      {kExprFuncCeil, "ceil"},
      {kExprFuncSqrt, "sqrt"},
      {kExprFuncPow, "pow"},
      {kExprFuncAtan2, "atan2"},
      {kExprFuncPi, "pi"},
      {kExprFuncRandom, "random"},
      {kExprFuncRandomInt, "random_int"},
      {kExprFuncCountNeighbours, "count_neighbours"},
      {kExprFuncSumNeighbours, "sum_neighbours"},
      {kExprFuncNode, "node"},
      {kExprFuncInDegree, "in_degree"},
      {kExprFuncPathNext, "path_next"},
      {kExprFuncNeighbourAt, "neighbour_at"},
      {kExprFuncEdgeValue, "edge_value"},
      {kExprFuncExitValue, "exit_value"},
      {kExprFuncFindExit, "find_exit"},
  };
  for (const Case& c : cases) {
    // int{} makes a failure print the number, even if ExprFunc is an integer type that a stream
    // would print as a character.
    EXPECT_EQ(BuiltinName(c.fn), c.name) << int{c.fn};
    // The way back from name to number is checked too: a constant and its row could agree while
    // the lookup still answered with another number.
    EXPECT_EQ(LookupBuiltin(c.name), c.fn) << c.name;
  }
}

TEST(Builtins, Signatures) {
  struct Case {
    model::ExprFunc fn;
    std::string want;
  };
  // The samples cover the forms a signature can take: no parameters, one, several, and results
  // that depend on the call. cell_value ends in "layer kind" because its result follows the layer
  // named, while clamp and if end in "promoted" because theirs follows the kinds of their
  // arguments.
  const Case cases[] = {
      {kExprFuncPi, "pi() -> float"},
      {kExprFuncRandom, "random() -> float"},
      {kExprFuncRandomInt, "random_int(int) -> int"},
      {kExprFuncClamp, "clamp(number, number, number) -> promoted number"},
      {kExprFuncCellValue, "cell_value(layer, location) -> layer kind"},
      {kExprFuncIf, "if(number, value, value) -> promoted value"},
      {kExprFuncPathDistance, "path_distance(location, location) -> int"},
      {kExprFuncEdgeValue, "edge_value(attribute, location, location) -> attribute kind"},
      {kExprFuncNode, "node(node) -> location"},
      {kExprFuncMarker, "marker(marker) -> location"},
      {kExprFuncNumOccupants, "num_occupants(machine, location) -> int"},
      {kExprFuncLocatedAt, "located_at(int, int) -> location"},
  };
  for (const Case& c : cases) EXPECT_EQ(BuiltinAt(c.fn).Signature(), c.want);
}

TEST(Builtins, ParametersClassesAndEnvironments) {
  using enum ParamKind;
  struct Case {
    model::ExprFunc fn;
    std::vector<ParamKind> params;
    ResultRule result;
    // Decides which operation ExprCompiler::EmitCall emits, or whether it emits a call at all.
    AnsweredBy by;
    // Decides where the call compiles; ExprCompiler::CheckEnvironment turns it into an error.
    Environments on;
  };
  // The rows sample each way of answering: by call, by environment, by jump, by draw and at load.
  // The two distance-like builtins differ on purpose in their last column: euclidean works
  // anywhere, while direction is refused on a topology, which has no grid directions.
  const Case cases[] = {
      {kExprFuncAbs, {kParamNumber}, ResultRule::kResultPromote, AnsweredBy::kByCall, Environments::kAnywhere},
      {kExprFuncEuclidean,
       {kParamLocation, kParamLocation},
       ResultRule::kResultFloat,
       AnsweredBy::kByCall,
       Environments::kAnywhere},
      {kExprFuncDirection,
       {kParamLocation, kParamLocation},
       ResultRule::kResultInt,
       AnsweredBy::kByCall,
       Environments::kNotOnTopology},
      {kExprFuncRowOf, {kParamLocation}, ResultRule::kResultInt, AnsweredBy::kByCall, Environments::kOnLattice},
      {kExprFuncMarker, {kParamMarker}, ResultRule::kResultLocation, AnsweredBy::kByLoad, Environments::kNotOnTopology},
      {kExprFuncNeighbour,
       {kParamLocation, kParamInt},
       ResultRule::kResultLocation,
       AnsweredBy::kByEnv,
       Environments::kNotOnTopology},
      {kExprFuncNumOccupants,
       {kParamMachine, kParamLocation},
       ResultRule::kResultInt,
       AnsweredBy::kByEnv,
       Environments::kAnywhere},
      {kExprFuncPathDistance,
       {kParamLocation, kParamLocation},
       ResultRule::kResultPathCost,
       AnsweredBy::kByEnv,
       Environments::kAnywhere},
      {kExprFuncIf,
       {kParamNumber, kParamValue, kParamValue},
       ResultRule::kResultValue,
       AnsweredBy::kByJump,
       Environments::kAnywhere},
      {kExprFuncOr, {kParamNumber, kParamNumber}, ResultRule::kResultInt, AnsweredBy::kByJump, Environments::kAnywhere},
      {kExprFuncNot, {kParamNumber}, ResultRule::kResultInt, AnsweredBy::kByCall, Environments::kAnywhere},
      {kExprFuncRandomInt, {kParamInt}, ResultRule::kResultInt, AnsweredBy::kByRand, Environments::kAnywhere},
      {kExprFuncSumNeighbours,
       {kParamLayer, kParamLocation},
       ResultRule::kResultLayer,
       AnsweredBy::kByEnv,
       Environments::kAnywhere},
      {kExprFuncNode, {kParamNode}, ResultRule::kResultLocation, AnsweredBy::kByLoad, Environments::kOnTopology},
      {kExprFuncExitValue,
       {kParamEdgeAttr, kParamLocation, kParamInt},
       ResultRule::kResultAttr,
       AnsweredBy::kByEnv,
       Environments::kOnTopology},
      {kExprFuncFindExit,
       {kParamEdgeAttr, kParamLocation, kParamNumber},
       ResultRule::kResultInt,
       AnsweredBy::kByEnv,
       Environments::kOnTopology},
  };
  for (const Case& c : cases) {
    const Builtin& b = BuiltinAt(c.fn);
    // The count has to match before the loop compares parameters one by one. A mismatch ends the
    // whole test, so later cases do not run until it is mended.
    ASSERT_EQ(b.ParamCount(), static_cast<int>(c.params.size())) << b.Name;
    for (size_t k = 0; k < c.params.size(); ++k) EXPECT_EQ(b.Parameter(static_cast<int>(k)), c.params[k]) << b.Name;
    // Positions just outside both ends give kNoParam. For abs, which takes one parameter, these
    // are -1 and 1, so asking for a position out of range is answered and does not read past the
    // row's parameters.
    EXPECT_EQ(b.Parameter(-1), kNoParam) << b.Name;
    EXPECT_EQ(b.Parameter(static_cast<int>(c.params.size())), kNoParam) << b.Name;
    EXPECT_EQ(b.Result, c.result) << b.Name;
    EXPECT_EQ(b.By, c.by) << b.Name;
    EXPECT_EQ(b.On, c.on) << b.Name;
  }
}

TEST(LookupBuiltin, AliasesAndMisses) {
  // An alias shares the number of the row it stands for, so turning that number back into a name
  // gives cell_value and the spelling the caller used is lost.
  EXPECT_EQ(LookupBuiltin("node_value"), kExprFuncCellValue);
  EXPECT_EQ(BuiltinName(LookupBuiltin("node_value")), "cell_value");
  EXPECT_EQ(LookupBuiltin(""), 0);
  // Matching is exact: case counts, a trailing space is not trimmed, and random_integer does not
  // match on its leading random_int.
  EXPECT_EQ(LookupBuiltin("Abs"), 0);
  EXPECT_EQ(LookupBuiltin("abs "), 0);
  EXPECT_EQ(LookupBuiltin("random_integer"), 0);
  EXPECT_EQ(BuiltinName(0), "");
  // 46 is the first number after the last row. Numbers beyond the table give an empty name here,
  // which lets Call refuse them with the same test that refuses number 0.
  EXPECT_EQ(BuiltinName(46), "");
  EXPECT_EQ(BuiltinName(255), "");
  EXPECT_TRUE(BuiltinAt(200).Name.empty());
  // The empty row still yields a signature: no name, an empty parameter list and the empty text of
  // its result rule around the fixed punctuation.
  EXPECT_EQ(BuiltinAt(200).Signature(), "() -> ");
}

TEST(Builtins, TextsOfKindsAndRules) {
  EXPECT_EQ(String(ParamKind::kNoParam), "");
  EXPECT_EQ(String(ParamKind::kParamEdgeAttr), "attribute");
  // A value cast from a number that no kind has gives an empty text, as the missing kind does; the
  // cast to ResultRule below checks the same for rules.
  EXPECT_EQ(String(static_cast<ParamKind>(10)), "");
  EXPECT_EQ(String(ResultRule::kNoRule), "");
  // The text stays "int" although EmitCall gives path_distance the float kind on a topology with
  // float costs.
  EXPECT_EQ(String(ResultRule::kResultPathCost), "int");
  EXPECT_EQ(String(ResultRule::kResultAttr), "attribute kind");
  EXPECT_EQ(String(static_cast<ResultRule>(9)), "");
}

TEST(Builtin, ResultKind) {
  const ExprKind I = ExprKind::kInt, F = ExprKind::kFloat, D = ExprKind::kDynamic, L = ExprKind::kLocation,
                 N = ExprKind::kNone;
  struct Case {
    model::ExprFunc fn;
    // The kinds of the arguments that leave a value on the stack. A name argument such as a layer
    // is not among them, so cell_value has one entry here, not two.
    std::vector<ExprKind> args;
    // The kind that the name argument gave, or kNone when the builtin takes no name.
    ExprKind named;
    ExprKind want;
  };
  // Among promoted kinds float wins over dynamic and dynamic over int: {D, I} gives D, but {I, D,
  // F} gives F. Rules with a fixed result ignore the arguments, so sqrt of an int is a float.
  // path_distance ignores even a named float, and sum_neighbours over a dynamic layer gives int.
  const Case cases[] = {
      {kExprFuncMin, {I, I}, N, I},        {kExprFuncMin, {I, F}, N, F},
      {kExprFuncMin, {D, I}, N, D},        {kExprFuncClamp, {I, D, F}, N, F},
      {kExprFuncAbs, {D}, N, D},           {kExprFuncFloor, {F}, N, I},
      {kExprFuncSqrt, {I}, N, F},          {kExprFuncRowOf, {L}, N, I},
      {kExprFuncLocatedAt, {I, I}, N, L},  {kExprFuncIf, {I, L, L}, N, L},
      {kExprFuncIf, {F, I, I}, N, I},  // the condition does not promote
      {kExprFuncIf, {I, I, F}, N, F},      {kExprFuncIf, {I, D, I}, N, D},
      {kExprFuncIf, {L, L}, N, L},  // a marker condition is refused earlier; only the last two count
      {kExprFuncCellValue, {L}, F, F},     {kExprFuncCellValue, {L}, I, I},
      {kExprFuncSumNeighbours, {L}, D, I}, {kExprFuncEdgeValue, {L, L}, F, F},
      {kExprFuncExitValue, {L, I}, I, I},  {kExprFuncPathDistance, {L, L}, F, I},
      {kExprFuncRandom, {}, N, F},         {0, {I}, N, N},
  };
  for (const Case& c : cases) {
    // The pointer difference is the index of the case, which tells apart several cases of one
    // builtin, such as the five of if.
    EXPECT_EQ(BuiltinAt(c.fn).ResultKind(c.args, c.named), c.want) << BuiltinName(c.fn) << " case " << (&c - cases);
  }
  // With nothing to promote the result is int, the lowest of the promoted kinds.
  EXPECT_EQ(Promote({}), I);
}

TEST(Outcome, TextsAndFaults) {
  struct Case {
    Outcome outcome;
    std::string_view text;
    // True for outcomes that report trouble in the arithmetic or an unsupported operation.
    // Outcomes that say a value, a place or a path is not there are not faults, so no_value and
    // unreachable are false here.
    bool fault;
  };
  // The 14 outcomes are listed in full. The last row casts a number past them, which must read
  // "unknown" and must not count as a fault.
  const Case cases[] = {
      {Outcome::kOK, "ok", false},
      {Outcome::kUnresolvedPath, "unresolved_path", false},
      {Outcome::kMissingPayload, "missing_payload", false},
      {Outcome::kDivideByZero, "divide_by_zero", true},
      {Outcome::kNonFinite, "non_finite", true},
      {Outcome::kOverflow, "overflow", true},
      {Outcome::kNoValue, "no_value", false},
      {Outcome::kClamped, "clamped", true},
      {Outcome::kNarrowing, "narrowing", true},
      {Outcome::kUnsupported, "unsupported", true},
      {Outcome::kOutOfBounds, "out_of_bounds", false},
      {Outcome::kUnplaced, "unplaced", false},
      {Outcome::kUnreachable, "unreachable", false},
      {Outcome::kBlocked, "blocked", false},
      {static_cast<Outcome>(14), "unknown", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(String(c.outcome), c.text);
    EXPECT_EQ(Fault(c.outcome), c.fault) << c.text;
  }
}

}  // namespace
}  // namespace ot::calc
