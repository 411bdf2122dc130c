/*
 * Checks what the compiler refuses, with the exact message, and that expressions right at its
 * limits still compile. The table kCases feeds one parameterised test: each row is compiled in its
 * own scope and space, and must yield a single violation with the given code and text. CaseNames
 * derives a readable test name for each row from the same table. The remaining tests compile
 * expressions at the stack, field and nesting limits, call the path functions directly and check
 * the declared properties of the rules.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <iterator>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/calc/compile.h"
#include "core/engine/calc/compile_test_util.h"
#include "core/engine/calc/parser.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/calc/rules.h"
#include "core/engine/issue/rule.h"

namespace ot::calc {
namespace {

using testing::Compiler;
using testing::In;
using testing::Space;

// "1 + (1 + (... + 1))" with `terms` ones: needs `terms` stack slots.
std::string RightNested(int terms) {
  // Every left operand waits on the stack while the parentheses to its right are computed. For 3
  // terms the text is 1 + (1 + (1)), and all three ones are on the stack before the first
  // addition.
  std::string src = "1";
  for (int k = 1; k < terms; ++k) src = "1 + (" + src + ")";
  return src;
}

// "f1 + f2 + ... + fN": N distinct own fields, two stack slots.
std::string FlatFields(int n) {
  // The Walker machine of the test scenario must declare f1 up to the highest n used here, 17;
  // otherwise the compile would stop at an unknown field (Q1701) and never reach the field limit.
  std::string src;
  for (int k = 1; k <= n; ++k) src += (k > 1 ? " + f" : "f") + std::to_string(k);
  return src;
}

std::string Repeat(std::string_view text, int times) {
  std::string out;
  for (int k = 0; k < times; ++k) out += text;
  return out;
}

// Expressions nested past the parser's limit: 7,000 parentheses around one name, and a flat
// sum of 10,000 terms (which leans left, one level per operator).
const std::string kDeepParentheses = Repeat("(", 7000) + "x" + Repeat(")", 7000);
// The k-th operator sits at offset 4k - 2, so the offset 510 in the expected message is the 128th
// one. The operators and the innermost name each count as a level, so 127 operators are the most
// that fit. In the parentheses above, the 128 levels are used up after offsets 0 to 127.
const std::string kLongSum = "x" + Repeat(" + x", 9999);
constexpr char kNestingTail[] = "; every parenthesis, call, sign and operator is a level";

// The unknown-function message prints the builtins in this order, so adding, removing or moving
// one in the compiler's table means changing this text too. The alias node_value is accepted in
// expressions but is not listed.
constexpr char kBuiltinList[] =
    "abs, min, max, floor, clamp, sin, cos, sign, manhattan, chebyshev, euclidean, direction, located_at, "
    "row_of, col_of, marker, neighbour, cell_value, is_open, out_degree, num_occupants, path_distance, "
    "path_direction, if, and, or, not, mod, round, ceil, sqrt, pow, atan2, pi, random, random_int, "
    "count_neighbours, sum_neighbours, node, in_degree, path_next, neighbour_at, edge_value, exit_value, "
    "find_exit";

// The shared message endings are character arrays, and two of those, or an array and a literal,
// cannot be joined with +. That is why the rows below wrap their first part in std::string.
constexpr char kQ1702Tail[] =
    "; expressions compute over numeric counters and measures only — compare categorical values with a field: "
    "condition";
constexpr char kQ1726Tail[] =
    "; take its coordinates with row_of() and col_of(), or compare two locations with == or !=";
constexpr char kQ1736Tail[] =
    " reads an entity, but an environment rule or a layer's init expression is evaluated per cell with no "
    "entity; its operands are cell, turn, param.<name>, the direction constants and the builtins (cell_value, "
    "count_neighbours, sum_neighbours, num_occupants, …)";

// A row gives the expression, the rule code and the complete message; the other members have
// defaults so that most rows can leave them out.
struct Case {
  std::string src;
  std::string code;
  std::string message;
  In in = In::kWalker;
  Space space = Space::kGrid;
  // Accepting any kind keeps the result-kind check (Q1731) out of rows that are about another
  // rule.
  Want want = Want::kWantAnyKind;
};

class RuleTable : public ::testing::TestWithParam<Case> {};

// The message is compared whole, so a change of wording, quoting or offset in any rule shows up
// here. The checks on the error itself make sure that it is one violation rather than several
// joined together, and that it carries the path given by the caller unchanged.
TEST_P(RuleTable, RaisesTheFirstViolationWithItsMessage) {
  const Case& c = GetParam();
  const Compiler compiler(c.space);
  const auto result = compiler.Compile(c.src, c.in, c.want);
  ASSERT_FALSE(result.has_value()) << c.src;
  const Error& err = result.error();
  EXPECT_FALSE(err.is_join());
  const issue::Violation* v = ot::PayloadOf<issue::Violation>(err);
  // This has to be fatal because the lines after it read through the pointer.
  ASSERT_NE(v, nullptr) << err.message();
  EXPECT_EQ(v->Rule->Code, c.code) << c.src;
  EXPECT_EQ(err.message(), c.message);
  EXPECT_EQ(v->Path.Key(), testing::TestPath().Key());
  EXPECT_EQ(v->Rule->Severity, issue::Severity::kError);
}

// The table must stay below the strings it uses: objects at namespace scope in one file are
// initialised in the order they are defined, and a row built from a later string would read it too
// early. Rows with two problems fix the order of the checks. In zz + payload.q the left operand is
// reported, and in foo(zz) the unknown function comes before its argument. RightNested(17) plus 17
// fields breaks both limits but reports the depth.
const Case kCases[] = {
    // Q1700: lexical, syntax and number-literal errors; a quoted name as a value.
    {"x +", "Q1700", "expression \"x +\": expected a number, name or '(' at offset 3, got end of expression"},
    {"a = b", "Q1700",
     "expression \"a = b\": unexpected character '=' at offset 2 (the comparisons are < <= > >= == !=)"},
    {"x y", "Q1700", "expression \"x y\": unexpected \"y\" at offset 2"},
    {"9223372036854775808", "Q1700",
     "expression \"9223372036854775808\": invalid integer literal \"9223372036854775808\""},
    {"1.2.3", "Q1700", "expression \"1.2.3\": invalid number literal \"1.2.3\""},
    {"1e400", "Q1700", "expression \"1e400\": invalid number literal \"1e400\""},
    {"1e", "Q1700", "expression \"1e\": invalid number literal \"1e\""},
    {"2 * 1e-", "Q1700", "expression \"2 * 1e-\": invalid number literal \"1e-\""},
    {"'a' + 1", "Q1700",
     "expression \"'a' + 1\": the quoted name \"a\" is not a value; quotes only name a node, as in node('a')"},
    // A message echoes the first 1,024 bytes of such an expression.
    {kDeepParentheses, "Q1700",
     "expression \"" + kDeepParentheses.substr(0, 1024) + "\u2026\": nesting deeper than 128 levels at offset 128" +
         kNestingTail},
    {kLongSum, "Q1700",
     "expression \"" + kLongSum.substr(0, 1024) + "\u2026\": nesting deeper than 128 levels at offset 510" +
         kNestingTail},
    // Q1701: own fields.
    {"zz + 1", "Q1701", "expression \"zz + 1\": field \"zz\" is not declared on machine \"Walker\""},
    {"self.zz", "Q1701", "expression \"self.zz\": field \"zz\" is not declared on machine \"Walker\""},
    {"owner.balance", "Q1701",
     "expression \"owner.balance\": field \"owner.balance\" is not declared on machine \"Walker\""},
    {"self.turn", "Q1701", "expression \"self.turn\": field \"turn\" is not declared on machine \"Walker\""},
    // Q1702: operands that are not numeric.
    {"colour + 1", "Q1702",
     std::string("expression \"colour + 1\": operand \"colour\" is categorical (a dimension)") + kQ1702Tail},
    {"species", "Q1702",
     std::string("expression \"species\": operand \"species\" is categorical (taxonomy \"species\")") + kQ1702Tail},
    {"self.item", "Q1702",
     std::string("expression \"self.item\": operand \"self.item\" is categorical (catalog \"menu\")") + kQ1702Tail},
    {"self.home.tag", "Q1702",
     std::string("expression \"self.home.tag\": operand \"self.home.tag\" is categorical (a dimension)") + kQ1702Tail},
    {"payload.species", "Q1702",
     std::string("expression \"payload.species\": operand \"payload.species\" is categorical (a categorical "
                 "payload cell)") +
         kQ1702Tail,
     In::kHandler},
    {"payload.flag", "Q1702",
     std::string("expression \"payload.flag\": operand \"payload.flag\" is categorical (a categorical payload "
                 "cell)") +
         kQ1702Tail,
     In::kHandler},
    // Q1703, Q1704: payloads.
    {"payload.amount", "Q1703",
     "expression \"payload.amount\": payload.amount is only available in a messages_accepted handler, where a "
     "message has been delivered"},
    {"payload.nope", "Q1704", "expression \"payload.nope\": payload key \"nope\" is never sent with message \"ping\"",
     In::kHandler},
    // Q1705, Q1706: calls.
    {"foo(1)", "Q1705",
     std::string("expression \"foo(1)\": unknown function \"foo\" (builtins: ") + kBuiltinList + ")"},
    {"min(1)", "Q1706", "expression \"min(1)\": min takes 2 argument(s), got 1"},
    {"node_value(food)", "Q1706", "expression \"node_value(food)\": cell_value takes 2 argument(s), got 1"},
    {"pi(1)", "Q1706", "expression \"pi(1)\": pi takes 0 argument(s), got 1"},
    // Q1707: seventeen stack slots.
    {RightNested(17), "Q1707",
     "expression \"" + RightNested(17) +
         "\" needs 17 evaluation stack slots; the limit is 16 — split it across updates"},
    // Q1708: a path onto a reference slot.
    {"self.home.keeper", "Q1708",
     "expression \"self.home.keeper\": path \"self.home.keeper\" ends on a reference slot, not a numeric field"},
    // Q1726: a location as a number.
    {"-pos", "Q1726",
     std::string("expression \"-pos\": a location is opaque and cannot be an operand of -") + kQ1726Tail},
    {"1 * pos", "Q1726",
     std::string("expression \"1 * pos\": a location is opaque and cannot be an operand of *") + kQ1726Tail},
    {"pos < dest", "Q1726",
     std::string("expression \"pos < dest\": a location is opaque and cannot be an operand of <") + kQ1726Tail},
    {"pos == 1", "Q1726",
     std::string("expression \"pos == 1\": a location is opaque and cannot be an operand of ==") + kQ1726Tail},
    {"abs(pos)", "Q1726",
     std::string("expression \"abs(pos)\": a location is opaque and cannot be an operand of abs()") + kQ1726Tail},
    {"if(pos, 1, 2)", "Q1726",
     std::string("expression \"if(pos, 1, 2)\": a location is opaque and cannot be an operand of if()") + kQ1726Tail},
    {"or(1, pos)", "Q1726",
     std::string("expression \"or(1, pos)\": a location is opaque and cannot be an operand of or()") + kQ1726Tail},
    // Q1727: argument kinds.
    {"located_at(1.5, 2)", "Q1727",
     "expression \"located_at(1.5, 2)\": located_at takes an int here, got a float; convert it with floor()"},
    {"row_of(3)", "Q1727", "expression \"row_of(3)\": row_of takes a location here, got int"},
    {"if(x, pos, 1)", "Q1727",
     "expression \"if(x, pos, 1)\": if takes two numbers or two locations here, got a location and a int"},
    {"cell_value(x + 1, pos)", "Q1727",
     "expression \"cell_value(x + 1, pos)\": cell_value takes a bare name here, got an expression"},
    {"node(1 + 1)", "Q1727", "expression \"node(1 + 1)\": node takes a bare name here, got an expression", In::kWalker,
     Space::kTopology},
    // Q1728: a direction shadowed by a field, whatever the environment.
    {"dir_north + 1", "Q1728",
     "expression \"dir_north + 1\": dir_north is a direction constant, but machine \"Home\" also declares a field "
     "of that name; rename the field so the expression is not ambiguous",
     In::kHome, Space::kTopology},
    // Q1729: no environment.
    {"cell_value(food, pos)", "Q1729", "expression \"cell_value(food, pos)\": cell_value needs an environment: block",
     In::kWalker, Space::kNone},
    {"marker(door)", "Q1729", "expression \"marker(door)\": marker needs an environment: block", In::kWalker,
     Space::kNone},
    // Q1730: name arguments.
    {"cell_value(nope, pos)", "Q1730",
     "expression \"cell_value(nope, pos)\": cell_value argument \"nope\" is not a layer of the environment"},
    {"num_occupants(Nope, pos)", "Q1730",
     "expression \"num_occupants(Nope, pos)\": num_occupants argument \"Nope\" is not a machine"},
    {"num_occupants(Rock, pos)", "Q1730",
     "expression \"num_occupants(Rock, pos)\": num_occupants argument \"Rock\" has no tracked location field, so "
     "no occupancy"},
    {"marker(gate)", "Q1730", "expression \"marker(gate)\": marker argument \"gate\" is not a marker of the map"},
    {"node(03)", "Q1730", "expression \"node(03)\": node argument \"03\" is not the id of a node of the topology",
     In::kWalker, Space::kTopology},
    {"edge_value(speed, node(a), node(b))", "Q1730",
     "expression \"edge_value(speed, node(a), node(b))\": edge_value argument \"speed\" is not an edge attribute "
     "of the topology (edge_attributes:)",
     In::kWalker, Space::kTopology},
    // Q1731: result kind against what the caller wants.
    {"pos", "Q1731", "expression \"pos\" is a location, but a number is expected here", In::kWalker, Space::kGrid,
     Want::kWantNumber},
    {"x", "Q1731", "expression \"x\" is int, but a location is expected here", In::kWalker, Space::kGrid,
     Want::kWantLocation},
    {"payload.count", "Q1731", "expression \"payload.count\" is int, but a location is expected here", In::kHandler,
     Space::kGrid, Want::kWantLocation},
    // Q1734: diagonals need the Moore neighbourhood.
    {"dir_north_east", "Q1734",
     "expression \"dir_north_east\": dir_north_east is a diagonal direction, which needs an environment: with "
     "neighbourhood: moore"},
    {"dir_south_west", "Q1734",
     "expression \"dir_south_west\": dir_south_west is a diagonal direction, which needs an environment: with "
     "neighbourhood: moore",
     In::kWalker, Space::kNone},
    // Q1735: cell outside an environment expression.
    {"cell", "Q1735",
     "expression \"cell\": cell is the cell an environment rule (set, add, where) or a layer's init expression is "
     "evaluating; an entity has none, so name a location of its own, such as its tracked field"},
    // Q1736: entity operands in a cell scope.
    {"x + 1", "Q1736", std::string("expression \"x + 1\": \"x\"") + kQ1736Tail, In::kCell},
    {"payload.amount", "Q1736", std::string("expression \"payload.amount\": \"payload.amount\"") + kQ1736Tail,
     In::kCell},
    {"self.x", "Q1736", std::string("expression \"self.x\": \"self.x\"") + kQ1736Tail, In::kCell},
    // Q1737: builtins and constants of another type of environment.
    {"dir_north", "Q1737",
     "expression \"dir_north\": dir_north is a grid direction, and a type: topology environment has none; step "
     "along an edge with neighbour_at(loc, i) or path_next(a, b)",
     In::kWalker, Space::kTopology},
    {"manhattan(pos, pos)", "Q1737",
     "expression \"manhattan(pos, pos)\": manhattan() reads a grid's rows, columns or directions, which a type: "
     "topology environment does not have; its builtins are node, neighbour_at, path_next, in_degree, edge_value, "
     "exit_value and find_exit",
     In::kWalker, Space::kTopology},
    {"row_of(pos)", "Q1737",
     "expression \"row_of(pos)\": row_of() reads grid coordinates, which a topology has only when its nodes are "
     "laid out on a grid (nodes: {layout: grid}); name a node with node(id)",
     In::kWalker, Space::kTopology},
    {"in_degree(pos)", "Q1737",
     "expression \"in_degree(pos)\": in_degree() reads a topology's nodes and edges, so it needs an environment: "
     "of type: topology"},
    {"node(a)", "Q1737",
     "expression \"node(a)\": node() reads a topology's nodes and edges, so it needs an environment: of type: "
     "topology",
     In::kWalker, Space::kNone},
    // Q1738: seventeen distinct own fields.
    {FlatFields(17), "Q1738",
     "expression \"" + FlatFields(17) +
         "\" reads 17 distinct fields of its own entity; the limit is 16 — split it across updates"},
    // Q1750: parameters.
    {"param.nope * 2", "Q1750",
     "expression \"param.nope * 2\": param.nope names a parameter the scenario does not declare"},
    {"param.", "Q1750", "expression \"param.\": param. names a parameter the scenario does not declare"},
    // G0730..G0732: paths, as the path resolver raises them.
    {"self.nope.x", "G0730",
     "path expression \"self.nope.x\": reference slot \"nope\" not found on machine \"Walker\""},
    {"self..x", "G0730", "path expression \"self..x\": reference slot \"\" not found on machine \"Walker\""},
    {"self.ghost.x", "G0731",
     "path expression \"self.ghost.x\": reference slot \"ghost\" on machine \"Walker\" has unresolved entity type"},
    {"self.home.nope + 1", "G0732",
     "path expression \"self.home.nope\": terminal \"nope\" is not a field or reference slot on machine \"Home\""},
    // Only the first violation of an expression is reported.
    {"zz + payload.q", "Q1701", "expression \"zz + payload.q\": field \"zz\" is not declared on machine \"Walker\""},
    {"min(pos, zz)", "Q1726",
     std::string("expression \"min(pos, zz)\": a location is opaque and cannot be an operand of min()") + kQ1726Tail},
    {"foo(zz)", "Q1705",
     std::string("expression \"foo(zz)\": unknown function \"foo\" (builtins: ") + kBuiltinList + ")"},
    {"pos + " + FlatFields(17), "Q1726",
     std::string("expression \"pos + ") + FlatFields(17) + "\": a location is opaque and cannot be an operand of +" +
         kQ1726Tail},
    // The result kind is checked before the limits, and depth before the field count.
    {"pos", "Q1731", "expression \"pos\" is a location, but a number is expected here", In::kWalker, Space::kGrid,
     Want::kWantNumber},
    {RightNested(17) + " + " + FlatFields(17), "Q1707",
     "expression \"" + RightNested(17) + " + " + FlatFields(17) +
         "\" needs 17 evaluation stack slots; the limit is 16 — split it across updates"},
};

// Test names: the rule code and the expression's words, such as "Q1705_foo_zz"; characters
// outside [A-Za-z0-9_] become "_", long expressions are cut, and a repeated name gets the
// case's index.
std::vector<std::string> CaseNames() {
  // The cut applies to the part after the code and its underscore: with a five-character code, a
  // name stops growing at 5 + 1 + 24 = 30 characters.
  constexpr size_t kMaxSourceChars = 24;
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (size_t i = 0; i < std::size(kCases); ++i) {
    std::string name = kCases[i].code + "_";
    for (char ch : kCases[i].src) {
      // The length is tested before each character is added. Skipped characters do not count, so
      // the 7,000 opening parentheses of kDeepParentheses are all passed over and its name still
      // contains the x.
      if (name.size() >= kCases[i].code.size() + 1 + kMaxSourceChars) break;
      // isalnum is undefined for negative values other than EOF, and char may be signed, hence the
      // cast.
      const bool word = std::isalnum(static_cast<unsigned char>(ch)) != 0;
      if (word) {
        // A run of other characters yields one underscore, because a second is not added after the
        // first. "a = b" becomes a_b.
        name += ch;
      } else if (name.back() != '_') {
        name += '_';
      }
    }
    while (name.back() == '_') name.pop_back();
    // Both "x +" and kDeepParentheses reduce to Q1700_x. The first keeps the name; the second, at
    // index 9, becomes Q1700_x_9. GoogleTest needs a different name for each parameter of a suite.
    if (!taken.insert(name).second) {
      name += "_" + std::to_string(i);
      // The longer name is recorded too, so that a later row cannot take it unnoticed.
      taken.insert(name);
    }
    names.push_back(name);
  }
  return names;
}

// The names are worked out once, on the first call, and then looked up by p.index, which is the
// row's position in kCases because ValuesIn keeps the order of the array.
INSTANTIATE_TEST_SUITE_P(Compile, RuleTable, ::testing::ValuesIn(kCases), [](const ::testing::TestParamInfo<Case>& p) {
  static const std::vector<std::string> names = CaseNames();
  return names[p.index];
});

// The counterpart of the Q1707 and Q1738 rows: 16 is still allowed and 17 is not. The second
// expression shows what does not count towards the field limit: f1 is read again from its
// register, and Age takes none.
TEST(RuleTable, WithinTheLimitsCompiles) {
  const Compiler compiler(Space::kGrid);
  const auto deep = compiler.Compile(RightNested(16));
  ASSERT_TRUE(deep.has_value()) << deep.error().message();
  EXPECT_EQ(deep->Depth, 16);
  const auto sixteen = compiler.Compile(FlatFields(16) + " + f1 + Age");
  ASSERT_TRUE(sixteen.has_value()) << sixteen.error().message();
  EXPECT_EQ(sixteen->Fields.size(), 16u);
}

// The deepest nesting the parser lets through compiles: the compiler walks the same depth.
TEST(RuleTable, TheDeepestNestingAcceptedCompiles) {
  // Each source has n - 1 wrappers or operators, and the x inside is the last level, which makes
  // exactly n. One more would be refused by the parser with Q1700, before the compiler sees a
  // tree.
  const Compiler compiler(Space::kGrid);
  constexpr int n = kMaxExprNesting;
  const struct {
    std::string src;
    // The slots do not follow the nesting. Parentheses add no operation, and minus and abs()
    // replace the top value in place, so these need 1. The sum and min() hold one result while the
    // other operand is pushed, so they need 2. if() pops its condition before either branch, and
    // and() pops its first argument before the second, so both stay at 1.
    int64_t depth;  // stack slots
  } cases[] = {
      {Repeat("(", n - 1) + "x" + Repeat(")", n - 1), 1},
      {"x" + Repeat(" + x", n - 1), 2},
      {Repeat("-", n - 1) + "x", 1},
      {Repeat("abs(", n - 1) + "x" + Repeat(")", n - 1), 1},
      {Repeat("min(", n - 1) + "x" + Repeat(", 1)", n - 1), 2},
      {Repeat("if(", n - 1) + "x" + Repeat(", 1, 2)", n - 1), 1},
      {Repeat("and(1, ", n - 1) + "x" + Repeat(")", n - 1), 1},
  };
  for (const auto& c : cases) {
    const auto got = compiler.Compile(c.src);
    // The sources run to more than a thousand characters and their messages echo them, so both are
    // cut to keep a failure readable.
    ASSERT_TRUE(got.has_value()) << c.src.substr(0, 40) << ": " << got.error().message().substr(0, 200);
    EXPECT_EQ(got->Depth, c.depth) << c.src.substr(0, 40);
  }
}

// ParsePath is called directly because an expression does not lead to this rule with such names:
// self.zz and owner.balance are taken for own fields and reported as Q1701. The first row has too
// few parts and the others a wrong first part; the comparison with self is case-sensitive.
TEST(ParsePath, RefusesShapesOtherThanSelfAndThreeParts) {
  Compiler compiler(Space::kGrid);
  const model::Config& cfg = compiler.Config();
  // The machine is the starting point of the path. It is a reference into the compiler's config,
  // so the compiler has to stay alive while it is used.
  const model::StateMachine& walker = cfg.StateMachines[testing::kWalkerMachine];
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {"self.home", "path expression \"self.home\": must start with 'self' and have at least 3 segments"},
      {"me.home.balance", "path expression \"me.home.balance\": must start with 'self' and have at least 3 segments"},
      {"Self.home.balance",
       "path expression \"Self.home.balance\": must start with 'self' and have at least 3 segments"},
  };
  for (const auto& c : cases) {
    const auto got = ParsePath(c.text, walker, cfg, testing::TestPath());
    ASSERT_FALSE(got.has_value()) << c.text;
    const issue::Violation* v = ot::PayloadOf<issue::Violation>(got.error());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->Rule->Code, "G0729");
    EXPECT_EQ(got.error().message(), c.message);
  }
}

// Covers the two ways a path can end. Every part between self and the last is a hop through a
// reference slot, and the last part names either a field or a slot on the machine reached.
TEST(ParsePath, ResolvesHopsFieldsAndReferenceTerminals) {
  Compiler compiler(Space::kGrid);
  const model::Config& cfg = compiler.Config();
  const model::StateMachine& walker = cfg.StateMachines[testing::kWalkerMachine];

  const auto field = ParsePath("self.home.balance", walker, cfg, testing::TestPath());
  ASSERT_TRUE(field.has_value());
  ASSERT_EQ(field->Hops.size(), 1u);
  // The slot index belongs to the machine being left and the target index to the one being
  // entered: slot 0 of Walker leads to Home.
  EXPECT_EQ(field->Hops[0], (model::PathHop{.RefSlotIdx = 0, .TargetMachineIdx = testing::kHomeMachine}));
  EXPECT_EQ(field->FieldIdx, 1);
  // A path ends on a field or on a reference, and the index that does not apply is -1.
  EXPECT_EQ(field->RefSlotIdx, -1);
  EXPECT_EQ(field->ValueType, model::ValueTypeEnum::kFloat);
  EXPECT_EQ(field->Raw, "self.home.balance");

  // A path may come back to the machine it started from. It goes from Walker through home to Home,
  // then through keeper to Walker, where x is field 1.
  const auto round_trip = ParsePath("self.home.keeper.x", walker, cfg, testing::TestPath());
  ASSERT_TRUE(round_trip.has_value());
  ASSERT_EQ(round_trip->Hops.size(), 2u);
  EXPECT_EQ(round_trip->Hops[1], (model::PathHop{.RefSlotIdx = 0, .TargetMachineIdx = testing::kWalkerMachine}));
  EXPECT_EQ(round_trip->FieldIdx, 1);

  // Here keeper is the last part, so it is the end of the path and not another hop. ParsePath
  // accepts this, while the expression compiler refuses the same text with Q1708 because a
  // reference is not a number.
  const auto ref = ParsePath("self.home.keeper", walker, cfg, testing::TestPath());
  ASSERT_TRUE(ref.has_value());
  EXPECT_TRUE(ref->IsRefTarget());
  EXPECT_EQ(ref->RefSlotIdx, 0);
  EXPECT_EQ(ref->FieldIdx, -1);
}

// This looks at the shape of the text alone and not at whether the names exist. self..x has three
// parts, the middle one empty, so it counts as a path and is later refused with G0730 for the slot
// "". The first part must be self as a whole, which rules out selfish.
TEST(IsPath, NeedsSelfAndThreeParts) {
  EXPECT_TRUE(IsPath("self.a.b"));
  EXPECT_TRUE(IsPath("self..x"));
  EXPECT_FALSE(IsPath("self.a"));
  EXPECT_FALSE(IsPath("self."));
  EXPECT_FALSE(IsPath("selfish.a.b"));
  EXPECT_FALSE(IsPath("owner.a.b"));
}

// The codes fall into two families with their own category and owner: Q for calculations and G for
// references. A rule added to kCalcRules with another first letter fails in the else branch.
TEST(Rules, DeclareCategoryOwnerAndSeverity) {
  for (const issue::Rule* r : kCalcRules) {
    SCOPED_TRACE(r->Code);
    EXPECT_EQ(r->Severity, issue::Severity::kError);
    if (r->Code.starts_with("Q")) {
      EXPECT_EQ(r->Category, issue::CategoryCalculations);
      EXPECT_EQ(r->Owner, "ot.core.internal.engine.calc");
    } else {
      EXPECT_EQ(r->Code.substr(0, 1), "G");
      EXPECT_EQ(r->Category, issue::CategoryReferences);
      EXPECT_EQ(r->Owner, "ot.core.internal.engine.runtime.spawning");
    }
  }
  // Two messages, one from each family, are checked word for word.
  EXPECT_EQ(ruleExprArgumentKind.Message, "builtin argument of the wrong kind");
  EXPECT_EQ(rulePathUnresolvedSlot.Message, "Path hop through an unresolved reference slot");
}

}  // namespace
}  // namespace ot::calc
