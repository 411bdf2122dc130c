// The run driver and the partition turn loop: whole runs of compiled scenarios, their
// repeatability (also with partitions on their own threads), the event clock, and step requests
// with their refusals.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/random/uniform.h"
#include "core/engine/runtime/delivery/delivery.h"
#include "core/engine/runtime/eval/event_errors.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/logs/snapshots.h"
#include "core/engine/runtime/step/step.h"
#include "core/engine/runtime/test_run.h"
#include "core/engine/runtime/turn_loop.h"

namespace ot::runtime {
namespace {

using model::EntityHandle;
using testing::CompileScenario;
using testing::Population;
using testing::RowsByPartition;
using testing::ShowColumns;
using testing::SeededRun;

// People catch an illness and recover; they keep arriving at random.
constexpr const char* kPeople = R"(  Person:
    init_state: Susceptible
    spawn: {seed: 12, probability: 0.3, count: 2}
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
        probabilities: {0: [0.3, 0.4, 0.3], 3: [0.4, 0.4, 0.2]}
      Infected:
        events:
          - name: recover
            actions: [{type: transition, state: Recovered}]
        probabilities: [[0.5, 0.5]]
      Recovered:
        terminal: true
)";

// Hens lay and hatch; at least eight are kept alive. They never meet the people, so a scenario
// with both has two partitions.
constexpr const char* kHens = R"(  Hen:
    init_state: Roaming
    spawn: {seed: 5, min_active: 8}
    states:
      Roaming:
        events:
          - name: lay
            actions: [{type: transition, state: Nesting}]
        probabilities: [[0.3, 0.7]]
      Nesting:
        events:
          - name: hatch
            actions: [{type: transition, state: Done}]
        probabilities: [[0.5, 0.5]]
      Done:
        terminal: true
)";

std::string Scenario(const std::string& machines, const std::string& extra = "") {
  return "type: ostrel_scenario\nname: Farm\n" + extra + "state_machines:\n" + machines;
}

// Everything a run leaves behind: its event and decision logs and its population.
struct Outcome {
  std::string events;
  std::string decisions;
  std::string population;
  int64_t turn = 0;
  bool operator==(const Outcome&) const = default;
};

// Runs the config for the turns of each run call in turn, from seed 7.
Outcome RunFor(const std::shared_ptr<const model::Config>& cfg, std::initializer_list<int64_t> calls) {
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = SeededRun(cfg, 7, 1, sink);
  for (int64_t turns : calls) {
    auto r = run->Run(ot::Context::Background(), turns, std::nullopt);
    EXPECT_TRUE(r.ok()) << r.error().message();
  }
  return {.events = RowsByPartition(*sink, telemetry::EventLog{}),
          .decisions = RowsByPartition(*sink, telemetry::DecisionLog{}),
          .population = Population(*run),
          .turn = run->Turn};
}

int64_t Lines(const std::string& text, const std::string& needle) {
  int64_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(RunLoop, ACompiledScenarioRunsItsTurnsEndToEnd) {
  const auto cfg = CompileScenario(Scenario(std::string(kPeople) + kHens));
  ASSERT_NE(cfg, nullptr);
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = SeededRun(cfg, 7, 1, sink);
  ASSERT_EQ(run->partitions.size(), 2u);

  auto r = run->Run(ot::Context::Background(), 10, std::nullopt);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->has_value());
  EXPECT_EQ(run->Turn, 10);
  for (const auto& p : run->partitions) {
    EXPECT_EQ(p->clock.turn, 10);
    EXPECT_FALSE(p->clock.turnOpen);
  }
  EXPECT_GT(run->StepCount(), 0);
  const std::string events = RowsByPartition(*sink, telemetry::EventLog{});
  // Every entity the run holds was logged once when it became active.
  EXPECT_EQ(Lines(events, "action_type=\"entity_created\""),
            run->Store->Archetype(0)->TotalCount + run->Store->Archetype(1)->TotalCount);
  // min_active tops the five seeded hens up to eight at once, and again as hens finish.
  const store::Archetype* hens = run->Store->Archetype(cfg->StateMachineIndex.at("Hen"));
  EXPECT_GT(hens->TotalCount, 8);
  EXPECT_FALSE(RowsByPartition(*sink, telemetry::DecisionLog{}).empty());
}

TEST(RunLoop, ZeroTurnsRunNothingAndKeepTheTurn) {
  auto run = SeededRun(CompileScenario(Scenario(kPeople)), 7, 1, nullptr);
  auto r = run->Run(ot::Context::Background(), 0, std::nullopt);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(run->Turn, 0);
  EXPECT_EQ(run->StepCount(), 0);
  EXPECT_EQ(run->Store->PendingCount(), 12);
}

