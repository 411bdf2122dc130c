// A run's own configuration: clock overrides and the united environment applied to a copy, so
// runs over one compiled scenario do not affect each other.
#include "core/engine/runtime/run_setup.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::CompileScenario;
using testing::Population;
using testing::SeededRun;

// Hens that sit for a while between two moods; declared under the tick clock.
constexpr const char* kHens = R"(type: ostrel_scenario
name: Coop
scheduling: {clock: tick, work: event}
state_machines:
  Hen:
    init_state: Sitting
    spawn: {seed: 6}
    states:
      Sitting:
        dwell: {dist: uniform, min: 1, max: 6}
        events:
          - name: stand
            actions: [{type: transition, state: Standing}]
        probabilities: [[0.5, 0.5]]
      Standing:
        dwell: {dist: uniform, min: 1, max: 4}
        events:
          - name: sit
            actions: [{type: transition, state: Sitting}]
        probabilities: [[0.5, 0.5]]
)";

// Gives null after a failed preparation, with the failure already recorded, so a caller has to
// ASSERT_NE the result before reading through it.
std::shared_ptr<const model::Config> Prepared(const std::shared_ptr<const model::Config>& compiled,
                                              const RunSetup& setup) {
  Result<RunConfig> rc = PrepareRunConfig(compiled, setup);
  // The streamed message is evaluated only when the expectation fails, so error() is read only
  // when there is an error.
  EXPECT_TRUE(rc.ok()) << rc.error().message();
  return rc.ok() ? rc->Config : nullptr;
}

// The event run advances on a second thread while the tick run advances on this one. The tick run
// must end with the population of a run that had nothing beside it.
TEST(RunSetup, TwoRunsWithOtherClocksOverOneCompiledConfigRunSideBySide) {
  const auto compiled = CompileScenario(kHens);
  ASSERT_NE(compiled, nullptr);
  const auto event = Prepared(compiled, {.ClockOverride = "event"});
  // The hens already keep the tick clock, yet this gives a copy too: PrepareRunConfig asks whether
  // the override is empty, not whether it changes anything.
  const auto tick = Prepared(compiled, {.ClockOverride = "tick"});
  ASSERT_NE(event, nullptr);
  ASSERT_NE(tick, nullptr);
  EXPECT_NE(event.get(), compiled.get());
  EXPECT_EQ(event->Regime.Clock, model::ClockMode::kEvent);
  EXPECT_EQ(compiled->Regime.Clock, model::ClockMode::kTick);  // the compiled config is untouched

  // A tick run alone over the compiled config, for comparison.
  auto alone = SeededRun(compiled, 5, 1, nullptr);
  // Twenty turns in one call here, against twenty calls of one turn below: the comparison also
  // needs a run to continue exactly where its last call stopped.
  ASSERT_TRUE(alone->Run(ot::Context::Background(), 20, std::nullopt).ok());

  auto a = SeededRun(event, 5, 1, nullptr);
  auto b = SeededRun(tick, 5, 1, nullptr);
  EXPECT_TRUE(a->eventClock);
  EXPECT_FALSE(b->eventClock);
  // If an assertion on this thread returns early, the jthread joins as it is destroyed. It is
  // declared after `a`, so it is destroyed first and the run outlives the thread using it. An
  // ASSERT inside the lambda leaves only the lambda.
  std::jthread other([&] {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(a->Run(ot::Context::Background(), 1, std::nullopt).ok());
  });
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(b->Run(ot::Context::Background(), 1, std::nullopt).ok());
  // Joined by hand, because the partitions of `a` are read below and must no longer be changing.
  other.join();
  EXPECT_EQ(Population(*b), Population(*alone));
  // The wake queue exists only in the event run, which shows that the override reached the
  // partitions and not just the config's regime.
  EXPECT_NE(a->partitions[0]->queues.wake, nullptr);
  EXPECT_EQ(b->partitions[0]->queues.wake, nullptr);
}

