/*
 * Tests how load errors, warnings and weight rows become issues, checking rule code, position,
 * message and stage. The errors are built by hand, as decoder lines, plain texts, joins and nested
 * wraps, and passed through CollectLoadIssues or ParseIssues. The distribution test goes the whole
 * way from weights through collected warnings to the issues made from them.
 */
#include "core/engine/compile/load/load_issues.h"

#include <gtest/gtest.h>

#include "base/printfmt/printfmt.h"
#include "base/yaml/type_errors.h"
#include "core/engine/compile/load/parse_error.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {
namespace {

using provenance::ConfigPath;
using provenance::Position;

// The path varies while the message arguments stay fixed, so two violations made here read the
// same and can be told apart only by where they point.
issue::Violation Duplicate(const ConfigPath& path) { return {ruleDuplicateEvent, path, {"M", "S", "go"}}; }

TEST(ParseIssues, OneIssuePerDecoderLineWithItsRuleAndLine) {
  Error decoder =
      yaml::MakeTypeErrors({"line 3: field bogus not found in type authoring.RawConfig",
                            "line 5: cannot unmarshal !!str `abc` into int", "line 9: action: unknown field \"x\""});
  issue::IssueList issues;
  // The context is passed to show that it is dropped for parse errors: the expected messages below
  // do not contain it.
  CollectLoadIssues(WrapParseError(decoder), "ignored context: ", nullptr, issues);
  ASSERT_EQ(issues.size(), 3u);
  // The first and third lines match the two different phrases that mark an unknown key, " not
  // found in type " and "unknown field"; the second matches neither and so counts as a mistyped
  // value.
  const std::tuple<std::string, int, std::string> want[] = {
      {"A0100", 3, "field bogus not found in type authoring.RawConfig"},
      {"A0101", 5, "cannot unmarshal !!str `abc` into int"},
      {"A0100", 9, "action: unknown field \"x\""},
  };
  for (size_t i = 0; i < issues.size(); ++i) {
    EXPECT_EQ(issues[i].Rule->Code, std::get<0>(want[i]));
    EXPECT_EQ(issues[i].Position, (Position{std::get<1>(want[i]), 0}));
    EXPECT_EQ(issues[i].Message, std::get<2>(want[i]));
    EXPECT_EQ(issues[i].Stage, issue::Stage::kParse);
  }
}

TEST(ParseIssues, OtherDecoderFailuresAreOneMalformedYamlIssue) {
  const std::tuple<std::string, int, std::string> cases[] = {
      {"yaml: line 7: did not find expected key", 7, "did not find expected key"},
      {"EOF", 0, "EOF"},
      {"run_seed must be an integer from 0 to 18446744073709551615, got \"-1\"", 0,
       "run_seed must be an integer from 0 to 18446744073709551615, got \"-1\""},
      {"yaml: line 2: a\nline 3: b", 0, "yaml: line 2: a\nline 3: b"},  // only one-line texts split
  };
  for (const auto& [text, line, message] : cases) {
    issue::IssueList issues = ParseIssues(Error::New(text));
    ASSERT_EQ(issues.size(), 1u);
    EXPECT_EQ(issues[0].Rule->Code, "A0128");
    EXPECT_EQ(issues[0].Position.Line, line) << text;
    EXPECT_EQ(issues[0].Message, message);
    EXPECT_EQ(issues[0].Stage, issue::Stage::kParse);
  }
}

TEST(CollectLoadIssues, ContextsOfWrapsStandBeforeEachFinding) {
  provenance::SourceMap map;
  const ConfigPath machine = ConfigPath::Machine("M");
  // Only the machine has a recorded position, so the violation at state S has to fall back to it.
  map.Set(machine, {4, 3});
  Error joined = Error::Join({Duplicate(machine.State("S")).AsError(), Duplicate(machine).AsError()});
  Error wrapped = printfmt::Errorf("linking handlers: %w", joined);
  // Two wraps around the join check that contexts add up from the outside in, and that both
  // members receive the whole prefix.
  Error outer = printfmt::Errorf("building: %w", wrapped);

  issue::IssueList issues;
  CollectLoadIssues(outer, "", &map, issues);
  ASSERT_EQ(issues.size(), 2u);
  for (const auto& i : issues) {
    EXPECT_EQ(i.Message, R"(building: linking handlers: machine "M", state "S": duplicate event name "go")");
    EXPECT_EQ(i.Rule->Code, "A0106");
    EXPECT_EQ(i.Stage, issue::Stage::kReference);
    EXPECT_EQ(i.Position, (Position{4, 3})) << "placed at the machine, the nearest recorded ancestor";
  }
  // The path still names the state although the position came from the machine; join order puts
  // this member first.
  EXPECT_EQ(issues[0].Path, "sm=M|state=S");
  EXPECT_TRUE(CarriesRuledFailure(outer));
}

TEST(CollectLoadIssues, ErrorsWithoutARuleBecomeP1600) {
  issue::IssueList issues;
  CollectLoadIssues(Error::New("line 4: bad"), "", nullptr, issues);
  // A wrap around an error that carries no rule is taken whole, with its context.
  CollectLoadIssues(printfmt::Errorf("reading seeds: %w", Error::New("open x.csv: no such file or directory")),
                    "ctx: ", nullptr, issues);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[0].Rule->Code, "P1600");
  EXPECT_EQ(issues[0].Message, "bad");
  EXPECT_EQ(issues[0].Position, (Position{4, 0}));
  EXPECT_EQ(issues[1].Message, "ctx: reading seeds: open x.csv: no such file or directory");
  EXPECT_EQ(issues[1].Stage, issue::Stage::kReference);
  EXPECT_FALSE(CarriesRuledFailure(Error::New("plain")));
}