TEST(RunLoop, EntitiesSpawnedByAnActionWaitForTheNextTurn) {
  // Each step of a parent makes a child pending; the child is activated and steps next turn.
  const auto cfg = CompileScenario(Scenario(R"(  Parent:
    init_state: Busy
    spawn: {seed: 1}
    states:
      Busy:
        events:
          - name: bud
            actions: [{type: new_entity, entity: Child}]
        probabilities: [[0, 1]]
  Child:
    init_state: Growing
    states:
      Growing:
        events:
          - name: grow
            actions: [{type: transition, state: Grown}]
        probabilities: [[0, 1]]
      Grown:
        terminal: true
)"));
  ASSERT_NE(cfg, nullptr);
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = SeededRun(cfg, 7, 0, sink, false, true);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 2, std::nullopt).ok());
  const std::string decisions = RowsByPartition(*sink, telemetry::DecisionLog{});
  EXPECT_EQ(Lines(decisions, "turn=1 partition=0 entity_type=\"Child\""), 0) << decisions;
  EXPECT_EQ(Lines(decisions, "turn=2 partition=0 entity_type=\"Child\""), 1) << decisions;
}

TEST(RunLoop, QueuedMessagesFollowAPendingEntityThatASpawnMoves) {
  const auto cfg = CompileScenario(Scenario(kPeople));
  ASSERT_NE(cfg, nullptr);
  auto run = NewExperiment(cfg);
  PartitionRuntime& part = *run->partitions[0];
  const model::StateMachine& person = cfg->StateMachines[0];
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(part.births.creator->CreateEntity(person, &person.States[0], store::Sampled{.Pending = true}).ok());
  }
  const auto msg = std::make_shared<model::Message>();
  part.queues.Cascade().Push({.Recipient = {0, 0}, .Msg = msg});
  part.queues.Cascade().Push({.Recipient = {0, 1}, .Msg = msg});
  part.queues.FutureQueue().Schedule({.Recipient = {0, 0}, .When = 4, .Msg = msg});

  // Activating row 2 at once swaps it with the first pending row: the entity of row 0 moves to 2.
  const store::SpawnActivation moved = run->Store->ActivateSpawnedRow({0, 2});
  ASSERT_TRUE(moved.Moved);
  EXPECT_EQ(part.queues.Cascade().Pop().Recipient, (EntityHandle{0, 2}));
  EXPECT_EQ(part.queues.Cascade().Pop().Recipient, (EntityHandle{0, 1}));
  EXPECT_EQ(part.queues.FutureQueue().Items()[0].Recipient, (EntityHandle{0, 2}));
}

// A desk answers each caller's question and notes how many calls the caller had made; a caller
// counts its answers. The callers ask through their reference to the desk, which keeps both machines in one
// partition; the test queues the questions itself.
constexpr const char* kDesk = R"(  Desk:
    init_state: Open
    fields:
      counters: [{name: heard, init: 0}]
    states:
      Open:
        terminal: true
    messages_accepted:
      - message: ask
        handlers:
          - name: answer
            actions:
              - {type: update, field: heard, value_from_sender: calls}
              - {type: emit_message, target: sender, message: answer}
  Caller:
    init_state: Waiting
    reference: [{name: desk, entity: Desk}]
    fields:
      counters: [{name: calls, init: 0}, {name: answers, init: 0}]
    states:
      Waiting:
        events:
          - name: call
            actions: [{type: emit_message, target: desk, message: ask}]
        probabilities: [[0, 1]]
    messages_accepted:
      - message: answer
        handlers:
          - name: count
            actions: [{type: update, field: answers, operator: add, value: 1}]
)";

