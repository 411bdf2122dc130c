// Residency, acquisition, refresh and shutdown over fake lab experiments: gates instead of
// sleeps, and the journal of every fake call in order.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "manage/laboratory/registry/fake_experiment_test.h"
#include "manage/laboratory/registry/registry_fixture_test.h"

namespace ot::registry {
namespace {

using labexperiment::assessment::Load;
using labexperiment::assessment::Replace;
using labexperiment::assessment::Resident;
using labexperiment::assessment::Serve;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drops the value and keeps the outcome, so that results of different types can stand in one list
// of statuses.
template <class T>
Status StatusOf(const Result<T>& got) {
  return got ? Status{} : Status(got.error());
}

// Runs the registry's own locking and ordering against fakes that record their calls in a shared
// journal. A gate from Hold stops the named call: `arrived` completes when the call gets there,
// and the call goes on once `open` is completed. Tests use this to fix the order of threads
// without sleeping.
class ResidencyTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    World();
  }
  void TearDown() override {
    // Threads go first, since they still use the registry and the fakes. Destroying a joinable
    // std::thread ends the process, and joining one twice throws, so a test that joins a thread
    // itself must also remove it from the list.
    for (std::thread& t : threads) t.join();
    RegistryTest::TearDown();
  }

  // With nullopt the policy stays unset, which is not the same as replacing: admissions then count
  // against the default limit. A failed assertion here returns from this helper only, so the
  // calling test goes on.
  void StartWith(std::optional<Residency> policy) {
    reg = Make();
    ASSERT_TRUE(reg);
    if (policy) reg->SetResidency(*policy);
    ASSERT_THAT(reg->Start(ctx), IsOk());
  }

  // Pads the number to the last twelve digits, so ID(7) ends in 000000000007. Distinct numbers
  // give distinct table entries.
  static models::ExperimentID ID(int n) {
    return *models::ExperimentID::Parse(fmt::format("00000000-0000-4000-8000-{:012d}", n));
  }
  // A registered fake of the scenario (flock by default).
  std::shared_ptr<FakeExperiment> Fake(const std::string& name, int n,
                                       std::optional<models::ScenarioID> scenario = {}) {
    models::ResolvedExperiment record;
    record.ID = ID(n);
    record.ScenarioID = scenario.value_or(flock.ID);
    record.Slug = stores::S("default");
    record.Status = "ready";
    auto fake = std::make_shared<FakeExperiment>(name, record, journal);
    // The first handle registered for an id stays canonical, so reusing a number within one
    // registry returns the older fake and fails here.
    EXPECT_EQ(reg->registerHandle(fake), fake);
    return fake;
  }
  // Resolved for flock alone; used against an experiment of another scenario, this actor gets
  // ErrNotFound.
  models::Actor Writer() { return Build(ada, access::ScenarioByID{.ScenarioID = flock.ID}); }
  // By default an acquisition names no cause and waits until a replacement run has ended and been
  // saved. A test whose run ends later has to pass AwaitReplacement = false or end the run from
  // another thread.
  Result<HandlePtr> AcquireToRun(const std::shared_ptr<FakeExperiment>& fake, AcquireFor how = {}) {
    models::ResolvedExperiment r = fake->Record();
    return reg->acquireHandle(ctx, r.ScenarioID, r.ID, Registry::Need::kToRun, how);
  }
  // This need is met by a readable dataset, so it can succeed without leaving a run resident.
  Result<HandlePtr> AcquireToServe(const std::shared_ptr<FakeExperiment>& fake, AcquireFor how = {}) {
    models::ResolvedExperiment r = fake->Record();
    return reg->acquireHandle(ctx, r.ScenarioID, r.ID, Registry::Need::kToServe, how);
  }
  // Starts a refresh run and returns its checkpoint signal; the run stays in progress.
  std::shared_ptr<sync::Signal> Refreshing(const std::shared_ptr<FakeExperiment>& fake) {
    auto persisted = reg->refreshHandle(ctx, Writer(), fake, Registry::RefreshStart::kReseed);
    EXPECT_TRUE(persisted.ok()) << persisted.error().message();
    return persisted.value_or(nullptr);
  }
  template <class F>
  void Async(F f) {
    // Callables usually capture test locals by reference, so a test joins the thread before those
    // locals go out of scope and before it reads what the thread wrote.
    threads.emplace_back(std::move(f));
  }

  // Each fake takes the journal when it is created. A test that wants a fresh journal per case
  // must replace this pointer before calling Fake.
  std::shared_ptr<Journal> journal = std::make_shared<Journal>();
  std::vector<std::thread> threads;
};

// ---- admission ----

