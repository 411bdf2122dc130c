// The entity step: which event a step picks and what it records, the order of its random
// draws, policy rows, and the arming of the next wake with sampled dwells.
#include "core/engine/runtime/step/step.h"

#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/random/uniform.h"
#include "base/testing/golden.h"
#include "core/engine/calc/opcode.h"
#include "core/engine/runtime/queue/wake_heap.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using model::EntityHandle;
using model::OutcomeKind;
using testing::TestRun;

constexpr EntityHandle kFirst{0, 0};

// One machine "Cow" with one state "Field" written by the caller.
std::string CowIn(const std::string& field, const std::string& extra = "") {
  return R"(type: ostrel_scenario
name: Pasture
)" + extra +
         R"(state_machines:
  Cow:
    init_state: Field
    spawn: {seed: 1}
    fields:
      counters: [{name: hunger, init: 5}, {name: mood, init: 0}]
    states:
      Field:
)" + field +
         R"(      Barn:
        terminal: true
)";
}

// Two events, "eat" (hunger, 5 at first, at least `eatAt`) and "sleep" (mood, 0 at first, at
// least `sleepAt`), with the given selector and rows.
std::string TwoEvents(const std::string& decision, const std::string& rows, int eatAt = 0, int sleepAt = 0) {
  return "        decision: " + decision + R"(
        events:
          - name: eat
            conditions: [{field: hunger, operator: atLeast, value: )" +
         std::to_string(eatAt) + R"(}]
            actions: [{type: transition, state: Barn}]
          - name: sleep
            conditions: [{field: mood, operator: atLeast, value: )" +
         std::to_string(sleepAt) + R"(}]
            actions: [{type: transition, state: Barn}]
)" + (rows.empty() ? "" : "        probabilities: " + rows + "\n");
}

// The partition's stream after `draws` uniform numbers from a fresh run's stream.
random::Pcg StreamAfter(TestRun& t, int draws) {
  TestRun fresh(t.cfg);
  random::Pcg rng = fresh.Part().births.sampler->Rand();
  for (int i = 0; i < draws; ++i) random::Float64(rng);
  return rng;
}

// The stream's next number, the stream itself left where it is: equal for two streams at one
// position.
uint64_t Peek(random::Pcg rng) { return rng.Uint64(); }

TEST(Step, StatesWithoutAnythingToDrawStayWithoutDrawing) {
  struct Case {
    std::string name;
    std::string field;
    OutcomeKind want;
    std::string event;
  };
  const Case cases[] = {
      {"no rows, with stay", TwoEvents("probabilistic_with_stay", ""), OutcomeKind::kStayNoEvent, ""},
      {"no events", "        decision: first_valid_wins\n", OutcomeKind::kStayNoEvent, ""},
      {"no rows, first valid", TwoEvents("first_valid_wins", "", 10), OutcomeKind::kEventFired, "sleep"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t(CowIn(c.field));
    t.BeginTurn(1);
    const model::StepResult r = t.StepEntity(kFirst);
    EXPECT_EQ(r.Kind, c.want);
    EXPECT_EQ(r.EventName, c.event);
    EXPECT_EQ(r.FromState, "Field");
    EXPECT_EQ(t.Part().steps, 1);
    // Nothing was drawn: neither conditions nor a selector touched the stream.
    EXPECT_EQ(Peek(t.Part().births.sampler->Rand()), Peek(StreamAfter(t, 0)));
  }
}

TEST(Step, AnEntityWithoutStateIsNotCounted) {
  TestRun t(CowIn(TwoEvents("probabilistic_with_stay", "[[0.5, 0.25, 0.25]]")));
  t.run->Store->SetState(kFirst, nullptr);
  t.BeginTurn(1);
  EXPECT_EQ(t.StepEntity(kFirst).Kind, OutcomeKind::kNoState);
  EXPECT_EQ(t.Part().steps, 0);
}

TEST(Step, TheAgeRowComesFromTheAgeKeysOrTheRowIndex) {
  struct Case {
    std::string rows;
    int64_t age;
    std::string key;
    std::string row;
  };
  const Case cases[] = {
      {"{0: [1, 0, 0], 5: [0, 1, 0], 10: [0, 0, 1]}", 7, "5", "[0, 1, 0]"},
      {"{0: [1, 0, 0], 5: [0, 1, 0], 10: [0, 0, 1]}", 12, "10", "[0, 0, 1]"},
      {"{0: [1, 0, 0], 5: [0, 1, 0]}", 0, "2", "[1, 0, 0]"},  // keys moved to 2 and 5 below
      {"[[1, 0, 0], [0, 1, 0], [0, 0, 1]]", 10, "2", "[0, 0, 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows + " at age " + std::to_string(c.age));
    auto cfg =
        std::make_shared<model::Config>(*testing::CompileScenario(CowIn(TwoEvents("probabilistic_with_stay", c.rows))));
    // The compiler insists on a row from age 0; a run still has to cope with keys that start later.
    if (c.key == "2" && c.rows.front() == '{') cfg->StateMachines[0].States[0].Probabilities.AgeKeys = {{2, 5}};
    TestRun t(cfg);
    t.View(kFirst).SetEntryTurn(20);
    t.BeginTurn(20 + c.age);
    t.OpenLogs();
    t.StepEntity(kFirst);
    const auto rows = t.DecisionRows({"age", "age_key", "original_probability_row"});
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], "age=" + std::to_string(c.age) + " age_key=" + c.key + " original_probability_row=" + c.row);
  }
}

TEST(Step, AgeAndTurnFieldsAreWrittenAfterTheChoice) {
  TestRun t(CowIn(TwoEvents("probabilistic_with_stay", "[[1, 0, 0]]")));
  const model::StateMachine& cow = t.cfg->StateMachines[0];
  t.View(kFirst).SetEntryTurn(3);
  t.BeginTurn(7);
  EXPECT_EQ(t.StepEntity(kFirst).Kind, OutcomeKind::kStay);
  EXPECT_EQ(t.run->live().Int(t.View(kFirst), cow.AgeIdx), 4);
  EXPECT_EQ(t.run->live().Int(t.View(kFirst), cow.TurnIdx), 7);
}

TEST(Step, TheDecisionRowRecordsConditionsRowAndRoll) {
  // Hunger 5 fails "eat" (at least 9); "sleep" has no conditions.
  TestRun t(CowIn(TwoEvents("probabilistic_with_stay", "[[0, 0.5, 0.5]]", 9)));
  t.OpenLogs();
  t.BeginTurn(1);
  const model::StepResult r = t.StepEntity(kFirst);
  EXPECT_EQ(r.Kind, OutcomeKind::kEventFired);
  EXPECT_EQ(r.EventName, "sleep");
  random::Pcg rng = StreamAfter(t, 0);
  const double roll = random::Float64(rng);
  EXPECT_EQ(Peek(t.Part().births.sampler->Rand()), Peek(rng));  // one draw: the selector's
  char rollText[32];
  std::snprintf(rollText, sizeof rollText, "%g", roll);
  EXPECT_EQ(t.DecisionRows(),
            std::vector<std::string>{
                "instance_id=\"Cow-00000001\" state=\"Field\" age=1 age_key=0 original_probability_row=[0, 0.5, 0.5] "
                "condition_mask=[false, true] condition_results=[{event_name: \"eat\", passed: false, failed_field: "
                "\"hunger\"}, {event_name: \"sleep\", passed: true, failed_field: null}] probability_row=[0, 0, 1] "
                "rng_roll=" +
                std::string(rollText) +
                " selected_column=2 selected_event=\"sleep\" conditions_passed=true fallback_to_stay=false "
                "outcome=\"event_fired\" message_name=null selector_kind=null"});
}

TEST(Step, SelectorsDrawExactlyAsTheirRulesSay) {
  // With stay: one draw for any non-empty row; stayless: one only when the passing weights sum
  // above 0; first valid: none. Hunger 5 fails "eat" at 9, mood 0 fails "sleep" at 1.
  struct Case {
    std::string name;
    std::string decision;
    std::string rows;
    int eatAt;
    int sleepAt;
    OutcomeKind want;
    int draws;
  };
  const Case cases[] = {
      {"with stay, all filtered, stay weight 0", "probabilistic_with_stay", "[[0, 1, 1]]", 9, 1,
       OutcomeKind::kStayAllFiltered, 1},
      {"with stay, passing weights 0", "probabilistic_with_stay", "[[0, 1, 0]]", 9, 0, OutcomeKind::kStay, 1},
      {"stayless, passing weights 0", "stayless_probabilistic", "[[1, 0]]", 9, 0, OutcomeKind::kStay, 0},
      {"stayless, all filtered", "stayless_probabilistic", "[[1, 1]]", 9, 1, OutcomeKind::kStayAllFiltered, 0},
      {"stayless, passing weights positive", "stayless_probabilistic", "[[1, 1]]", 9, 0, OutcomeKind::kEventFired, 1},
      {"first valid", "first_valid_wins", "[[1, 1]]", 9, 0, OutcomeKind::kEventFired, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t(CowIn(TwoEvents(c.decision, c.rows, c.eatAt, c.sleepAt)));
    t.BeginTurn(1);
    EXPECT_EQ(t.StepEntity(kFirst).Kind, c.want);
    EXPECT_EQ(Peek(t.Part().births.sampler->Rand()), Peek(StreamAfter(t, c.draws)));
  }
}

// One event "eat" on the given rows; with `eatAt` >= 0 its condition is hunger (5) at least eatAt.
std::string OneEvent(const std::string& rows, int eatAt) {
  const std::string condition =
      eatAt < 0
          ? ""
          : "            conditions: [{field: hunger, operator: atLeast, value: " + std::to_string(eatAt) + "}]\n";
  return R"(        events:
          - name: eat
)" + condition +
         R"(            actions: [{type: transition, state: Barn}]
        probabilities: )" +
         rows + "\n";
}

