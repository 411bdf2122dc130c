// The move store against the server.
#include "data/pg/stores/move_store.h"

#include <thread>

#include "data/pg/stores/store_fixture_test.h"

namespace ot::stores {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

// The store's own message followed by the text of the wrapped ErrContentNotMutable. Tests compare
// the whole string, so rewording either half breaks them.
constexpr std::string_view kRefused =
    "move repository: row is busy or target slug conflicts: laboratory content is moving, missing, or conflicting";

// Seeds two labs: "lab" holds the workbenches "dev" and "ada", with the scenarios "growth" and
// "decay" under "dev", and "other" holds one workbench, "taken". The tests rely on this tree when
// they look for a sibling, a parent or a child that blocks a move.
class MoveStoreTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    User("u-ada");
    lab = Lab("lab");
    other_lab = Lab("other");
    dev = Workbench(lab, "dev");
    ada = Workbench(lab, "ada", models::WorkbenchPersonal, "u-ada");
    // Same owner but another lab, to show that a workbench's slug has to be unique just within its
    // lab.
    Workbench(other_lab, "taken", models::WorkbenchPersonal, "u-ada");
    scenario = Scenario(dev, "growth");
    Scenario(dev, "decay");
  }
  // Copies taken at set-up. Their ids stay valid, but a move does not update their slugs or
  // states, so tests read the row again to see its effect.
  models::Lab lab, other_lab;
  models::Workbench dev, ada;
  models::Scenario scenario;
};

// The cases break different conditions of the intent's UPDATE, yet all give the same error, since
// the statement reports no more than that no row matched.
TEST_F(MoveStoreTest, RefusedTargetsLeaveTheRowAlone) {
  struct Case {
    std::string name;
    models::MoveRequest request;
  };
  // "sandbox" is free, so that refusal comes from the workbench's kind. The token shape is four
  // groups of eight characters from a-z and 2-7 joined by hyphens. The missing row has a
  // well-formed id, so it passes parsing and fails in the UPDATE.
  const Case cases[] = {
      {"a lab to its own slug", models::MoveLab{lab.ID, S("lab")}},
      {"a lab to a sibling's slug", models::MoveLab{lab.ID, S("other")}},
      {"a lab to a reserved slug", models::MoveLab{lab.ID, S("gallery")}},
      {"the dev workbench renamed", models::MoveWorkbench{dev.ID, S("sandbox")}},
      {"a personal workbench to the token shape",
       models::MoveWorkbench{ada.ID, S("abcdefgh-abcdefgh-abcdefgh-abcdefgh")}},
      {"a personal workbench to a sibling's slug", models::MoveWorkbench{ada.ID, S("dev")}},
      {"a scenario to a sibling's slug", models::MoveScenario{scenario.ID, S("decay")}},
      {"a missing row", models::MoveLab{*models::ParseLabID("6f1c2a3e-0b4d-4e5f-8a9b-0c1d2e3f4a5b"), S("free")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto refused = set.Moves->BeginMove(ctx, c.request);
    EXPECT_THAT(refused, StatusIs(std::string(kRefused)));
    // The text alone would not prove that the sentinel is wrapped, and callers match on the
    // sentinel.
    EXPECT_TRUE(!refused && Is(refused.error(), models::ErrContentNotMutable));
  }
  // A row is listed once its pending_slug is set, so an empty list shows that no refused call left
  // a trace.
  auto pending = set.Moves->ListPending(ctx);
  ASSERT_THAT(pending, IsOk());
  EXPECT_TRUE(pending->empty());
  // A workbench of another lab with the slug does not block.
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveWorkbench{ada.ID, S("taken")}), IsOk());
}