TEST_F(ResidencyTest, ReplaceResidentPutsTheOtherResidentToRestBeforeTheBuild) {
  StartWith(ReplaceResident{});
  auto a = Fake("A", 1);
  auto b = Fake("B", 2);
  a->MakeResident();
  ASSERT_THAT(reg->admitExperiment(b->Record().ID,
                                   [&] {
                                     journal->Add("B build");
                                     b->MakeResident();
                                     return Status{};
                                   }),
              IsOk());
  // admitHeld calls dropOthers before build, so the old run is down before the new one is made and
  // the two are not live together.
  EXPECT_THAT(journal->Lines(), ElementsAre("A drop at rest", "B build"));
  Registry::ActiveIDs active = reg->ActiveExperiment();
  EXPECT_TRUE(active.ok);
  EXPECT_EQ(active.ExperimentID, b->Record().ID);
  EXPECT_EQ(active.ScenarioID, flock.ID);
  EXPECT_EQ(reg->maxResident(), 1);
  EXPECT_EQ(reg->RuntimeHealth(models::NewActor(admin))->ExperimentsLive, 1);
}

TEST_F(ResidencyTest, RefuseAtLimitCountsOnlyTheOtherResidents) {
  struct Case {
    std::string name;
    int max;
    int others;
    bool self_resident;
    std::optional<int> refused_at;
  };
  // The test is others >= limit, without the admitted experiment itself. Two others at a limit of
  // two are refused (2 >= 2), one other passes (1 < 2), and a resident asking again at a limit of
  // one passes because it counts as zero others.
  const std::vector<Case> cases = {
      {"max 0 means 100, with 100 others", 0, 100, false, 100},
      {"two others at a limit of two", 2, 2, false, 2},
      {"one other at a limit of two", 2, 1, false, std::nullopt},
      {"the admitted one resident itself", 1, 0, true, std::nullopt},
  };
  // Numbers run on across the cases, so an id is not used twice even though each case has its own
  // registry.
  int next = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StartWith(RefuseAtLimit{c.max});
    std::vector<std::shared_ptr<FakeExperiment>> others;
    for (int i = 0; i < c.others; ++i) {
      others.push_back(Fake("other", next++));
      others.back()->MakeResident();
    }
    auto admitted = Fake("X", next++);
    if (c.self_resident) admitted->MakeResident();
    bool built = false;
    Status got = reg->admitExperiment(admitted->Record().ID, [&] {
      built = true;
      return Status{};
    });
    if (c.refused_at) {
      ASSERT_FALSE(got.ok());
      EXPECT_TRUE(Is(got.error(), ErrExperimentLimit));
      ASSERT_NE(As<labruntime::LimitError>(got.error()), nullptr);
      // The error carries the limit in force, so a configured 0 is reported as 100.
      EXPECT_EQ(As<labruntime::LimitError>(got.error())->Max, *c.refused_at);
      EXPECT_FALSE(built);
    } else {
      EXPECT_THAT(got, IsOk());
      EXPECT_TRUE(built);
    }
    // Nobody was dropped under this policy.
    for (const auto& other : others) EXPECT_TRUE(other->Resident());
    reg->Close();
    reg.reset();
  }
}

TEST_F(ResidencyTest, AnUnregisteredIDIsNotFoundAndDropsNothing) {
  // Both policies are tried because only one of them would have dropped A: the unknown id must be
  // found out before the list of residents to drop is made.
  for (std::optional<Residency> policy : {std::optional<Residency>{}, std::optional<Residency>{ReplaceResident{}}}) {
    StartWith(policy);
    auto a = Fake("A", 1);
    a->MakeResident();
    Status got = reg->admitExperiment(ID(99), [] { return Status{}; });
    ASSERT_FALSE(got.ok());
    EXPECT_TRUE(Is(got.error(), models::ErrNotFound));
    EXPECT_EQ(got.error().message(), "experiment " + ID(99).String() + ": laboratory record not found");
    EXPECT_TRUE(a->Resident());
    reg->Close();
    reg.reset();
  }
  // The journal is shared by both passes, so each Close adds one line.
  EXPECT_THAT(journal->Lines(), ElementsAre("A drop at rest", "A drop at rest"));  // by Close only
}

