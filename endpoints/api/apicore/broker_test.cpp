/*
 * Exercises the change broker and its helper functions through real channels, without a laboratory
 * behind them. Small builders make ids and changes from plain integers; a test publishes them,
 * empties a subscriber's channel without waiting, and compares types, scopes and markers. Markers
 * have the form boot id, dash, count, so expectations are built from the boot id of the broker
 * under test. A marker belongs to one scenario's count, and workspace counts are kept per scope,
 * so the order of publishing and subscribing decides the expected numbers. The last tests cover
 * the functions that need no broker: the change table, opening stages and the start of an event
 * stream.
 */
#include "endpoints/api/apicore/broker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/printfmt/printfmt.h"
#include "base/http/recorder.h"

namespace ot::apicore {
namespace {

using namespace std::chrono_literals;

// Pads n to the twelve digits of the last group, so 1 ends in 000000000001. The parse result is
// dereferenced unchecked, so n must not be negative: a sign would take the place of a digit.
models::ScenarioID ScenarioNo(int n) {
  return *models::ParseScenarioID(printfmt::Sprintf("00000000-0000-4000-8000-%012d", n));
}
// The fourth group is 9000 here and 8000 in scenario ids, so lab 1 and scenario 1 differ in text
// and a mix-up of the two would show.
models::LabID LabNo(int n) { return *models::ParseLabID(printfmt::Sprintf("00000000-0000-4000-9000-%012d", n)); }

// Gives the same experiment id whatever the scenario, and sets nothing else; the tests tell
// experiments apart only by their scenario.
models::Experiment ExperimentOf(int scenario) {
  models::Experiment e;
  e.ID = *models::ParseExperimentID("11111111-0000-4000-8000-000000000001");
  e.ScenarioID = ScenarioNo(scenario);
  return e;
}

// The lab is 1 for each scenario, so renames of different scenarios share one workspace scope
// while keeping separate scenario counts.
models::Change Renamed(int scenario) {
  return models::ScenarioChanged{LabNo(1), ScenarioNo(scenario), models::ScenarioAspectName};
}

// Takes what is buffered at this moment and stops at the first empty read. Publishing offers
// events before it returns, so after a publish on the same thread nothing is still on its way.
std::vector<SSEEvent> Drain(sync::Channel<SSEEvent>& ch) {
  std::vector<SSEEvent> out;
  while (auto e = ch.TryReceive()) out.push_back(*e);
  return out;
}

// Follows one scenario's count from 0 to 4. The first subscriber sees the starting marker; the
// later one joins at 2 and must receive only what follows.
TEST(Broker, MarkersCountPublishedEvents) {
  Broker broker;
  EXPECT_THAT(broker.Boot(), ::testing::MatchesRegex("[0-9a-f]{16}"));
  // A second broker, alive only for this expression, must draw a different boot id, so markers of
  // two brokers cannot be confused.
  EXPECT_NE(Broker().Boot(), broker.Boot());
  std::string id = ScenarioNo(1).String();

  Subscription first = broker.Subscribe(id);
  EXPECT_EQ(first.Marker, broker.Boot() + "-0");
  broker.PublishChange(Renamed(1));
  broker.PublishChange(Renamed(1));
  broker.PublishChange(Renamed(2));  // another scenario's count
  Subscription later = broker.Subscribe(id);
  EXPECT_EQ(later.Marker, broker.Boot() + "-2");
  broker.PublishChange(models::ExperimentStarted{ExperimentOf(1)});
  std::vector<SSEEvent> got = Drain(*later.Events);
  // One event, not three: the two renames before this subscription are reflected in its marker,
  // never replayed.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Marker, broker.Boot() + "-3");

  // Opening progress repeats the current count.
  for (const SSEEvent& e : OpenEvents(2, ScenarioNo(1))) broker.Publish(e);
  got = Drain(*later.Events);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Type, "scenario-opening");
  EXPECT_EQ(got[0].Stage, "syncing_experiments");
  EXPECT_EQ(got[0].Marker, broker.Boot() + "-3");

