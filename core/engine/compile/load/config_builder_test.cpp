/*
 * Compiles short YAML scenarios through the Compile test helper and checks the returned config,
 * its Holes flag and the findings, which are tuples with the code first. Most scenarios join a
 * block under test with kMachine, a small machine that compiles without findings, so what is
 * reported comes from the block. The cases separate errors that leave a usable config (Holes
 * false) from errors that stop the build, where a config still comes back but with Holes set.
 * DeclaredOrder is the exception: it is called directly, with no scenario.
 */
#include "core/engine/compile/load/config_builder.h"

#include <gtest/gtest.h>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/declared_order.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingsOf;

// Starts at column zero and ends in a newline, so a settings block ending in its own newline can
// stand in front of it and both read as one top-level mapping.
constexpr const char* kMachine = "state_machines:\n  Shop:\n    init_state: Open\n    states: {Open: {}}\n";

// In the first case b is taken, x is not in the full list, a is taken, the second b is already
// marked, and c follows as the remainder: b, a, c.
TEST(DeclaredOrder, PutsDeclaredNamesFirstOnceAndDropsStrangers) {
  struct Case {
    std::vector<std::string> declared, all, want;
  };
  const Case cases[] = {
      {{"b", "x", "a", "b"}, {"a", "b", "c"}, {"b", "a", "c"}},
      {{}, {"a", "b"}, {"a", "b"}},
      {{"z"}, {}, {}},
      {{"c", "a"}, {"a", "b", "c"}, {"c", "a", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(DeclaredOrder(c.declared, c.all), c.want);
}

// Zero counts as not set for both settings and gives the defaults 100 and 10 without a finding.
// Below zero they differ: a negative depth also falls back to 10 silently, while a negative turn
// count is clamped to 1, reported, and still counts as declared.
TEST(Build, DefaultTurnsAndCascadeDepth) {
  struct Case {
    std::string settings;
    int64_t turns;
    bool declared;
    int64_t depth;
    std::vector<Finding> want;
  };
  const Case cases[] = {
      {"", 100, false, 10, {}},
      {"default_turns: 0\nmessage_cascade_depth: 0\n", 100, false, 10, {}},
      {"default_turns: 250\nmessage_cascade_depth: 3\n", 250, true, 3, {}},
      {"message_cascade_depth: -1\n", 100, false, 10, {}},
      {"default_turns: -5\n", 1, true, 10, {{"A0127", "", "default_turns -5 is outside [1, 10000]; clamped to 1"}}},
      {"default_turns: 20000\n",
       10000,
       true,
       10,
       {{"A0127", "", "default_turns 20000 is outside [1, 10000]; clamped to 10000"}}},
      // Values beyond 32 bits are read whole and clamped, not refused by the decoder.
      {"default_turns: 3000000000\nmessage_cascade_depth: 3000000000\n",
       10000,
       true,
       3000000000,
       {{"A0127", "", "default_turns 3000000000 is outside [1, 10000]; clamped to 10000"}}},
      {"default_turns: -9223372036854775808\n",
       1,
       true,
       10,
       {{"A0127", "", "default_turns -9223372036854775808 is outside [1, 10000]; clamped to 1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    LoadResult r = Compile(c.settings + kMachine);
    EXPECT_EQ(FindingsOf(r), c.want);
    // The checks below dereference the config, so a null one has to end the test here.
    ASSERT_NE(r.Config, nullptr);
    // Clamping yields a finding but does not mark the config as incomplete.
    EXPECT_FALSE(r.Holes);
    EXPECT_EQ(r.Config->DefaultTurns, c.turns);
    EXPECT_EQ(r.Config->DefaultTurnsDeclared, c.declared);
    EXPECT_EQ(r.Config->MessageCascadeDepth, c.depth);
  }
}

TEST(Build, TimingIsParsedOrDefaultedForTimestampFields) {
  const std::string stamped =
      "state_machines:\n  Shop:\n    init_state: Open\n    fields:\n      timestamp: [{name: opened, on: create}]\n    "
      "states: {Open: {}}\n";
  // The expected values come from the model's own default, so these checks compare the builder
  // with it rather than with literals.
  const model::TimingConfig daily = model::DefaultTimingConfig();

  // No timing block and no timestamp field: no timing at all.
  LoadResult plain = Compile(kMachine);
  EXPECT_FALSE(plain.Config->Timing.has_value());

  // A timestamp field without a timing block: one day per turn from 2024-01-01.
  LoadResult defaulted = Compile(stamped);
  EXPECT_TRUE(FindingsOf(defaulted).empty()) << issue::Join(defaulted.Issues);
  ASSERT_TRUE(defaulted.Config->Timing.has_value());
  EXPECT_EQ(defaulted.Config->Timing->TurnDuration, daily.TurnDuration);
  EXPECT_EQ(defaulted.Config->Timing->StartTime, daily.StartTime);

  // A block that does not parse is reported and, with a timestamp field, still defaulted.
  LoadResult broken = Compile("timing: {turn_duration: soon}\n" + stamped);
  // Fatal on a wrong count, because the next check indexes the first finding.
  ASSERT_EQ(FindingsOf(broken).size(), 1u);
  EXPECT_EQ(std::get<0>(FindingsOf(broken)[0]), "I0907");
  EXPECT_FALSE(broken.Holes);
  ASSERT_TRUE(broken.Config->Timing.has_value());
  EXPECT_EQ(broken.Config->Timing->TurnDuration, daily.TurnDuration);

  // This machine has no timestamp field, so the case shows that a timing block is kept even when
  // no field asks for it. The std::string wrapper is needed because two character pointers cannot
  // be added.
  LoadResult hourly = Compile("timing: {turn_duration: 1h}\n" + std::string(kMachine));
  ASSERT_TRUE(hourly.Config->Timing.has_value());
  EXPECT_EQ(hourly.Config->Timing->TurnDuration, std::chrono::hours(1));
}

TEST(Build, StructuralFailuresStopBeforeTheMachinesWithHoles) {
  // A taxonomy without any strategy and a catalog without entries both stop the build; the
  // export error raised before them is still reported, first.
  LoadResult r = Compile(R"(export: {snapshots: {every: -1}}
taxonomy:
  region: {}
catalog:
  menu: []
state_machines:
  Shop:
    states: {Open: {}}
)");
  EXPECT_TRUE(r.Holes);
  ASSERT_NE(r.Config, nullptr);
  EXPECT_TRUE(r.Config->StateMachines.empty());
  std::vector<std::string> codes;
  for (const Finding& f : FindingsOf(r)) codes.push_back(std::get<0>(f));
  ASSERT_FALSE(codes.empty());
  // The first code is pinned; the two structural codes are searched for, which leaves their order
  // and further findings open.
  EXPECT_EQ(codes.front(), "A0130");
  EXPECT_NE(std::find(codes.begin(), codes.end(), "K1101"), codes.end());
  EXPECT_NE(std::find(codes.begin(), codes.end(), "J1005"), codes.end());
}

// The format name is matched with regard to case, so PNG is refused although png is in the list.
// The faulty album is left out while icons and the machine survive.
TEST(Build, AnAssetErrorAloneDoesNotStopTheBuild) {
  LoadResult r = Compile(std::string(R"(assets:
  posters: {format: PNG, count: 1}
  icons: {format: svg, count: 2, width: 16, height: 16}
)") + kMachine);
  EXPECT_FALSE(r.Holes);
  const std::vector<Finding> want = {
      {"A0116", "", "asset album \"posters\": unsupported format \"PNG\" (want one of png, svg, mp4, pdf, wav)"}};
  EXPECT_EQ(FindingsOf(r), want);
  ASSERT_NE(r.Config->GetStateMachine("Shop"), nullptr);
  ASSERT_NE(r.Config->Assets, nullptr);
  EXPECT_EQ(r.Config->Assets->size(), 1u);
  EXPECT_TRUE(r.Config->Assets->contains("icons"));
}

TEST(Build, IndependentErrorsAreAllReportedInOneCompile) {
  // Errors of passes that do not stop the build come back together with the machine errors
  // that do, in pass order.
  LoadResult r = Compile(R"(export: {snapshots: {every: -1}}
timing: {turn_duration: soon}
scheduling: {clock: sometimes}
state_machines:
  Shop:
    spawn: {}
    states: {Open: {}}
  Till:
    fields:
      counters: [{name: Age}]
    states: {Open: {}}
)");
  std::vector<std::string> codes;
  // Comparing the whole list of codes pins both the order of the passes and the absence of a
  // scheduling code, although the clock value is wrong too.
  for (const Finding& f : FindingsOf(r)) codes.push_back(std::get<0>(f));
  // Scheduling runs after machine conversion, which stopped the build.
  EXPECT_EQ(codes, (std::vector<std::string>{"A0130", "I0907", "G0718", "A0107"}));
  EXPECT_TRUE(r.Holes);
}

}  // namespace
}  // namespace ot::load

namespace ot::load {
namespace {

TEST(Build, TheEnvironmentIsCompiledWithLayersInAuthoredOrderAndItsErrorsAreStructural) {
  LoadResult ok = testing::Compile(std::string(R"(environment:
  type: grid2d
  size: [3, 4]
  layers:
    water: {type: float, init: 0.5}
    food: {type: int}
    ash: {type: int}
)") + kMachine);
  EXPECT_TRUE(testing::FindingsOf(ok).empty()) << issue::Join(ok.Issues);
  ASSERT_NE(ok.Config->Environment, nullptr);
  const spatial::Environment& env = *ok.Config->Environment;
  // The size is read rows first: [3, 4] gives 3 rows and 4 columns.
  EXPECT_EQ(env.Rows, 3);
  EXPECT_EQ(env.Cols, 4);
  ASSERT_EQ(env.Layers.size(), 3u);
  // The names are chosen so that authored and sorted order differ: sorting would give ash 0, food
  // 1, water 2.
  EXPECT_EQ(env.LayerIndex.at("water"), 0);
  EXPECT_EQ(env.LayerIndex.at("food"), 1);
  EXPECT_EQ(env.LayerIndex.at("ash"), 2);

  // A grid that cannot be sized stops the build before the machines, environment kept.
  LoadResult broken = testing::Compile(std::string("environment: {type: grid2d}\n") + kMachine);
  EXPECT_TRUE(broken.Holes);
  EXPECT_TRUE(broken.Config->StateMachines.empty());
  ASSERT_FALSE(testing::FindingsOf(broken).empty());
  // Compares the first letter of the code alone, so another R code for the same failure would pass
  // too.
  EXPECT_EQ(std::get<0>(testing::FindingsOf(broken)[0]).substr(0, 1), "R");
  EXPECT_NE(broken.Config->Environment, nullptr);
}

}  // namespace
}  // namespace ot::load