// A request for another experiment while the resident one runs waits for that run and its
// checkpoint, then goes on: nothing is refused, nothing the run did is lost.
TEST_F(ResidencyTest, ReplaceResidentWaitsForTheOtherRunAndItsCheckpoint) {
  StartWith(ReplaceResident{});
  auto a = Fake("A", 1);
  auto b = Fake("B", 2);
  Refreshing(a);
  // The gate goes up while A's run is still in progress; after EndRun the follow-up could already
  // have passed Persist.
  auto persist = a->Hold("Persist");
  // Starts as an error, so the check below cannot pass unless the thread has stored a result.
  Status admitted = Error::New("not yet");
  Async([&] {
    admitted = reg->admitExperiment(b->Record().ID, [&] {
      journal->Add("B build");
      b->MakeResident();
      return Status{};
    });
  });
  // Ending the run lets its follow-up go on to the checkpoint, where the gate stops it. The
  // admission cannot pass dropOthers meanwhile, since it waits for the run's `persisted` signal
  // before it puts A to rest.
  a->EndRun();
  persist->arrived->Wait();
  persist->open->Complete();
  threads.back().join();
  threads.pop_back();
  EXPECT_THAT(admitted, IsOk());
  EXPECT_FALSE(a->Resident());
  // Without that wait, "A drop at rest" or "B build" could come before "A persist".
  EXPECT_THAT(journal->Lines(), ElementsAre("A reset", "A run", "A persist", "A drop at rest", "B build"));
}

TEST_F(ResidencyTest, ReplaceResidentKeepsAResidentWhoseRunCannotBeSaved) {
  StartWith(ReplaceResident{});
  auto a = Fake("A", 1);
  auto b = Fake("B", 2);
  a->MakeResident();
  // Makes the automatic checkpoint fail, so A cannot be put to rest without losing its turns.
  // dropOthers then returns the error and admitHeld does not reach the build.
  a->persist_error = Error::New("writing the checkpoint: no space left on device");
  bool built = false;
  Status refused = reg->admitExperiment(b->Record().ID, [&] {
    built = true;
    return Status{};
  });
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "experiment " + b->Record().ID.String() + " cannot become live: experiment " +
                                           a->Record().ID.String() +
                                           " stays live: saving its run failed: writing the checkpoint: no space "
                                           "left on device");
  EXPECT_FALSE(built);
  EXPECT_TRUE(a->Resident());
  EXPECT_EQ(reg->ActiveExperiment().ExperimentID, a->Record().ID);
  EXPECT_THAT(journal->Lines(), ElementsAre("A rest refused"));
  // Once it can be saved, the same admission goes through.
  a->persist_error.reset();
  EXPECT_THAT(reg->admitExperiment(b->Record().ID, [] { return Status{}; }), IsOk());
  EXPECT_FALSE(a->Resident());
}

TEST_F(ResidencyTest, AFailedBuildOrLoadReleasesItsLocks) {
  StartWith(ReplaceResident{});
  auto a = Fake("A", 1);
  // A is the sole entry, so there is nothing to drop and the error comes from the build itself,
  // unwrapped.
  Status failed = reg->admitExperiment(a->Record().ID, [] { return Status(Error::New("seeding failed")); });
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "seeding failed");
  // `switching` is free again: a second admission goes through.
  EXPECT_THAT(reg->admitExperiment(a->Record().ID, [] { return Status{}; }), IsOk());

  a->assessment = Load{"cp-1"};
  // This error is handed back to the caller and does not start a replacement, so the acquisition
  // fails while it holds `load`.
  a->load_error = Error::From(ostrel::ErrDatasetAlreadyOpen);
  EXPECT_FALSE(AcquireToServe(a).ok());
  // `load` is free again: the next acquisition reaches the experiment.
  a->load_error.reset();
  EXPECT_THAT(AcquireToServe(a), IsOk());
  EXPECT_TRUE(a->Resident());
}

// ---- acquisition ----

TEST_F(ResidencyTest, ServeIsReadWithoutARunAndReseededAsTheOperatorWhenARunIsNeeded) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  // The dataset can be read but there is no checkpoint to load a run from: enough for kToServe,
  // not for kToRun.
  a->assessment = Serve{};
  ASSERT_THAT(AcquireToServe(a), IsOk());
  EXPECT_THAT(journal->Lines(), ElementsAre("A assess"));

  auto run = a->Hold("Run");
  Result<HandlePtr> got = Fail(Error::New("not yet"));
  Async([&] { got = AcquireToRun(a); });
  // The run must have been started before it can be ended, so the test waits for it to arrive. The
  // acquisition then still waits for the checkpoint before it returns.
  run->arrived->Wait();
  a->EndRun();
  run->open->Complete();
  threads.back().join();
  threads.pop_back();
  ASSERT_THAT(got, IsOk());
  EXPECT_EQ(a->RanAs(), "the administrator");
  EXPECT_EQ(a->TurnsAsked(), 50);
  EXPECT_EQ(a->LimitAsked(), 0);  // the operator's run, caused by no known caller
  // One assessment for each acquisition; the reset, run and checkpoint belong to the second.
  EXPECT_THAT(journal->Lines(), ElementsAre("A assess", "A assess", "A reset", "A run", "A persist"));
  std::vector<std::string> logged = Logged();
  // Both texts must be on the same line, which ties the replacement to its reason.
  EXPECT_TRUE(std::any_of(logged.begin(), logged.end(), [](const std::string& line) {
    return line.find("experiment is not usable; replacing it from its scenario's seed") != std::string::npos &&
           line.find("an operation needs its run, and it has no checkpoint to load one from") != std::string::npos;
  }));
}

