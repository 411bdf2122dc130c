// What keeps a run call bounded: its context, checked at every turn boundary; the population
// bound, past which a machine does not grow; and the message budget of a turn, which ends a
// cascade that fans out.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/context/context.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/test_run.h"

namespace ot::runtime {
namespace {

using testing::CompileScenario;

// Two machines that never meet, so two partitions: cells that divide at every step, and
// blinkers that only toggle a counter.
constexpr const char* kDividing = R"(type: ostrel_scenario
name: Dividing
state_machines:
  Cell:
    init_state: Alive
    spawn: {seed: 1}
    states:
      Alive:
        events:
          - name: divide
            actions: [{type: new_entity, entity: Cell}]
        probabilities: [[0, 1]]
  Blinker:
    init_state: On
    spawn: {seed: 3}
    fields:
      counters: [{name: blinks, init: 0}]
    states:
      On:
        events:
          - name: blink
            actions: [{type: update, field: blinks, operator: add, value: 1}]
        probabilities: [[0, 1]]
)";

// Dereferences the archetype unchecked, so `machine` has to be one the scenario declares.
int64_t Rows(Experiment& run, std::string_view machine) {
  return run.Store->Archetype(run.Store->machineIdx(machine))->TotalCount;
}

std::unique_ptr<Experiment> Seeded(const std::shared_ptr<const model::Config>& cfg, Options options) {
  auto run = NewExperiment(cfg, std::move(options));
  const Status seeded = seed::SeedAll(run->SeedCreator(), model::SeedCount(0), 1, 0);
  // EXPECT rather than ASSERT, because gtest's fatal assertions return without a value and this
  // function returns the run.
  EXPECT_TRUE(seeded.ok()) << (seeded.ok() ? std::string() : seeded.error().message());
  return run;
}

// Run checks the context before it resets any partition or opens a log, so a call with an ended
// context leaves turn, rows and clocks as they were. The two refused calls are therefore followed
// by a normal one that carries on from turn 3.
TEST(RunContext, AnEndedContextRunsNoTurnAndALiveOneRunsOn) {
  auto cfg = CompileScenario(kDividing);
  ASSERT_NE(cfg, nullptr);
  auto run = Seeded(cfg, {});
  // One seeded cell doubles at every step: 2, 4, 8 after three turns.
  ASSERT_TRUE(run->Run(Context::Background(), 3, std::nullopt).ok());
  EXPECT_EQ(run->Turn, 3);

  auto [canceled, cancel] = Context::WithCancel(Context::Background());
  cancel(std::nullopt);
  const auto stopped = run->Run(canceled, 5, std::nullopt);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(Is(stopped.error(), ErrCanceled));
  EXPECT_EQ(run->Turn, 3);
  // Still the 8 cells of turn 3; a single extra turn would show as 16.
  EXPECT_EQ(Rows(*run, "Cell"), 8);

  // The deadline already lies a second in the past, so the call is refused at once without the
  // test having to wait.
  auto [late, release] = Context::WithDeadline(Context::Background(), Context::Clock::now() - std::chrono::seconds(1));
  const auto expired = run->Run(late, 5, std::nullopt);
  ASSERT_FALSE(expired.ok());
  EXPECT_TRUE(Is(expired.error(), ErrDeadlineExceeded));
  release(std::nullopt);

  ASSERT_TRUE(run->Run(Context::Background(), 2, std::nullopt).ok());
  EXPECT_EQ(run->Turn, 5);
  // Two more doublings from 8 give 16, then 32, so neither refused call added or lost a step.
  EXPECT_EQ(Rows(*run, "Cell"), 32);
}

// A context canceled while the partitions run on their threads: each stops at a turn boundary,
// those behind catch up, and the run stands at one turn, from which it goes on.
TEST(RunContext, ACancelDuringARunStopsEveryPartitionAtTheSameTurn) {
  // Ten times as many entities on the left as on the right make the partitions' turns cost
  // different amounts, so they are likely to stand at different turns when the cancel lands and
  // the catching up has work to do.
  auto cfg = CompileScenario(R"(type: ostrel_scenario
name: Blinkers
state_machines:
  Left:
    init_state: On
    spawn: {seed: 50}
    fields: {counters: [{name: blinks, init: 0}]}
    states:
      On:
        events:
          - {name: blink, actions: [{type: update, field: blinks, operator: add, value: 1}]}
        probabilities: [[0, 1]]
  Right:
    init_state: On
    spawn: {seed: 5}
    fields: {counters: [{name: blinks, init: 0}]}
    states:
      On:
        events:
          - {name: blink, actions: [{type: update, field: blinks, operator: add, value: 1}]}
        probabilities: [[0, 1]]
)");
  ASSERT_NE(cfg, nullptr);
  auto run = Seeded(cfg, {});
  // With a single partition there would be nothing to bring level, so the split is a precondition
  // of the test.
  ASSERT_EQ(run->partitions.size(), 2u);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels from a second thread because Run blocks this one; the jthread joins when the test's
  // scope ends.
  std::jthread canceler([stop = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop(std::nullopt);
  });
  // 2^40 turns cannot finish within the 50 ms, so only the cancel can end this call.
  const auto stopped = run->Run(ctx, int64_t{1} << 40, std::nullopt);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(Is(stopped.error(), ErrCanceled));
  // This text comes from the branch reached only when no partition holds an error and fewer turns
  // closed than were asked for. A stop by the context is thus reported apart from a partition
  // failure.
  EXPECT_NE(stopped.error().message().find("run stopped after"), std::string::npos) << stopped.error().message();
  EXPECT_GT(run->Turn, 0);
  // Run takes its turn from the first partition alone, so each clock is compared with it to show
  // that the others stand there too.
  for (const auto& p : run->partitions) {
    EXPECT_EQ(p->clock.turn, run->Turn);
    EXPECT_FALSE(p->clock.turnOpen);
  }
  // The stop turn depends on timing, so it is read here and the next call is measured from it.
  // That call also shows the stop did not mark the run broken, which would refuse every later one.
  const int64_t at = run->Turn;
  ASSERT_TRUE(run->Run(Context::Background(), 2, std::nullopt).ok());
  EXPECT_EQ(run->Turn, at + 2);
}

TEST(PopulationBound, ADoublingMachineStopsAtTheBoundWithAnErrorAtATurnBoundary) {
  auto cfg = CompileScenario(kDividing);
  ASSERT_NE(cfg, nullptr);
  // 100 is not a power of two, so the bound is met in the middle of a turn's births: of the 64 due
  // in turn 7, 36 fit.
  auto run = Seeded(cfg, Options{.PopulationBound = 100});
  ASSERT_EQ(run->partitions.size(), 2u);
  const auto r = run->Run(Context::Background(), 50, std::nullopt);
  ASSERT_FALSE(r.ok());
  // The partition's error is wrapped on its way out of Run, so it is matched by identity through
  // the chain, not by its whole text.
  EXPECT_TRUE(Is(r.error(), ErrPopulationBound)) << r.error().message();
  EXPECT_NE(r.error().message().find("machine \"Cell\""), std::string::npos) << r.error().message();
  // 64 cells at turn 6; turn 7 fills the bound and refuses the rest, and the turn closes. The
  // blinkers' partition stopped at a turn boundary of its own.
  EXPECT_EQ(Rows(*run, "Cell"), 100);
  EXPECT_EQ(run->Turn, 7);
  // A turn left open by an error would break the run; a closed one shows that reaching the bound
  // does not.
  for (const auto& p : run->partitions) EXPECT_FALSE(p->clock.turnOpen);
  // Only the cells' partition has a known turn. After a failure Run skips the catching up, so the
  // blinkers may stand elsewhere.
  EXPECT_EQ(run->partitions[0]->clock.turn, 7);
}

TEST(PopulationBound, ASpawnPolicyDoesNotPassTheBound) {
  auto cfg = CompileScenario(R"(type: ostrel_scenario
name: Flood
state_machines:
  Drop:
    init_state: Wet
    spawn: {seed: 1, probability: 1, count: 600}
    states:
      Wet: {}
)");
  ASSERT_NE(cfg, nullptr);
  // Turn 1 brings the seeded drop to 601. Another 600 in turn 2 would make 1201, past the bound of
  // 1000.
  auto run = Seeded(cfg, Options{.PopulationBound = 1000});
  const auto r = run->Run(Context::Background(), 5, std::nullopt);
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(Is(r.error(), ErrPopulationBound)) << r.error().message();
  // The second batch is refused whole: 399 more drops would have fitted, yet none is added, unlike
  // the dividing cells, which fill up to their bound.
  EXPECT_EQ(Rows(*run, "Drop"), 601);
  EXPECT_EQ(run->Turn, 2);
}

// Every ping is answered with two: without a budget turn 1 would not end.
constexpr const char* kFanOut = R"(type: ostrel_scenario
name: Fan-out
message_cascade_depth: 1000
state_machines:
  Echo:
    init_state: Idle
    spawn: {seed: 4}
    reference: [{name: peer, entity: Echo}]
    states:
      Idle:
        events:
          - name: start
            actions:
              - {type: set_reference, reference: peer, entity: Echo}
              - {type: emit_message, target: peer, message: ping}
        probabilities: [[0, 1]]
    messages_accepted:
      - message: ping
        handlers:
          - name: twice
            actions:
              - {type: emit_message, target: sender, message: ping}
              - {type: emit_message, target: sender, message: ping}
)";