TEST(CheckDistribution, RaisesRenormalisedAndDegenerateInfos) {
  struct Case {
    std::vector<double> weights;
    std::vector<std::string> codes;
  };
  // {0.6, 0.6} sums to 1.2 with two non-zero weights, so only the sum is noted. {1, 0} already
  // sums to 1 and raises nothing, and {0.5} is not degenerate because there is just one weight to
  // choose from. An empty row is skipped.
  const Case cases[] = {
      {{0.5, 0}, {"C0302", "C0303"}}, {{1, 0}, {}},       {{0.995, 0}, {"C0303"}},
      {{0.6, 0.6}, {"C0302"}},        {{0.5}, {"C0302"}}, {{}, {}},
  };
  for (const Case& c : cases) {
    issue::Warnings warnings;
    CheckDistribution(warnings, c.weights, ConfigPath::Machine("M"), "row");
    std::vector<std::string> codes;
    for (const auto& w : warnings) codes.emplace_back(w.Rule->Code);
    EXPECT_EQ(codes, c.codes) << testing::PrintToString(c.weights);
  }
  issue::Warnings warnings;
  CheckDistribution(warnings, std::vector<double>{0.5, 0}, ConfigPath::Machine("M"), "machine \"M\" row 0");
  EXPECT_EQ(
      warnings[0].Error(),
      "machine \"M\" row 0: weights sum to 0.5, so renormalizing them to 1.0 materially reshapes the distribution");
  // Without a source map the conversion must still work. Issue 1 is the degenerate finding, since
  // the sum is noted first.
  issue::IssueList issues = WarningIssues(warnings, nullptr);
  ASSERT_EQ(issues.size(), 2u);
  EXPECT_EQ(issues[1].Message,
            "machine \"M\" row 0: only one outcome carries weight, so the distribution always selects it");
  EXPECT_EQ(issues[1].Rule->Severity, issue::Severity::kInfo);
  EXPECT_EQ(issues[1].Stage, issue::Stage::kReference);
}

}  // namespace
}  // namespace ot::load
