/*
 * Pins down which names the scan lists and the exact error texts of the two template checks,
 * mainly through tables whose rows each run as a separate test. An empty expected error means that
 * the template must pass; otherwise the full message has to match, so rewording a message breaks
 * these tests. The templates name real generators, so the results also depend on the output types
 * and parameter rules of those generators.
 */
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/printfmt/printfmt.h"
#include "base/testing/status_matchers.h"
#include "core/engine/faker/faker.h"

namespace ot::faker {
namespace {

using ::ot::testing::IsOk;

using ::testing::ElementsAreArray;

// One template and the names expected from it, in order and with repeats kept; an empty list means
// that the text holds no token.
struct NamesCase {
  std::string label;
  std::string tmpl;
  std::vector<std::string> names;
};

class GeneratorNamesTest : public ::testing::TestWithParam<NamesCase> {};

TEST_P(GeneratorNamesTest, ListsTokenNamesInOrder) {
  const Result<std::vector<std::string>> names = generatorNames(GetParam().tmpl);
  // An ASSERT rather than an EXPECT, because the next line reads the value, which a failed scan
  // does not have.
  ASSERT_TRUE(names) << names.error().message();
  EXPECT_THAT(*names, ElementsAreArray(GetParam().names));
}

// The label becomes part of the test's name, so it must be unique within the suite and hold only
// letters, digits and underscores. In "} {city} }}" the scan skips to the first opening brace and
// finds no other after the token, so the stray closing braces add no name. In "x{a{b}c}y" there is
// no colon, so the whole inner text "a{b}c" is the name.
INSTANTIATE_TEST_SUITE_P(
    Templates, GeneratorNamesTest,
    ::testing::Values(NamesCase{"empty", "", {}}, NamesCase{"plain_text", "no tokens here", {}},
                      NamesCase{"two_tokens", "{firstname} works at {company:x,y}", {"firstname", "company"}},
                      NamesCase{"empty_names", "{}{:x}", {"", ""}},
                      NamesCase{"stray_closing_braces", "} {city} }}", {"city"}},
                      NamesCase{"nested_braces_stay_in_params", "{a:{b}{c}}{d}", {"a", "d"}},
                      NamesCase{"nested_braces_in_name", "x{a{b}c}y", {"a{b}c"}},
                      NamesCase{"name_cut_at_first_colon", "{a:b:c}", {"a"}}),
    [](const auto& p) { return p.param.label; });

TEST(GeneratorNames, UnterminatedBraceQuotesWholeTemplate) {
  // The second template has a complete token first, yet the result is only the error, because
  // "{a:{b}" ends at depth 1. The third holds a quote mark, which checks that the message escapes
  // the template.
  for (const std::string tmpl : {"{name", "Hi {name} {a:{b}", "ok \"{"}) {
    const auto names = generatorNames(tmpl);
    ASSERT_FALSE(names) << tmpl;
    EXPECT_EQ(names.error().message(), "unterminated '{' in template " + printfmt::Quote(tmpl));
  }
}

struct CheckCase {
  std::string label;
  std::string tmpl;
  std::string error;  // empty when the template is valid
};

class ValidateTest : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ValidateTest, ReportsFirstProblem) {
  const Status got = Validate(GetParam().tmpl);
  if (GetParam().error.empty()) {
    EXPECT_THAT(got, IsOk());
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), GetParam().error);
  }
}

// Lookup is case-sensitive, so "{name} {Name}" fails on its second token. "{}" counts as a token
// with an empty name, so it is reported as unknown and not skipped. In "{address} {nosuch}" the
// loop returns at the record type, before the unknown name is looked up.
INSTANTIATE_TEST_SUITE_P(
    Templates, ValidateTest,
    ::testing::Values(
        CheckCase{"no_tokens", "plain text", ""},
        CheckCase{"scalar_generators", "{name} <{email}> of {city}, {number:1,100} {bool} {date}", ""},
        CheckCase{"stray_brace_ignored", "} {word}", ""},
        CheckCase{"unknown_name", "{name} {Name}",
                  "faker generator \"Name\" in template \"{name} {Name}\" is not a known generator of the "
                  "fake-data library"},
        CheckCase{"empty_name", "{}",
                  "faker generator \"\" in template \"{}\" is not a known generator of the "
                  "fake-data library"},
        CheckCase{"record_output", "lives at {address}",
                  "faker generator \"address\" in template \"lives at {address}\" returns AddressInfo, not a "
                  "single scalar value"},
        CheckCase{"list_output", "{words:3}",
                  "faker generator \"words\" in template \"{words:3}\" returns []string, not a single scalar value"},
        CheckCase{"first_problem_wins", "{address} {nosuch}",
                  "faker generator \"address\" in template \"{address} {nosuch}\" returns AddressInfo, not a "
                  "single scalar value"},
        CheckCase{"unterminated", "{name", "unterminated '{' in template \"{name\""}),
    [](const auto& p) { return p.param.label; });