TEST(RunSetup, AnUnknownClockFailsAndNoChangeKeepsTheCompiledConfig) {
  const auto compiled = CompileScenario(kHens);
  ASSERT_NE(compiled, nullptr);
  // The value is matched by case: "event" is valid, "Event" is not.
  Result<RunConfig> bad = PrepareRunConfig(compiled, {.ClockOverride = "Event"});
  ASSERT_FALSE(bad.ok());
  // The prefix appears twice because PrepareRunConfig puts its own in front of an issue text that
  // already starts with the same words.
  EXPECT_EQ(bad.error().message(), "clock override: clock override: unknown value \"Event\" (valid: tick, event)");
  EXPECT_EQ(compiled->Regime.Clock, model::ClockMode::kTick);

  Result<RunConfig> same = PrepareRunConfig(compiled, {});
  ASSERT_TRUE(same.ok());
  // Comparing addresses shows that no copy was made; an equal copy would fail here.
  EXPECT_EQ(same->Config.get(), compiled.get());
}

TEST(RunSetup, TheEnvironmentIsUnitedInTheRunsCopyOnly) {
  const auto compiled = CompileScenario(R"(type: ostrel_scenario
name: Field
environment:
  type: grid2d
  size: [3, 3]
  layers:
    grass: {type: float}
state_machines:
  Rock:
    init_state: Lying
    spawn: {seed: 1}
    states:
      Lying:
        terminal: true
)");
  ASSERT_NE(compiled, nullptr);
  // No clock override is given, so uniting alone must be enough to cause the copy.
  const auto united = Prepared(compiled, {.UniteEnvironment = true});
  ASSERT_NE(united, nullptr);
  EXPECT_TRUE(united->Connectivity.EnvironmentUnited);
  EXPECT_FALSE(compiled->Connectivity.EnvironmentUnited);
  // Once united, a further setup has nothing to change.
  EXPECT_EQ(Prepared(united, {.UniteEnvironment = true}).get(), united.get());
}

TEST(StepFacts, TheTableFindsTheStatesOfTheListedMachinesOnly) {
  // The added text starts with two spaces, which makes Egg and Fox siblings of Hen under the
  // `state_machines` key that ends kHens.
  const auto compiled = CompileScenario(std::string(kHens) + R"(  Egg:
    init_state: Laid
    spawn: {seed: 1}
    states:
      Laid:
        terminal: true
  Fox:
    init_state: Prowling
    spawn: {seed: 1}
    states:
      Prowling:
        events:
          - name: rest
            actions: [{type: transition, state: Resting}]
        probabilities: [[0.9, 0.1]]
      Resting:
        terminal: true
)");
  ASSERT_NE(compiled, nullptr);
  ASSERT_EQ(compiled->StateMachines.size(), 3u);
  // The first and the last machine: the one between them must not shift the last one's states.
  const std::vector<model::MachineIdx> listed = {0, 2};
  // Hen has two states, Egg one and Fox two, so the list holds four facts: Hen's start at 0 and
  // Fox's at 2. Had Egg been counted, Fox's would start at 3.
  const StepFactsTable table = StepFactsOf(*compiled, listed);
  for (const model::MachineIdx m : listed) {
    for (const model::State& state : compiled->StateMachines[static_cast<size_t>(m)].States) {
      const StateStepFacts* facts = FindStepFacts(table, m, &state);
      ASSERT_NE(facts, nullptr) << state.Name;
      EXPECT_EQ(facts->state, &state);
      EXPECT_EQ(facts->events, state.Events.size()) << state.Name;
      // The state of another machine's index is not this machine's state.
      EXPECT_EQ(FindStepFacts(table, m == 0 ? 2 : 0, &state), nullptr) << state.Name;
    }
  }
  const model::State& laid = compiled->StateMachines[1].States[0];
  const model::State& sitting = compiled->StateMachines[0].States[0];
  // Egg has an entry with a count of 0, so even state index 0 is refused before the list is read.
  EXPECT_EQ(FindStepFacts(table, 1, &laid), nullptr);  // a machine not listed
  // As a size_t, -1 becomes the largest value and fails the same bounds check as 3, the first
  // index past the three machines.
  EXPECT_EQ(FindStepFacts(table, -1, &sitting), nullptr);
  EXPECT_EQ(FindStepFacts(table, 3, &sitting), nullptr);
  // The same state in another copy of the config is another state.
  const model::Config copy = *compiled;
  // Machine and index both match here, so the lookup gets as far as Sitting's facts and refuses
  // them on the address alone.
  EXPECT_EQ(FindStepFacts(table, 0, &copy.StateMachines[0].States[0]), nullptr);
}