  // Stage 4: the update (counted) and then the opening event without a stage.
  for (const SSEEvent& e : OpenEvents(4, ScenarioNo(1))) broker.Publish(e);
  got = Drain(*later.Events);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Type, "scenario-updated");
  EXPECT_EQ(got[0].Marker, broker.Boot() + "-4");
  EXPECT_EQ(got[1].Type, "scenario-opening");
  EXPECT_EQ(got[1].Stage, "");
  EXPECT_EQ(got[1].Marker, broker.Boot() + "-4");
  first.Unsubscribe();
  later.Unsubscribe();
}

// Nine renames meet a buffer of eight. Events 1 to 8 are kept and the ninth is dropped, yet it is
// counted: the last buffered marker ends in 8 while a new subscription starts at 9.
TEST(Broker, SlowSubscriberLosesEventsWhileCountsAdvance) {
  Broker broker;
  Subscription sub = broker.Subscribe(ScenarioNo(1).String());
  for (int i = 0; i < 9; ++i) broker.PublishChange(Renamed(1));
  std::vector<SSEEvent> got = Drain(*sub.Events);
  ASSERT_EQ(got.size(), kScenarioBuffer);
  EXPECT_EQ(got.back().Marker, broker.Boot() + "-8");
  EXPECT_EQ(broker.Subscribe(ScenarioNo(1).String()).Marker, broker.Boot() + "-9");
}

// Publishes four changes of different reach to one scenario subscriber and one workspace
// subscriber, then reads the counts through a second workspace subscription.
TEST(Broker, WorkspaceSubscribersGetEveryChangeWithItsScope) {
  Broker broker;
  Subscription scenario = broker.Subscribe(ScenarioNo(1).String());
  WorkspaceSubscription ws = broker.SubscribeWorkspace();
  EXPECT_EQ(ws.Boot, broker.Boot());
  // Counts holds no entry for a scope until something has been published to it, so a fresh broker
  // gives an empty map, not zeros.
  EXPECT_TRUE(ws.Counts.empty());

  broker.PublishChange(models::ProviderKeysChanged{LabNo(1)});
  broker.PublishChange(models::WorkflowsChanged{models::WorkflowSessionID{}, "alice"});
  broker.PublishChange(Renamed(1));
  broker.PublishChange(models::ExperimentRan{ExperimentOf(1)});

  std::vector<SSEEvent> own = Drain(*scenario.Events);
  // The key and workflow changes carry no scenario id, so only the rename and the finished run
  // arrive here.
  ASSERT_EQ(own.size(), 2u);
  EXPECT_EQ(own[0].Type, "scenario-updated");
  EXPECT_EQ(own[1].Type, "run-complete");

  std::vector<WorkspaceEvent> all;
  while (auto e = ws.Events->TryReceive()) all.push_back(*e);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].Event.Type, "keys-changed");
  EXPECT_EQ(all[0].Scope, WorkspaceScope{.Lab = LabNo(1)});
  EXPECT_EQ(all[1].Event.Type, "workflows-changed");
  EXPECT_EQ(all[1].Scope, WorkspaceScope{.Principal = "alice"});
  // A rename is scoped to its lab, whereas the experiment run below is scoped to its scenario,
  // whose lab stays unset.
  EXPECT_EQ(all[2].Scope, WorkspaceScope{.Lab = LabNo(1)});
  EXPECT_EQ(all[3].Scope, WorkspaceScope{.Scenario = ScenarioNo(1)});
  // Workspace copies carry no marker, because their counts run per scope; a reader works from Boot
  // and Counts instead.
  for (const WorkspaceEvent& e : all) EXPECT_EQ(e.Event.Marker, "");

  WorkspaceSubscription later = broker.SubscribeWorkspace();
  // Two for the lab: the key change and the rename. The earlier subscription's map stays a copy
  // from its own moment, so a new one is needed to see these.
  EXPECT_EQ(later.Counts.at(WorkspaceScope{.Lab = LabNo(1)}), 2u);
  EXPECT_EQ(later.Counts.at(WorkspaceScope{.Principal = "alice"}), 1u);
  EXPECT_EQ(later.Counts.at(WorkspaceScope{.Scenario = ScenarioNo(1)}), 1u);
  ws.Unsubscribe();
  later.Unsubscribe();
  scenario.Unsubscribe();
}