// States of one event on rows of two columns take their weights from the facts settled for the
// run: the condition, the row of the age and the weights still decide, with the one draw.
TEST(Step, AStayAndOneEventDecideByConditionAgeAndWeights) {
  struct Case {
    std::string name;
    std::string rows;
    int eatAt;
    OutcomeKind want;
  };
  const Case cases[] = {
      {"certain event, condition holds", "[[0, 1]]", 5, OutcomeKind::kEventFired},
      {"certain event, condition fails", "[[0, 1]]", 9, OutcomeKind::kStayAllFiltered},
      {"certain stay", "[[1, 0]]", -1, OutcomeKind::kStay},
      {"the age's row", "{0: [1, 0], 1: [0, 1]}", -1, OutcomeKind::kEventFired},
      {"the age's row, condition fails", "{0: [1, 0], 1: [0, 1]}", 9, OutcomeKind::kStayAllFiltered},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TestRun t(CowIn(OneEvent(c.rows, c.eatAt)));
    t.BeginTurn(1);
    EXPECT_EQ(t.StepEntity(kFirst).Kind, c.want);
    EXPECT_EQ(Peek(t.Part().births.sampler->Rand()), Peek(StreamAfter(t, 1)));
  }
}

TEST(Step, ARequestedEventIsForcedThroughItsOwnConditions) {
  // Hunger 5 passes "eat" at 0 and fails it at 9; mood 0 passes "sleep". The rows would
  // never pick the requested event by themselves.
  struct Case {
    std::string name;
    std::string decision;
    std::string rows;
    int eatAt;
    int64_t event;
    OutcomeKind want;
    std::string fired;
  };
  const Case cases[] = {
      {"with stay, conditions fail", "probabilistic_with_stay", "[[1, 0, 0]]", 9, 0, OutcomeKind::kStayAllFiltered, ""},
      {"with stay", "probabilistic_with_stay", "[[1, 0, 0]]", 0, 1, OutcomeKind::kEventFired, "sleep"},
      {"stayless", "stayless_probabilistic", "[[1, 0]]", 0, 1, OutcomeKind::kEventFired, "sleep"},
      {"first valid", "first_valid_wins", "[[1, 0]]", 0, 1, OutcomeKind::kEventFired, "sleep"},
      {"unset selector", "", "[[1, 0, 0]]", 0, 1, OutcomeKind::kStay, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string decision = c.decision.empty() ? "probabilistic_with_stay" : c.decision;
    auto cfg = std::make_shared<model::Config>(*testing::CompileScenario(CowIn(TwoEvents(decision, c.rows, c.eatAt))));
    if (c.decision.empty()) cfg->StateMachines[0].States[0].EventSelectorKind = model::SelectorKind{};
    TestRun t(cfg);
    t.BeginTurn(1);
    const model::StepResult r = t.StepEntity(kFirst, /*requested=*/true, c.event);
    EXPECT_EQ(r.Kind, c.want);
    EXPECT_EQ(r.EventName, c.fired);
    // A request keeps the effects even with the event log off: one entry per action run.
    EXPECT_EQ(r.Actions.size(), c.fired.empty() ? 0u : 1u);
    EXPECT_EQ(r.Updates.size(), r.Actions.size());
  }
}

// A cow whose "Field" state takes its rows from the policy table "appetite" by its "size".
constexpr const char* kPolicyCow = R"(type: ostrel_scenario
name: Appetites
taxonomy:
  size: {options: [small, big]}
policy_tables:
  appetite:
    policies:
      small: [[1, 0, 0]]
      big: [[0, 0, 1]]
state_machines:
  Cow:
    init_state: Field
    spawn: {seed: 1}
    fields:
      taxonomy: [{name: size}]
    states:
      Field:
        events:
          - name: eat
            actions: [{type: transition, state: Barn}]
          - name: sleep
            actions: [{type: transition, state: Barn}]
        policy_table: appetite
        policy_field: size
      Barn:
        terminal: true
)";