// Each further state departs from Send in one thing that stateFacts tests: a second action, a
// condition, or an action that is not a send.
TEST(StepFacts, AFirstEventOfOneSendIsSentStraightAway) {
  const auto compiled = CompileScenario(R"(type: ostrel_scenario
name: Relay
state_machines:
  Node:
    init_state: Send
    spawn: {seed: 1}
    reference: [{name: next, entity: Node}]
    fields:
      counters: [{name: sent, init: 0}]
    states:
      Send:
        decision: first_wins
        events:
          - name: ping
            actions: [{type: emit_message, target: next, message: ping}]
        messages_accepted:
          - message: ping
            handlers: [{name: take, actions: []}]
      SendAndMove:
        decision: first_wins
        events:
          - name: ping
            actions:
              - {type: emit_message, target: next, message: ping}
              - {type: transition, state: Send}
      SendIfAsked:
        decision: first_wins
        events:
          - name: ping
            conditions: [{field: sent, operator: atMost, value: -1}]
            actions: [{type: emit_message, target: next, message: ping}]
      Move:
        decision: first_wins
        events:
          - name: back
            actions: [{type: transition, state: Send}]
)");
  ASSERT_NE(compiled, nullptr);
  const model::StateMachine& node = compiled->StateMachines[0];
  struct Case {
    const char* state;
    bool sendsStraightAway;
  };
  const Case cases[] = {
      {"Send", true},
      {"SendAndMove", false},  // the transition would be lost
      {"SendIfAsked", false},  // not certain to fire
      {"Move", false},
  };
  for (const Case& c : cases) {
    // Looked up by name, so the cases do not depend on the order in which the compiler stores the
    // states.
    const auto state = std::ranges::find(node.States, std::string_view(c.state), &model::State::Name);
    ASSERT_NE(state, node.States.end()) << c.state;
    const StateStepFacts facts = StepFactsOf(*state, true);
    if (!c.sendsStraightAway) {
      // SendAndMove and Move still have a certain first event; it is the shortcut for a lone send
      // that they must not get.
      EXPECT_EQ(facts.firstSend, nullptr) << c.state;
      continue;
    }
    EXPECT_TRUE(facts.firstFires) << c.state;
    // The address must be that of the config's own action, not of a copy, so `compiled` has to
    // stay alive while the facts are used.
    EXPECT_EQ(facts.firstSend, &state->Events[0].Actions[0]) << c.state;
  }
}

// Every action of an event is sorted by the direct call that fires it: int updates, drawn moves
// and literal cell writes by their own, a spawn by the general dispatch and a move whose
// direction is not drawn by the general move.
TEST(StepFacts, EveryActionOfAnEventFiresByItsKind) {
  // The raw string needs a delimiter of its own: the scenario contains a closing parenthesis
  // followed by a quote, as in "located_at(1, 1)", which would end a plain one.
  const auto compiled = CompileScenario(R"yaml(type: ostrel_scenario
name: Pasture
environment:
  type: grid2d
  size: [3, 3]
  layers:
    grass: {type: int, init: 1}
state_machines:
  Sheep:
    init_state: Grazing
    spawn: {seed: 1}
    fields:
      counters: [{name: energy, init: 3}, {name: way, init: 1}]
      locations: [{name: pos, tracked: true, init: {expr: "located_at(1, 1)"}}]
    states:
      Grazing:
        decision: first_wins
        events:
          - name: breed
            conditions: [{expr: "random()", operator: atMost, value: 0.1}]
            actions:
              - {type: move, direction: "1 + random_int(4)"}
              - {type: new_entity, entity: Sheep}
          - name: wander
            conditions: [{expr: "random()", operator: atMost, value: 0.5}]
            actions: [{type: move, direction: "way"}]
          - name: graze
            actions:
              - {type: move, direction: "1 + random_int(4)"}
              - {type: update, field: energy, operator: set, expr: "energy - 1 + 2 * cell_value(grass, pos)"}
              - {type: update, field: env.grass, at: pos, operator: set, value: 0}
)yaml");
  ASSERT_NE(compiled, nullptr);
  const model::State& grazing = compiled->StateMachines[0].States[0];
  // `pairs` has to be true, since the quiet events are built only then.
  const StateStepFacts facts = StepFactsOf(grazing, true);
  ASSERT_EQ(facts.quietEvents.size(), 3u);
  const std::vector<QuietAction>& breed = facts.quietEvents[0].actions;
  ASSERT_EQ(breed.size(), 2u);
  EXPECT_EQ(breed[0].kind, QuietActionKind::kDrawnMove);
  EXPECT_EQ(breed[1].kind, QuietActionKind::kDispatch);  // the spawn
  // One action that goes through the general dispatch marks the whole event, although the move
  // before it has a direct kind.
  EXPECT_TRUE(facts.quietEvents[0].dispatches);
  ASSERT_EQ(facts.quietEvents[1].actions.size(), 1u);
  EXPECT_EQ(facts.quietEvents[1].actions[0].kind, QuietActionKind::kMove);  // a direction read from a field
  EXPECT_FALSE(facts.quietEvents[1].dispatches);
  const std::vector<QuietAction>& graze = facts.quietEvents[2].actions;
  ASSERT_EQ(graze.size(), 3u);
  EXPECT_EQ(graze[0].kind, QuietActionKind::kDrawnMove);
  EXPECT_NE(graze[0].drawn, nullptr);
  // The expression mixes the own field, constants and an int layer's cell, and still has an int
  // form.
  EXPECT_EQ(graze[1].kind, QuietActionKind::kIntUpdate);
  EXPECT_EQ(graze[2].kind, QuietActionKind::kLiteralCell);
}