TEST_F(ResidencyTest, TwoAcquisitionsOfOneExperimentReseedItOnce) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  a->assessment = Serve{};
  // Holding Reset keeps the first acquisition inside its critical section while the second one is
  // started.
  auto reset = a->Hold("Reset");
  auto run = a->Hold("Run");
  Result<HandlePtr> first = Fail(Error::New("not yet")), second = Fail(Error::New("not yet"));
  Async([&] { first = AcquireToRun(a, {.AwaitReplacement = false}); });
  reset->arrived->Wait();  // the first holds the experiment's load from here on
  Async([&] { second = AcquireToRun(a, {.AwaitReplacement = false}); });
  // The second thread may or may not have reached `load` by now. Either way it gets the lock after
  // the first is done and finds a resident run, so the outcome does not depend on timing.
  reset->open->Complete();
  run->open->Complete();
  for (std::thread& t : threads) t.join();
  threads.clear();
  EXPECT_THAT(first, IsOk());
  EXPECT_THAT(second, IsOk());
  // Neither acquisition awaited the run, so it is still in progress here. Close waits for it and
  // for its follow-up, which makes the journal complete before it is read.
  a->EndRun();
  reg->Close();
  // A single "A assess" shows that the second acquisition took the resident run as it was.
  EXPECT_THAT(journal->Lines(), ElementsAre("A assess", "A reset", "A run", "A persist", "A drop at rest"));
}

TEST_F(ResidencyTest, AFailedReplacementRunFailsTheAcquisitionAndIsDiscarded) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  auto run = a->Hold("Run");
  Result<HandlePtr> got = Fail(Error::New("not yet"));
  Async([&] { got = AcquireToRun(a); });
  run->arrived->Wait();
  // Ending the run with an error leads to a discard: nothing is checkpointed, so the journal has
  // no "A persist", and the acquisition reports the run's own error.
  a->EndRun(Error::New("the engine stopped"));
  run->open->Complete();
  threads.back().join();
  threads.pop_back();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "experiment " + a->Record().ID.String() +
                                       " was not usable, and the run of its replacement failed: the engine stopped");
  EXPECT_THAT(journal->Lines(), ElementsAre("A assess", "A reset", "A run", "A drop discard"));
}

TEST_F(ResidencyTest, AReplacementCausedByACallerRunsWithinItsTier) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  auto run = a->Hold("Run");
  run->open->Complete();
  models::Actor free_writer = Writer();
  // The run belongs to the operator, but its limit comes from the caller who caused it: 1100 for
  // the free tier, against 0 when no cause is given.
  ASSERT_THAT(AcquireToRun(a, {.Cause = free_writer, .AwaitReplacement = false}), IsOk());
  EXPECT_EQ(a->RanAs(), "the administrator");
  EXPECT_EQ(a->LimitAsked(), 1100);
  // Close waits for the runs of the residents, so a run left open here would hold it up.
  a->EndRun();
}

TEST_F(ResidencyTest, AReaderWhoNeedsARunIsNotReseededFor) {
  StartWith(std::nullopt);
  auto s = Fake("S", 1, shown.ID);
  s->assessment = Serve{};
  models::Actor guest = Build(anonymous, access::GuestGrant{.LabID = acme.ID, .Key = std::string(kGuestKey)});
  // Confirms that the guest may not write; otherwise the refusal below could have some other
  // cause.
  ASSERT_FALSE(guest.Objects().Scenario->Permissions.Write);
  Result<HandlePtr> got = AcquireToRun(s, {.Cause = guest});
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ostrel::ErrExperimentNotReady));
  // The refusal comes after the assessment, which shows that a run would be needed, and before any
  // reset.
  EXPECT_THAT(journal->Lines(), ElementsAre("S assess"));
  // Reading what the dataset holds needs no run and stays allowed.
  EXPECT_THAT(AcquireToServe(s, {.Cause = guest}), IsOk());
}