TEST(Step, PolicyRowsFollowThePolicyFieldClampedIntoRange) {
  struct Case {
    int64_t size;
    std::string row;
    bool warned;
  };
  const Case cases[] = {
      {0, "[1, 0, 0]", false}, {1, "[0, 0, 1]", false}, {-1, "[1, 0, 0]", true}, {7, "[0, 0, 1]", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    TestRun t(kPolicyCow);
    const model::StateMachine& cow = t.cfg->StateMachines[0];
    t.View(kFirst).SetInt(cow.FieldIndex.at("size"), c.size);
    t.OpenLogs();
    t.BeginTurn(1);
    ::testing::internal::CaptureStderr();
    t.StepEntity(kFirst);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.DecisionRows({"original_probability_row"}),
              std::vector<std::string>{"original_probability_row=" + c.row});
    EXPECT_EQ(logged.find("policy index out of range") != std::string::npos, c.warned) << logged;
  }

  // A table without policies leaves the state's own rows in force.
  auto cfg = std::make_shared<model::Config>(*testing::CompileScenario(kPolicyCow));
  cfg->PolicyTables[0].Policies.clear();
  TestRun t(cfg);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(ResolvePolicyProbs(t.run->frames(), cfg->StateMachines[0].States[0], t.View(kFirst), *cfg));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("policy table has no policies"), std::string::npos);
}