TEST(RunLoop, AQueuedMessageFollowsItsPendingSenderThatASpawnMoves) {
  // A pending caller asks the desk; before the question is delivered, a caller activated at once
  // takes the asker's row and the asker moves. The desk must read the asker's own calls and
  // answer the asker, not the caller that took its old row.
  struct Case {
    const char* name;
    bool delayed;
  };
  for (const Case& c : {Case{"within the turn", false}, Case{"delayed", true}}) {
    SCOPED_TRACE(c.name);
    const auto cfg = CompileScenario(Scenario(kDesk));
    ASSERT_NE(cfg, nullptr);
    auto run = NewExperiment(cfg);
    PartitionRuntime& part = *run->partitions[0];
    const model::StateMachine& desk = cfg->StateMachines[0];
    const model::StateMachine& caller = cfg->StateMachines[1];
    const model::FieldIdx heard = desk.FieldIndex.at("heard");
    const model::FieldIdx calls = caller.FieldIndex.at("calls");
    const model::FieldIdx answers = caller.FieldIndex.at("answers");
    Result<store::Created> d = part.births.creator->CreateEntity(desk, &desk.States[0], store::Sampled{});
    ASSERT_TRUE(d.ok());
    std::vector<EntityHandle> callers;
    for (int64_t i = 0; i < 3; ++i) {
      Result<store::Created> made =
          part.births.creator->CreateEntity(caller, &caller.States[0], store::Sampled{.Pending = true});
      ASSERT_TRUE(made.ok());
      made->View.SetInt(calls, 10 + i);
      callers.push_back(made->Handle);
    }
    const EntityHandle asker = callers[0];
    // Kept in the retained list and pointed at by the queue, as a run sends it.
    const model::Message& ask = part.queues.retained.Append(
        model::Message{.ID = 1, .NameIdx = desk.MessagesAccepted[0].MessageIdx, .Sender = asker});
    if (c.delayed) {
      part.queues.FutureQueue().Schedule(
          {.Recipient = d->Handle,
           .Depth = 1,
           .When = 1,
           .Msg = std::shared_ptr<const model::Message>(std::shared_ptr<const void>(), &ask)});
    } else {
      part.queues.Cascade().Push(queue::CascadeEntry{.Recipient = d->Handle, .Depth = 1, .Msg = &ask});
    }

    // Activating the last pending caller at once swaps it with the first: the asker moves to row 2.
    const store::SpawnActivation moved = run->Store->ActivateSpawnedRow(callers[2]);
    ASSERT_TRUE(moved.Moved);
    ASSERT_EQ(moved.DisplacedOld, asker);
    const EntityHandle movedAsker = moved.DisplacedNew;
    const EntityHandle newcomer = moved.Activated;
    ASSERT_EQ(run->live().Int(run->Store->Access(movedAsker), calls), 10);

    const queue::Envelope queued = c.delayed ? part.queues.FutureQueue().Items()[0] : part.queues.Cascade().Pop();
    EXPECT_EQ(queued.Msg->Sender, movedAsker);
    DeliverEnvelope(*run, part, queued);
    DrainCascade(*run, part);
    EXPECT_EQ(run->live().Int(run->Store->Access(d->Handle), heard), 10);
    EXPECT_EQ(run->live().Int(run->Store->Access(movedAsker), answers), 1);
    EXPECT_EQ(run->live().Int(run->Store->Access(newcomer), answers), 0);
  }
}

TEST(RunLoop, AnAnswerToASenderWhoseSegmentRetiredBeforeDeliveryReachesNoOne) {
  // The asker's segment retires while its question waits: the desk's answer to it is neither
  // made nor queued, so it can reach no one, whether the handler runs planned or recorded.
  for (const bool logs : {false, true}) {
    SCOPED_TRACE(logs ? "event log on" : "no logs");
    const auto cfg = CompileScenario(Scenario(kDesk));
    ASSERT_NE(cfg, nullptr);
    auto run = NewExperiment(cfg, Options{.Flushing = true});
    PartitionRuntime& part = *run->partitions[0];
    const model::StateMachine& desk = cfg->StateMachines[0];
    const model::StateMachine& caller = cfg->StateMachines[1];
    Result<store::Created> d = part.births.creator->CreateEntity(desk, &desk.States[0], store::Sampled{});
    ASSERT_TRUE(d.ok());
    Result<store::Created> asker = part.births.creator->CreateEntity(caller, &caller.States[0], store::Sampled{});
    ASSERT_TRUE(asker.ok());
    auto sink = std::make_shared<telemetry::MemorySink>();
    const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true};
    if (logs) part.logs.eventLog = std::make_unique<telemetry::EventLogWriter>(outputs, cfg->Timing, part.id, 0);
    const model::Message& ask = part.queues.retained.Append(
        model::Message{.ID = 1, .NameIdx = desk.MessagesAccepted[0].MessageIdx, .Sender = asker->Handle});
    part.queues.Cascade().Push(queue::CascadeEntry{.Recipient = d->Handle, .Depth = 1, .Msg = &ask});

    store::Archetype& callers = *run->Store->Archetype(asker->Handle.MachineIdx);
    callers.RetireSegment(0);
    ASSERT_TRUE(callers.SegmentRetired(0));
    const int64_t sent = part.queues.msgSeq;
    DrainCascade(*run, part);
    if (logs) part.logs.eventLog->Close();

    EXPECT_EQ(part.queues.msgSeq, sent) << "an answer was made";
    EXPECT_TRUE(part.queues.Cascade().Empty());
  }
}