TEST_F(ResidencyTest, CheckpointLoadsAndTheirFailures) {
  struct Case {
    std::string name;
    std::optional<Error> load_error;
    std::vector<std::string> journal;
    std::string failure;  // empty: success
  };
  // Two load errors mean that the dataset is in use, so they are passed on and the content is left
  // alone. The unreadable archive is treated as lost content, and the experiment is reseeded:
  // reset, run and persist follow the failed load.
  const std::vector<Case> cases = {
      {"loads", std::nullopt, {"A assess", "A load cp-1"}, ""},
      {"already open in this process",
       Error::From(ostrel::ErrDatasetAlreadyOpen),
       {"A assess", "A load cp-1"},
       "the file is already open in this process"},
      {"a run in progress",
       Error::From(ostrel::ErrRunInProgress),
       {"A assess", "A load cp-1"},
       "a run is already in progress on this experiment"},
      {"an unreadable archive is replaced",
       Error::New("archive is corrupt"),
       {"A assess", "A load cp-1", "A reset", "A run", "A persist"},
       ""},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before Fake is called, so this case's fake writes to its own journal.
    journal = std::make_shared<Journal>();
    StartWith(std::nullopt);
    auto a = Fake("A", n++);
    a->assessment = Load{"cp-1"};
    a->load_error = c.load_error;
    a->Hold("Run")->open->Complete();
    Result<HandlePtr> got = AcquireToServe(a, {.AwaitReplacement = false});
    if (c.failure.empty()) {
      EXPECT_THAT(got, IsOk());
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.failure);
    }
    // The acquisition did not wait for a replacement run, so the run is ended here; Close then
    // waits for the checkpoint to reach the journal.
    a->EndRun();
    reg->Close();
    reg.reset();
    std::vector<std::string> calls = journal->Lines();
    // Close puts a loaded run to rest; only what came before is the acquisition's.
    if (!calls.empty() && calls.back() == "A drop at rest") calls.pop_back();
    EXPECT_EQ(calls, c.journal);
  }
}

TEST_F(ResidencyTest, AResidentVerdictWhoseRunWasLetGoFailsARunNeed) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  a->assessment = Resident{};  // assessed resident, but at rest by the time it is looked at
  Result<HandlePtr> got = AcquireToRun(a);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ostrel::ErrExperimentNotReady));
  EXPECT_EQ(got.error().message(), "experiment " + a->Record().ID.String() +
                                       ": its run was let go while it was acquired: experiment is not ready for "
                                       "interactive control");
  // The same verdict is good enough for serving, which does not depend on a run being resident.
  EXPECT_THAT(AcquireToServe(a), IsOk());
}

TEST_F(ResidencyTest, TheCallersContextEndingReturnsWhileTheReplacementGoesOn) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  auto run = a->Hold("Run");
  auto [caller, cancel] = Context::WithCancel(ctx);
  Result<HandlePtr> got = Fail(Error::New("not yet"));
  Async(
      [&, held = caller] { got = reg->acquireHandle(held, flock.ID, a->Record().ID, Registry::Need::kToRun, {}); });
  run->arrived->Wait();
  // Once Run may return, the acquisition has nothing left to wait for but the end of the run and
  // its checkpoint. Cancelling the caller's context breaks off that wait and leaves the run alone.
  run->open->Complete();
  cancel(std::nullopt);
  threads.back().join();
  threads.pop_back();
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ErrCanceled));
  // The replacement's run is still in progress and is checkpointed when it ends.
  EXPECT_TRUE(a->Resident());
  a->EndRun();
  reg->Close();
  // The checkpoint was still written after the caller had gone, so the replacement's follow-up
  // does not hang on the caller's context.
  EXPECT_THAT(journal->Lines(), ElementsAre("A assess", "A reset", "A run", "A persist", "A drop at rest"));
}

// ---- refresh, evict, hibernate, delete ----