// A state bound to a policy table still evaluates its events' conditions: both fail here, so
// the policy's certain event does not fire.
TEST(Step, PolicyRowsAreMaskedByTheConditions) {
  std::string yaml = kPolicyCow;
  const std::string fields = "      taxonomy: [{name: size}]\n";
  yaml.replace(yaml.find(fields), fields.size(), fields + "      counters: [{name: hunger, init: 5}]\n");
  for (const std::string event : {"eat", "sleep"}) {
    const std::string named = "          - name: " + event + "\n";
    yaml.replace(yaml.find(named), named.size(),
                 named + "            conditions: [{field: hunger, operator: atLeast, value: 9}]\n");
  }
  TestRun t(yaml);
  t.View(kFirst).SetInt(t.cfg->StateMachines[0].FieldIndex.at("size"), 1);  // big: [0, 0, 1]
  t.BeginTurn(1);
  EXPECT_EQ(t.StepEntity(kFirst).Kind, OutcomeKind::kStayAllFiltered);
}

// A cow under the given scheduling whose "Field" state stays (no event fires) with the dwell.
std::string DwellingCow(const std::string& scheduling, const std::string& dwell) {
  return CowIn(
      TwoEvents("probabilistic_with_stay", "[[1, 0, 0]]") + (dwell.empty() ? "" : "        dwell: " + dwell + "\n"),
      "scheduling: " + scheduling + "\n");
}

// The cow under `scheduling` with no dwell on its state. The compiler refuses a wake-gated
// regime without any wake source, so the scenario compiles with a dwell that is then removed.
std::shared_ptr<model::Config> UndwelledCow(const std::string& scheduling) {
  auto cfg =
      std::make_shared<model::Config>(*testing::CompileScenario(DwellingCow(scheduling, "{dist: fixed, value: 3}")));
  cfg->StateMachines[0].States[0].Dwell.reset();
  return cfg;
}

struct Armed {
  int64_t wake;
  std::vector<queue::WakeEntry> queued;
};

// Steps the cow once at `turn` with a wake queue in place and reports what it armed.
Armed StepAndArm(TestRun& t, int64_t turn) {
  t.Part().queues.wake = std::make_unique<queue::WakeHeap>();
  t.BeginTurn(turn);
  t.StepEntity(kFirst);
  const auto items = t.Part().queues.wake->Items();
  return {t.run->live().NextWake(t.View(kFirst)), std::vector<queue::WakeEntry>(items.begin(), items.end())};
}

TEST(Step, TheEndOfAStepArmsTheNextWakeFromTheDwell) {
  const std::string gated = "{clock: tick, work: event}";
  {
    SCOPED_TRACE("fixed dwell");
    TestRun t(DwellingCow(gated, "{dist: fixed, value: 3}"));
    const Armed a = StepAndArm(t, 5);
    EXPECT_EQ(a.wake, 8);
    EXPECT_EQ(a.queued, (std::vector<queue::WakeEntry>{{kFirst, 8}}));
  }
  {
    SCOPED_TRACE("forever");
    TestRun t(DwellingCow(gated, "forever"));
    const Armed a = StepAndArm(t, 5);
    EXPECT_EQ(a.wake, model::kNeverWake);
    EXPECT_TRUE(a.queued.empty());
  }
  {
    SCOPED_TRACE("a wake past the largest turn");
    TestRun t(DwellingCow(gated, "{dist: fixed, value: 3}"));
    const Armed a = StepAndArm(t, model::kNeverWake - 2);
    EXPECT_EQ(a.wake, model::kNeverWake);
    EXPECT_TRUE(a.queued.empty());
  }
  {
    SCOPED_TRACE("passive");
    TestRun t(DwellingCow(gated, "{dist: fixed, value: 3}"));
    const int64_t before = t.run->live().NextWake(t.View(kFirst));
    t.View(kFirst).SetPassive();
    const Armed a = StepAndArm(t, 5);
    EXPECT_EQ(a.wake, before);
    EXPECT_TRUE(a.queued.empty());
  }
  {
    SCOPED_TRACE("work by turn samples no dwell");
    TestRun t(DwellingCow("{clock: tick, work: turn}", "{dist: uniform, min: 2, max: 5}"));
    const int64_t before = t.run->live().NextWake(t.View(kFirst));
    const Armed a = StepAndArm(t, 5);
    EXPECT_EQ(a.wake, before);
    EXPECT_EQ(Peek(t.Part().births.sampler->Rand()), Peek(StreamAfter(t, 1)));  // the selector's draw only
  }
}

