// Scenario opens with fake steps: the bucket sync, reconciliation, registration and readying are
// recorded and can be held at gates, so the order of stages and waits is asserted exactly.
#include <chrono>
#include <stdexcept>
#include <thread>

#include "manage/laboratory/registry/gates_test.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

using ::testing::ElementsAre;

class OpeningTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
    reg = Make();
    ASSERT_TRUE(reg);
    OpenSteps steps;
    steps.SyncScenario = [this](const Context&, const labscenario::ContentChange& change) -> Status {
      bool opened = std::holds_alternative<labscenario::Opened>(change);
      Record(opened ? "sync" : "sync-experiments");
      if (opened && hold_sync) sync_gate.Pass();
      if (throw_in_sync) throw std::runtime_error("sync blew up");
      if (opened && fail_sync) return Fail(Error::New("bucket unreachable"));
      if (!opened && fail_sync_experiments) return Fail(Error::New("bucket unreachable"));
      return {};
    };
    steps.Reconcile = [this](const Context&, const models::ResolvedScenario&,
                             const reconcile::ScenarioScope& scope) -> Status {
      Record(std::holds_alternative<reconcile::ScenarioOnly>(scope) ? "reconcile" : "reconcile-experiments");
      if (fail_reconcile) return Fail(Error::New("folder unreadable"));
      return {};
    };
    steps.RegisterExperiment = [this](const Context& c, const models::ScenarioID& id) -> Status {
      Record("register");
      if (open_inside) inside_result = reg->openScenario(c, OpenByID{id}, OpenStage::kExperiments).has_value();
      if (hold_register.exchange(false)) register_gate.Pass();
      if (fail_register) return Fail(Error::New("experiments table unreadable"));
      return {};
    };
    steps.Ready = [this](const Context&, const models::ScenarioID& id) {
      {
        std::lock_guard lock(mu);
        readied.push_back(id.String());
      }
      if (hold_ready.exchange(false)) ready_gate->Pass();
      if (await_in_ready) {
        // As a lab experiment's acquirer asks: a context of its own, not the open's. The
        // deadline only keeps a broken test from hanging.
        Context::Cancellable bounded = Context::WithTimeout(Context::Background(), std::chrono::minutes(2));
        reg->awaitExperiments(bounded.ctx, id);
        awaited_in_ready = !bounded.ctx.Done();
        bounded.cancel(std::nullopt);
      }
    };
    reg->SetOpenSteps(steps);
    reg->OnOpenProgress([this](const models::ScenarioID& id, OpenProgress p) {
      std::lock_guard lock(mu);
      progress.emplace_back(id.String(), p);
    });
    ASSERT_THAT(reg->Start(ctx), IsOk());
    AwaitBoots();
  }

  void Record(const std::string& step) {
    std::lock_guard lock(mu);
    steps_seen.push_back(step);
  }
  std::vector<std::string> Steps() {
    std::lock_guard lock(mu);
    return steps_seen;
  }
  // The stages reported for one scenario, in order.
  std::vector<OpenProgress> Progress(const models::Scenario& s) {
    std::lock_guard lock(mu);
    std::vector<OpenProgress> out;
    for (const auto& [id, p] : progress) {
      if (id == s.ID.String()) out.push_back(p);
    }
    return out;
  }
  std::vector<std::string> Readied() {
    std::lock_guard lock(mu);
    return readied;
  }
  models::ResolvedScenario Rows(const models::Lab& l, const models::Workbench& wb, const models::Scenario& s) {
    models::ResolvedScenario rows;
    rows.Lab = l;
    rows.Workbench = wb;
    rows.Scenario = s;
    return rows;
  }

  // Read by the table cases.
 public:
  std::mutex mu;
  std::vector<std::string> steps_seen;
  std::vector<std::pair<std::string, OpenProgress>> progress;
  std::vector<std::string> readied;
  Gate sync_gate, register_gate;
  std::shared_ptr<Gate> ready_gate = std::make_shared<Gate>();
  std::atomic<bool> hold_sync{false}, hold_register{false}, hold_ready{false};
  std::atomic<bool> fail_sync{false}, fail_sync_experiments{false}, fail_register{false}, fail_reconcile{false};
  std::atomic<bool> throw_in_sync{false}, open_inside{false}, await_in_ready{false};
  std::atomic<int> awaited_in_ready{-1};
  std::optional<bool> inside_result;
};

