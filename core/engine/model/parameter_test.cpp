/*
 * Checks how parameter values are written and read, which values count as whole, and how
 * parameters are looked up and their overrides collected. The first three tests run tables of
 * inputs and print the failing input; the last works on one shared list of parameters. Results are
 * compared exactly, without a tolerance.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "core/engine/model/parameter.h"

namespace ot::model {
namespace {

const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(FormatParameterValue, IntTruncatesAndFloatKeepsAPointOrExponent) {
  struct Case {
    const char* type;
    double value;
    const char* want;
  };
  // 999999 and 1234567 lie on either side of the upper switch to exponent form, 0.0001 and 0.00001
  // on either side of the lower one. "Int" shows that the type name is matched by case.
  const Case cases[] = {
      {"int", 2.9, "2"},
      {"int", -2.9, "-2"},
      {"int", 0, "0"},
      {"int", 1e15, "1000000000000000"},
      {"int", 1e300, "-9223372036854775808"},
      {"int", kNaN, "-9223372036854775808"},
      {"float", 100000, "100000.0"},
      {"float", 0.00001, "1e-05"},
      {"float", 3, "3.0"},
      {"float", 0.5, "0.5"},
      {"float", 1234567, "1.234567e+06"},
      {"float", 999999, "999999.0"},
      {"float", 0.0001, "0.0001"},
      {"float", 2.5e-05, "2.5e-05"},
      {"float", -0.0, "-0.0"},
      {"float", 0.1 + 0.2, "0.30000000000000004"},
      {"", 3, "3.0"},  // any type but int formats as a float
      {"Int", 2.9, "2.9"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatParameterValue(c.type, c.value), c.want) << c.type << " " << c.value;
}

TEST(ParseParameterNumber, ReadsFiniteDecimalAndHexLiterals) {
  struct Case {
    const char* text;
    std::optional<double> want;
  };
  // "-0X1.8P1" is hex 1.8, or 1.5, times 2 to the power 1, negated: -3. "1e-400" underflows and is
  // read as 0, but "1e400" overflows and is refused.
  const Case cases[] = {
      {" 42 ", 42},
      {"\t-1.5\n", -1.5},
      {"+3", 3},
      {".5", 0.5},
      {"5.", 5},
      {"1e3", 1000},
      {"1E-2", 0.01},
      {"0x1p-2", 0.25},
      {"-0X1.8P1", -3},
      {"1e-400", 0},
      {"1e400", std::nullopt},
      {"-1e400", std::nullopt},
      {"inf", std::nullopt},
      {"Infinity", std::nullopt},
      {"NaN", std::nullopt},
      {"0x10", std::nullopt},  // a hexadecimal float needs its p exponent
      {"", std::nullopt},
      {"  ", std::nullopt},
      {"1e", std::nullopt},
      {"1.2.3", std::nullopt},
      {"12abc", std::nullopt},
      {"--1", std::nullopt},
      {".", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseParameterNumber(c.text), c.want) << '"' << c.text << '"';
}

TEST(IsParameterInt, WholeNumbersUpToTwoTo53) {
  struct Case {
    double value;
    bool want;
  };
  // 9007199254740994 is the next double above 2^53, since 2^53 + 1 has no double of its own.
  const Case cases[] = {{0, true},
                        {-7, true},
                        {9007199254740992.0, true},
                        {-9007199254740992.0, true},
                        {9007199254740994.0, false},
                        {2.5, false},
                        {kInf, false},
                        {kNaN, false}};
  for (const Case& c : cases) EXPECT_EQ(IsParameterInt(c.value), c.want) << c.value;
}

TEST(Parameter, OverriddenLiteralLookupAndOverrides) {
  // "rate" appears twice with different types, and only "speed" keeps its default.
  std::vector<Parameter> params = {
      {.Name = "rate", .Type = "int", .Default = 3, .Value = 2.9},
      {.Name = "speed", .Type = "float", .Default = 1, .Value = 1},
      {.Name = "rate", .Type = "float", .Default = 0, .Value = 5},
      {.Name = "scale", .Type = "float", .Default = 1, .Value = 100000},
  };
  EXPECT_TRUE(params[0].Overridden());
  EXPECT_FALSE(params[1].Overridden());
  EXPECT_EQ(params[0].Literal(), "2");

  const Parameter* rate = FindParameter(params, "rate");
  ASSERT_NE(rate, nullptr);
  EXPECT_EQ(rate, &params[0]);  // the first declared
  EXPECT_EQ(FindParameter(params, "missing"), nullptr);

  // The first "rate" writes "2" and the second replaces it with "5.0"; "speed" is left out.
  EXPECT_EQ(CollectParameterOverrides(params), (ParameterOverrides{{"rate", "5.0"}, {"scale", "100000.0"}}))
      << "a name declared twice keeps the later value";
  // A list with nothing overridden and an empty list give the same nullopt.
  EXPECT_EQ(CollectParameterOverrides(std::vector<Parameter>{params[1]}), std::nullopt);
  EXPECT_EQ(CollectParameterOverrides({}), std::nullopt);
}

}  // namespace
}  // namespace ot::model