TEST(Step, UnderTheEventClockAnUnarmedStepWakesNextTurn) {
  TestRun t(UndwelledCow("{clock: tick, work: event}"));
  t.run->eventClock = true;  // the compiler refuses an event clock with a state that cannot wake
  ::testing::internal::CaptureStderr();
  const Armed a = StepAndArm(t, 5);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(a.wake, 6);
  EXPECT_EQ(a.queued, (std::vector<queue::WakeEntry>{{kFirst, 6}}));
  EXPECT_NE(logged.find("step ended unarmed under clock: event"), std::string::npos) << logged;
}

TEST(Step, ComputedDwellsFallBackAndAreHeldInRange) {
  // An entity expression reading "cell", which has no value outside environment rules.
  const auto program = std::make_shared<const model::ExprProgram>(
      model::ExprProgram{.Ops = {{.Code = calc::Code(calc::ExprOpCode::kPushCell), .Kind = model::ExprKind::kLocation}},
                         .Kind = model::ExprKind::kLocation});
  auto orElse = [&](int64_t fallback) {
    return model::DwellParam{
        model::ExprOrElse{.Program = program, .Fallback = {.Kind = model::ValueTypeEnum::kInt, .I = fallback}}};
  };
  auto literal = [](int64_t v) {
    return model::DwellParam{model::Literal{.V = {.Kind = model::ValueTypeEnum::kInt, .I = v}}};
  };
  auto mean = [](double v) {
    return model::DwellParam{model::Literal{.V = {.Kind = model::ValueTypeEnum::kFloat, .F = v}}};
  };
  struct Case {
    std::string name;
    model::ComputedDwell dwell;
    int64_t wake;  // after turn 5
    std::vector<DwellSlot> clamped;
  };
  const Case cases[] = {
      {"uniform, min falls back to 0",
       {.Kind = model::DwellKind::kUniform, .Min = orElse(0), .Max = literal(1)},
       6,
       {DwellSlot::kMin}},
      {"normal, max with fallback 5 caps",
       {.Kind = model::DwellKind::kNormal, .Min = literal(1), .Max = orElse(5), .Mean = mean(1000), .Std = mean(0)},
       10,
       {}},
      {"normal, max with fallback 0 leaves it uncapped",
       {.Kind = model::DwellKind::kNormal, .Min = literal(1), .Max = orElse(0), .Mean = mean(1000), .Std = mean(0)},
       1005,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = UndwelledCow("{clock: tick, work: event}");
    cfg->StateMachines[0].States[0].Dwell = c.dwell;
    TestRun t(cfg);
    EXPECT_EQ(StepAndArm(t, 5).wake, c.wake);
    const auto& dwell = std::get<model::ComputedDwell>(*t.cfg->StateMachines[0].States[0].Dwell);
    int64_t clamped = 0;
    for (const auto& [key, count] : t.Part().faults.Counts()) {
      if (key.Outcome == calc::Outcome::kClamped) clamped += count;
    }
    EXPECT_EQ(clamped, static_cast<int64_t>(c.clamped.size()));
    for (DwellSlot slot : c.clamped) {
      EXPECT_EQ(t.Part().faults.Counts().count({.Machine = 0,
                                                .Surface = eval::Surface::kDwell,
                                                .Site = DwellSite(dwell, slot),
                                                .Outcome = calc::Outcome::kClamped}),
                1u);
    }
  }
}

// A small outbreak: people mingle while susceptible, catch the illness more readily as they
// age in their state, and recover. Its decision log over ten turns is golden.
constexpr const char* kOutbreak = R"(type: ostrel_scenario
name: Outbreak
state_machines:
  Person:
    init_state: Susceptible
    spawn: {seed: 8}
    fields:
      counters: [{name: contacts, init: 0}]
    states:
      Susceptible:
        events:
          - name: infect
            actions: [{type: transition, state: Infected}]
          - name: mingle
            conditions: [{field: contacts, operator: atMost, value: 3}]
            actions: [{type: update, field: contacts, operator: add, value: 1}]
        probabilities: {0: [0.7, 0.1, 0.2], 3: [0.4, 0.4, 0.2]}
      Infected:
        events:
          - name: recover
            actions: [{type: transition, state: Recovered}]
        probabilities: [[0.8, 0.2], [0.5, 0.5]]
      Recovered:
        terminal: true
)";