TEST_F(ResidencyTest, DestructiveOperationsNeedWriteOnTheScenario) {
  StartWith(std::nullopt);
  struct Case {
    std::string name;
    models::Actor actor;
    models::ScenarioID scenario;
    const Sentinel* refused;  // null: allowed
  };
  // Readers of the scenario are told that it is read-only, while an actor resolved for a different
  // scenario is told that the experiment was not found. The last case shows that the right to
  // write decides, not being signed in.
  const std::vector<Case> cases = {
      {"a guest of a published scenario",
       Build(anonymous, access::GuestGrant{.LabID = acme.ID, .Key = std::string(kGuestKey)}), shown.ID,
       &models::ErrReadOnly},
      {"a reader from another domain", Build(zed, access::ScenarioByID{.ScenarioID = open_shown.ID}), open_shown.ID,
       &models::ErrReadOnly},
      {"an actor of another scenario", Writer(), shown.ID, &models::ErrNotFound},
      {"an anonymous caller on a public dev workbench", Build(anonymous, access::ScenarioByID{.ScenarioID = herd.ID}),
       herd.ID, nullptr},
  };
  int n = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    journal = std::make_shared<Journal>();
    auto x = Fake("X", n++, c.scenario);
    // With a checkpoint present evict has no need to reseed, so the one reset in the allowed case
    // comes from the refresh.
    x->newest_checkpoint = "cp-1";
    x->Hold("Run")->open->Complete();
    std::vector<std::pair<std::string, Status>> outcomes;
    outcomes.emplace_back("evict", StatusOf(reg->evictHandle(ctx, c.actor, x)));
    outcomes.emplace_back("hibernate", StatusOf(reg->hibernateHandle(c.actor, x)));
    Result<std::shared_ptr<sync::Signal>> refreshed = reg->refreshAsCaller(ctx, c.actor, x);
    outcomes.emplace_back("refresh", StatusOf(refreshed));
    // The refresh's signal completes only after its run has ended, so this must come before the
    // Wait.
    x->EndRun();
    if (refreshed) (*refreshed)->Wait();
    // Delete comes last because it removes the entry that the other operations work on.
    outcomes.emplace_back("delete", reg->deleteHandle(ctx, c.actor, x));
    for (const auto& [op, got] : outcomes) {
      SCOPED_TRACE(op);
      if (c.refused) {
        ASSERT_FALSE(got.ok());
        EXPECT_TRUE(Is(got.error(), *c.refused));
        EXPECT_THAT(got.error().message(), StartsWith("experiment " + x->Record().ID.String() + ": "));
      } else {
        EXPECT_THAT(got, IsOk());
      }
    }
    if (c.refused) {
      // A refusal leaves no trace at all: the permission check comes before any call to the
      // experiment.
      EXPECT_THAT(journal->Lines(), IsEmpty());
    } else {
      // Evict adds no line of its own, since X has no resident run at that point.
      EXPECT_THAT(journal->Lines(), ElementsAre("X hibernate", "X reset", "X run", "X persist", "X delete"));
    }
  }
}

TEST_F(ResidencyTest, ARefreshRunsTheDefaultTurnsWithinTheActorsTierAndNotTwice) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  // Well above the free tier's 1100: the request for 5000 turns is passed on unchanged and the
  // limit goes along beside it.
  a->default_turns = 5000;
  std::shared_ptr<sync::Signal> persisted = Refreshing(a);
  ASSERT_TRUE(persisted);
  EXPECT_EQ(a->TurnsAsked(), 5000);
  EXPECT_EQ(a->LimitAsked(), 1100);  // free tier
  EXPECT_EQ(a->RanAs(), "ada@acme.org");
  // A second refresh fails at once instead of queueing behind the first, and the first run's
  // signal is not completed by it.
  Result<std::shared_ptr<sync::Signal>> again = reg->refreshHandle(ctx, Writer(), a, Registry::RefreshStart::kReseed);
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().message(),
            "experiment " + a->Record().ID.String() + " is running: a run is already in progress on this experiment");
  EXPECT_FALSE(persisted->IsCompleted());
  a->EndRun();
  persisted->Wait();
  // One reset shows that the refused refresh did not touch the dataset of the run in progress.
  EXPECT_THAT(journal->Lines(), ElementsAre("A reset", "A run", "A persist"));
}

TEST_F(ResidencyTest, AnAcquisitionMadeUnderItsOwnLoadFailsInsteadOfDeadlocking) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  // Makes the fake acquire its own experiment from within the run call, while the refresh holds
  // `load`. Waiting for that lock on the same thread would never end, so the nested acquisition
  // has to fail instead.
  a->acquire_in_run = true;
  Result<std::shared_ptr<sync::Signal>> got = reg->refreshHandle(ctx, Writer(), a, Registry::RefreshStart::kReseed);
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(Is(got.error(), ostrel::ErrExperimentNotReady));
  EXPECT_THAT(got.error().message(), HasSubstr("its run was let go while it was acquired"));
  // The refresh's `load` was released on the way out.
  a->acquire_in_run = false;
  // A plain refresh now works on the same entry; had `load` stayed locked, this would hang.
  a->Hold("Run")->open->Complete();
  std::shared_ptr<sync::Signal> persisted = Refreshing(a);
  a->EndRun();
  persisted->Wait();
}