TEST(RunLoop, AHandlerThatSpawnsAtOnceStillReadsAndAnswersItsMovedSender) {
  // The desk's handler first makes a caller active at once: that takes the asking pending caller's
  // row, which moves. The handler's later actions must read the asker's own calls and answer the
  // asker, not the newcomer that took its row, whether the handler runs planned (no logs) or
  // with its effects recorded (the event log on).
  std::string spawning = kDesk;
  const std::string first = "            actions:\n              - {type: update, field: heard";
  const size_t at = spawning.find(first);
  ASSERT_NE(at, std::string::npos);
  spawning.insert(at + std::string("            actions:\n").size(),
                  "              - {type: new_entity, entity: Caller, visibility: instant}\n");
  for (const bool logs : {false, true}) {
    SCOPED_TRACE(logs ? "event log on" : "no logs");
    const auto cfg = CompileScenario(Scenario(spawning));
    ASSERT_NE(cfg, nullptr);
    auto run = NewExperiment(cfg);
    PartitionRuntime& part = *run->partitions[0];
    const model::StateMachine& desk = cfg->StateMachines[0];
    const model::StateMachine& caller = cfg->StateMachines[1];
    const model::FieldIdx heard = desk.FieldIndex.at("heard");
    const model::FieldIdx calls = caller.FieldIndex.at("calls");
    const model::FieldIdx answers = caller.FieldIndex.at("answers");
    Result<store::Created> d = part.births.creator->CreateEntity(desk, &desk.States[0], store::Sampled{});
    ASSERT_TRUE(d.ok());
    std::vector<EntityHandle> callers;
    for (int64_t i = 0; i < 2; ++i) {
      Result<store::Created> made =
          part.births.creator->CreateEntity(caller, &caller.States[0], store::Sampled{.Pending = true});
      ASSERT_TRUE(made.ok());
      made->View.SetInt(calls, 10 + i);
      callers.push_back(made->Handle);
    }
    auto sink = std::make_shared<telemetry::MemorySink>();
    const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true};
    if (logs) part.logs.eventLog = std::make_unique<telemetry::EventLogWriter>(outputs, cfg->Timing, part.id, 0);
    const EntityHandle asker = callers[0];
    const model::Message& ask = part.queues.retained.Append(
        model::Message{.ID = 1, .NameIdx = desk.MessagesAccepted[0].MessageIdx, .Sender = asker});
    part.queues.Cascade().Push(queue::CascadeEntry{.Recipient = d->Handle, .Depth = 1, .Msg = &ask});
    DrainCascade(*run, part);
    if (logs) part.logs.eventLog->Close();

    // The newcomer took the first pending row; the asker stands where the newcomer was made.
    const store::Archetype& callerRows = *run->Store->Archetype(asker.MachineIdx);
    ASSERT_EQ(callerRows.TotalCount, 3);
    const EntityHandle movedAsker{asker.MachineIdx, 2};
    ASSERT_EQ(run->live().Int(run->Store->Access(movedAsker), calls), 10);
    EXPECT_EQ(run->live().Int(run->Store->Access(d->Handle), heard), 10);
    EXPECT_EQ(run->live().Int(run->Store->Access(movedAsker), answers), 1);
    EXPECT_EQ(run->live().Int(run->Store->Access(asker), answers), 0) << "the newcomer was answered";
    EXPECT_EQ(run->live().Int(run->Store->Access(callers[1]), answers), 0);
  }
}

TEST(RunLoop, AHandlerThatSpawnsAtOnceKeepsActingForItsMovedRecipient) {
  // A pending caller's handler makes a caller active at once: the newcomer takes the first pending
  // row, which is the recipient's own, and the recipient moves. The handler's later actions must
  // count the answer on the recipient and thank the desk as the recipient, through its own
  // reference, not on or as the newcomer, whether the handler runs planned or recorded.
  std::string spawning = kDesk;
  const std::string count = "            actions: [{type: update, field: answers, operator: add, value: 1}]\n";
  const size_t at = spawning.find(count);
  ASSERT_NE(at, std::string::npos);
  spawning.replace(at, count.size(),
                   "            actions:\n"
                   "              - {type: new_entity, entity: Caller, visibility: instant}\n"
                   "              - {type: update, field: answers, operator: add, value: 1}\n"
                   "              - {type: emit_message, target: desk, message: thanks}\n");
  const std::string deskHandlers = "    messages_accepted:\n      - message: ask\n";
  const size_t handlers = spawning.find(deskHandlers);
  ASSERT_NE(handlers, std::string::npos);
  spawning.insert(handlers + std::string("    messages_accepted:\n").size(),
                  "      - message: thanks\n"
                  "        handlers:\n"
                  "          - name: note\n"
                  "            actions: [{type: update, field: heard, value_from_sender: calls}]\n");
  for (const bool logs : {false, true}) {
    SCOPED_TRACE(logs ? "event log on" : "no logs");
    const auto cfg = CompileScenario(Scenario(spawning));
    ASSERT_NE(cfg, nullptr);
    auto run = NewExperiment(cfg);
    PartitionRuntime& part = *run->partitions[0];
    const model::StateMachine& desk = cfg->StateMachines[0];
    const model::StateMachine& caller = cfg->StateMachines[1];
    const model::FieldIdx heard = desk.FieldIndex.at("heard");
    const model::FieldIdx calls = caller.FieldIndex.at("calls");
    const model::FieldIdx answers = caller.FieldIndex.at("answers");
    Result<store::Created> d = part.births.creator->CreateEntity(desk, &desk.States[0], store::Sampled{});
    ASSERT_TRUE(d.ok());
    std::vector<EntityHandle> callers;
    for (int64_t i = 0; i < 2; ++i) {
      Result<store::Created> made =
          part.births.creator->CreateEntity(caller, &caller.States[0], store::Sampled{.Pending = true});
      ASSERT_TRUE(made.ok());
      made->View.SetInt(calls, 10 + i);
      run->Store->SetReference(made->Handle, 0, d->Handle);
      callers.push_back(made->Handle);
    }
    auto sink = std::make_shared<telemetry::MemorySink>();
    const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true};
    if (logs) part.logs.eventLog = std::make_unique<telemetry::EventLogWriter>(outputs, cfg->Timing, part.id, 0);
    const EntityHandle recipient = callers[0];
    const model::MessageIdx answer = caller.MessagesAccepted[0].MessageIdx;
    const model::Message& msg =
        part.queues.retained.Append(model::Message{.ID = 1, .NameIdx = answer, .Sender = d->Handle});
    part.queues.Cascade().Push(queue::CascadeEntry{.Recipient = recipient, .Depth = 1, .Msg = &msg});
    DrainCascade(*run, part);
    if (logs) part.logs.eventLog->Close();

    const store::Archetype& callerRows = *run->Store->Archetype(recipient.MachineIdx);
    ASSERT_EQ(callerRows.TotalCount, 3);
    const EntityHandle moved{recipient.MachineIdx, 2};
    ASSERT_EQ(run->live().Int(run->Store->Access(moved), calls), 10);
    EXPECT_EQ(run->live().Int(run->Store->Access(moved), answers), 1);
    EXPECT_EQ(run->live().Int(run->Store->Access(recipient), answers), 0) << "the newcomer was counted";
    EXPECT_EQ(run->live().Int(run->Store->Access(d->Handle), heard), 10);
  }
}