// The opening of a scenario named `name` under `scheduling` ("" for the default).
std::string ScenarioHead(const std::string& name, const std::string& scheduling) {
  return "type: ostrel_scenario\nname: " + name + "\n" + (scheduling.empty() ? "" : "scheduling: " + scheduling + "\n");
}

// A state's dwell line; none for "".
std::string DwellLine(const std::string& dwell) { return dwell.empty() ? "" : "        dwell: " + dwell + "\n"; }

// Calves that grow or retire, cows that die by age-keyed rows and leave the run, and old cows
// in a state without events: the last two are states whose steps with the logs off are settled
// without a condition mask. Each non-terminal state dwells `dwell` ("" for none) under
// `scheduling` ("" for the default).
std::string SettlingHerd(const std::string& scheduling, const std::string& dwell) {
  const std::string dwells = DwellLine(dwell);
  return ScenarioHead("Herd", scheduling) +
         R"(state_machines:
  Cow:
    init_state: Calf
    spawn: {seed: 40}
    states:
      Calf:
        events:
          - name: grow
            actions: [{type: transition, state: Cow}]
          - name: retire
            actions: [{type: transition, state: Old}]
        probabilities: [[0.5, 0.35, 0.15]]
)" + dwells +
         R"(      Cow:
        events:
          - name: die
            actions: [{type: transition, state: Gone}, {type: passivate}]
        probabilities: {0: [0.9, 0.1], 3: [0.4, 0.6]}
)" + dwells +
         R"(      Old:
)" + (dwells.empty() ? "        decision: first_valid_wins\n" : dwells) +
         R"(      Gone:
        terminal: true
)";
}

// Birds that leave the nest under first_valid_wins (two events without conditions: the first
// fires, nothing drawn) and come back or vanish by a row: a settled state whose step fires an
// event. Each non-terminal state dwells `dwell` ("" for none) under `scheduling` ("" for the
// default).
std::string FirstFiringFlock(const std::string& scheduling, const std::string& dwell) {
  const std::string dwells = DwellLine(dwell);
  return ScenarioHead("Flock", scheduling) +
         R"(state_machines:
  Bird:
    init_state: Nest
    spawn: {seed: 30}
    fields:
      counters: [{name: flights, init: 0}]
    states:
      Nest:
        decision: first_valid_wins
        events:
          - name: fly
            actions: [{type: update, field: flights, operator: add, value: 1}, {type: transition, state: Air}]
          - name: sit
            actions: [{type: transition, state: Gone}]
)" + dwells +
         R"(      Air:
        events:
          - name: land
            actions: [{type: transition, state: Nest}]
          - name: vanish
            actions: [{type: transition, state: Gone}, {type: passivate}]
        probabilities: [[0.3, 0.6, 0.1]]
)" + dwells +
         R"(      Gone:
        terminal: true
)";
}

// Goats on a hill under first_valid_wins with conditions on a drawn number and on a field: a
// planned state, whose first event in force fires without a draw of its own; a goat for which
// no condition holds stays. Each non-terminal state dwells `dwell` ("" for none) under
// `scheduling` ("" for the default).
std::string ClimbingGoats(const std::string& scheduling, const std::string& dwell) {
  return ScenarioHead("Goats", scheduling) +
         R"yaml(state_machines:
  Goat:
    init_state: Hill
    spawn: {seed: 30}
    fields:
      counters: [{name: height, init: 0}]
    states:
      Hill:
        decision: first_valid_wins
        events:
          - name: fall
            conditions: [{expr: "random()", operator: atMost, value: 0.05}]
            actions: [{type: transition, state: Gone}, {type: passivate}]
          - name: climb
            conditions: [{field: height, operator: atMost, value: 3}]
            actions: [{type: update, field: height, operator: add, value: 1}]
          - name: slide
            conditions: [{expr: "random()", operator: atMost, value: 0.3}]
            actions: [{type: update, field: height, operator: set, value: 0}]
)yaml" + DwellLine(dwell) +
         R"(      Gone:
        terminal: true
)";
}