TEST_F(OpeningTest, ConcurrentOpensShareOneTaskAndBothGetTheRowReadAgain) {
  hold_sync = true;
  ASSERT_TRUE(db_->Exec(ctx, "UPDATE scenarios SET name = 'renamed' WHERE slug = 'herd'").ok());
  std::atomic<int> waiting = 0;
  sync::Signal both_waiting;
  reg->SetOpenWaitHook([&](const models::ScenarioID&) {
    if (waiting.fetch_add(1) == 1) both_waiting.Complete();
  });
  std::optional<models::Scenario> first, second;
  std::thread a([&] { first = reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kContent); });
  sync_gate.arrived->Wait();
  EXPECT_EQ(reg->OpenProgressOf(herd.ID), OpenSyncingContent);
  std::thread b(
      [&] { second = reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kExperiments); });
  both_waiting.Wait();
  sync_gate.open->Complete();
  a.join();
  b.join();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->Name, "renamed");
  EXPECT_EQ(second->Name, "renamed");
  EXPECT_EQ(sync_gate.passes.load(), 1);
  EXPECT_THAT(Steps(), ElementsAre("sync", "reconcile", "register", "sync-experiments", "reconcile-experiments"));
  EXPECT_THAT(Progress(herd), ElementsAre(OpenSyncingContent, OpenSyncingExperiments, OpenArrived));
  EXPECT_EQ(reg->OpenProgressOf(herd.ID), OpenNotInProgress);

  // An arrived open returns at once, for either stage, and starts nothing.
  EXPECT_FALSE(reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kContent));
  EXPECT_FALSE(reg->openScenario(ctx, OpenByID{herd.ID}, OpenStage::kExperiments));
  EXPECT_EQ(Steps().size(), 5u);
}

TEST_F(OpeningTest, AContentWaiterIsReleasedWhileTheExperimentsStillSync) {
  hold_register = true;
  std::optional<models::Scenario> content;
  std::thread a([&] { content = reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kContent); });
  register_gate.arrived->Wait();
  a.join();  // released although registration is held
  EXPECT_TRUE(content);
  EXPECT_EQ(reg->OpenProgressOf(herd.ID), OpenSyncingExperiments);

  // A waiter for the whole open ends with its own context.
  auto [cancellable, cancel] = Context::WithCancel(ctx);
  std::optional<models::Scenario> experiments = std::make_optional<models::Scenario>();
  std::thread b([&] {
    experiments = reg->openScenario(cancellable, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kExperiments);
  });
  cancel(std::nullopt);
  b.join();
  EXPECT_FALSE(experiments);
  register_gate.open->Complete();
  reg->Wait();
  EXPECT_THAT(Progress(herd), ElementsAre(OpenSyncingContent, OpenSyncingExperiments, OpenArrived));
}

// A failing sync or registration forgets the open (the next one starts afresh); a failing
// reconciliation only logs.
TEST_F(OpeningTest, FailuresOfSyncAndRegistrationAreRetriedAndReconcileFailuresOnlyLog) {
  struct Case {
    std::string name;
    std::atomic<bool> OpeningTest::*fail;
    std::vector<OpenProgress> progress;
    std::string logged;
    bool retried;
  };
  const std::vector<Case> cases = {
      {"bucket sync", &OpeningTest::fail_sync, {1, 5}, "opening scenario: syncing its folder from the bucket", true},
      {"registration", &OpeningTest::fail_register, {1, 2, 5}, "opening scenario: registering its experiment", true},
      {"experiments sync",
       &OpeningTest::fail_sync_experiments,
       {1, 2, 5},
       "opening scenario: syncing its experiments from the bucket",
       true},
      {"reconcile", &OpeningTest::fail_reconcile, {1, 2, 4}, "opening scenario: reconciling its content", false},
  };
  const std::vector<models::Scenario*> scenarios = {&herd, &flock, &shown, &open_shown};
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const models::Scenario& s = *scenarios[i];
    this->*c.fail = true;
    std::optional<models::Scenario> got = reg->openScenario(ctx, OpenByID{s.ID}, OpenStage::kExperiments);
    EXPECT_FALSE(got);  // by id: no row is returned
    EXPECT_EQ(Progress(s), c.progress);
    EXPECT_EQ(reg->OpenProgressOf(s.ID), OpenNotInProgress);
    bool logged = false;
    for (const std::string& line : Logged()) logged = logged || line.find(c.logged) != std::string::npos;
    EXPECT_TRUE(logged) << c.logged;
    this->*c.fail = false;
    size_t before = Steps().size();
    (void)reg->openScenario(ctx, OpenByID{s.ID}, OpenStage::kExperiments);
    EXPECT_EQ(Steps().size() > before, c.retried);
    EXPECT_EQ(reg->scenarioOpened(s.ID), true);
  }
}