// A hen that only dwells (nothing drawn by its step), under the event clock, with a spawn policy
// of probability 0 put in by hand (the compiler refuses one) to count the policy's trials.
std::shared_ptr<const model::Config> DwellingHens(int64_t dwell) {
  return CompileScenario(Scenario(R"(  Hen:
    init_state: Sitting
    spawn: {seed: 1}
    states:
      Sitting:
        dwell: {dist: fixed, value: )" +
                                      std::to_string(dwell) +
                                      R"(}
        events:
          - name: stand
            conditions: [{field: ID, operator: atLeast, value: 1000}]
            actions: [{type: transition, state: Sitting}]
        probabilities: [[1, 0]]
)",
                                  "scheduling: {clock: event, work: event, order: fixed}\n"));
}

TEST(RunLoop, TheEventClockJumpsToTheEarliestWake) {
  const auto cfg = DwellingHens(40);
  ASSERT_NE(cfg, nullptr);
  auto run = SeededRun(cfg, 7, 1, nullptr);
  PartitionRuntime& part = *run->partitions[0];
  ASSERT_NE(part.queues.wake, nullptr);
  ASSERT_TRUE(
      run->Run(ot::Context::Background(), 1, std::nullopt).ok());  // activates the hen at turn 1; its wake is 41
  EXPECT_EQ(run->live().NextWake(run->Store->Access({0, 0})), 41);

  // Stand the partition at turn 10 with the wake moved to 50.
  part.clock.turn = 10;
  run->Store->Access({0, 0}).SetNextWake(50);
  part.queues.wake->Push({0, 0}, 50);
  part.births.policies.push_back(
      {.machineIdx = 0,
       .machine = &cfg->StateMachines[0],
       .policy = {.Strategy = model::SpawnStrategy::kProbability, .Probability = 0, .Count = 1}});
  random::Pcg expected = part.births.sampler->Rand();
  for (int i = 0; i < 40; ++i) random::Float64(expected);

  EXPECT_EQ(NextTurn(*run, part), 50);
  ASSERT_TRUE(RunPartitionLoop(*run, part, 1, nullptr, ot::Context::Background()).ok());
  EXPECT_EQ(part.clock.turn, 50);
  EXPECT_EQ(part.clock.prevTurn, 10);
  EXPECT_EQ(part.clock.gap, 40);
  EXPECT_EQ(run->Store->Archetype(0)->CurrentTurn, 50);
  EXPECT_EQ(run->Store->Archetype(0)->TotalCount, 1);  // p = 0: forty trials, no hen
  EXPECT_EQ(part.steps, 1);                            // activated at turn 1 with its wake at 41, it first steps at 50
  // Forty trials, then the step's roll; the fixed dwell draws nothing.
  random::Float64(expected);
  EXPECT_EQ(part.births.sampler->Rand().Uint64(), expected.Uint64());
}

// Two wakes set for one turn make one entry of the wake queue: the hen steps once in that turn,
// not once per wake. Under synchronous update the wake gate reads the snapshot, where the wake
// is still that turn after the first step, so a second entry would double its steps.
TEST(RunLoop, AWakeSetTwiceForOneTurnStepsTheEntityOnceInIt) {
  const auto cfg = CompileScenario(Scenario(R"(  Hen:
    init_state: Sitting
    spawn: {seed: 1}
    states:
      Sitting:
        decision: first_wins
        dwell: {dist: fixed, value: 2}
        events:
          - name: stir
            actions:
              - {type: set_next_wake, value: 2}
              - {type: set_next_wake, dwell: {dist: fixed, value: 2}}
)",
                                            "scheduling: {clock: event, work: event, order: fixed, update: sync}\n"));
  ASSERT_NE(cfg, nullptr);
  auto run = SeededRun(cfg, 7, 1, nullptr);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 4, std::nullopt).ok());  // turns 1, 3, 5 and 7
  EXPECT_EQ(run->Turn, 7);
  EXPECT_EQ(run->partitions[0]->steps, 3);  // at turns 3, 5 and 7
}