// Updates by a lone draw fire by the plan too, and a move to a location by the general move; a
// draw whose shift may overflow goes to the general own-field update.
TEST(StepFacts, DrawnUpdatesFireByThePlan) {
  // The config may be released when the lambda returns, so the checks below read only kinds and
  // sizes held by the facts, never `state` or `firstSend`.
  const auto facts = [](const std::string& row) {
    const auto compiled = CompileScenario(R"yaml(type: ostrel_scenario
name: Relocation
environment:
  type: grid2d
  size: [3, 3]
state_machines:
  Mover:
    init_state: Restless
    spawn: {seed: 1}
    fields:
      counters: [{name: tr, init: 0}, {name: tc, init: 0}]
      locations: [{name: pos, tracked: true, init: {expr: "located_at(1, 1)"}}]
    states:
      Restless:
        decision: first_wins
        events:
          - name: relocate
            actions:
              - {type: update, field: tr, operator: set, expr: ")yaml" +
                                          row + R"yaml("}
              - {type: update, field: tc, operator: set, expr: "random_int(3)"}
              - type: move
                to: "if(num_occupants(Mover, located_at(tr, tc)) == 0, located_at(tr, tc), pos)"
)yaml");
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this lambda
    // returns one. The empty facts given instead then fail the size check in the caller.
    EXPECT_NE(compiled, nullptr);
    return compiled == nullptr ? StateStepFacts{} : StepFactsOf(compiled->StateMachines[0].States[0], true);
  };
  const StateStepFacts drawn = facts("1 + random_int(2)");
  ASSERT_EQ(drawn.quietEvents.size(), 1u);
  const std::vector<QuietAction>& relocate = drawn.quietEvents[0].actions;
  ASSERT_EQ(relocate.size(), 3u);
  EXPECT_EQ(relocate[0].kind, QuietActionKind::kDrawnUpdate);
  EXPECT_EQ(relocate[1].kind, QuietActionKind::kDrawnUpdate);
  EXPECT_EQ(relocate[2].kind, QuietActionKind::kMove);
  // The shift is the largest int64, so adding a draw of 1 would already overflow; with the shift
  // of 1 above, the same draw keeps the direct kind.
  const StateStepFacts overflowing = facts("9223372036854775807 + random_int(2)");
  ASSERT_EQ(overflowing.quietEvents.size(), 1u);
  // The number of actions is not asserted here, so at(0) is used: on an empty list it throws
  // instead of reading past the end.
  EXPECT_EQ(overflowing.quietEvents[0].actions.at(0).kind, QuietActionKind::kOwnUpdate);
}

}  // namespace
}  // namespace ot::runtime