TEST_F(ResidencyTest, AFailedReseedLeavesNoRunBehind) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  a->reset_error = Error::New("reset experiment: the seed file is gone");
  // Starting with a resident run shows that a failed reset also takes down the run that was there
  // before, so no run is left over a half-reset dataset.
  a->MakeResident();
  Result<std::shared_ptr<sync::Signal>> got = reg->refreshHandle(ctx, Writer(), a, Registry::RefreshStart::kReseed);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message(), "reset experiment: the seed file is gone");
  EXPECT_FALSE(a->Resident());
  EXPECT_THAT(journal->Lines(), ElementsAre("A reset", "A drop at rest"));
}

TEST_F(ResidencyTest, EvictReseedsWithoutACheckpointAndDiscardsWithOne) {
  StartWith(std::nullopt);
  std::vector<std::string> changes;
  std::mutex changes_mu;
  reg->OnChange([&](const models::Change& change) {
    // Changes may be announced from a background thread, so the list is guarded both here and
    // where it is read.
    std::lock_guard lock(changes_mu);
    if (const auto* e = std::get_if<models::ExperimentChanged>(&change)) changes.push_back(e->Aspect.String());
  });
  auto none = Fake("N", 1);
  none->Hold("Run")->open->Complete();
  Result<bool> reseeded = reg->evictHandle(ctx, Writer(), none);
  ASSERT_THAT(reseeded, IsOk());
  // True tells the caller that a new run was started from the seed; for C, which has a checkpoint,
  // the answer is false.
  EXPECT_TRUE(*reseeded);
  none->EndRun();

  auto with = Fake("C", 2);
  with->newest_checkpoint = "cp-7";
  with->MakeResident();
  Result<bool> discarded = reg->evictHandle(ctx, Writer(), with);
  ASSERT_THAT(discarded, IsOk());
  EXPECT_FALSE(*discarded);
  EXPECT_FALSE(with->Resident());
  // Waits for N's follow-up, so nothing is still writing to the journal when it is copied.
  reg->Close();
  std::vector<std::string> calls = journal->Lines();
  // Only N's first two calls have a fixed place. Its checkpoint is written in the background and
  // may fall before or after C's discard, so that line is searched for instead.
  EXPECT_THAT(std::vector<std::string>(calls.begin(), calls.begin() + 2), ElementsAre("N reset", "N run"));
  EXPECT_NE(std::find(calls.begin(), calls.end(), "C drop discard"), calls.end());
  std::lock_guard lock(changes_mu);
  // Two evictions, one announcement in all.
  EXPECT_THAT(changes, ElementsAre("reset"));
}

TEST_F(ResidencyTest, ADiscardWaitsForTheLastRefreshsCheckpoint) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  Refreshing(a);
  // Set before the run ends, so the follow-up is sure to stop at the gate.
  auto persist = a->Hold("Persist");
  a->EndRun();
  persist->arrived->Wait();
  Async([&] { reg->discardExperiment(a->Record().ID); });
  // It does not matter whether the discard has reached its wait yet: discardExperiment waits for
  // `persisted` before it drops anything, so the discard comes last either way.
  persist->open->Complete();
  threads.back().join();
  threads.pop_back();
  EXPECT_THAT(journal->Lines(), ElementsAre("A reset", "A run", "A persist", "A drop discard"));
}

TEST_F(ResidencyTest, AFailedDeleteKeepsTheEntryAndASuccessfulOneForgetsIt) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  a->delete_error = Error::New("deleting experiment content: busy");
  Status failed = reg->deleteHandle(ctx, Writer(), a);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "deleting experiment content: busy");
  // A second object with the same id serves as a probe: registerHandle returns A while the entry
  // exists and the twin once the entry is gone.
  auto twin = std::make_shared<FakeExperiment>("twin", a->Record(), journal);
  EXPECT_EQ(reg->registerHandle(twin), a);  // the first registered stays canonical
  a->delete_error.reset();
  ASSERT_THAT(reg->deleteHandle(ctx, Writer(), a), IsOk());
  EXPECT_EQ(reg->registerHandle(twin), twin);
}

// ---- shutdown ----