// Covers both lifetimes: unsubscribing twice while the broker lives, and unsubscribing after it is
// destroyed. The id "s" shows that Subscribe takes plain text and does not parse it.
TEST(Broker, UnsubscribeClosesOnceAndOutlivesTheBroker) {
  auto broker = std::make_unique<Broker>();
  Subscription sub = broker->Subscribe("s");
  WorkspaceSubscription ws = broker->SubscribeWorkspace();
  sub.Unsubscribe();
  sub.Unsubscribe();
  EXPECT_TRUE(sub.Events->Closed());
  broker->Publish(SSEEvent{.Type = "scenario-updated", .ScenarioID = "s"});
  // A publish after unsubscribing must not reach the closed channel.
  EXPECT_EQ(sub.Events->Size(), 0u);
  broker.reset();
  ws.Unsubscribe();  // the broker is gone; still safe
  ws.Unsubscribe();
  EXPECT_TRUE(ws.Events->Closed());
}

// Publishers on the laboratory's threads and subscribers coming and going on request threads.
TEST(Broker, ConcurrentPublishersAndSubscribers) {
  Broker broker;
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int p = 0; p < 3; ++p) {
    threads.emplace_back([&, p] {
      // The scenario alternates between 1 and 2, so each publisher sends 1000 of its 2000 renames
      // to each; p shifts the starting scenario.
      for (int i = 0; i < 2000; ++i) broker.PublishChange(Renamed(1 + (i + p) % 2));
    });
  }
  for (int s = 0; s < 3; ++s) {
    threads.emplace_back([&] {
      // Each round joins, waits at most a millisecond and leaves, so the subscriber sets change
      // while events are being offered. Whether an event arrives is left to timing and not
      // checked.
      while (!stop.load()) {
        Subscription sub = broker.Subscribe(ScenarioNo(1).String());
        WorkspaceSubscription ws = broker.SubscribeWorkspace();
        (void)sub.Events->Receive(Context::Background(), 1ms);
        sub.Unsubscribe();
        ws.Unsubscribe();
      }
    });
  }
  for (int p = 0; p < 3; ++p) threads[static_cast<size_t>(p)].join();
  // Set only once the publishers are joined, so subscribers keep coming and going for the whole
  // run; the other threads would not end without it.
  stop = true;
  for (size_t i = 3; i < threads.size(); ++i) threads[i].join();
  // Three publishers times 1000 renames of scenario 1 give 3000; a lost update to the count would
  // show as a smaller number.
  EXPECT_EQ(broker.Subscribe(ScenarioNo(1).String()).Marker, broker.Boot() + "-3000");
}