TEST(RunLoop, TheEventClockAdvancesByOneWithNothingScheduled) {
  const auto cfg = DwellingHens(40);
  ASSERT_NE(cfg, nullptr);
  auto run = NewExperiment(cfg);  // not seeded: no wake, no delayed message
  ASSERT_TRUE(run->Run(ot::Context::Background(), 3, std::nullopt).ok());
  EXPECT_EQ(run->Turn, 3);
  EXPECT_EQ(run->partitions[0]->clock.gap, 1);
}

TEST(RunLoop, AWakeGatedEntityStaysInTheWorklistUntilItsWake) {
  // Tick clock, work frame: the hen activated at turn 1 with a dwell of 3 steps at 4 and 7 of 8.
  const auto cfg = CompileScenario(Scenario(R"(  Hen:
    init_state: Sitting
    spawn: {seed: 1}
    states:
      Sitting:
        dwell: {dist: fixed, value: 3}
        events:
          - name: stand
            conditions: [{field: ID, operator: atLeast, value: 1000}]
            actions: [{type: transition, state: Sitting}]
        probabilities: [[1, 0]]
)",
                                            "scheduling: {clock: tick, work: frame}\n"));
  ASSERT_NE(cfg, nullptr);
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = SeededRun(cfg, 7, 1, sink, false, true);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 8, std::nullopt).ok());
  const std::string decisions = RowsByPartition(*sink, telemetry::DecisionLog{});
  EXPECT_EQ(Lines(decisions, "entity_type=\"Hen\""), 2) << decisions;
  for (const char* turn : {"turn=4 ", "turn=7 "}) EXPECT_EQ(Lines(decisions, turn), 1) << decisions;
  EXPECT_EQ(run->partitions[0]->snaps.size(), 1u);
}

// --- Repeatability ---------------------------------------------------------------------------

