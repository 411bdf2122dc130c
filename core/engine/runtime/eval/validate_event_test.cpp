/*
 * Checks ValidateEvent on a small in-memory store, one call for each answer it can give, and the
 * texts of the event errors. EventWorld builds the machine, the store and one entity in state
 * Idle; the tests then vary the event name, the handle or the entity's score. The message test
 * needs no store, because the texts come from the fields of the error values alone.
 */
#include "core/engine/runtime/eval/validate_event.h"

#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/engine/store/test_world.h"

namespace ot::eval {
namespace {

using model::Operator;
using model::ValueTypeEnum;
using store::testing::TestWorld;
using ::testing::ElementsAre;

// The threshold is inclusive: a score of 100 meets ScoreAtLeast(score, 100), which the last check
// on "go" relies on.
model::Condition ScoreAtLeast(model::FieldIdx score, int64_t t) {
  return {.Operand = model::FieldRead{score},
          .Operator = Operator::kAtLeast,
          .Threshold = {.Kind = ValueTypeEnum::kInt, .I = t}};
}

// Person in state Idle (events "go", blocked by one of its two conditions, and "rest");
// "jump" exists only in A and C, in that order of the machine's states.
struct EventWorld {
  // Declared before the store so that it is destroyed after it: the entity's state pointer leads
  // into w.person.States.
  TestWorld w;
  std::unique_ptr<store::ArchetypeEntityStore> st;
  model::EntityHandle me{};

  EventWorld() {
    // Set before the store is made and an entity added, since assigning States later would
    // invalidate the pointer to States[0] that Add receives.
    w.person.States = {
        {.Name = "Idle",
         .Index = 0,
         .Events = {{.Name = "go", .Conditions = {ScoreAtLeast(w.pScore, 1), ScoreAtLeast(w.pScore, 100)}},
                    {.Name = "rest"}}},
        {.Name = "A", .Index = 1, .Events = {{.Name = "jump"}}},
        {.Name = "B", .Index = 2, .Events = {{.Name = "walk"}}},
        {.Name = "C", .Index = 3, .Events = {{.Name = "walk"}, {.Name = "jump"}}},
    };
    st = w.MakeStore("flat");
    me = {0, TestWorld::Add(*st, 0, &w.person.States[0], 1)};
    // With a score of 7 the first condition of "go" holds (7 >= 1) and the second does not (7 >=
    // 100).
    st->Access(me).SetInt(w.pScore, 7);
  }
};

TEST(ValidateEventTest, ExplainsWhyAnEventCannotFire) {
  EventWorld ew;
  Result<const model::Event*> rest = ValidateEvent(*ew.st, {}, ew.me, "rest");
  ASSERT_TRUE(rest.ok());
  // Compares addresses: the result must be the machine's own second event of Idle.
  EXPECT_EQ(*rest, &ew.w.person.States[0].Events[1]);

  Result<const model::Event*> fly = ValidateEvent(*ew.st, {}, ew.me, "fly");
  ASSERT_FALSE(fly.ok());
  EXPECT_EQ(fly.error().message(), R"(event "fly" does not exist on state machine "Person")");
  ASSERT_NE(As<EventNotFoundError>(fly.error()), nullptr);

  Result<const model::Event*> jump = ValidateEvent(*ew.st, {}, ew.me, "jump");
  ASSERT_FALSE(jump.ok());
  EXPECT_EQ(jump.error().message(), R"(event "jump" is not available in state "Idle"; available in states: [A, C])");
  const auto* wrong = As<EventWrongStateError>(jump.error());
  ASSERT_NE(wrong, nullptr);
  EXPECT_THAT(wrong->AvailableInStates, ElementsAre("A", "C"));
  // "go" is listed although its conditions fail, because the list names the events of the state
  // without checking them.
  EXPECT_THAT(wrong->CurrentStateEvents, ElementsAre("go", "rest"));

  Result<const model::Event*> go = ValidateEvent(*ew.st, {}, ew.me, "go");
  ASSERT_FALSE(go.ok());
  EXPECT_EQ(go.error().message(), R"(event "go" blocked by 1 unmet condition(s))");
  const auto* blocked = As<EventConditionsError>(go.error());
  ASSERT_NE(blocked, nullptr);
  // Both conditions are reported, so checking does not stop at a failure and the index in Results
  // matches the index in Conditions.
  ASSERT_EQ(blocked->Results.size(), 2u);
  EXPECT_TRUE(blocked->Results[0].Passed);
  EXPECT_FALSE(blocked->Results[1].Passed);
  EXPECT_EQ(blocked->Results[1].Actual, ReportValue{int64_t{7}});

  ew.st->Access(ew.me).SetInt(ew.w.pScore, 100);
  EXPECT_TRUE(ValidateEvent(*ew.st, {}, ew.me, "go").ok());
}

TEST(ValidateEventTest, UnknownEntitiesAreNotFound) {
  EventWorld ew;
  // Rows count from 0, so row `total` is the first one past the end.
  const int64_t total = ew.st->Archetype(0)->TotalCount;
  // Covers a default handle, a machine index of 7, a row one too high and a negative row; they
  // must give an error and not reach a lookup of the event.
  for (model::EntityHandle h :
       {model::EntityHandle{}, model::EntityHandle{7, 0}, model::EntityHandle{0, total}, model::EntityHandle{0, -1}}) {
    Result<const model::Event*> got = ValidateEvent(*ew.st, {}, h, "rest");
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), ErrTargetNotFound)) << got.error().message();
  }
}

TEST(EventErrorsTest, Messages) {
  EXPECT_EQ(Error::Typed(TargetNotSteppableError{"Rock"}).message(),
            R"(machine type "Rock" is non-steppable (passive); its instances never take a turn)");
  EXPECT_EQ(Error::Typed(TargetPassivatedError{"Person"}).message(),
            R"(target instance of "Person" has passivated (retired); it can no longer be stepped)");
  // Carries two turns, the wake turn 12 and the current turn 9, and the text must not swap them.
  EXPECT_EQ(Error::Typed(TargetWakeDeferredError{.MachineName = "Person", .WakeTime = 12, .Turn = 9}).message(),
            R"(target instance of "Person" is wake-deferred until turn 12 (now turn 9); it cannot be stepped yet)");
  EXPECT_EQ(Error::Typed(TargetAlreadyActedError{"Person"}).message(),
            R"(target instance of "Person" has already acted this turn; one move per turn already used)");
  EXPECT_EQ(Error::Typed(TargetUnpartitionedError{"Person"}).message(),
            R"(machine type "Person" belongs to no partition; the engine has no world in which to step its instances)");
  EXPECT_EQ(Error::From(ErrTargetNotFound).message(), "requested target is not in any active worklist");
  // Machine names are quoted with escapes.
  const EventNotFoundError quoted{.EventName = "a\"b", .MachineName = "M"};
  EXPECT_EQ(quoted.Error(), R"(event "a\"b" does not exist on state machine "M")");
}

}  // namespace
}  // namespace ot::eval
