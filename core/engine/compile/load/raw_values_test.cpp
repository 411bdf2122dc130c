// Values kept as written for a later pass (catalog entries, inits, lookups, legend values, rule
// keys) under hostile input: alias bombs must fail the decode as they would anywhere else, and
// values that pass must never print whole into a message.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/compile/load/load_config.h"

namespace ot::load {
namespace {

LoadResult LoadText(std::string text) { return LoadConfig(BytesSource{.Buf = NewSourceBuffer(std::move(text), "")}); }

// A mapping of nine levels of ten aliases each, a billion scalars once expanded, written as the
// value of a key indented by `indent` spaces.
std::string Bomb(int indent) {
  const std::string pad(static_cast<size_t>(indent), ' ');
  std::string text = pad + "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  const std::string names = "abcdefghi";
  for (size_t level = 1; level < names.size(); ++level) {
    const std::string ref = std::string("*") + names[level - 1];
    text += pad + names[level] + ": &" + names[level] + " [";
    for (int i = 0; i < 10; ++i) text += (i > 0 ? ", " : "") + ref;
    text += "]\n";
  }
  return text;
}

constexpr const char* kMachine = "state_machines:\n  T:\n    init_state: A\n    states: {A: {}}\n";
constexpr const char* kGrid = "environment:\n  type: grid2d\n  size: [2, 2]\n  layers:\n    food: {type: float}\n";

TEST(RawValues, AliasBombsFailTheDecodeWhereverTheyAreKept) {
  struct Case {
    const char* where;
    std::string text;
  };
  const Case cases[] = {
      {"catalog entry", "catalog:\n  goods:\n  - sku: apple\n" + Bomb(4) + kMachine},
      {"field init",
       std::string("state_machines:\n  T:\n    fields:\n      dimensions:\n      - name: mood\n        init:\n") +
           Bomb(10) + "    states: {A: {}}\n"},
      {"taxonomy lookup",
       "taxonomy:\n  region: {options: [north, south]}\n  climate:\n    dependency: region\n    lookups:\n"
       "      north: cold\n      south:\n" +
           Bomb(8) + kMachine},
      {"layer init",
       "environment:\n  type: grid2d\n  size: [2, 2]\n  layers:\n    food:\n      type: float\n      init:\n" +
           Bomb(8) + kMachine},
      {"legend value",
       "environment:\n  type: grid2d\n  layers:\n    food: {type: float}\n  map:\n    legend:\n      f:\n"
       "        food:\n" +
           Bomb(10) + "    grid: ff\n" + kMachine},
      {"rule diffuse", std::string(kGrid) + "  rules:\n  - layer: food\n    diffuse:\n" + Bomb(6) + kMachine},
      {"rule every",
       std::string(kGrid) + "  rules:\n  - layer: food\n    add: \"1\"\n    every:\n" + Bomb(6) + kMachine},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const LoadResult r = LoadText("type: ostrel_scenario\nname: Bomb\n" + c.text);
    ASSERT_EQ(r.Issues.size(), 1u) << issue::Join(r.Issues);
    EXPECT_EQ(r.Issues[0].Rule->Code, "A0128");
    EXPECT_EQ(r.Issues[0].Message, "yaml: document contains excessive aliasing");
    EXPECT_EQ(r.Config, nullptr);
  }
}

// Aliasing within the decoder's budget expands to a few hundred thousand nodes: the value is
// judged, and the message names only its start.
TEST(RawValues, AValueWithinTheBudgetPrintsOnlyItsStart) {
  std::string filler;
  for (int i = 0; i < 5000; ++i) filler += (i > 0 ? ", v" : "v") + std::to_string(i);
  std::string refs;
  for (int i = 0; i < 300; ++i) refs += i > 0 ? ", *c" : "*c";
  const LoadResult r = LoadText("type: ostrel_scenario\nname: Near\ntaxonomy:\n  region: {options: [" + filler +
                                "]}\n" + kGrid + "  rules:\n  - layer: food\n    diffuse:\n" +
                                "      a: &a [x, x, x, x, x, x, x, x, x, x]\n"
                                "      b: &b [*a, *a, *a, *a, *a, *a, *a, *a, *a, *a]\n"
                                "      c: &c [*b, *b, *b, *b, *b, *b, *b, *b, *b, *b]\n"
                                "      d: [" +
                                refs + "]\n" + kMachine);
  ASSERT_EQ(r.Issues.size(), 1u) << issue::Join(r.Issues);
  EXPECT_EQ(r.Issues[0].Rule->Code, "R1813");
  EXPECT_TRUE(r.Issues[0].Message.starts_with("environment rule: diffuse: map[a:[x x x x x x x x x x] b:[[x x"))
      << r.Issues[0].Message;
  EXPECT_TRUE(r.Issues[0].Message.ends_with("... is not a number, param.<name> or a constant expression"))
      << r.Issues[0].Message;
  EXPECT_LT(r.Issues[0].Message.size(), 400u);
}

}  // namespace
}  // namespace ot::load