// Takes one scenario from ready to moving, to conflict, to moving and conflict again, and at last
// to ready under its new slug. The steps build on each other, so their order matters.
TEST_F(MoveStoreTest, BeginResumeFailAndComplete) {
  const models::MoveRequest move = models::MoveScenario{scenario.ID, S("growth-2")};
  auto intent = set.Moves->BeginMove(ctx, move);
  ASSERT_THAT(intent, IsOk());
  EXPECT_EQ(intent->OldSlug, S("growth"));
  EXPECT_EQ(intent->NewSlug, S("growth-2"));
  // The row is no longer "ready", so this call matches through the arm for an unfinished move with
  // the same pending slug. The slug column is still "growth", which makes both intents equal.
  auto resumed = set.Moves->BeginMove(ctx, move);
  ASSERT_THAT(resumed, IsOk());
  EXPECT_EQ(*resumed, *intent) << "the same target again resumes";
  // A sibling may not begin a move to the same pending slug, nor may a folder of that name be
  // registered as a new scenario meanwhile.
  auto decay = set.Scenarios->ListByParentID(ctx, dev.ID);
  ASSERT_THAT(decay, IsOk());
  // Chosen by slug, so the test does not depend on the listing's order. The moving scenario still
  // counts as "growth" here, because the slug changes on completion.
  const models::ScenarioID decay_id = (*decay)[0].Slug == S("decay") ? (*decay)[0].ID : (*decay)[1].ID;
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{decay_id, S("growth-2")}),
              StatusIs(std::string(kRefused)));
  EXPECT_THAT(set.Scenarios->Reconcile(ctx, {.WorkbenchID = dev.ID, .Slug = S("growth-2")}),
              StatusIs("reconciliation: scenario slug \"growth-2\": no rows in result set"));
  // The row is busy and its pending slug is "growth-2", so a different target satisfies neither
  // arm of the condition.
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{scenario.ID, S("growth-3")}),
              StatusIs(std::string(kRefused)));

  // The state is checked before any SQL is built, so the pending move is untouched.
  EXPECT_THAT(set.Moves->RecordMoveFailure(ctx, move, models::ContentMoving, "x"),
              StatusIs("move repository: failure state must be missing or conflict"));
  // The pending slug is "growth-2", so the UPDATE for "elsewhere" affects no row. A late report
  // about another move cannot overwrite this one.
  EXPECT_THAT(set.Moves->RecordMoveFailure(ctx, models::MoveScenario{scenario.ID, S("elsewhere")},
                                           models::ContentConflict, "x"),
              StatusIs("move repository: no matching move intent"));
  ASSERT_THAT(set.Moves->RecordMoveFailure(ctx, move, models::ContentConflict, "folder in the way"), IsOk());
  auto resolved = set.Scenarios->GetByID(ctx, scenario.ID);
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(resolved->ContentState, models::ContentConflict);
  EXPECT_EQ(resolved->MoveError, "folder in the way");

  // A retry with the same target resumes; completion takes the pending slug and clears the error.
  ASSERT_THAT(set.Moves->BeginMove(ctx, move), IsOk());
  // Puts an error back, so that completion starts from "conflict" and has a message to clear.
  ASSERT_THAT(set.Moves->RecordMoveFailure(ctx, move, models::ContentConflict, "again"), IsOk());
  EXPECT_THAT(set.Moves->CompleteMove(ctx, models::MoveScenario{scenario.ID, S("stale")}),
              StatusIs("move repository: move intent changed before completion"));
  ASSERT_THAT(set.Moves->CompleteMove(ctx, move), IsOk());
  resolved = set.Scenarios->GetByID(ctx, scenario.ID);
  ASSERT_THAT(resolved, IsOk());
  EXPECT_EQ(resolved->Slug, S("growth-2"));
  EXPECT_EQ(resolved->PendingSlug, std::nullopt);
  EXPECT_EQ(resolved->ContentState, models::ContentReady);
  EXPECT_EQ(resolved->MoveError, "");
  // The old slug is free again.
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{decay_id, S("growth")}), IsOk());
}

// The targets must differ: with one shared target, the later calls would resume the first one's
// move and all would succeed. The lab row's lock lines the calls up, and those after the winner
// find the content "moving" towards another slug.
TEST_F(MoveStoreTest, BeginMoveHasOneWinnerBetweenTargets) {
  constexpr int kThreads = 8;
  // Sized before the threads start, so each writes its own element without a lock. The "not run"
  // error does not match ErrContentNotMutable, so a slot left unwritten fails the check below.
  std::vector<Result<models::MoveIntent>> results(kThreads, Fail("not run"));
  {
    // The jthreads join when this block ends, so the results are read after all calls have
    // finished.
    std::vector<std::jthread> threads;
    for (int i = 0; i < kThreads; ++i) {
      // The index is captured by value because the loop changes it while the threads run.
      threads.emplace_back([&, i] {
        results[i] = set.Moves->BeginMove(ctx, models::MoveLab{lab.ID, S("lab-" + std::to_string(i))});
      });
    }
  }
  int winners = 0;
  for (const auto& r : results) {
    if (r) {
      ++winners;
    } else {
      EXPECT_TRUE(Is(r.error(), models::ErrContentNotMutable)) << r.error().message();
    }
  }
  EXPECT_EQ(winners, 1);
}

