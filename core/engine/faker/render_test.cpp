#include <cmath>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/testing/golden.h"
#include "core/engine/faker/faker.h"
#include "core/engine/faker/number.h"
#include "core/engine/faker/registry.h"

namespace ot::faker {
namespace {

// Three renders of every generator (and of the parameter forms) for two seeds. The golden file
// freezes what a seed renders; rewrite it (scripts/test --update-golden) only when a change of the
// word lists or of the draws is meant.
std::string RenderAll() {
  std::vector<std::string> templates;
  for (const GeneratorSpec& spec : Generators()) templates.push_back("{" + std::string(spec.name) + "}");
  for (const char* extra : {"{number:1,6}", "{number:-1000000,1000000}", "{float64range:10,20}", "{sentence:3}",
                            "{words:2}", "{firstname} {lastname} <{email}>, {jobtitle} at {company}"}) {
    templates.push_back(extra);
  }
  std::string out;
  for (const uint64_t seed : {1u, 2026u}) {
    random::Pcg rng(seed, 0);
    Faker fake(rng);
    out += "seed " + std::to_string(seed) + "\n";
    for (const std::string& tmpl : templates) {
      out += tmpl + "\n";
      for (int i = 0; i < 3; ++i) {
        const Result<std::string> text = fake.Render(tmpl);
        out += "  " + (text ? *text : "error: " + text.error().message()) + "\n";
      }
    }
  }
  return out;
}

TEST(Render, GoldenForTwoSeeds) {
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/renders.golden", RenderAll());
}

TEST(Render, SameStreamPositionRendersSameText) {
  random::Pcg a(99, 3);
  random::Pcg b = a;
  Faker first(a);
  Faker second(b);
  const std::string tmpl = "{name} {uuid} {float64range:0,1} {date}";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(*first.Render(tmpl), *second.Render(tmpl));
  // The Faker draws from the caller's stream, so the stream has moved on.
  random::Pcg fresh(99, 3);
  EXPECT_NE(a.Uint64(), fresh.Uint64());
}

TEST(Render, PlainTextAndStrayBracesPassThrough) {
  random::Pcg rng(1, 0);
  Faker fake(rng);
  EXPECT_EQ(*fake.Render(""), "");
  EXPECT_EQ(*fake.Render("no tokens } here }"), "no tokens } here }");
  EXPECT_EQ(*fake.Render("[{number:7,7}] }"), "[7] }");
  EXPECT_EQ(*fake.Render("{float64range:2.5,2.5}"), "2.5");
}

TEST(Render, Errors) {
  const struct {
    const char* tmpl;
    const char* error;
  } cases[] = {
      {"{nosuch}", "unknown fake-data generator \"nosuch\""},
      {"a {name", "unterminated '{' in template \"a {name\""},
      {"{name:x}", "generator \"name\" takes no parameters, got \"x\""},
      {"{number:1}", "generator \"number\": parameters \"1\" must be two values \"min,max\""},
      {"{number:1,2,3}", "generator \"number\": parameters \"1,2,3\" must be two values \"min,max\""},
      {"{number:1.5,2}", "generator \"number\": \"1.5\" is not a whole number"},
      {"{number:9223372036854775808,1}", "generator \"number\": \"9223372036854775808\" is not a whole number"},
      {"{float64range:0,inf}", "generator \"float64range\": \"inf\" is not a finite number"},
      {"{float64range:1,0}", "generator \"float64range\": minimum 1 is above maximum 0"},
      {"{sentence:0}", "generator \"sentence\": count 0 is outside 1 to 100"},
      {"{words:x}", "generator \"words\": \"x\" is not a whole number"},
  };
  for (const auto& c : cases) {
    random::Pcg rng(1, 0);
    Faker fake(rng);
    const Result<std::string> got = fake.Render(c.tmpl);
    ASSERT_FALSE(got) << c.tmpl;
    EXPECT_EQ(got.error().message(), c.error) << c.tmpl;
  }
}

// The shape of every scalar generator's value over many draws, so that a word list entry or a
// format slip that breaks a value (a space in an e-mail, a date out of range) shows.
TEST(Render, ValuesHaveTheirShape) {
  const struct {
    const char* tmpl;
    const char* pattern;
  } shapes[] = {
      {"{name}", "[A-Z][a-z]+ [A-Z][a-z]+"},
      {"{firstname}", "[A-Z][a-z]+"},
      {"{lastname}", "[A-Z][a-z]+"},
      {"{email}", "[a-z]+\\.[a-z]+@[a-z]+\\.(com|net|org|example)"},
      {"{phone}", "[2-9][0-9]{2}-[2-9][0-9]{2}-[0-9]{4}"},
      {"{company}", "[A-Z][a-z]+( & [A-Z][a-z]+| [A-Z][a-z]+)+"},
      {"{jobtitle}", "[A-Z][a-z]+ [A-Z][a-z]+ [A-Z][a-z]+"},
      {"{city}", "[A-Z][a-z]+( [A-Z][a-z]+)?"},
      {"{country}", "[A-Z][a-z]+( [A-Z][a-z]+)?"},
      {"{street}", "[1-9][0-9]{0,3} [A-Z][a-z]+ [A-Z][a-z]+"},
      {"{postcode}", "[0-9]{5}"},
      {"{address}",
       "[1-9][0-9]{0,3} [A-Z][a-z]+ [A-Z][a-z]+, [A-Z][a-z]+( [A-Z][a-z]+)? [0-9]{5}, [A-Z][a-z]+( [A-Z][a-z]+)?"},
      {"{word}", "[a-z]+"},
      {"{words:4}", "\\[[a-z]+( [a-z]+){3}\\]"},
      {"{sentence}", "[A-Z][a-z]*( [a-z]+){5}\\."},
      {"{color}", "[a-z]+"},
      {"{hexcolor}", "#[0-9a-f]{6}"},
      {"{uuid}", "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"},
      {"{bool}", "true|false"},
      {"{date}", "(19[7-9][0-9]|20[0-2][0-9])-(0[1-9]|1[0-2])-(0[1-9]|[12][0-9]|3[01])"},
      {"{year}", "19[7-9][0-9]|20[0-2][0-9]"},
      {"{number}", "[0-9]{1,2}|100"},
      {"{number:-3,3}", "-?[0-3]"},
  };
  random::Pcg rng(7, 1);
  Faker fake(rng);
  for (const auto& shape : shapes) {
    const RE2 pattern(shape.pattern);
    ASSERT_TRUE(pattern.ok()) << shape.pattern;
    for (int i = 0; i < 500; ++i) {
      const Result<std::string> text = fake.Render(shape.tmpl);
      ASSERT_TRUE(text) << shape.tmpl << ": " << text.error().message();
      ASSERT_TRUE(RE2::FullMatch(*text, pattern)) << shape.tmpl << " rendered " << *text;
    }
  }
}

TEST(Render, NumberRangesCoverBothEnds) {
  random::Pcg rng(5, 0);
  Faker fake(rng);
  std::set<std::string> seen;
  for (int i = 0; i < 300; ++i) seen.insert(*fake.Render("{number:1,3}"));
  EXPECT_EQ(seen, (std::set<std::string>{"1", "2", "3"}));

  // The whole 64-bit range has no bound to draw below; it takes raw draws.
  for (int i = 0; i < 50; ++i) EXPECT_TRUE(fake.Render("{number:-9223372036854775808,9223372036854775807}"));

  for (int i = 0; i < 300; ++i) {
    const double v = *RenderedNumber(*fake.Render("{float64range:-1e308,1e308}"));
    ASSERT_TRUE(std::isfinite(v));
    const double w = *RenderedNumber(*fake.Render("{float64range:0.25,0.5}"));
    ASSERT_GE(w, 0.25);
    ASSERT_LT(w, 0.5);
  }
}

// What a generator declares decides which checks its templates pass, so the declaration must
// match what it renders: every numeric generator renders a number, every bool generator a
// truth value.
TEST(Registry, DeclaredTypesMatchRenders) {
  random::Pcg rng(11, 0);
  Faker fake(rng);
  for (const GeneratorSpec& spec : Generators()) {
    const std::string tmpl = "{" + std::string(spec.name) + "}";
    for (int i = 0; i < 100; ++i) {
      const Result<std::string> text = fake.Render(tmpl);
      ASSERT_TRUE(text) << tmpl;
      if (IsNumericType(spec.output_type)) {
        ASSERT_TRUE(RenderedNumber(*text)) << tmpl << " rendered " << *text;
      }
      if (spec.output_type == "bool") {
        ASSERT_TRUE(*text == "true" || *text == "false") << *text;
      }
    }
  }
}

TEST(Registry, LooksUpExactNames) {
  ASSERT_NE(FindGenerator("number"), nullptr);
  EXPECT_EQ(FindGenerator("number")->output_type, "int");
  EXPECT_EQ(FindGenerator("float64range")->output_type, "float64");
  for (const char* near_miss : {"Number", "number ", "", "numbe", "numbers"}) {
    EXPECT_EQ(FindGenerator(near_miss), nullptr) << near_miss;
  }
}

}  // namespace
}  // namespace ot::faker