// Named apart: the thread-sanitizer build runs this suite.
TEST(RunRepeatability, OneSeedGivesByteIdenticalResults) {
  struct Case {
    const char* name;
    std::string yaml;
    size_t partitions;
  };
  const Case cases[] = {
      {"one partition", Scenario(kPeople), 1},
      {"two partitions on their own threads", Scenario(std::string(kPeople) + kHens), 2},
      {"synchronous update, fixed order",
       Scenario(std::string(kPeople) + kHens, "scheduling: {update: sync, order: fixed}\n"), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto cfg = CompileScenario(c.yaml);
    ASSERT_NE(cfg, nullptr);
    ASSERT_EQ(NewExperiment(cfg)->partitions.size(), c.partitions);
    const Outcome once = RunFor(cfg, {12});
    EXPECT_EQ(once.turn, 12);
    EXPECT_EQ(RunFor(cfg, {12}), once);
    // Run calls continue where the last one stopped: sequence numbers, streams and turns.
    EXPECT_EQ(RunFor(cfg, {5, 7}), once);
  }
}

TEST(RunRepeatability, PartitionsOnThreadsMatchPartitionsRunOneAfterTheOther) {
  const auto cfg = CompileScenario(Scenario(std::string(kPeople) + kHens));
  ASSERT_NE(cfg, nullptr);
  auto threaded = SeededRun(cfg, 9, 1, nullptr);
  ASSERT_TRUE(threaded->Run(ot::Context::Background(), 15, std::nullopt).ok());

  auto sequential = SeededRun(cfg, 9, 1, nullptr);
  for (const auto& p : sequential->partitions)
    ASSERT_TRUE(RunPartitionLoop(*sequential, *p, 15, nullptr, ot::Context::Background()).ok());
  EXPECT_EQ(Population(*threaded), Population(*sequential));
}

// More partitions than the machine has threads: the workers step every partition one turn per
// round. The rows, the population and the snapshots are those of each partition run on its
// own, whichever worker stepped which turn, and the call's last turn alone takes the snapshot
// that ends a call.
TEST(RunRepeatability, MorePartitionsThanThreadsStepInRoundsWithTheSameResults) {
  const size_t count = 2 * std::max<size_t>(1, std::thread::hardware_concurrency()) + 3;
  std::string machines;
  for (size_t i = 0; i < count; ++i) {
    std::string person = kPeople;
    person.replace(person.find("Person"), 6, "Person" + std::to_string(i));
    machines += person;
  }
  auto cfg = std::make_shared<model::Config>(*CompileScenario(Scenario(machines)));
  ASSERT_EQ(NewExperiment(cfg)->partitions.size(), count);
  const Outcome once = RunFor(cfg, {12});
  EXPECT_EQ(once.turn, 12);
  EXPECT_EQ(RunFor(cfg, {12}), once);
  EXPECT_EQ(RunFor(cfg, {5, 7}), once);

  auto sequential = SeededRun(cfg, 7, 1, nullptr);
  for (const auto& p : sequential->partitions)
    ASSERT_TRUE(RunPartitionLoop(*sequential, *p, 12, nullptr, ot::Context::Background()).ok());
  EXPECT_EQ(once.population, Population(*sequential));

  // Snapshots every 5 turns: the first (turn 0), turns 5 and 10, and 12 as the call's last.
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto snapped = SeededRun(cfg, 7, 1, sink);
  ASSERT_TRUE(ConfigureSnapshots(*snapped, model::Snapshots{.Entities = true, .Every = 5}).ok());
  ASSERT_TRUE(snapped->Run(ot::Context::Background(), 12, std::nullopt).ok());
  for (size_t m = 0; m < count; ++m) {
    SCOPED_TRACE(m);
    std::set<std::string> turns;
    for (const std::string& t :
         ShowColumns(sink->Batches(telemetry::MachineSnapshot{.Machine = static_cast<int64_t>(m)}), {"turn"}))
      turns.insert(t);
    EXPECT_EQ(turns, (std::set<std::string>{"turn=0", "turn=5", "turn=10", "turn=12"}));
  }
}

// --- Step requests ---------------------------------------------------------------------------

// The refusal a refused request carries, found through its RequestRefusedError.
template <class T>
std::optional<T> Refusal(const Result<std::optional<model::StepResult>>& r) {
  if (r.ok()) return std::nullopt;
  EXPECT_NE(ot::PayloadOf<RequestRefusedError>(r.error()), nullptr) << r.error().message();
  const T* found = ot::As<T>(r.error());
  if (found == nullptr) return std::nullopt;
  return *found;
}

TEST(RunRequests, RefusalsBeforeAnyTurnRunChangeNothing) {
  const auto cfg = CompileScenario(Scenario(kPeople));
  ASSERT_NE(cfg, nullptr);
  auto run = SeededRun(cfg, 7, 1, nullptr);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());

  // A machine outside the config, and a machine the plan left out.
  const auto unknown =
      Refusal<eval::TargetUnpartitionedError>(run->Run(ot::Context::Background(), 1, Request{.Target = {99, 0}}));
  ASSERT_TRUE(unknown);
  EXPECT_EQ(unknown->MachineName, "<unknown>");
  auto unplanned = std::make_shared<model::Config>(*cfg);
  unplanned->Partitions = {{}};
  auto lone = SeededRun(unplanned, 7, 1, nullptr);
  const auto left =
      Refusal<eval::TargetUnpartitionedError>(lone->Run(ot::Context::Background(), 1, Request{.Target = {0, 0}}));
  ASSERT_TRUE(left);
  EXPECT_EQ(left->MachineName, "Person");

  // An event the target's state does not offer.
  const bool susceptible = run->snapshot().State({0, 0})->Name == "Susceptible";
  const auto r =
      run->Run(ot::Context::Background(), 1, Request{.Target = {0, 0}, .Event = susceptible ? "recover" : "infect"});
  ASSERT_FALSE(r.ok());
  EXPECT_NE(ot::As<eval::EventWrongStateError>(r.error()), nullptr) << r.error().message();
  const auto notFound = Refusal<eval::EventNotFoundError>(
      run->Run(ot::Context::Background(), 1, Request{.Target = {0, 0}, .Event = "fly"}));
  ASSERT_TRUE(notFound);
  EXPECT_EQ(notFound->EventName, "fly");
  // A row beyond the store.
  const auto beyond = run->Run(ot::Context::Background(), 1, Request{.Target = {0, 500}});
  ASSERT_FALSE(beyond.ok());
  EXPECT_TRUE(ot::Is(beyond.error(), eval::ErrTargetNotFound));

  EXPECT_EQ(run->Turn, 1);
  EXPECT_FALSE(run->OpenTurn().has_value());
}

TEST(RunRequests, ASingleStepLeavesTheTurnOpenAndTheNextRunFinishesIt) {
  const auto cfg = CompileScenario(Scenario(kPeople));
  ASSERT_NE(cfg, nullptr);
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = SeededRun(cfg, 7, 1, sink, false, true);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());

  auto stepped = run->Run(ot::Context::Background(), 1, Request{.Target = {0, 3}, .SingleStep = true});
  ASSERT_TRUE(stepped.ok()) << stepped.error().message();
  ASSERT_TRUE(stepped->has_value());
  EXPECT_EQ(run->OpenTurn(), std::optional<int64_t>(2));
  EXPECT_EQ(run->Turn, 1);  // the open turn is not reached yet

  // The same entity again in the open turn.
  const auto again =
      Refusal<eval::TargetAlreadyActedError>(run->Run(ot::Context::Background(), 1, Request{.Target = {0, 3}}));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->MachineName, "Person");

  // The next run of one turn steps the rest of turn 2 and closes it, opening no new turn.
  ASSERT_TRUE(run->Run(ot::Context::Background(), 1, std::nullopt).ok());
  EXPECT_EQ(run->Turn, 2);
  EXPECT_FALSE(run->OpenTurn().has_value());
  const std::string decisions = RowsByPartition(*sink, telemetry::DecisionLog{});
  EXPECT_EQ(Lines(decisions, "turn=2 "), 12) << decisions;  // each person once, the target first
  EXPECT_EQ(decisions.find("turn=2 partition=0 entity_type=\"Person\" instance_id=\"Person-00000004\" "),
            decisions.find("turn=2 "))
      << decisions;
}

