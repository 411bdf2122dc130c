/*
 * Tests LinkRules, which compiles layer init expressions and per-turn rules into the config, and
 * CheckClock, which judges the rules that result. Each case writes an environment block as YAML
 * text, converts it, links it and compares the findings with the expected lines, in order. Most
 * cases also look at what reached the config, because a rule with a problem must be missing from
 * it. The table tests put one rule on a shared grid, so their paths start with
 * environment.rules[0].
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/environment/test_util.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/model/config.h"

namespace ot::environment {
namespace {

using testing::Lines;

// A 3x3 grid with a float layer (scent) and an int layer (food); tests append `rules:` or
// replace the layers.
const std::string kGrid =
    "type: grid2d\nsize: [3, 3]\n"
    "layers:\n  scent: {type: float}\n  food: {type: int}\n";

// The block converted as the build driver does, then linked into a config holding its
// environment and the given parameters.
struct Linked {
  // Holds the decoded block and its environment; LinkRules needs both, the block for the authored
  // texts and the environment for the layers.
  testing::Compiled compiled;
  model::Config cfg;
  // What LinkRules reported, without the findings of the conversion before it.
  Lines findings;
};

Linked Link(const std::string& block, std::vector<model::Parameter> params = {}) {
  Linked out;
  out.compiled = testing::Compile(block);
  // The block itself must convert cleanly, so that the findings a test compares come from linking
  // alone. EXPECT is used because ASSERT cannot return from a function with a result.
  EXPECT_EQ(out.compiled.findings, Lines{}) << block;
  out.cfg.Parameters = std::move(params);
  // Must be set before linking: LinkRules returns success at once when the config has no
  // environment, and a test expecting no findings would then pass without compiling anything.
  out.cfg.Environment = out.compiled.env;
  out.findings = load::testing::FindingLines(LinkRules(out.compiled.block, out.cfg));
  return out;
}

// One rule on the grid.
Linked LinkRule(const std::string& rule, std::vector<model::Parameter> params = {}) {
  // kGrid ends in a newline, so `rules:` starts a new top-level key.
  return Link(kGrid + "rules:\n  - " + rule + "\n", std::move(params));
}

// Gives an int and a float that both work in rates, and `big`, whose 3 lies outside the range from
// 0 to 1.
std::vector<model::Parameter> Params() {
  return {{.Name = "fade", .Type = "int", .Value = 5},
          {.Name = "half", .Type = "float", .Value = 0.5},
          {.Name = "big", .Type = "float", .Value = 3}};
}

// Covers the four steps, with rates given as numbers and as expressions, and schedules both
// written and left out.
TEST(EnvironmentRules, EveryKindCompiles) {
  const Linked got = Link(kGrid +
                              "rules:\n"
                              "  - {layer: scent, diffuse: 0.25}\n"
                              "  - {layer: scent, diffuse: 1, respect_walls: true, every: 10, offset: 1}\n"
                              "  - {layer: scent, decay: \"param.fade / 100\"}\n"
                              "  - {layer: scent, decay: param.half}\n"
                              "  - {layer: food, set: \"floor(2.5)\", every: 3, offset: 0}\n"
                              "  - {layer: food, add: 1, where: \"row_of(cell) > 0\"}\n"
                              "  - {layer: scent, set: \"cell_value(scent, cell) * 0.5\"}\n",
                          Params());
  ASSERT_EQ(got.findings, Lines{});
  const auto& rules = got.cfg.EnvironmentRules;
  // Fatal on a mismatch, because the code below indexes the rules by fixed positions and the
  // schedule table has just seven entries.
  ASSERT_EQ(rules.size(), 7u);

  // Looked up by name, so the expected values do not depend on the order in which layers are
  // numbered.
  const int64_t scent = got.cfg.Environment->LayerIndex.at("scent");
  const int64_t food = got.cfg.Environment->LayerIndex.at("food");
  struct Schedule {
    int64_t layer, every, offset;
  };
  // A rule that gives no schedule is expected to have every 1 and offset 0, which runs it each
  // turn.
  const Schedule schedules[] = {{scent, 1, 0}, {scent, 10, 1}, {scent, 1, 0}, {scent, 1, 0},
                                {food, 3, 0},  {food, 1, 0},   {scent, 1, 0}};
  for (size_t i = 0; i < rules.size(); ++i) {
    EXPECT_EQ(rules[i].Layer, schedules[i].layer) << i;
    EXPECT_EQ(rules[i].Every, schedules[i].every) << i;
    EXPECT_EQ(rules[i].Offset, schedules[i].offset) << i;
  }

  // get_if gives null when the step is of another kind, so the null checks also prove which kind
  // was built.
  const auto* diffuse = std::get_if<model::Diffuse>(&rules[0].Step);
  ASSERT_NE(diffuse, nullptr);
  EXPECT_EQ(diffuse->Rate, 0.25);
  EXPECT_FALSE(diffuse->RespectWalls);
  diffuse = std::get_if<model::Diffuse>(&rules[1].Step);
  ASSERT_NE(diffuse, nullptr);
  // Written as the integer 1, this rate takes the integer branch of ConvertRate and is also the
  // highest value allowed.
  EXPECT_EQ(diffuse->Rate, 1.0);
  EXPECT_TRUE(diffuse->RespectWalls);

  // Rates written as expressions of parameters fold to their values.
  const auto* decay = std::get_if<model::Decay>(&rules[2].Step);
  ASSERT_NE(decay, nullptr);
  // 5 / 100 must give 0.05 although both operands are ints; whole-number division would give 0,
  // which is a valid rate and would raise no finding.
  EXPECT_DOUBLE_EQ(decay->Rate, 0.05);
  decay = std::get_if<model::Decay>(&rules[3].Step);
  ASSERT_NE(decay, nullptr);
  EXPECT_EQ(decay->Rate, 0.5);

  const auto* set = std::get_if<model::Assign>(&rules[4].Step);
  // The expression is accepted for the int layer because floor makes an int of 2.5.
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->Op, model::UpdateOp::kSet);
  ASSERT_NE(set->Expr, nullptr);
  EXPECT_EQ(set->Expr->Raw, "floor(2.5)");
  // An absent guard stays a null pointer rather than a program that is always true.
  EXPECT_EQ(set->Where, nullptr);

  // A number written under add is read as its text; the where guard is compiled beside it.
  const auto* add = std::get_if<model::Assign>(&rules[5].Step);
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add->Op, model::UpdateOp::kAdd);
  ASSERT_NE(add->Expr, nullptr);
  EXPECT_EQ(add->Expr->Raw, "1");
  ASSERT_NE(add->Where, nullptr);
  EXPECT_EQ(add->Where->Raw, "row_of(cell) > 0");

  // A rule may read the layer it writes.
  const auto* self_read = std::get_if<model::Assign>(&rules[6].Step);
  ASSERT_NE(self_read, nullptr);
  EXPECT_TRUE(model::OwnReads(rules[6].Programs(), scent).Own);
}

TEST(EnvironmentRules, FailedRulesAreLeftOutAndTheOthersKeepTheirOrder) {
  const Linked got = Link(kGrid +
                          "rules:\n"
                          "  - {layer: scent, decay: 0.1}\n"
                          "  - {layer: scent, decay: 2}\n"
                          "  - {layer: food, add: 1}\n"
                          "  - {layer: ghost, decay: 0.1}\n");
  // Paths carry the authored position, so the failure of the fourth rule is reported at rules[3]
  // although only two rules are kept.
  EXPECT_EQ(got.findings,
            (Lines{"R1813 environment.rules[1].decay | environment rule: decay: 2 is not a fraction from 0 to 1",
                   "R1811 environment.rules[3].layer | environment rule: layer \"ghost\" is not a declared layer"}));
  ASSERT_EQ(got.cfg.EnvironmentRules.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<model::Decay>(got.cfg.EnvironmentRules[0].Step));
  // The authored third rule now stands at index 1: failed rules leave no gap.
  EXPECT_TRUE(std::holds_alternative<model::Assign>(got.cfg.EnvironmentRules[1].Step));
}

TEST(EnvironmentRules, ScheduleProblems) {
  // Closes the messages of R1814 and R1821. A value that is not a whole number is R1812, whose
  // text does not have it.
  const std::string kEveryHint = " (the rule runs at the close of each turn where turn % every == offset)";
  struct Case {
    std::string rule;
    Lines findings;
  };
  // Valid offsets run from 0 to every - 1, so 10 is just too large for a period of 10. When every
  // is absent the period is 1, and the message for offset -1 names that default.
  const Case cases[] = {
      {"{layer: scent, decay: 0.1, every: 10, offset: 10}",
       {"R1821 environment.rules[0].offset | environment rule: offset: 10 must be at least 0 and below every: 10" +
        kEveryHint}},
      {"{layer: scent, decay: 0.1, offset: -1}",
       {"R1821 environment.rules[0].offset | environment rule: offset: -1 must be at least 0 and below every: 1" +
        kEveryHint}},
      // With no valid period there is nothing to judge the offset against.
      {"{layer: scent, decay: 0.1, every: 0, offset: 5}",
       {"R1814 environment.rules[0].every | environment rule: every: 0 must be at least 1" + kEveryHint}},
      {"{layer: scent, decay: 0.1, every: 2.5, offset: 2}",
       {"R1812 environment.rules[0].every | environment rule: every: 2.5 is not a whole number of turns"}},
      {"{layer: scent, decay: 0.1, offset: soon}",
       {"R1812 environment.rules[0].offset | environment rule: offset: soon is not a whole number of turns"}},
  };
  for (const Case& c : cases) {
    const Linked got = LinkRule(c.rule);
    EXPECT_EQ(got.findings, c.findings) << c.rule;
    // One bad schedule value is enough to drop a rule whose layer and step are both valid.
    EXPECT_TRUE(got.cfg.EnvironmentRules.empty()) << c.rule;
  }
}

TEST(EnvironmentRules, ShapeProblems) {
  struct Case {
    std::string rule;
    Lines findings;
  };
  // Exactly one step key must be given, so both two and none are refused. A problem with the rule
  // as a whole is reported at rules[0], one with a single key at that key's path.
  const Case cases[] = {
      {"{layer: scent, set: \"1\", decay: 0.1}",
       {"R1812 environment.rules[0] | environment rule: gives 2 of diffuse, decay, set and add; a rule has exactly "
        "one"}},
      // An empty expression text is no step.
      {"{layer: scent, set: \"\"}",
       {"R1812 environment.rules[0] | environment rule: gives 0 of diffuse, decay, set and add; a rule has exactly "
        "one"}},
      {"{layer: scent, decay: 0.1, where: \"1\"}",
       {"R1812 environment.rules[0].where | environment rule: where: guards a set or an add; diffuse and decay step "
        "every cell"}},
      {"{layer: scent, set: \"1\", respect_walls: true}",
       {"R1812 environment.rules[0].respect_walls | environment rule: respect_walls: applies to diffuse only"}},
      {"{layer: scent, set: [1, 2]}",
       {"R1812 environment.rules[0].set | environment rule: set: expected an expression text, got [1 2]"}},
      // Every problem of one rule, in the order its keys are checked.
      {"{layer: ghost, every: 0}",
       {"R1811 environment.rules[0].layer | environment rule: layer \"ghost\" is not a declared layer",
        "R1814 environment.rules[0].every | environment rule: every: 0 must be at least 1 (the rule runs at the "
        "close of each turn where turn % every == offset)",
        "R1812 environment.rules[0] | environment rule: gives 0 of diffuse, decay, set and add; a rule has exactly "
        "one"}},
      // The shape is judged, and the step still built, so that its problems show too.
      {"{layer: food, set: \"2.5\", respect_walls: true}",
       {"R1812 environment.rules[0].respect_walls | environment rule: respect_walls: applies to diffuse only",
        "R1815 environment.rules[0].set | expression \"2.5\" is a float, but layer \"food\" is int; convert it with "
        "floor(), round() or ceil(), or declare the layer float"}},
  };
  for (const Case& c : cases) {
    const Linked got = LinkRule(c.rule);
    // Compares the whole list, so the order of the findings and the absence of further ones are
    // tested too.
    EXPECT_EQ(got.findings, c.findings) << c.rule;
    EXPECT_TRUE(got.cfg.EnvironmentRules.empty()) << c.rule;
  }
}

TEST(EnvironmentRules, RespectWallsOnATopologyWhateverTheStep) {
  // The %d stands for the rule's index and is filled in for each expected line.
  const std::string kWalls =
      "R1820 environment.rules[%d].respect_walls | respect_walls: belongs to a type: grid2d environment, and this "
      "one is type: topology; a topology has no walls: diffusion follows the edges there are";
  // The second rule is a set, where respect_walls would be wrong on a grid as well. The topology
  // is tested first in ConvertRule, so R1820 is expected and not the R1812 of a grid.
  const Linked got = Link(
      "type: topology\nnodes: {layout: grid, size: [2, 2]}\nedges: {generate: lattice}\n"
      "layers:\n  scent: {type: float}\n"
      "rules:\n"
      "  - {layer: scent, diffuse: 0.5, respect_walls: true}\n"
      "  - {layer: scent, set: \"1\", respect_walls: true}\n"
      "  - {layer: scent, diffuse: 0.5}\n");
  EXPECT_EQ(got.findings, (Lines{printfmt::Sprintf(kWalls, 0), printfmt::Sprintf(kWalls, 1)}));
  // Only the third rule is left, which shows that diffusion itself is accepted on a topology.
  ASSERT_EQ(got.cfg.EnvironmentRules.size(), 1u);
  EXPECT_TRUE(std::holds_alternative<model::Diffuse>(got.cfg.EnvironmentRules[0].Step));
}

TEST(EnvironmentRules, RateProblems) {
  // Shared by two cases whose expressions compile but do not fold to a constant: one reads a cell,
  // the other draws a random number.
  const std::string kNotConstant =
      " is not a constant: a rate is fixed when the scenario loads, so its expression may use parameters and "
      "literals only";
  struct Case {
    std::string rule;
    Lines findings;
  };
  // Covers each way a rate can fail: out of range as a literal or after folding, not a number at
  // all, not constant, or without a value. NaN is caught because the range test asks for being
  // inside and negates that. 1e308 * 10 exceeds the largest double, so folding ends in non_finite.
  const Case cases[] = {
      {"{layer: scent, decay: 1.5}",
       {"R1813 environment.rules[0].decay | environment rule: decay: 1.5 is not a fraction from 0 to 1"}},
      {"{layer: scent, diffuse: -0.1}",
       {"R1813 environment.rules[0].diffuse | environment rule: diffuse: -0.1 is not a fraction from 0 to 1"}},
      {"{layer: scent, decay: .nan}",
       {"R1813 environment.rules[0].decay | environment rule: decay: NaN is not a fraction from 0 to 1"}},
      {"{layer: scent, decay: \"param.big\"}",
       {"R1813 environment.rules[0].decay | environment rule: decay: 3 is not a fraction from 0 to 1"}},
      {"{layer: scent, decay: true}",
       {"R1813 environment.rules[0].decay | environment rule: decay: true is not a number, param.<name> or a "
        "constant expression"}},
      {"{layer: scent, decay: {a: 1}}",
       {"R1813 environment.rules[0].decay | environment rule: decay: map[a:1] is not a number, param.<name> or a "
        "constant expression"}},
      {"{layer: scent, decay: \"cell_value(scent, cell)\"}",
       {"R1813 environment.rules[0].decay | environment rule: decay: \"cell_value(scent, cell)\"" + kNotConstant}},
      {"{layer: scent, decay: \"random()\"}",
       {"R1813 environment.rules[0].decay | environment rule: decay: \"random()\"" + kNotConstant}},
      {"{layer: scent, decay: \"1 / 0\"}",
       {"R1813 environment.rules[0].decay | environment rule: decay: \"1 / 0\" divides by zero, so it has no value "
        "to use as a rate"}},
      {"{layer: scent, diffuse: \"1e308 * 10\"}",
       {"R1813 environment.rules[0].diffuse | environment rule: diffuse: \"1e308 * 10\" has no value to use as a "
        "rate: evaluating it ends in non_finite"}},
      // A rate is a fraction of a value: the int layer is refused, and the value judged as well.
      {"{layer: food, diffuse: 0.5}",
       {"R1813 environment.rules[0].diffuse | environment rule: diffuse: layer \"food\" is int; a fraction of a "
        "value needs a float layer"}},
      {"{layer: food, diffuse: [1]}",
       {"R1813 environment.rules[0].diffuse | environment rule: diffuse: layer \"food\" is int; a fraction of a "
        "value needs a float layer",
        "R1813 environment.rules[0].diffuse | environment rule: diffuse: [1] is not a number, param.<name> or a "
        "constant expression"}},
  };
  for (const Case& c : cases) {
    // The parameters are passed to every case, but only the one reading param.big needs them.
    const Linked got = LinkRule(c.rule, Params());
    EXPECT_EQ(got.findings, c.findings) << c.rule;
    EXPECT_TRUE(got.cfg.EnvironmentRules.empty()) << c.rule;
  }
}

// The expression compiler's own diagnostics come back unchanged, at the key's path.
// A value printed into a message is cut: a long list, or a long text inside one.
TEST(EnvironmentRules, LongValuesPrintOnlyTheirStart) {
  std::string items;
  // Writes a thousand ones with a comma between neighbours and none before the first.
  for (int i = 0; i < 1000; ++i) items += i > 0 ? ", 1" : "1";
  const std::string word(5000, 'w');
  // Three shapes: many short items, one long text in a list, and one long text in a mapping. None
  // of them is a number or a string, so each reaches the message that prints the value.
  for (const std::string& value : {"[" + items + "]", "[" + word + "]", "{k: " + word + "}"}) {
    const Linked got = LinkRule("{layer: scent, decay: " + value + "}");
    // Fatal, because the next line reads the first finding.
    ASSERT_EQ(got.findings.size(), 1u);
    const std::string& line = got.findings[0];
    // The dots directly before the fixed ending show that the value was cut and the rest of the
    // message kept.
    EXPECT_TRUE(line.ends_with("... is not a number, param.<name> or a constant expression")) << line;
    // The limit leaves room for the path and the wording around the value. Uncut, even the
    // shortest value, the list of ones, would print about 2000 characters.
    EXPECT_LT(line.size(), 350u) << line;
  }
}

TEST(EnvironmentRules, ExpressionProblemsPassThrough) {
  struct Case {
    std::string rule;
    std::vector<std::string> codes_and_paths;  // "<code> <path>" of each finding
  };
  // The first two cases do not parse. In the third, `cell` is refused where a number is wanted. In
  // the last, 1 / 2 is a float and so cannot be added to an int layer, while its guard fails on
  // its own.
  const Case cases[] = {
      {"{layer: scent, decay: \"1 +\"}", {"Q1700 environment.rules[0].decay"}},
      {"{layer: scent, set: \"1 +\"}", {"Q1700 environment.rules[0].set"}},
      {"{layer: scent, set: cell}", {"Q1731 environment.rules[0].set"}},
      // The value and its guard are both compiled and both reported.
      {"{layer: food, add: \"1 / 2\", where: \"1 +\"}",
       {"R1815 environment.rules[0].add", "Q1700 environment.rules[0].where"}},
  };
  for (const Case& c : cases) {
    const Linked got = LinkRule(c.rule);
    std::vector<std::string> codes_and_paths;
    // Keeps the text before the first separator, so the test does not depend on the wording of the
    // expression compiler's messages.
    for (const std::string& line : got.findings) codes_and_paths.push_back(line.substr(0, line.find(" | ")));
    EXPECT_EQ(codes_and_paths, c.codes_and_paths) << c.rule;
    EXPECT_TRUE(got.cfg.EnvironmentRules.empty()) << c.rule;
  }
}

TEST(EnvironmentRules, AssignKindsAgainstTheLayer) {
  struct Case {
    std::string rule;
    bool accepted;
  };
  // A float result is refused for the int layer whether it comes from a literal or a parameter,
  // while an int result suits both layers. So param.half fails on food, and param.fade passes.
  const Case cases[] = {
      {"{layer: food, set: \"2.5\"}", false},
      {"{layer: food, set: \"floor(2.5)\"}", true},
      {"{layer: food, add: \"param.half\"}", false},
      {"{layer: food, add: \"param.fade\"}", true},
      {"{layer: scent, set: \"1\"}", true},
      // A where guard may be of any numeric kind.
      {"{layer: food, set: \"1\", where: \"0.5\"}", true},
  };
  for (const Case& c : cases) {
    const Linked got = LinkRule(c.rule, Params());
    // Prints the findings on a mismatch, since the table says only whether a rule is accepted and
    // not why.
    EXPECT_EQ(got.findings.empty(), c.accepted) << c.rule << ": " << ::testing::PrintToString(got.findings);
    EXPECT_EQ(got.cfg.EnvironmentRules.size(), c.accepted ? 1u : 0u) << c.rule;
  }
}

TEST(LayerInits, ExpressionsFillTheirLayersSlots) {
  const Linked got = Link(
      "type: grid2d\nsize: [3, 3]\n"
      "layers:\n"
      "  plain: {type: float, init: 2}\n"
      "  heat: {type: float, init: {expr: \"row_of(cell) * 0.5\"}}\n"
      "  count: {type: int, init: {expr: 3}}\n");
  ASSERT_EQ(got.findings, Lines{});
  const auto& index = got.cfg.Environment->LayerIndex;
  // There is one slot for each layer, not for each expression: two expressions among three layers
  // still give three slots, so a layer's index finds its program.
  ASSERT_EQ(got.cfg.LayerInits.size(), 3u);
  // A plain constant init compiles no program, so its slot stays null.
  EXPECT_EQ(got.cfg.LayerInits[static_cast<size_t>(index.at("plain"))], nullptr);
  ASSERT_NE(got.cfg.LayerInits[static_cast<size_t>(index.at("heat"))], nullptr);
  EXPECT_EQ(got.cfg.LayerInits[static_cast<size_t>(index.at("heat"))]->Raw, "row_of(cell) * 0.5");
  // A number written under expr is compiled as its text.
  ASSERT_NE(got.cfg.LayerInits[static_cast<size_t>(index.at("count"))], nullptr);
  EXPECT_EQ(got.cfg.LayerInits[static_cast<size_t>(index.at("count"))]->Raw, "3");
}

// The slots are made by the first expression that compiles; without one there are none.
TEST(LayerInits, StayAbsentWhenNoExpressionCompiles) {
  // The first block has no expression at all; the second has one that fails to compile. Neither
  // gets as far as creating slots.
  for (const char* layers :
       {"  plain: {type: float, init: 2}\n  other: {type: int}\n", "  bad: {type: float, init: {expr: \"1 +\"}}\n"}) {
    const Linked got = Link(std::string("type: grid2d\nsize: [3, 3]\nlayers:\n") + layers);
    EXPECT_TRUE(got.cfg.LayerInits.empty()) << layers;
  }
}

TEST(LayerInits, ProblemsComeBeforeTheRulesAndLeaveTheSlotEmpty) {
  // Two layers fail before the third compiles. That third one creates all the slots, and the
  // earlier two then remain null.
  const Linked got = Link(
      "type: grid2d\nsize: [3, 3]\n"
      "layers:\n"
      "  food: {type: int, init: {expr: \"2.5\"}}\n"
      "  scent: {type: float, init: {expr: \"1 +\"}}\n"
      "  ok: {type: int, init: {expr: \"round(2.5)\"}}\n"
      "rules:\n  - {layer: food, decay: 0.1}\n");
  // Fatal, because the findings are read by position below: two from the layers, then one from the
  // rule.
  ASSERT_EQ(got.findings.size(), 3u);
  EXPECT_EQ(got.findings[0],
            "R1815 environment.layers.food.init | expression \"2.5\" is a float, but layer \"food\" is int; convert "
            "it with floor(), round() or ceil(), or declare the layer float");
  EXPECT_EQ(got.findings[1].substr(0, got.findings[1].find(" | ")), "Q1700 environment.layers.scent.init");
  EXPECT_EQ(got.findings[2],
            "R1813 environment.rules[0].decay | environment rule: decay: layer \"food\" is int; a fraction of a value "
            "needs a float layer");
  const auto& index = got.cfg.Environment->LayerIndex;
  // Indexing is within range only because `ok` compiled; had all three expressions failed, the
  // slot list would be empty.
  EXPECT_EQ(got.cfg.LayerInits[static_cast<size_t>(index.at("food"))], nullptr);
  EXPECT_EQ(got.cfg.LayerInits[static_cast<size_t>(index.at("scent"))], nullptr);
  EXPECT_NE(got.cfg.LayerInits[static_cast<size_t>(index.at("ok"))], nullptr);
}

// The clock check sees only the rules that compiled.
TEST(EnvironmentRules, EventClockRefusesCompiledRulesOnly) {
  Linked compiled = LinkRule("{layer: scent, decay: 0.1}");
  // The clock is changed after linking, which LinkRules does not look at; CheckClock is the one
  // that judges it.
  compiled.cfg.Regime.Clock = model::ClockMode::kEvent;
  EXPECT_EQ(load::testing::FindingLines(CheckClock(compiled.cfg)),
            Lines{"R1816 environment.rules | environment rules run at the close of every turn, but clock: event "
                  "skips the turns in which no entity is due; use clock: tick"});

  // A rate of 1.5 is refused, so the config ends up with no rules although the block wrote one.
  Linked failed = LinkRule("{layer: scent, decay: 1.5}");
  failed.cfg.Regime.Clock = model::ClockMode::kEvent;
  // Makes sure the rule failed while linking; otherwise an empty answer from CheckClock would
  // prove nothing.
  EXPECT_EQ(failed.findings.size(), 1u);
  EXPECT_EQ(load::testing::FindingLines(CheckClock(failed.cfg)), Lines{});
}

}  // namespace
}  // namespace ot::environment