class ValidateNumericTest : public ::testing::TestWithParam<CheckCase> {};

// The numeric check hands on a failure of the plain check as it is, so such a row expects the same
// text that the plain check gives.
TEST_P(ValidateNumericTest, ReportsFirstProblem) {
  const Status got = ValidateNumeric(GetParam().tmpl);
  if (GetParam().error.empty()) {
    EXPECT_THAT(got, IsOk());
  } else {
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), GetParam().error);
  }
}

// Quotes the template as the %q verb in the check does, so a row can give the raw text.
std::string NotSingle(std::string_view tmpl) {
  return "a numeric faker field must be a single generator token with no surrounding text, got " + printfmt::Quote(tmpl);
}

// The failing rows stop at different steps. "42" has no token and "{number:1,9} " ends in a space,
// so both fail the shape test; "{date}" has the right shape but the wrong output type.
// "{number:9,1}" passes both tests, and only the trial render finds that 9 is above 1.
INSTANTIATE_TEST_SUITE_P(
    Templates, ValidateNumericTest,
    ::testing::Values(
        CheckCase{"int_with_params", "{number:1,100}", ""}, CheckCase{"int_default_range", "{number}", ""},
        CheckCase{"float_range", "{float64range:-2.5,2.5}", ""}, CheckCase{"year", "{year}", ""},
        CheckCase{"no_braces", "42", NotSingle("42")},
        CheckCase{"two_tokens", "{number}{year}", NotSingle("{number}{year}")},
        CheckCase{"trailing_space", "{number:1,9} ", NotSingle("{number:1,9} ")},
        CheckCase{"leading_text", "n{number}", NotSingle("n{number}")},
        CheckCase{"string_output", "{name}",
                  "faker generator \"name\" in template \"{name}\" returns string, not a number"},
        CheckCase{"time_output", "{date}",
                  "faker generator \"date\" in template \"{date}\" returns time, not a number"},
        CheckCase{"bool_output", "{bool}",
                  "faker generator \"bool\" in template \"{bool}\" returns bool, not a number"},
        CheckCase{"validate_error_unchanged", "{words}",
                  "faker generator \"words\" in template \"{words}\" returns []string, not a single scalar value"},
        CheckCase{"render_fails", "{number:9,1}",
                  "numeric faker template \"{number:9,1}\" cannot render: generator \"number\": minimum 9 is above "
                  "maximum 1"},
        CheckCase{"render_fails_on_params", "{float64range:a,b}",
                  "numeric faker template \"{float64range:a,b}\" cannot render: generator \"float64range\": \"a\" is "
                  "not a finite number"},
        // One token, then a stray "}" that the name scan ignores but the render keeps.
        CheckCase{"render_not_a_number", "{number:7,7}}",
                  "numeric faker template \"{number:7,7}}\" renders \"7}\", not a number: parsing \"7}\": invalid "
                  "syntax"}),
    [](const auto& p) { return p.param.label; });

TEST(ValidateNumeric, RenderFailureKeepsCause) {
  const Status got = ValidateNumeric("{number:1}");
  ASSERT_FALSE(got.ok());
  // Wrapping with %w keeps the generator's error as the single cause, so it can be read without
  // the template prefix in front of it.
  ASSERT_EQ(got.error().causes().size(), 1u);
  EXPECT_EQ(got.error().causes()[0].message(), "generator \"number\": parameters \"1\" must be two values \"min,max\"");
}

}  // namespace
}  // namespace ot::faker