TEST_F(MoveStoreTest, BeginMoveRefusesAPathThatChangedSinceItWasRead) {
  const auto refused = std::string(kRefused);
  // Another mover finished moving the row after this mover read "growth".
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{scenario.ID, S("growth-2")}), IsOk());
  ASSERT_THAT(set.Moves->CompleteMove(ctx, models::MoveScenario{scenario.ID, S("growth-2")}), IsOk());
  // The row's path is now "lab/dev/growth-2" and the mover read "lab/dev/growth". The target is
  // free and the content is settled, so the path comparison alone refuses the move.
  auto stale =
      set.Moves->BeginMove(ctx, models::MoveScenario{scenario.ID, S("growth-3")}, {S("lab"), S("dev"), S("growth")});
  EXPECT_THAT(stale, StatusIs(refused));
  EXPECT_TRUE(!stale && Is(stale.error(), models::ErrContentNotMutable));
  // The lab moved under a workbench mover that read its old slug.
  User("u-bob");
  // Bob's own row never changes in this test. His path goes from "other/bob" to "other-2/bob"
  // through the lab, which shows that the parents' slugs are compared too.
  models::Workbench bob = Workbench(other_lab, "bob", models::WorkbenchPersonal, "u-bob");
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{other_lab.ID, S("other-2")}), IsOk());
  ASSERT_THAT(set.Moves->CompleteMove(ctx, models::MoveLab{other_lab.ID, S("other-2")}), IsOk());
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveWorkbench{bob.ID, S("bob-2")}, {S("other"), S("bob")}),
              StatusIs(refused));
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{other_lab.ID, S("other-3")}, {S("other")}), StatusIs(refused));
  // The current path takes the intent, and resumes it.
  const models::MoveScenario move{scenario.ID, S("growth-3")};
  EXPECT_THAT(set.Moves->BeginMove(ctx, move, {S("lab"), S("dev"), S("growth-2")}), IsOk());
  EXPECT_THAT(set.Moves->BeginMove(ctx, move, {S("lab"), S("dev"), S("growth-2")}), IsOk());
  // A scenario needs three slugs: lab, workbench and its own. The wrong length is an error of its
  // own kind, not a refusal, and it returns before the UPDATE, so the intent taken above remains.
  EXPECT_THAT(set.Moves->BeginMove(ctx, move, {S("lab"), S("dev")}),
              StatusIs("move repository: read path has the wrong depth"));
  auto row = set.Scenarios->GetByID(ctx, scenario.ID);
  ASSERT_THAT(row, IsOk());
  EXPECT_EQ(row->PendingSlug, S("growth-3"));
}

// A lab move and a move of one of its workbenches begun at once: at most one takes its intent,
// whichever interleaving the server picks.
TEST_F(MoveStoreTest, ALabAndItsWorkbenchNeverBothBeginMoving) {
  // One round may happen to run the two calls one after the other, so the race is repeated, with a
  // new lab each time because the winner leaves its row moving.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string name = "race-" + std::to_string(round);
    models::Lab parent = Lab(name);
    models::Workbench child = Workbench(parent, "mine", models::WorkbenchPersonal, "u-ada");
    // Both start as errors, so a call that never ran cannot pass for a winner.
    Result<models::MoveIntent> lab_move = Fail("not run"), workbench_move = Fail("not run");
    {
      std::jthread a([&] { lab_move = set.Moves->BeginMove(ctx, models::MoveLab{parent.ID, S(name + "-2")}); });
      std::jthread b([&] { workbench_move = set.Moves->BeginMove(ctx, models::MoveWorkbench{child.ID, S("mine-2")}); });
    }
    EXPECT_FALSE(lab_move.ok() && workbench_move.ok());
    // Whoever locks the lab first finds both rows settled, so one of the two must succeed;
    // refusing both would be wrong as well.
    EXPECT_TRUE(lab_move.ok() || workbench_move.ok());
  }
}

