/*
 * Checks what an experiment answers to callers that browse it: machine names given in loose
 * spellings, counts, details and possible events of entities, pages of instances, and decoded
 * results of requested steps. The fixture compiles a scenario, builds an experiment and runs one
 * turn, and the Views tests rely on that state; each test gets a new experiment, so one that runs
 * more turns does not disturb the next. A run is followed by Wait before a test relies on its
 * result. The last two tests build their own experiments, one to find entities that have left
 * memory and one to read from several threads while turns run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <ctime>
#include <thread>
#include <vector>

#include "core/engine/runtime/eval/event_errors.h"
#include "core/experiment/errors.h"
#include "core/experiment/experiment_testing.h"
#include "core/experiment/machine_names.h"

namespace ot::experiment {
namespace {

// Renders a field value so that expectations can be plain strings. The pointer form of any_cast
// matches the exact type and gives null otherwise, so a value of another kind, such as a double,
// becomes "?" and fails the comparison instead of throwing. An empty value becomes "<nil>", which
// keeps it apart from an empty string.
std::string Text(const std::any& v) {
  if (const auto* s = std::any_cast<std::string>(&v)) return *s;
  if (const auto* i = std::any_cast<int64_t>(&v)) return std::to_string(*i);
  if (!v.has_value()) return "<nil>";
  return "?";
}

TEST(MachineNames, ResolveByNameCaseSeparatorsAndSlug) {
  auto cfg = testing::CompileTestdata("browse.yaml");
  ASSERT_NE(cfg, nullptr);
  struct Case {
    const char* param;
    const char* want;  // empty: not found
  };
  // "gpu-node" succeeds through the slug, as title-casing it could not restore the capitals of
  // "GPU Node". The accented rows check that case folding reaches beyond ASCII.
  const Case cases[] = {
      {"Order Line", "Order Line"},
      {"order_line", "Order Line"},
      {"order-line", "Order Line"},
      {"ORDER LINE", "Order Line"},
      {"gpu-node", "GPU Node"},
      {"GPU Node", "GPU Node"},
      {"gpu_node", ""},  // title-casing gives Gpu Node, and the slug has a "-"
      {"CAFÉ_ORDER", "Café Order"},
      {"café-order", "Café Order"},
      {"nope", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto [name, found] = ResolveMachineName(*cfg, c.param);
    // An empty want stands for both halves of a miss: found must be false and the returned name
    // empty.
    EXPECT_EQ(found, *c.want != '\0') << c.param;
    EXPECT_EQ(name, c.want) << c.param;
  }
  EXPECT_EQ(SlugifyMachineType("Order Line"), "order-line");
  EXPECT_EQ(SlugifyMachineType("Café Order"), "café-order");
  // Only an ASCII letter is upper-cased at the start of a word; the rest folds by Unicode.
  EXPECT_EQ(titleCase("éCLAIR  x  ÉTÉ"), "éclair X Été");
}

// A browse run after one turn: four order lines in state open, one café order, no GPU node yet.
class Views : public ::testing::Test {
 protected:
  // A failed ASSERT here ends SetUp, and GoogleTest then skips the test body, so the tests can use
  // e_ without checking it again.
  void SetUp() override {
    cfg_ = testing::CompileTestdata("browse.yaml");
    ASSERT_NE(cfg_, nullptr);
    e_ = testing::MustNew(wb_.Of(cfg_));
    ASSERT_NE(e_, nullptr);
    // Seeded entities become active at the first turn.
    ASSERT_TRUE(e_->Run(Context::Background(), 1, std::nullopt, 0).ok());
    ASSERT_TRUE(e_->Wait(Context::Background()).ok());
  }
  // TearDown also runs after a SetUp that failed before e_ was made, and after a test that closed
  // and reset e_ itself, hence the null check.
  void TearDown() override {
    if (e_ != nullptr) (void)e_->Close();
  }

  // Members are destroyed in reverse order, so the experiment goes before the config and before
  // the workbench whose directory it is used with. Keep wb_ first.
  testing::Workbench wb_;
  std::shared_ptr<const model::Config> cfg_;
  std::unique_ptr<Experiment> e_;
};

// The scenario also has a GPU Node machine, which must be absent rather than listed with a count
// of 0. Order Line comes before Café Order because the list follows the config, not the alphabet.
TEST_F(Views, EntityTypesLeaveOutEmptyMachines) {
  auto types = e_->EntityTypes();
  ASSERT_TRUE(types.ok()) << types.error().message();
  EXPECT_EQ(types->Turn, 1);
  EXPECT_EQ(types->Types,
            (std::vector<EntityTypeCount>{{.Name = "Order Line", .Count = 4}, {.Name = "Café Order", .Count = 1}}));
  EXPECT_EQ(types->Total, 5);
  EXPECT_EQ(e_->ResolveMachine("order_line"), std::make_pair(std::string("Order Line"), true));
}

TEST_F(Views, EntityDetailShowsSystemFieldsStateAndTimesInTheStartOffset) {
  // Moves the process to another time zone to show that the view ignores it: the expected midnight
  // at +02:00 would read 07:00 at +09:00 in Tokyo. tzset makes the C library take up the change.
  // The zone is put back before the first assertion, since a failing ASSERT would leave the test
  // at once.
  setenv("TZ", "Asia/Tokyo", 1);
  tzset();
  auto detail = e_->EntityDetail("Order Line", "OrderLine-00000002");
  unsetenv("TZ");
  tzset();
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  EXPECT_EQ(Text(detail->at("ID")), "OrderLine-00000002");
  EXPECT_EQ(Text(detail->at("StateMachine")), "Order Line");
  EXPECT_EQ(Text(detail->at("current_state")), "open");
  EXPECT_EQ(Text(detail->at("opened")), "2024-05-02T00:00:00+02:00");
  EXPECT_EQ(Text(detail->at("visits")), "2");
  // The bare number is accepted in place of the full ID and names the same entity.
  auto plain = e_->EntityDetail("Order Line", "2");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(Text(plain->at("ID")), "OrderLine-00000002");

  // Four ways to miss with the same error: a number not in use, text that is no ID, an unknown
  // machine, and a loose spelling. The last shows that EntityDetail and EntityActions want the
  // exact machine name, while ResolveMachine and ResolveInstance take "order_line" too.
  for (auto [machine, id] : {std::pair{"Order Line", "OrderLine-00000099"}, std::pair{"Order Line", "x"},
                             std::pair{"Nobody", "1"}, std::pair{"order_line", "1"}}) {
    auto missing = e_->EntityDetail(machine, id);
    ASSERT_FALSE(missing.ok()) << machine << " " << id;
    EXPECT_TRUE(ot::Is(missing.error(), ErrEntityNotFound)) << missing.error().message();
    auto actions = e_->EntityActions(machine, id);
    ASSERT_FALSE(actions.ok());
    EXPECT_TRUE(ot::Is(actions.error(), ErrEntityNotFound));
  }
}

// The first condition of "ship" already fails, yet the two after it must still be reported with
// their actual values, so checking may not stop at the first unmet one.
TEST_F(Views, EntityActionsCheckEveryConditionAndShowOperandsAsTheirFieldsDo) {
  auto report = e_->EntityActions("Order Line", "1");
  ASSERT_TRUE(report.ok()) << report.error().message();
  EXPECT_EQ(report->State, "open");
  ASSERT_EQ(report->Actions.size(), 3u);
  const EntityAction& ship = report->Actions[0];
  EXPECT_EQ(ship.Name, "ship");
  EXPECT_FALSE(ship.AllConditionsMet);
  ASSERT_EQ(ship.Conditions.size(), 3u);
  auto found = e_->EntityDetail("Order Line", "1");
  ASSERT_TRUE(found.ok());
  const FieldDict& detail = *found;
  struct Want {
    std::string field, op, required, actual;
    bool met;
  };
  // With 2 visits against at least 5 the first row is unmet. The second has equal times on both
  // sides and is met, so atMost includes its bound. The tier is not fixed here, so its row is
  // derived from the entity's detail, which ties Met to the value shown.
  const Want want[] = {
      {"visits", "atLeast", "5", "2", false},
      {"opened", "atMost", "2024-05-02T00:00:00+02:00", "2024-05-02T00:00:00+02:00", true},
      {"tier", "is", "gold", Text(detail.at("tier")), Text(detail.at("tier")) == "gold"},
  };
  for (size_t i = 0; i < 3; ++i) {
    const EventCondition& c = ship.Conditions[i];
    EXPECT_EQ(c.Field, want[i].field);
    EXPECT_EQ(c.Operator, want[i].op);
    EXPECT_EQ(Text(c.Required), want[i].required) << c.Field;
    EXPECT_EQ(Text(c.Actual), want[i].actual) << c.Field;
    EXPECT_EQ(c.Met, want[i].met) << c.Field;
  }
  EXPECT_EQ(ship.Actions, (std::vector<ActionSummary>{{.Type = "transition", .State = "shipped"}}));
  const EntityAction& wait = report->Actions[1];
  EXPECT_EQ(wait.Name, "wait");
  EXPECT_TRUE(wait.AllConditionsMet);
  EXPECT_TRUE(wait.Conditions.empty());
  // State stays empty for an action that is not a transition.
  EXPECT_EQ(wait.Actions, (std::vector<ActionSummary>{{.Type = "update"}}));
  // There is one summary for each action, in order and with repeats kept: two new_entity actions
  // give two entries.
  EXPECT_EQ(report->Actions[2].Actions,
            (std::vector<ActionSummary>{
                {.Type = "new_entity"}, {.Type = "new_entity"}, {.Type = "transition", .State = "shipped"}}));

  // A machine whose state has no events answers its state and nothing else.
  auto cafe = e_->EntityActions("Café Order", "1");
  ASSERT_TRUE(cafe.ok()) << cafe.error().message();
  EXPECT_EQ(cafe->State, "new");
  EXPECT_TRUE(cafe->Actions.empty());
}

TEST_F(Views, ARequestedEventIsCheckedRunAndDescribed) {
  ResolvedInstance target = e_->ResolveInstance("order-line", "OrderLine-00000001");
  ASSERT_TRUE(target.Found);
  EXPECT_EQ(target.Machine, "Order Line");
  // An unknown ID still reports the machine, because the machine name is resolved first and on its
  // own.
  EXPECT_FALSE(e_->ResolveInstance("order-line", "OrderLine-00000077").Found);
  EXPECT_EQ(e_->ResolveInstance("order-line", "OrderLine-00000077").Machine, "Order Line");
  // The handle of a miss has machine index -1, so it cannot be taken for one into the machine at
  // index 0.
  EXPECT_EQ(e_->ResolveInstance("nobody", "1").Handle.MachineIdx, -1);

  // Unmet conditions pass the check; another state's event and an unknown one do not.
  EXPECT_TRUE(e_->ValidateEvent(target.Handle, "ship").ok());
  // "reopen" belongs to the machine but to another state, while "fly" is on no state at all; the
  // two get different messages, so a caller can tell a badly timed event from a misspelt one.
  ot::Status other = e_->ValidateEvent(target.Handle, "reopen");
  ASSERT_FALSE(other.ok());
  EXPECT_NE(other.error().message().find("is not available in state \"open\""), std::string::npos)
      << other.error().message();
  ot::Status unknown = e_->ValidateEvent(target.Handle, "fly");
  ASSERT_FALSE(unknown.ok());
  EXPECT_NE(unknown.error().message().find("does not exist on state machine"), std::string::npos);
  // A handle built by hand with a row beyond the entities is refused with an error of its own
  // kind, before the event name matters.
  ot::Status stray = e_->ValidateEvent({.MachineIdx = 0, .Row = 999}, "ship");
  ASSERT_FALSE(stray.ok());
  EXPECT_TRUE(ot::Is(stray.error(), eval::ErrTargetNotFound));

  // Without a step result the entity stayed.
  StepOutcome stayed = e_->DecodeStepResult(target.Handle, "open", std::nullopt);
  EXPECT_EQ(stayed.Kind, OutcomeStayed);
  EXPECT_EQ(String(stayed.Kind), "stayed");
  EXPECT_EQ(stayed.NewState, "open");
  // The fields are read from the store, so they are there even when no step result was given.
  ASSERT_TRUE(stayed.Fields.has_value());
  EXPECT_EQ(Text(stayed.Fields->at("ID")), "OrderLine-00000001");
  EXPECT_TRUE(stayed.Spawned.empty());

  // A requested event whose conditions fail runs, and the entity stays.
  ASSERT_TRUE(e_->Run(Context::Background(), 1, runtime::Request{.Target = target.Handle, .Event = "ship"}, 0).ok());
  ASSERT_TRUE(e_->Wait(Context::Background()).ok());
  ASSERT_EQ(e_->Status(), Status::kReady) << (e_->Err() ? e_->Err()->message() : "");
  StepOutcome unmet = e_->DecodeStepResult(target.Handle, "open", e_->RunResult().second);
  EXPECT_EQ(unmet.Kind, OutcomeStayed);
  EXPECT_EQ(unmet.NewState, "open");

  ASSERT_TRUE(e_->Run(Context::Background(), 1, runtime::Request{.Target = target.Handle, .Event = "split"}, 0).ok());
  ASSERT_TRUE(e_->Wait(Context::Background()).ok());
  ASSERT_EQ(e_->Status(), Status::kReady) << (e_->Err() ? e_->Err()->message() : "");
  auto [turns, result] = e_->RunResult();
  (void)turns;
  ASSERT_TRUE(result.has_value());
  StepOutcome fired = e_->DecodeStepResult(target.Handle, "open", result);
  EXPECT_EQ(fired.Kind, OutcomeFired);
  EXPECT_EQ(String(fired.Kind), "fired");
  EXPECT_EQ(fired.EventFired, "split");
  EXPECT_EQ(fired.PreviousState, "open");
  EXPECT_EQ(fired.NewState, "shipped");
  ASSERT_EQ(fired.Spawned.size(), 2u);
  // Numbering starts at 1 because no GPU node existed before, and the ID prefix is the machine
  // name without its space. The nodes can be read, state included, before they count as active.
  EXPECT_EQ(Text(fired.Spawned[0].at("ID")), "GPUNode-00000001");
  EXPECT_EQ(Text(fired.Spawned[1].at("ID")), "GPUNode-00000002");
  EXPECT_EQ(Text(fired.Spawned[0].at("current_state")), "idle");
  // OutcomeKind has int as its fixed underlying type, so 7 is a valid value of it although no
  // enumerator has it.
  EXPECT_EQ(String(static_cast<OutcomeKind>(7)), "invalid");
  auto types = e_->EntityTypes();
  ASSERT_TRUE(types.ok());
  EXPECT_EQ(types->Total, 5);  // the spawned nodes become active at the next turn
}

TEST_F(Views, InstancePagesOfTheStoreKeepTheirWindow) {
  struct Window {
    int64_t from, limit, wantFrom, wantLimit;
    size_t rows;
  };
  // Each row gives the request, the window reported back and the rows expected from four. A start
  // of -5 becomes 0, a limit of 0 becomes 100 and one above 1000 becomes 1000. From 3 only the
  // last row is left, and from 9 none, while Total stays 4. The INT64_MAX rows would expose a sum
  // of start and limit that overflows.
  for (const Window& w :
       {Window{-5, 0, 0, 100, 4}, Window{0, 5000, 0, 1000, 4}, Window{3, 5, 3, 5, 1}, Window{9, 5, 9, 5, 0},
        Window{INT64_MAX, INT64_MAX, INT64_MAX, 1000, 0}, Window{1, INT64_MAX, 1, 1000, 3}}) {
    auto page = e_->ReadInstances("Order Line", w.from, w.limit, {}, false);
    ASSERT_TRUE(page.ok()) << page.error().message();
    EXPECT_EQ(page->From, w.wantFrom);
    EXPECT_EQ(page->Limit, w.wantLimit);
    EXPECT_EQ(page->Total, 4);
    EXPECT_EQ(page->Instances.size(), w.rows) << w.from;
  }
  auto page = e_->ReadInstances("Order Line", 0, 0, {.States = {"open"}}, false);
  ASSERT_TRUE(page.ok());
  const FieldDict& first = page->Instances.at(0);
  EXPECT_EQ(Text(first.at("ID")), "OrderLine-00000001");
  EXPECT_EQ(Text(first.at("current_state")), "open");
  EXPECT_EQ(Text(first.at("opened")), "2024-05-02T00:00:00+02:00");
  // StateMachine is added only when the last argument is true; ID and current_state come either
  // way.
  EXPECT_EQ(first.count("StateMachine"), 0u);
  auto system = e_->ReadInstances("Order Line", 0, 1, {}, true);
  ASSERT_TRUE(system.ok());
  EXPECT_EQ(Text(system->Instances.at(0).at("StateMachine")), "Order Line");
  // A filter that matches nothing is a success with an empty page, and Total counts the matches
  // rather than the machine's entities.
  auto none = e_->ReadInstances("Order Line", 0, 0, {.States = {"shipped"}}, false);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Total, 0);
  EXPECT_TRUE(none->Instances.empty());
}

TEST_F(Views, AClosedFacadeAnswersEveryViewWithErrExperimentClosed) {
  // Resolved while the experiment is open, so that ValidateEvent below gets a good handle and can
  // fail only because of the close.
  ResolvedInstance target = e_->ResolveInstance("Order Line", "1");
  ASSERT_TRUE(target.Found);
  ASSERT_TRUE(e_->Close().ok());
  auto is_closed = [](const Error& err) { return ot::Is(err, ErrExperimentClosed); };
  EXPECT_TRUE(is_closed(e_->EntityTypes().error()));
  EXPECT_TRUE(is_closed(e_->ReadInstances("Order Line", 0, 0, {}, false).error()));
  EXPECT_TRUE(is_closed(e_->EntityDetail("Order Line", "1").error()));
  EXPECT_TRUE(is_closed(e_->EntityActions("Order Line", "1").error()));
  EXPECT_TRUE(is_closed(e_->ValidateEvent(target.Handle, "ship").error()));
  EXPECT_TRUE(is_closed(e_->ReadEvents(0, 0, OldestFirst, {}).error()));
  EXPECT_TRUE(is_closed(e_->Export(EventLogRows{}, "csv", wb_.dir.path().string()).error()));
  EXPECT_TRUE(is_closed(e_->ConfinedQuery().error()));
  EXPECT_TRUE(is_closed(e_->CopyDataset((wb_.dir.path() / "c.duckdb").string()).error()));
  // Leaves nothing for TearDown to close a second time.
  e_.reset();
}

TEST(FlushingViews, FindEntitiesRetiredToTheDataset) {
  testing::Workbench wb;
  Options o = wb.Of(testing::CompileTestdata("visitors.yaml"));
  o.Flushing = true;
  o.DecisionLog = false;
  auto e = testing::MustNew(o);
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  ASSERT_EQ(e->Status(), Status::kReady);
  // The first segment left memory.
  ASSERT_FALSE(e->Sim()->FindInstanceByID("Visitor", 1).has_value());
  // Visitor 1 is no longer in memory, as just asserted, so this answer has to come from the
  // dataset, with the same system fields as for an entity in memory.
  auto detail = e->EntityDetail("Visitor", "Visitor-00000001");
  ASSERT_TRUE(detail.ok()) << detail.error().message();
  EXPECT_EQ(Text(detail->at("ID")), "Visitor-00000001");
  EXPECT_EQ(Text(detail->at("current_state")), "Gone");
  EXPECT_EQ(Text(detail->at("StateMachine")), "Visitor");
  auto missing = e->EntityDetail("Visitor", "Visitor-00099999");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(ot::Is(missing.error(), ErrEntityNotFound));
  // Total counts all 70000 matches although the page holds two.
  auto page = e->ReadInstances("Visitor", 0, 2, {.Predicates = {{"spent", FilterEq, "2"}}}, false);
  ASSERT_TRUE(page.ok()) << page.error().message();
  EXPECT_EQ(page->Total, 70000);
  ASSERT_EQ(page->Instances.size(), 2u);
  EXPECT_EQ(Text(page->Instances[0].at("ID")), "Visitor-00000001");
  // The filter value arrives as text and must parse as the field's kind; "x" is refused with an
  // error naming the field and the value, not treated as matching nothing.
  auto refused = e->ReadInstances("Visitor", 0, 2, {.Predicates = {{"spent", FilterGte, "x"}}}, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "invalid instance filter: field \"spent\" value \"x\" is not an integer");
  ASSERT_TRUE(e->Close().ok());
  EXPECT_TRUE(ot::Is(e->EntityDetail("Visitor", "1").error(), ErrExperimentClosed));
}

}  // namespace
}  // namespace ot::experiment

namespace ot::experiment {
namespace {

// The browse views read the store only under the read lock: beside each other, never beside a
// run or a close.
TEST(Lock, BrowseViewsRunBesideEachOtherAndWaitForRuns) {
  testing::Workbench wb;
  auto e = testing::MustNew(wb.Of(testing::CompileTestdata("browse.yaml")));
  ASSERT_NE(e, nullptr);
  ASSERT_TRUE(e->Run(Context::Background(), 1, std::nullopt, 0).ok());
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  std::atomic<bool> stop{false};
  // Readers count failures instead of asserting, because a failed ASSERT inside the lambda would
  // only leave that lambda.
  std::atomic<int64_t> failures{0};
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        ResolvedInstance r = e->ResolveInstance("order_line", "1");
        if (!r.Found) ++failures;
        if (!e->ValidateEvent(r.Handle, "ship").ok()) ++failures;
        if (!e->EntityActions("Order Line", "1").ok()) ++failures;
        if (!e->ReadInstances("Order Line", 0, 0, {.Predicates = {{"item", FilterEq, "gold"}}}, true).ok()) {
          ++failures;
        }
        if (!e->EntityDetail("Order Line", "2").ok()) ++failures;
        if (!e->EntityTypes().ok()) ++failures;
        if (!e->ReadEvents(0, 10, NewestFirst, {}).ok()) ++failures;
        (void)e->DecodeStepResult(r.Handle, "open", std::nullopt);
        (void)e->ResolveMachine("gpu-node");
      }
    });
  }
  // Runs are requested back to back with no Wait between them, and each must be accepted while the
  // readers keep reading.
  for (int r = 0; r < 5; ++r) {
    ASSERT_TRUE(e->Run(Context::Background(), 2, std::nullopt, 0).ok());
  }
  // Waiting before stop is set keeps the readers busy until the last run has ended.
  ASSERT_TRUE(e->Wait(Context::Background()).ok());
  stop = true;
  // The join comes before Close, since a reader still going would get closed errors and count them
  // as failures.
  for (auto& t : readers) t.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_TRUE(e->Close().ok());
}

}  // namespace
}  // namespace ot::experiment