TEST(MessageBudget, AFanOutEndsItsTurnWithOneWarningAndOneFaultReportEntry) {
  auto cfg = CompileScenario(kFanOut);
  ASSERT_NE(cfg, nullptr);
  // Four starting pings that double with each answer add up to 4092 after ten generations and 8188
  // after eleven, so a budget of 5000 is sure to be passed if all are answered.
  auto run = Seeded(cfg, Options{.MessageBudget = 5000});
  ::testing::internal::CaptureStderr();
  const auto r = run->Run(Context::Background(), 3, std::nullopt);
  // The capture is taken before the first assertion that can leave the test; otherwise it would
  // stay active, and gtest allows just one at a time.
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Running out of budget is a warning, not an error: the call succeeds and all three turns close.
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(run->Turn, 3);
  const auto count = [&err](std::string_view text) {
    int64_t n = 0;
    // The search resumes one character past each hit, so every occurrence is counted, not only the
    // first.
    for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1)) ++n;
    return n;
  };
  // The budget runs out in each of the three turns, but the warning may appear only once per call.
  EXPECT_EQ(count("message budget exhausted: the rest of the turn's cascade was dropped"), 1) << err;
  EXPECT_EQ(count("message budget exhausted: turns ended with their cascade cut short"), 1) << err;
  // The single report entry carries the number of turns cut short, one for each of the three.
  EXPECT_NE(err.find("count=3"), std::string::npos) << err;
  // Whether the cycle and depth warnings appear at all is left open; what matters is that neither
  // repeats for message after message.
  EXPECT_LE(count("cascade cycle detected"), 1) << err;
  EXPECT_LE(count("cascade depth limit exceeded"), 1) << err;
}

}  // namespace
}  // namespace ot::runtime