// Hens that lay by a row of two columns, each egg a new hen of the same machine made in the
// middle of the turn: the rows after the steps that lay are appended, so the columns the later
// steps of the turn read may move. Under `scheduling` ("" for the default).
std::string LayingHens(const std::string& scheduling) {
  return ScenarioHead("Hens", scheduling) +
         R"(state_machines:
  Hen:
    init_state: Laying
    spawn: {seed: 30}
    states:
      Laying:
        events:
          - name: lay
            actions: [{type: new_entity, entity: Hen}]
        probabilities: [[0.75, 0.25]]
)";
}

// Sheep that walk a bounded grid by drawn directions, eat the grass of the cell they reach
// and crop it, or starve: a walk off the edge is refused, and a sheep that breeds moves and
// spawns. Under `scheduling` ("" for the default), each non-terminal state dwelling `dwell`.
std::string GrazingSheep(const std::string& scheduling, const std::string& dwell) {
  return ScenarioHead("Pasture", scheduling) +
         R"yaml(environment:
  type: grid2d
  size: [4, 5]
  layers:
    grass: {type: int, init: {expr: "if(random() < 0.5, 1, 0)"}}
state_machines:
  Sheep:
    init_state: Grazing
    spawn: {seed: 12}
    fields:
      counters: [{name: energy, init: {expr: "random_int(4)"}}]
      locations:
        - {name: pos, tracked: true, init: {expr: "located_at(random_int(4), random_int(5))"}}
    states:
      Grazing:
        decision: first_wins
        events:
          - name: starve
            conditions: [{field: energy, operator: atMost, value: -1}]
            actions: [{type: move, leave: true}, {type: transition, state: Dead}, {type: passivate}]
          - name: breed
            conditions: [{expr: "random()", operator: atMost, value: 0.1}]
            actions:
              - {type: move, direction: "1 + random_int(4)"}
              - {type: update, field: energy, operator: set, expr: "floor(energy / 2)"}
              - {type: new_entity, entity: Sheep, fields: {energy: {from: energy}}}
          - name: graze
            actions:
              - {type: move, direction: "1 + random_int(4)"}
              - {type: update, field: energy, operator: set, expr: "energy - 1 + 2 * cell_value(grass, pos)"}
              - {type: update, field: env.grass, at: pos, operator: set, value: 0}
)yaml" + DwellLine(dwell) +
         R"(      Dead:
        terminal: true
)";
}

// Movers on a small grid that draw a cell, row and column, and move there while it is free: a
// drawn column off the grid leaves the move to the evaluator, which refuses it. Under
// `scheduling` ("" for the default).
std::string RelocatingMovers(const std::string& scheduling) {
  return ScenarioHead("Relocation", scheduling) +
         R"yaml(environment:
  type: grid2d
  size: [3, 4]
state_machines:
  Mover:
    init_state: Restless
    spawn: {seed: 7}
    fields:
      counters: [{name: tr, init: 0}, {name: tc, init: 0}]
      locations: [{name: pos, tracked: true, init: {expr: "located_at(ID % 3, ID % 4)"}}]
    states:
      Restless:
        decision: first_wins
        events:
          - name: relocate
            conditions: [{expr: "random()", operator: atMost, value: 0.8}]
            actions:
              - {type: update, field: tr, operator: set, expr: "random_int(3)"}
              - {type: update, field: tc, operator: set, expr: "-1 + random_int(5)"}
              - type: move
                to: "if(num_occupants(Mover, located_at(tr, tc)) == 0, located_at(tr, tc), pos)"
)yaml";
}

// Every cell of every layer of the run's world, "" without one.
std::string LayerCells(const Experiment& run) {
  std::string out;
  if (run.grid == nullptr) return out;
  for (int64_t layer = 0; layer < run.grid->LayerCount(); ++layer) {
    for (int64_t cell = 0; cell < run.grid->CellCount(); ++cell) {
      const std::optional<spatial::Number> n = run.grid->ReadCell(layer, cell);
      out += !n ? "-" : n->Float ? std::to_string(n->F) : std::to_string(n->I);
      out += cell + 1 < run.grid->CellCount() ? " " : "\n";
    }
  }
  return out;
}

