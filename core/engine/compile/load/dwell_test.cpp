/*
 * Runs authored YAML snippets through parsing, the raw dwell reader and ConvertDwell, then
 * compares the whole resulting record or the exact violation. One table holds accepted blocks and
 * the other rejected ones, the latter with their rule code and message. The path and context are
 * the same for all cases, so each case states only what differs.
 */
#include "core/engine/compile/load/dwell.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "base/yaml/parse.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/dwell.h"

namespace ot::load {
namespace {

const provenance::ConfigPath kAt = provenance::ConfigPath::Machine("Cow").State("Grazing");
constexpr std::string_view kContext = "machine \"Cow\", state \"Grazing\"";

// Failures of the parser or the raw reader come back as errors as well, which is why the rejection
// test also checks that the error carries a violation. The text must hold a node, since content[0]
// is read unchecked.
Result<model::StaticDwell> Convert(const std::string& text) {
  Result<yaml::Document> doc = yaml::Parse(text + "\n");
  if (!doc) return std::unexpected(doc.error());
  authoring::RawDwell raw;
  OT_RETURN_IF_ERROR(authoring::ReadDwell(*doc->root().content[0], raw));
  return ConvertDwell(kAt, raw, kContext);
}

// Exact comparison of the doubles is fine here because ConvertDwell copies mean and stddev without
// arithmetic.
bool operator==(const model::StaticDwell& a, const model::StaticDwell& b) {
  return a.Kind == b.Kind && a.Value == b.Value && a.Min == b.Min && a.Max == b.Max && a.Mean == b.Mean &&
         a.Std == b.Std;
}

TEST(ConvertDwell, EachDistributionGivesTheRecordTheRuntimeSamples) {
  using K = model::DwellKind;
  struct Case {
    std::string text;
    model::StaticDwell want;
  };
  // The bare word `forever` must give the same record as the mapping form. The normal case without
  // min or max pins the defaults, Min 1 and Max 0.
  const Case cases[] = {
      {"forever", {.Kind = K::kForever}},
      {"{dist: forever}", {.Kind = K::kForever}},
      {"{dist: fixed, value: 3}", {.Kind = K::kFixed, .Value = 3}},
      {"{dist: uniform, min: 2, max: 2}", {.Kind = K::kUniform, .Min = 2, .Max = 2}},
      {"{dist: normal, mean: 5, stddev: 0}", {.Kind = K::kNormal, .Min = 1, .Max = 0, .Mean = 5, .Std = 0}},
      {"{dist: normal, mean: -3, stddev: 1.5, min: 2, max: 9}",
       {.Kind = K::kNormal, .Min = 2, .Max = 9, .Mean = -3, .Std = 1.5}},
      {"{dist: exponential, mean: 4}", {.Kind = K::kExponential, .Max = 0, .Mean = 4}},
      {"{dist: exponential, mean: 4, max: 10}", {.Kind = K::kExponential, .Max = 10, .Mean = 4}},
  };
  for (const Case& c : cases) {
    // Names the case in each failure message below, up to the end of the loop body.
    SCOPED_TRACE(c.text);
    Result<model::StaticDwell> got = Convert(c.text);
    // Must stop the test on failure, as the next line dereferences the result.
    ASSERT_TRUE(got) << got.error().message();
    // The operator is called here rather than through EXPECT_EQ, whose comparison runs inside
    // gtest, where this file's operator== would not be found.
    EXPECT_TRUE(*got == c.want);
  }
}

TEST(ConvertDwell, ReportsTheFirstProblemOfTheBlock) {
  struct Case {
    std::string text;
    std::string code;
    std::string tail;  // the message after the context and ": "
  };
  // Several blocks are chosen for which rule wins. `value_expr` alone still counts as a missing
  // value, and an exponential mean of 0 is reported as missing (W2301), not as out of range
  // (W2302). With `min: 0` in a normal dwell, the min check answers before max is looked at.
  const Case cases[] = {
      {"{dist: forever, mean: 2}", "W2300", "dwell dist \"forever\" does not take \"mean\""},
      {"{dist: fixed, min: 1, stddev: 2}", "W2300", "dwell dist \"fixed\" does not take \"min\""},
      {"{dist: uniform, value: 1, min: 1, max: 2}", "W2300", "dwell dist \"uniform\" does not take \"value\""},
      {"{dist: exponential, mean: 2, min: 1}", "W2300", "dwell dist \"exponential\" does not take \"min\""},
      {"{dist: fixed, value_expr: param.wait}", "W2301", "dwell dist \"fixed\" requires value"},
      {"{dist: uniform, min: 2}", "W2301", "dwell dist \"uniform\" requires min and max"},
      {"{dist: normal, mean: 2}", "W2301", "dwell dist \"normal\" requires mean and stddev"},
      {"{dist: exponential, mean: 0}", "W2301", "dwell dist \"exponential\" requires mean > 0"},
      {"{dist: exponential}", "W2301", "dwell dist \"exponential\" requires mean > 0"},
      {"{dist: fixed, value: 0}", "W2302", "dwell value must be >= 1, got 0"},
      {"{dist: uniform, min: 0, max: 3}", "W2302", "dwell uniform requires 1 <= min <= max, got min=0 max=3"},
      {"{dist: uniform, min: 2, max: 1}", "W2302", "dwell uniform requires 1 <= min <= max, got min=2 max=1"},
      {"{dist: normal, mean: 2, stddev: -1}", "W2302", "dwell stddev must be >= 0, got -1"},
      {"{dist: normal, mean: 2, stddev: .nan}", "W2302", "dwell stddev must be >= 0, got NaN"},
      {"{dist: normal, mean: 2, stddev: 1, min: 0}", "W2302", "dwell min must be >= 1, got 0"},
      {"{dist: normal, mean: 2, stddev: 1, max: 0}", "W2302", "dwell max must be >= min, got min=1 max=0"},
      {"{dist: exponential, mean: 2, max: 0}", "W2302", "dwell max must be >= 1, got 0"},
      {"{dist: Fixed, value: 1}", "W2303",
       "unknown dwell dist \"Fixed\" (valid: fixed, uniform, normal, exponential, forever)"},
      {"{value: 1}", "W2303", "unknown dwell dist \"\" (valid: fixed, uniform, normal, exponential, forever)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<model::StaticDwell> got = Convert(c.text);
    ASSERT_FALSE(got);
    const issue::Violation* v = PayloadOf<issue::Violation>(got.error());
    // Guards the reads through v below; a parse error, for example, would carry no violation.
    ASSERT_NE(v, nullptr) << got.error().message();
    EXPECT_EQ(v->Rule->Code, c.code);
    EXPECT_EQ(v->Path.String(), kAt.String());
    EXPECT_EQ(got.error().message(), std::string(kContext) + ": " + c.tail);
  }
}

}  // namespace
}  // namespace ot::load