TEST_F(ResidencyTest, CloseRefusesAcquisitionsKeepsLookupsAndPutsRunningResidentsToRest) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  auto b = Fake("B", 2);
  Refreshing(a);
  Refreshing(b);
  Async([&] { reg->Close(); });
  // Close marks the registry closing first, then waits for the two runs.
  Result<HandlePtr> refused = AcquireToServe(a);
  // Close may not have marked the registry yet, in which case an acquisition still succeeds on the
  // resident run. Retrying until the first refusal finds the moment without a sleep.
  while (refused.ok()) {
    std::this_thread::yield();
    refused = AcquireToServe(a);
  }
  EXPECT_TRUE(Is(refused.error(), ErrShuttingDown));
  EXPECT_EQ(refused.error().message(), "the server is shutting down; try again in a moment");
  Result<std::shared_ptr<sync::Signal>> refresh = reg->refreshHandle(ctx, Writer(), a, Registry::RefreshStart::kReseed);
  ASSERT_FALSE(refresh.ok());
  EXPECT_TRUE(Is(refresh.error(), ErrShuttingDown));
  EXPECT_THAT(reg->experimentByID(ctx, flock.ID, a->Record().ID), IsOk());
  // Close is still waiting in its drain because neither run has ended, so both have to be resident
  // here.
  EXPECT_TRUE(a->Resident());
  EXPECT_TRUE(b->Resident());
  a->EndRun();
  b->EndRun();
  threads.back().join();
  threads.pop_back();
  EXPECT_FALSE(a->Resident());
  EXPECT_FALSE(b->Resident());
  std::vector<std::string> calls = journal->Lines();
  // Sorted because this test does not fix the order in which residents are put to rest, only that
  // both drops come after all other calls.
  std::vector<std::string> last(calls.end() - 2, calls.end());
  std::sort(last.begin(), last.end());
  EXPECT_THAT(last, ElementsAre("A drop at rest", "B drop at rest"));
  // startTask checks closing_ before it counts the task, so a refused one leaves nothing for Close
  // to wait for.
  EXPECT_TRUE(Is(reg->startTask("late", [] {}).error(), ErrShuttingDown));
}

TEST_F(ResidencyTest, ThrowingTasksAndListenersNeitherEndTheProcessNorHoldUpClose) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  // The throw happens on a background thread, where an exception that escaped would end the
  // process. startTask catches it, logs it and still calls endTask, so the count Close waits on
  // returns to zero.
  a->throw_in = "Persist";
  std::shared_ptr<sync::Signal> persisted = Refreshing(a);
  a->EndRun();
  persisted->Wait();  // released although the checkpoint threw
  reg->OnChange([](const models::Change&) { throw std::runtime_error("listener broke"); });
  // The listener throws on the thread that calls Changed; the call returns normally and the error
  // shows up in the log alone.
  reg->Changed(models::ExperimentChanged{.Experiment = a->Record(), .Aspect = models::ExperimentReset});
  reg->Close();
  std::vector<std::string> logged = Logged();
  auto has = [&](std::string_view text) {
    return std::any_of(logged.begin(), logged.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
  };
  EXPECT_TRUE(has("background task failed task=\"refresh follow-up\" error=\"A Persist threw\""));
  EXPECT_TRUE(has("change listener failed error=\"listener broke\""));
}

// ---- table, queries and the change relay ----

TEST_F(ResidencyTest, ActiveExperimentNamesOnlyASingleResident) {
  StartWith(std::nullopt);
  EXPECT_FALSE(reg->ActiveExperiment().ok);
  auto a = Fake("A", 1);
  auto b = Fake("B", 2);
  a->MakeResident();
  b->MakeResident();
  Registry::ActiveIDs two = reg->ActiveExperiment();
  // With two residents there is no single answer, so ok is false and the ids are zero; a caller
  // has to check ok before using them.
  EXPECT_FALSE(two.ok);
  EXPECT_TRUE(two.ExperimentID.IsZero());
  EXPECT_EQ(reg->residentExperimentCount(), 2);
}

TEST_F(ResidencyTest, TheListenerIsReplacedAndCalledWithNoRegistryLockHeld) {
  StartWith(std::nullopt);
  auto a = Fake("A", 1);
  models::Change change = models::ExperimentChanged{.Experiment = a->Record(), .Aspect = models::ExperimentReset};
  reg->Changed(change);  // no listener yet: lost
  std::vector<std::string> calls;
  reg->OnChange([&](const models::Change&) { calls.push_back("f"); });
  reg->Changed(change);
  // OnChange replaces the listener and does not add to it, so f is not called again.
  reg->OnChange([&](const models::Change&) {
    // Reentering the registry from the listener must not deadlock.
    EXPECT_FALSE(reg->ActiveExperiment().ok);
    // The listener removes itself while it is running, so the registry must keep the function
    // alive until the call returns; the next line still uses what it captured.
    reg->OnChange(nullptr);
    calls.push_back("g");
  });
  reg->Changed(change);
  reg->Changed(change);  // g removed itself
  // Four changes, two calls: the first found no listener and the last came after g had removed
  // itself.
  EXPECT_THAT(calls, ElementsAre("f", "g"));
}

}  // namespace
}  // namespace ot::registry