// A run with the logs off makes the draws, writes and wakes of a run with both logs on: the
// same population (states, ages, turns, fields, wakes), the same layers and the same place in
// the random stream.
TEST(Step, StepsWithTheLogsOffLeaveWhatLoggedStepsLeave) {
  struct Case {
    std::string name;
    std::string scenario;
  };
  const Case cases[] = {
      {"every turn", SettlingHerd("", "")},
      {"waking by dwell", SettlingHerd("{clock: tick, work: event}", "{dist: uniform, min: 1, max: 3}")},
      {"event clock", SettlingHerd("{clock: event, work: event}", "{dist: fixed, value: 2}")},
      {"first fires, every turn", FirstFiringFlock("", "")},
      {"first fires, waking by dwell",
       FirstFiringFlock("{clock: tick, work: event}", "{dist: uniform, min: 1, max: 3}")},
      {"first fires, event clock", FirstFiringFlock("{clock: event, work: event}", "{dist: fixed, value: 2}")},
      {"first in force, every turn", ClimbingGoats("", "")},
      {"first in force, waking by dwell",
       ClimbingGoats("{clock: tick, work: event}", "{dist: uniform, min: 1, max: 3}")},
      {"first in force, event clock", ClimbingGoats("{clock: event, work: event}", "{dist: fixed, value: 2}")},
      {"births within the turn", LayingHens("")},
      {"births within the turn, synchronous updates", LayingHens("{update: sync}")},
      {"grazing walks", GrazingSheep("", "")},
      {"grazing walks, synchronous updates", GrazingSheep("{update: sync}", "")},
      {"grazing walks, waking by dwell", GrazingSheep("{clock: tick, work: event}", "{dist: fixed, value: 1}")},
      {"moves to free cells", RelocatingMovers("")},
      {"moves to free cells, synchronous updates", RelocatingMovers("{update: sync}")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = testing::CompileScenario(c.scenario);
    ASSERT_NE(cfg, nullptr);
    const auto quiet = testing::SeededRun(cfg, 7, 1, nullptr);
    const auto logged = testing::SeededRun(cfg, 7, 1, std::make_shared<telemetry::MemorySink>());
    for (const auto& run : {quiet.get(), logged.get()}) {
      const auto r = run->Run(ot::Context::Background(), 12, std::nullopt);
      ASSERT_TRUE(r.ok()) << r.error().message();
    }
    EXPECT_GT(quiet->StepCount(), 40);
    EXPECT_EQ(quiet->StepCount(), logged->StepCount());
    EXPECT_EQ(testing::Population(*quiet), testing::Population(*logged));
    EXPECT_EQ(LayerCells(*quiet), LayerCells(*logged));
    EXPECT_EQ(Peek(quiet->partitions[0]->births.sampler->Rand()), Peek(logged->partitions[0]->births.sampler->Rand()));
  }
}

// Sowers in a crowd large enough that its columns leave the heap's arena when they move, whose
// births land off the grid and are dropped: the first spawn makes room for the births to come
// and so moves every column without adding a row, after which the turn's other steps still read
// and write the crowd's rows where they now are, as a run with the logs on does.
TEST(Step, ASpawnThatMakesRoomAndIsDroppedLeavesTheOtherStepsTheirRows) {
  const std::string scenario = ScenarioHead("Sowing", "") + R"yaml(environment:
  type: grid2d
  size: [4, 4]
state_machines:
  Sower:
    init_state: Sowing
    spawn: {seed: 20000}
    fields:
      counters: [{name: sown, init: 0}]
      locations: [{name: pos, tracked: true, init: {expr: "located_at(random_int(4), random_int(4))"}}]
    states:
      Sowing:
        events:
          - name: sow
            actions:
              - {type: update, field: sown, operator: add, value: 1}
              - {type: new_entity, entity: Sower, fields: {pos: {expr: "located_at(9 + sown, 9)"}}}
              - {type: transition, state: Resting}
        probabilities: [[0.5, 0.5]]
      Resting:
        events:
          - name: wake
            actions: [{type: transition, state: Sowing}]
        probabilities: [[0.5, 0.5]]
)yaml";
  const auto cfg = testing::CompileScenario(scenario);
  ASSERT_NE(cfg, nullptr);
  const auto quiet = testing::SeededRun(cfg, 5, 1, nullptr);
  const auto logged = testing::SeededRun(cfg, 5, 1, std::make_shared<telemetry::MemorySink>());
  for (const auto& run : {quiet.get(), logged.get()}) {
    const auto r = run->Run(ot::Context::Background(), 3, std::nullopt);
    ASSERT_TRUE(r.ok()) << r.error().message();
  }
  EXPECT_EQ(quiet->StepCount(), 3 * 20000);
  EXPECT_EQ(testing::Population(*quiet), testing::Population(*logged));
  EXPECT_EQ(Peek(quiet->partitions[0]->births.sampler->Rand()), Peek(logged->partitions[0]->births.sampler->Rand()));
}

TEST(Step, TheDecisionTraceOfASmallOutbreakIsGolden) {
  const std::string trace = testing::DecisionTrace(kOutbreak, 10, 2026);
  EXPECT_EQ(trace, testing::DecisionTrace(kOutbreak, 10, 2026));  // one seed, one trace
  ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/outbreak_decisions.golden", trace);
}

}  // namespace
}  // namespace ot::runtime