TEST_F(OpeningTest, RowsWithAnotherFolderSupersedeTheOpenAndSilenceTheOldOne) {
  hold_register = true;
  std::thread a([&] { (void)reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kExperiments); });
  register_gate.arrived->Wait();
  models::Scenario moved = herd;
  moved.Slug = *models::ParseSlug("herd-moved");
  // The new open runs to its end while the old one is still held.
  std::optional<models::Scenario> got =
      reg->openScenario(ctx, OpenRows{Rows(open, open_dev, moved)}, OpenStage::kExperiments);
  EXPECT_TRUE(got);
  register_gate.open->Complete();
  a.join();
  reg->Wait();
  EXPECT_THAT(Progress(herd), ElementsAre(OpenSyncingContent, OpenSyncingExperiments,  // the old open
                                          OpenSyncingContent, OpenSyncingExperiments, OpenArrived));
  std::vector<std::string> seen = Steps();
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "sync"), 2);
}

TEST_F(OpeningTest, AnOpenAskedForInsideTheSameScenariosOpenReturnsAtOnce) {
  open_inside = true;
  (void)reg->openScenario(ctx, OpenByID{herd.ID}, OpenStage::kExperiments);
  ASSERT_TRUE(inside_result.has_value());
  EXPECT_FALSE(*inside_result);
  EXPECT_THAT(Progress(herd), ElementsAre(OpenSyncingContent, OpenSyncingExperiments, OpenArrived));
}

TEST_F(OpeningTest, APublishedScenarioIsReadiedOnceAndOnlyWhenOpenedFromRows) {
  // Opened by id only (an acquisition): not readied.
  (void)reg->openScenario(ctx, OpenByID{shown.ID}, OpenStage::kExperiments);
  EXPECT_TRUE(Readied().empty());
  // A later open from rows readies it in a task of its own, once.
  (void)reg->openScenario(ctx, OpenRows{Rows(acme, acme_published, shown)}, OpenStage::kContent);
  (void)reg->openScenario(ctx, OpenRows{Rows(acme, acme_published, shown)}, OpenStage::kContent);
  reg->Wait();
  EXPECT_THAT(Readied(), ElementsAre(shown.ID.String()));
  EXPECT_THAT(Progress(shown), ElementsAre(OpenSyncingContent, OpenSyncingExperiments, OpenArrived));

  // Rows that arrive before the experiments are synced: readied at the end of that open.
  hold_register = true;
  std::thread a([&] { (void)reg->openScenario(ctx, OpenByID{open_shown.ID}, OpenStage::kExperiments); });
  register_gate.arrived->Wait();
  (void)reg->openScenario(ctx, OpenRows{Rows(open, open_published, open_shown)}, OpenStage::kContent);
  register_gate.open->Complete();
  a.join();
  EXPECT_THAT(Readied(), ElementsAre(shown.ID.String(), open_shown.ID.String()));
  EXPECT_THAT(Progress(open_shown), ElementsAre(OpenSyncingContent, OpenSyncingExperiments, OpenReadying, OpenArrived));

  // A scenario of another workbench kind never is.
  (void)reg->openScenario(ctx, OpenRows{Rows(acme, acme_dev, flock)}, OpenStage::kExperiments);
  reg->Wait();
  EXPECT_EQ(Readied().size(), 2u);
}