TEST(ChangeEvent, Table) {
  struct Case {
    const char* name;
    models::Change change;
    SSEEvent want;
  };
  std::string s1 = ScenarioNo(1).String();
  std::string e1 = ExperimentOf(1).ID.String();
  // Builds an aspect from free text, which lets the table include "colour", an aspect without
  // topics.
  auto aspect = [](const char* a) { return models::ScenarioAspect(a); };
  Case cases[] = {
      {"name",
       models::ScenarioChanged{LabNo(1), ScenarioNo(1), aspect("name")},
       {.Type = "scenario-updated", .ScenarioID = s1, .Aspect = "name", .Topics = {"catalogue", "datasets"}}},
      {"files",
       models::ScenarioChanged{LabNo(1), ScenarioNo(1), aspect("files")},
       {.Type = "scenario-updated", .ScenarioID = s1, .Aspect = "files", .Topics = {"files", "docs"}}},
      {"config",
       models::ScenarioChanged{LabNo(1), ScenarioNo(1), aspect("config")},
       {.Type = "scenario-updated", .ScenarioID = s1, .Aspect = "config", .Topics = {"catalogue", "files"}}},
      {"created",
       models::ScenarioChanged{LabNo(1), ScenarioNo(1), aspect("created")},
       {.Type = "scenario-updated", .ScenarioID = s1, .Aspect = "created", .Topics = {"catalogue"}}},
      {"removed",
       models::ScenarioChanged{LabNo(1), ScenarioNo(1), aspect("removed")},
       {.Type = "scenario-updated", .ScenarioID = s1, .Aspect = "removed", .Topics = {"catalogue", "datasets"}}},
      {"unknown aspect",
       models::ScenarioChanged{LabNo(1), ScenarioNo(1), aspect("colour")},
       {.Type = "scenario-updated", .ScenarioID = s1, .Aspect = "colour"}},
      {"started",
       models::ExperimentStarted{ExperimentOf(1)},
       {.Type = "run-started", .ScenarioID = s1, .ExperimentID = e1, .Topics = {"runs", "datasets"}}},
      {"ran",
       models::ExperimentRan{ExperimentOf(1)},
       {.Type = "run-complete", .ScenarioID = s1, .ExperimentID = e1, .Topics = {"runs", "datasets"}}},
      {"changed",
       models::ExperimentChanged{ExperimentOf(1), models::ExperimentReset},
       {.Type = "experiment-updated",
        .ScenarioID = s1,
        .ExperimentID = e1,
        .Aspect = "reset",
        .Topics = {"runs", "datasets"}}},
      {"keys", models::ProviderKeysChanged{LabNo(1)}, {.Type = "keys-changed", .Topics = {"keys"}}},
      {"workflows",
       models::WorkflowsChanged{models::WorkflowSessionID{}, "p"},
       {.Type = "workflows-changed", .Topics = {"workflows"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(ChangeEvent(c.change), c.want) << c.name;
  // Entry 6 is the started run. Its empty aspect, stage and marker must be absent from the JSON,
  // not written as empty strings.
  EXPECT_EQ(*jsonrecord::Marshal(cases[6].want), "{\"type\":\"run-started\",\"scenario_id\":\"" + s1 +
                                                     "\",\"experiment_id\":\"" + e1 +
                                                     "\",\"topics\":[\"runs\",\"datasets\"]}");
}

TEST(OpenEvents, Stages) {
  struct Case {
    int stage;
    std::vector<std::string> types;
    std::string stage_text;
  } cases[] = {{1, {"scenario-opening"}, "syncing_content"},
               {2, {"scenario-opening"}, "syncing_experiments"},
               {3, {"scenario-opening"}, "readying"},
               {4, {"scenario-updated", "scenario-opening"}, ""},
               {7, {"scenario-opening"}, ""}};
  for (const Case& c : cases) {
    std::vector<SSEEvent> got = OpenEvents(c.stage, ScenarioNo(5));
    std::vector<std::string> types;
    for (const SSEEvent& e : got) types.push_back(e.Type);
    EXPECT_EQ(types, c.types) << c.stage;
    // The last event is checked because stage 4 puts the update first; stage 7 shows that a number
    // without a text gives an empty stage.
    EXPECT_EQ(got.back().Stage, c.stage_text) << c.stage;
    EXPECT_EQ(got.back().ScenarioID, ScenarioNo(5).String());
  }
}

TEST(OpenSSE, NeedsAWriterThatFlushes) {
  http::Recorder cannot(http::Recorder::Flushing::kNo);
  EXPECT_FALSE(OpenSSE(cannot));
  // Code 0 means no status was written, so the caller can still answer with an ordinary error.
  EXPECT_EQ(cannot.Code(), 0);
  EXPECT_FALSE(cannot.Headers().Has("Content-Type"));

  http::Recorder can;
  EXPECT_TRUE(OpenSSE(can));
  EXPECT_EQ(can.Code(), 200);
  EXPECT_TRUE(can.DeadlineLifted());
  EXPECT_EQ(can.SentHeaders().Get("Content-Type"), "text/event-stream");
  EXPECT_EQ(can.SentHeaders().Get("Cache-Control"), "no-cache");
  EXPECT_EQ(can.SentHeaders().Get("Connection"), "keep-alive");
}

}  // namespace
}  // namespace ot::apicore