// The moves begin with the scenario, then the workbench, then the labs, the reverse of the
// expected order, so listing by start time would fail.
TEST_F(MoveStoreTest, ListPendingOrdersTablesThenIds) {
  models::Lab third = Lab("third");
  // A lab moves only while its children are settled, so the two moving labs are childless.
  models::Lab fourth = Lab("fourth");
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{scenario.ID, S("s2")}), IsOk());
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveWorkbench{ada.ID, S("ada-2")}), IsOk());
  // A slug that is still pending already blocks registering a workbench under that name.
  EXPECT_THAT(
      set.Workbenches->Reconcile(
          ctx, {.LabID = lab.ID, .Slug = S("ada-2"), .Kind = models::WorkbenchPersonal, .OwnerUserID = "u-ada"}),
      StatusIs("reconciliation: workbench slug \"ada-2\": no rows in result set"));
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{third.ID, S("third-2")}), IsOk());
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{fourth.ID, S("lab-2")}), IsOk());
  // A failed move keeps its pending slug, so it must still be listed for someone to finish.
  ASSERT_THAT(set.Moves->RecordMoveFailure(ctx, models::MoveLab{fourth.ID, S("lab-2")}, models::ContentMissing, "gone"),
              IsOk());
  auto pending = set.Moves->ListPending(ctx);
  ASSERT_THAT(pending, IsOk());
  ASSERT_EQ(pending->size(), 4u);
  // Which lab has the smaller id is not known beforehand, so the expected order is worked out from
  // the ids.
  const auto [first_lab, second_lab] = std::minmax(fourth.ID, third.ID);
  EXPECT_EQ(std::get<models::MoveLab>((*pending)[0].Request).ID, first_lab);
  EXPECT_EQ(std::get<models::MoveLab>((*pending)[1].Request).ID, second_lab);
  EXPECT_EQ((*pending)[2], (models::MoveIntent{models::MoveWorkbench{ada.ID, S("ada-2")}, S("ada"), S("ada-2")}));
  EXPECT_EQ((*pending)[3], (models::MoveIntent{models::MoveScenario{scenario.ID, S("s2")}, S("growth"), S("s2")}));
}

// Covers both directions: unsettled children hold back a parent's move, and an unsettled parent
// holds back its children.
TEST_F(MoveStoreTest, MovesWaitForParentsAndChildrenToSettle) {
  // A moving scenario holds its workbench and lab in place.
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{scenario.ID, S("s2")}), IsOk());
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{lab.ID, S("lab-2")}), StatusIs(kRefused));
  // The moving scenario lies under "dev", not "ada", so it does not hold this workbench back.
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveWorkbench{ada.ID, S("ada-2")}), IsOk());
  ASSERT_THAT(set.Moves->CompleteMove(ctx, models::MoveScenario{scenario.ID, S("s2")}), IsOk());
  // The scenario has settled, but now "ada" is moving, so the lab is refused through its other
  // child condition.
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{lab.ID, S("lab-2")}), StatusIs(kRefused));
  ASSERT_THAT(set.Moves->CompleteMove(ctx, models::MoveWorkbench{ada.ID, S("ada-2")}), IsOk());
  // A moving lab holds every workbench and scenario under it.
  ASSERT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{lab.ID, S("lab-2")}), IsOk());
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveWorkbench{ada.ID, S("ada-3")}), StatusIs(kRefused));
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveScenario{scenario.ID, S("s3")}), StatusIs(kRefused));
  // The lab's move does not mark the rows below it. Children are held by looking at the parent's
  // state, so the scenario itself stays "ready" with nothing pending.
  auto still = set.Scenarios->GetByID(ctx, scenario.ID);
  ASSERT_THAT(still, IsOk());
  EXPECT_EQ(still->ContentState, models::ContentReady);
  EXPECT_FALSE(still->PendingSlug.has_value());
}

TEST_F(MoveStoreTest, UnknownRequestsNeverReachTheDatabase) {
  // Converting this to a MoveLab throws while emplace is building the new value, which can leave
  // the variant holding nothing.
  struct Thrower {
    operator models::MoveLab() const { throw std::runtime_error("no"); }
  };
  models::MoveRequest broken;
  try {
    broken.emplace<models::MoveLab>(Thrower{});
  } catch (const std::runtime_error&) {
  }
  // The standard allows the variant to end up valueless here but does not promise it, so the test
  // confirms it before relying on it.
  ASSERT_TRUE(broken.valueless_by_exception());
  // With the database closed, a call that got as far as a statement would fail with a different
  // message from those expected below.
  db_->Close();
  EXPECT_THAT(set.Moves->BeginMove(ctx, broken), StatusIs("move repository: unknown request"));
  EXPECT_THAT(set.Moves->CompleteMove(ctx, broken), StatusIs("move repository: unknown request"));
  // The slug is built directly instead of through ParseSlug, so the store's own conversion has to
  // reject it, before a transaction begins.
  EXPECT_THAT(set.Moves->BeginMove(ctx, models::MoveLab{lab.ID, models::Slug("Not A Slug")}),
              StatusIs(::testing::StartsWith("invalid slug")));
}

}  // namespace
}  // namespace ot::stores
