/*
 * Checks how whole machines are converted: the spawn policy, the order and slots of registered
 * machines, and what happens to a machine that fails. Most tests compile a YAML document and look
 * at both the findings and the config, because a failed machine must be reported and also be
 * absent from StateMachines and its index. The last test calls ConvertSingleMachine directly and
 * inspects the returned error and the config it was given.
 */
#include "core/engine/compile/load/machine.h"

#include <gtest/gtest.h>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/model/authoring/machine.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingsOf;

// `spawn` is placed on the key's own line, so it has to be a flow mapping such as {seed: 5}. The
// rest of the machine is valid, which leaves spawn as the one source of findings.
std::string SpawnMachine(const std::string& spawn) {
  return "state_machines:\n  Shop:\n    init_state: Open\n    spawn: " + spawn + "\n    states:\n      Open: {}\n";
}

TEST(ConvertSpawnPolicy, JudgesEveryCombinationAndCollectsEveryFinding) {
  struct Case {
    std::string spawn;
    std::vector<std::string> want;  // messages, in order; empty: the policy below
    model::SpawnPolicy policy{};
  };
  // A seed is not a strategy, so it may stand alone or beside min_active. With probability, a
  // missing count becomes 1 and a written 3 stays 3. The range (0, 1] accepts 1 and refuses 0. NaN
  // has its own case because it compares false with both bounds, so a test for values outside them
  // would miss it. {seed: 1, count: -1} breaks two rules and reports both, in that order.
  const Case cases[] = {
      {"{seed: 5}", {}, {.Seed = 5}},
      {"{probability: 0.2}", {}, {.Strategy = model::SpawnStrategy::kProbability, .Probability = 0.2, .Count = 1}},
      {"{probability: 0.2, count: 3}",
       {},
       {.Strategy = model::SpawnStrategy::kProbability, .Probability = 0.2, .Count = 3}},
      {"{probability: 1}", {}, {.Strategy = model::SpawnStrategy::kProbability, .Probability = 1, .Count = 1}},
      {"{seed: 2, min_active: 3}", {}, {.Seed = 2, .Strategy = model::SpawnStrategy::kMinActive, .MinActive = 3}},
      {"{}", {"state machine \"Shop\": spawn block declares neither a seed nor a strategy (min_active, probability)"}},
      {"{min_active: 3, probability: 0.2}",
       {"state machine \"Shop\": spawn block declares multiple strategies (min_active, probability are mutually "
        "exclusive)"}},
      {"{min_active: 3, count: 2}", {"state machine \"Shop\": spawn count is only valid together with probability"}},
      // A negative min_active still declares a strategy, so the block is not empty.
      {"{min_active: -2}", {"state machine \"Shop\": spawn min_active must be non-negative, got -2"}},
      {"{seed: -1}", {"state machine \"Shop\": spawn seed must be non-negative, got -1"}},
      {"{probability: 0}", {"state machine \"Shop\": spawn probability must be in (0, 1], got 0"}},
      {"{probability: 1.5}", {"state machine \"Shop\": spawn probability must be in (0, 1], got 1.5"}},
      {"{probability: .nan}", {"state machine \"Shop\": spawn probability must be in (0, 1], got NaN"}},
      {"{probability: 0.5, count: -1}", {"state machine \"Shop\": spawn count must be non-negative, got -1"}},
      {"{seed: 1, count: -1}",
       {"state machine \"Shop\": spawn count is only valid together with probability",
        "state machine \"Shop\": spawn count must be non-negative, got -1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spawn);
    LoadResult r = Compile(SpawnMachine(c.spawn));
    std::vector<std::string> messages;
    for (const Finding& f : FindingsOf(r)) {
      messages.push_back(std::get<2>(f));
      EXPECT_EQ(std::get<1>(f), "machine \"Shop\"");
      // Only the common prefix of the code is compared here; the message already tells which rule
      // was broken.
      EXPECT_EQ(std::get<0>(f).substr(0, 3), "G07");
    }
    EXPECT_EQ(messages, c.want);
    if (c.want.empty()) {
      const model::StateMachine* shop = r.Config->GetStateMachine("Shop");
      ASSERT_NE(shop, nullptr);
      ASSERT_TRUE(shop->Spawn.has_value());
      EXPECT_EQ(*shop->Spawn, c.policy);
    } else {
      // Every refused policy costs the machine its place in the config; it is not registered
      // without a spawn policy.
      EXPECT_TRUE(r.Holes);
      EXPECT_EQ(r.Config->GetStateMachine("Shop"), nullptr);
    }
  }
}

TEST(ConvertStateMachines, RegistersMachinesInAuthoredOrderWithTheirSlots) {
  // The names are chosen so that authored and sorted order differ: zeta comes before alpha, and
  // state B before A even though A is the initial state. The first and third reference use the
  // short form, which gives a slot name and no entity.
  LoadResult r = Compile(R"(state_machines:
  zeta:
    passive: true
    reference: [home, {name: boss, entity: alpha}, home]
    collections: [{name: kids, entity: alpha}]
    init_state: A
    states: {B: {}, A: {}, C: {}}
  alpha:
    init_state: Idle
    states: {Idle: {}}
)");
  // Both home slots name no machine; the links of the others are checked with the linking.
  ASSERT_EQ(FindingsOf(r).size(), 2u) << issue::Join(r.Issues);
  EXPECT_EQ(std::get<0>(FindingsOf(r)[0]), "G0706");
  const model::Config& cfg = *r.Config;
  ASSERT_EQ(cfg.StateMachines.size(), 2u);
  EXPECT_EQ(cfg.StateMachines[0].Name, "zeta");
  EXPECT_EQ(cfg.StateMachines[1].Name, "alpha");
  EXPECT_EQ(cfg.StateMachineIndex.at("zeta"), 0);
  EXPECT_EQ(cfg.StateMachineIndex.at("alpha"), 1);

  const model::StateMachine& zeta = cfg.StateMachines[0];
  EXPECT_TRUE(zeta.Passive);
  EXPECT_EQ(zeta.References, (std::vector<std::string>{"home", "boss", "home"}));
  ASSERT_EQ(zeta.ReferenceSlots.size(), 3u);
  // An unresolved slot stays in the list with -1, so the positions of the slots after it do not
  // shift, and zeta is registered all the same.
  EXPECT_EQ(zeta.ReferenceSlots[0].EntityIdx, -1);
  // alpha is written after zeta, so this index shows that a slot can point to a later machine.
  EXPECT_EQ(zeta.ReferenceSlots[1].EntityIdx, 1);
  EXPECT_EQ(zeta.ReferenceSlots[2].EntityIdx, -1);
  // A repeated slot name keeps both slots; the index names the later one.
  EXPECT_EQ(zeta.ReferenceIndex.at("home"), 2);
  EXPECT_EQ(zeta.ReferenceIndex.at("boss"), 1);
  ASSERT_EQ(zeta.CollectionSlots.size(), 1u);
  EXPECT_EQ(zeta.CollectionSlots[0].AllowedEntityIdxs, std::vector<int64_t>{1});
  EXPECT_EQ(zeta.CollectionIndex.at("kids"), 0);
  // States follow the authored order of their keys.
  ASSERT_EQ(zeta.States.size(), 3u);
  EXPECT_EQ(zeta.States[0].Name, "B");
  EXPECT_EQ(zeta.States[2].Name, "C");
  EXPECT_EQ(zeta.StateIndex.at("C"), 2);
}

TEST(ConvertStateMachines, AFailedMachineIsLeftOutAndOthersStillConvert) {
  // Shop's field problem hides its state-level problems (the timestamp bound to a missing
  // state); Till's init problem does not stop its states, so its timestamp problem is reported.
  LoadResult r = Compile(R"(state_machines:
  Shop:
    fields:
      catalog: [{name: item, func: pick, source: menu}]
      timestamp: [{name: opened, on: enter, state: Nowhere}]
    states: {Open: {}}
  Till:
    fields:
      counters: [{name: cash, init: .inf}]
      timestamp: [{name: opened, on: enter, state: Nowhere}]
    states: {Open: {}}
  Door:
    states: {Open: {}}
)");
  // Findings follow the authored order of the machines. Shop stops at its unknown func, so Nowhere
  // is reported for Till alone, after the finding on Till's infinite init.
  const std::vector<Finding> want = {
      {"A0102", "machine \"Shop\"",
       "state machine \"Shop\": catalog field \"item\": unknown func \"pick\" (must be \"random\" or "
       "\"from_catalog\")"},
      {"A0129", "cash", "machine \"Till\", field \"cash\": init +Inf is not a finite number"},
      {"A0124", "machine \"Till\"",
       "timestamp field \"opened\": `on: enter` state \"Nowhere\" not found on machine \"Till\""},
  };
  EXPECT_EQ(FindingsOf(r), want);
  EXPECT_TRUE(r.Holes);
  // Only the machine without problems is registered.
  ASSERT_EQ(r.Config->StateMachines.size(), 1u);
  // Door is written third but is at position 0: failed machines leave no gap in the list.
  EXPECT_EQ(r.Config->StateMachines[0].Name, "Door");
  EXPECT_EQ(r.Config->GetStateMachine("Shop"), nullptr);
  EXPECT_EQ(r.Config->GetStateMachine("Till"), nullptr);
}

// The direct call gives the test its own empty config, so anything registered before the refusal
// would show up in it.
TEST(ConvertSingleMachine, AnEmptyNameIsRefusedWithoutTouchingTheConfig) {
  model::Config cfg;
  issue::Warnings warnings;
  std::optional<Error> err = ConvertSingleMachine("", {}, cfg, warnings, authoring::RawStateMachine{});
  ASSERT_TRUE(err.has_value());
  const issue::Violation* v = As<issue::Violation>(*err);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->Rule->Code, "A0105");
  EXPECT_EQ(err->message(), "state machine name is empty");
  // A machine's path is built from its name, so without a name the violation carries an empty
  // path.
  EXPECT_TRUE(v->Path.String().empty());
  EXPECT_TRUE(cfg.StateMachines.empty());
  EXPECT_TRUE(cfg.StateMachineIndex.empty());
}

}  // namespace
}  // namespace ot::load