TEST(RunRequests, ARequestAtAClosedTurnRunsAWholeTurnWithTheTargetFirst) {
  const auto cfg = CompileScenario(Scenario(std::string(kPeople) + kHens));
  ASSERT_NE(cfg, nullptr);
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = SeededRun(cfg, 7, 1, sink, false, true);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 2, std::nullopt).ok());
  auto r = run->Run(ot::Context::Background(), 1, Request{.Target = {0, 5}});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->has_value());
  EXPECT_EQ(run->Turn, 3);
  for (const auto& p : run->partitions) EXPECT_EQ(p->clock.turn, 3);
  const std::string decisions = RowsByPartition(*sink, telemetry::DecisionLog{});
  const size_t first = decisions.find("turn=3 partition=0 ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(decisions.find("turn=3 partition=0 entity_type=\"Person\" instance_id=\"Person-00000006\" "), first)
      << decisions;
}

TEST(RunRequests, AWakeDeferredTargetIsRefusedWithItsWakeAndTheTurn) {
  const auto cfg = CompileScenario(Scenario(R"(  Hen:
    init_state: Sitting
    spawn: {seed: 2}
    states:
      Sitting:
        dwell: {dist: fixed, value: 3}
        events:
          - name: stand
            conditions: [{field: ID, operator: atLeast, value: 1000}]
            actions: [{type: transition, state: Sitting}]
        probabilities: [[1, 0]]
)",
                                            "scheduling: {clock: tick, work: frame}\n"));
  ASSERT_NE(cfg, nullptr);
  auto run = SeededRun(cfg, 7, 1, nullptr);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 8, std::nullopt).ok());
  run->Store->Access({0, 1}).SetNextWake(12);
  const auto deferred =
      Refusal<eval::TargetWakeDeferredError>(run->Run(ot::Context::Background(), 1, Request{.Target = {0, 1}}));
  ASSERT_TRUE(deferred);
  EXPECT_EQ(deferred->WakeTime, 12);
  EXPECT_EQ(deferred->Turn, 9);
  EXPECT_EQ(run->Turn, 8);

  // In an open turn the check uses the open turn: a single step of the other hen opens turn 9.
  run->Store->Access({0, 0}).SetNextWake(9);
  ASSERT_TRUE(run->Run(ot::Context::Background(), 1, Request{.Target = {0, 0}, .SingleStep = true}).ok());
  const auto open =
      Refusal<eval::TargetWakeDeferredError>(run->Run(ot::Context::Background(), 1, Request{.Target = {0, 1}}));
  ASSERT_TRUE(open);
  EXPECT_EQ(open->Turn, 9);
}

TEST(RunRequests, APartialTurnTakesExactlyOneTurn) {
  auto run = SeededRun(CompileScenario(Scenario(kPeople)), 7, 1, nullptr);
  PartialRequest request{.target = {0, 0}};
  const Status s = RunPartitionLoop(*run, *run->partitions[0], 2, &request, ot::Context::Background());
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().message(), "partial turn requires numTurns == 1, got 2");
}

TEST(RunRequests, AFlushingRunRefusesAnEnvironmentAndMissingOutputs) {
  const auto withEnvironment = CompileScenario(R"(type: ostrel_scenario
name: Grid
environment:
  type: grid2d
  size: [3, 3]
  layers:
    heat: {type: float}
state_machines:
  Rock:
    init_state: Lying
    spawn: {seed: 1}
    states:
      Lying:
        terminal: true
)");
  ASSERT_NE(withEnvironment, nullptr);
  auto grid = NewExperiment(withEnvironment, Options{.Flushing = true});
  grid->ConfigureRunOutputs({.Sink = std::make_shared<telemetry::MemorySink>()});
  auto r = grid->Run(ot::Context::Background(), 1, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "--flush cannot run with an environment");

  auto bare = NewExperiment(CompileScenario(Scenario(kPeople)), Options{.Flushing = true});
  r = bare->Run(ot::Context::Background(), 1, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(ot::Is(r.error(), errFlushNoOutputs));
  EXPECT_EQ(bare->partitions[0]->clock.turn, 0);  // nothing ran
}

}  // namespace
}  // namespace ot::runtime