// A request that waits for a scenario's whole open finds the published scenario's experiment
// made: it waits for the readying too, also for one a later open from rows started after the
// first open had ended.
TEST_F(OpeningTest, AWaiterForTheWholeOpenWaitsForTheReadying) {
  struct Case {
    const char* name;
    const models::ResolvedScenario rows;
    bool opened_by_id_first;
  };
  const Case cases[] = {
      {"readied inside the open", Rows(acme, acme_published, shown), false},
      {"readied after the open", Rows(open, open_published, open_shown), true},
  };
  // Only the waiter's own wait is heard: the opener waits too.
  static thread_local bool waiter_thread = false;
  std::shared_ptr<sync::Signal> waiting_or_back;
  reg->SetOpenWaitHook([&](const models::ScenarioID&) {
    if (waiter_thread) waiting_or_back->Complete();
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const models::ScenarioID id = c.rows.Scenario.ID;
    if (c.opened_by_id_first) (void)reg->openScenario(ctx, OpenByID{id}, OpenStage::kExperiments);
    ready_gate = std::make_shared<Gate>();
    hold_ready = true;
    std::thread opener([&] { (void)reg->openScenario(ctx, OpenRows{c.rows}, OpenStage::kContent); });
    ready_gate->arrived->Wait();
    // The waiter either waits or is back; only then is the readying let go.
    waiting_or_back = std::make_shared<sync::Signal>();
    std::atomic<bool> released = false;
    bool saw_released = false;
    std::thread waiter([&] {
      waiter_thread = true;
      reg->awaitExperiments(ctx, id);
      saw_released = released.load();
      waiting_or_back->Complete();
    });
    waiting_or_back->Wait();
    released = true;
    ready_gate->open->Complete();
    waiter.join();
    opener.join();
    EXPECT_TRUE(saw_released) << "the waiter came back while the experiment was being readied";
  }
  reg->Wait();
  reg->SetOpenWaitHook(nullptr);
}

// The readying's own work that waits for the open without the open's context (a lab
// experiment's acquirer) does not wait for itself, inside the open and after it.
TEST_F(OpeningTest, TheReadyingNeverWaitsForItself) {
  await_in_ready = true;
  (void)reg->openScenario(ctx, OpenRows{Rows(acme, acme_published, shown)}, OpenStage::kExperiments);
  EXPECT_EQ(awaited_in_ready.exchange(-1), 1) << "inside the open";
  (void)reg->openScenario(ctx, OpenByID{open_shown.ID}, OpenStage::kExperiments);
  (void)reg->openScenario(ctx, OpenRows{Rows(open, open_published, open_shown)}, OpenStage::kExperiments);
  EXPECT_EQ(awaited_in_ready.load(), 1) << "after the open";
  EXPECT_THAT(Readied(), ElementsAre(shown.ID.String(), open_shown.ID.String()));
  EXPECT_THAT(Readied(), ElementsAre(shown.ID.String(), open_shown.ID.String()));
}

TEST_F(OpeningTest, AThrowingStepOrListenerEndsTheOpenAndNothingHangs) {
  throw_in_sync = true;
  (void)reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kExperiments);
  EXPECT_THAT(Progress(herd), ElementsAre(OpenSyncingContent, OpenFailed));
  EXPECT_EQ(reg->OpenProgressOf(herd.ID), OpenNotInProgress);
  throw_in_sync = false;
  reg->OnOpenProgress([](const models::ScenarioID&, OpenProgress) { throw std::runtime_error("listener blew up"); });
  (void)reg->openScenario(ctx, OpenRows{Rows(open, open_dev, herd)}, OpenStage::kExperiments);
  EXPECT_TRUE(reg->scenarioOpened(herd.ID));  // retried, and the throwing listener did not stop it
  reg->Close();
}

TEST_F(OpeningTest, CloseWaitsForAnOpenInFlightAndStartsNoneAfterwards) {
  hold_sync = true;
  std::thread a([&] { (void)reg->openScenario(ctx, OpenByID{herd.ID}, OpenStage::kExperiments); });
  sync_gate.arrived->Wait();
  std::atomic<bool> closed = false;
  std::thread closer([&] {
    reg->Close();
    closed = true;
  });
  // Close cannot pass the open: its task is held at the bucket sync.
  sync_gate.open->Complete();
  closer.join();
  // Close returned only after the open's task had ended.
  EXPECT_THAT(Progress(herd), ElementsAre(OpenSyncingContent, OpenSyncingExperiments, OpenArrived));
  a.join();
  EXPECT_TRUE(closed);
  size_t before = Steps().size();
  EXPECT_FALSE(reg->openScenario(ctx, OpenRows{Rows(acme, acme_dev, flock)}, OpenStage::kExperiments));
  EXPECT_EQ(Steps().size(), before);
  EXPECT_TRUE(Progress(flock).empty());
}

}  // namespace
}  // namespace ot::registry
