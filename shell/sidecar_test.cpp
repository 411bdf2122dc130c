#include "shell/sidecar.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ot::shell {
namespace {

using canonjson::Value;
using namespace std::chrono_literals;

// As in the shell: a request written to a sidecar that just died fails instead of ending us.
[[maybe_unused]] const bool kIgnoreSigpipe = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

// What the output reader handed to the callbacks, shared with the reader thread.
struct Seen {
  std::mutex mutex;
  std::vector<std::string> steps;
  std::vector<std::string> events;
};

struct Running {
  std::shared_ptr<Sidecar> sidecar;
  std::future<ReadyOutcome> ready;
  std::shared_ptr<Seen> seen = std::make_shared<Seen>();
};

Running StartFake(std::vector<std::string> env) {
  Running run;
  auto child = SpawnPiped(OT_FAKE_SIDECAR, env);
  EXPECT_TRUE(child.ok());
  auto seen = run.seen;
  auto [sidecar, ready] = Sidecar::Start(
      *child,
      [seen](const std::string& step) {
        std::lock_guard lock(seen->mutex);
        seen->steps.push_back(step);
      },
      [seen](const Value& event) {
        std::lock_guard lock(seen->mutex);
        seen->events.push_back(*canonjson::Encode(event));
      });
  run.sidecar = sidecar;
  run.ready = std::move(ready);
  return run;
}

std::string Text(const Result<Value>& reply) {
  if (!reply) return "failure: " + reply.error().message();
  return *canonjson::Encode(*reply);
}

TEST(SidecarTest, IdsReplaceTheCallersAndMembersAreWrittenInByteOrder) {
  Running run = StartFake({"FAKE_MODE=serve"});
  ASSERT_EQ(run.ready.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.ready.get(), std::nullopt);
  EXPECT_EQ(Text(run.sidecar->Request({{"path", "a"}, {"operation", "echo"}, {"id", 7}})),
            R"({"id":"1","result":{"id":"1","operation":"echo","path":"a"}})");
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "echo"}})),
            R"({"id":"2","result":{"id":"2","operation":"echo"}})");
  run.sidecar->Stop(1s);
  std::lock_guard lock(run.seen->mutex);
  EXPECT_THAT(run.seen->steps, testing::ElementsAre("Opening records", "Opening the lab"));
}

TEST(SidecarTest, LinesAreClassifiedBeforeTheyAreMatched) {
  Running run = StartFake({"FAKE_MODE=noise"});
  ASSERT_EQ(run.ready.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(run.ready.get(), std::nullopt);
  // A progress or event line carrying the id leaves the request waiting for its reply.
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "progress"}})),
            R"({"id":"1","result":{"id":"1","operation":"progress"}})");
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "event"}})),
            R"({"id":"2","result":{"id":"2","operation":"event"}})");
  // An error the sidecar reports is a reply like any other.
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "fail"}})),
            R"({"error":{"code":"internal","message":"boom"},"id":"3"})");
  run.sidecar->Stop(1s);
  std::lock_guard lock(run.seen->mutex);
  EXPECT_THAT(run.seen->steps, testing::ElementsAre("Opening records", "Opening the lab", "working"));
  EXPECT_THAT(run.seen->events, testing::ElementsAre(R"({"event":"change","id":"2"})"));
}

TEST(SidecarTest, RepliesOutOfOrderReachTheirOwnCallers) {
  Running run = StartFake({"FAKE_MODE=serve"});
  ASSERT_EQ(run.ready.wait_for(10s), std::future_status::ready);
  Result<Value> held = Fail("unset");
  std::thread first([&] { held = run.sidecar->Request({{"operation", "hold"}}); });
  // The fake answers a held request only after the next one; give the first line a head start.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "echo"}})),
            R"({"id":"2","result":{"id":"2","operation":"echo"}})");
  first.join();
  EXPECT_EQ(Text(held), R"({"id":"1","result":{"id":"1","operation":"hold"}})");
  run.sidecar->Stop(1s);
}

TEST(SidecarTest, StopMessageCarriesTheLastTwentyErrorLines) {
  struct Case {
    int lines;
    std::string message;
  };
  std::string last20 = "The native sidecar stopped:";
  for (int i = 6; i <= 25; ++i) last20 += "\nline " + std::to_string(i);
  for (const Case& c : {Case{0, "The native sidecar stopped."}, Case{2, "The native sidecar stopped:\nline 1\nline 2"},
                        Case{25, last20}}) {
    SCOPED_TRACE(c.lines);
    Running run = StartFake({"FAKE_MODE=die", "FAKE_ERROR_LINES=" + std::to_string(c.lines)});
    ASSERT_EQ(run.ready.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(run.ready.get(), c.message);
    // Every later request fails with the same message, and nothing is written.
    EXPECT_EQ(Text(run.sidecar->Request({{"operation", "echo"}})), "failure: " + c.message);
    run.sidecar->Stop(1s);
  }
}

TEST(SidecarTest, StopClosesInputThenKillsAfterTheGrace) {
  // A sidecar that exits on the end of its input is not killed; the kill would take the full grace.
  Running clean = StartFake({"FAKE_MODE=serve", "FAKE_EXIT_DELAY_MS=0"});
  ASSERT_EQ(clean.ready.wait_for(10s), std::future_status::ready);
  auto began = std::chrono::steady_clock::now();
  clean.sidecar->Stop(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);

  // An orderly shutdown that takes three seconds is waited for within the grace.
  Running slow = StartFake({"FAKE_MODE=serve", "FAKE_EXIT_DELAY_MS=3000"});
  ASSERT_EQ(slow.ready.wait_for(10s), std::future_status::ready);
  slow.sidecar->Stop(60s);
  // The sidecar's output ends with a clean exit: its stop message has no kill in it.
  EXPECT_EQ(Text(slow.sidecar->Request({{"operation", "echo"}})), "failure: The native sidecar stopped.");

  // One that ignores the end of its input is killed once the grace has passed.
  Running stubborn = StartFake({"FAKE_MODE=stubborn"});
  ASSERT_EQ(stubborn.ready.wait_for(10s), std::future_status::ready);
  began = std::chrono::steady_clock::now();
  stubborn.sidecar->Stop(1s);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 1s);
  began = std::chrono::steady_clock::now();
  stubborn.sidecar->Stop(1s);  // a second stop returns at once
  EXPECT_LT(std::chrono::steady_clock::now() - began, 500ms);
}

TEST(SidecarTest, RequestsAfterStopFailWithTheirTexts) {
  Running run = StartFake({"FAKE_MODE=stubborn"});
  ASSERT_EQ(run.ready.wait_for(10s), std::future_status::ready);
  std::thread stopper([&] { run.sidecar->Stop(2s); });
  std::this_thread::sleep_for(300ms);
  // Input closed but the output still open.
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "echo"}})),
            "failure: sending to the native sidecar: the sidecar has been stopped");
  stopper.join();
  // Killed: the output has ended now.
  for (int i = 0; i < 100 && Text(run.sidecar->Request({{"operation", "echo"}})).find("stopped.") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Text(run.sidecar->Request({{"operation", "echo"}})), "failure: The native sidecar stopped.");
}

TEST(SidecarTest, WaitingRequestsFailWhenTheOutputEnds) {
  Running run = StartFake({"FAKE_MODE=serve"});
  ASSERT_EQ(run.ready.wait_for(10s), std::future_status::ready);
  Result<Value> held = Fail("unset");
  std::thread waiter([&] { held = run.sidecar->Request({{"operation", "hold"}}); });
  std::this_thread::sleep_for(200ms);
  run.sidecar->Stop(5s);
  waiter.join();
  EXPECT_EQ(Text(held), "failure: The native sidecar stopped.");
}

TEST(SidecarTest, AFailingCallbackLosesOnlyItsLine) {
  auto child = SpawnPiped(OT_FAKE_SIDECAR, {"FAKE_MODE=serve"});
  ASSERT_TRUE(child.ok());
  auto [sidecar, ready] = Sidecar::Start(
      *child, [](const std::string&) { throw std::runtime_error("step"); },
      [](const Value&) { throw std::runtime_error("event"); });
  ASSERT_EQ(ready.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(Text(sidecar->Request({{"operation", "event"}})), R"({"id":"1","result":{"id":"1","operation":"event"}})");
  sidecar->Stop(1s);
}

TEST(ChildEnvironmentTest, OwnAndSecretVariablesStayBehind) {
  ::setenv("OT_SHELL_TEST_SECRET", "x", 1);
  ::setenv("ACME_API_KEY", "k", 1);
  std::vector<std::string> env = ChildEnvironment({"OT_DESKTOP_DATA_DIR=/d"});
  EXPECT_THAT(env, testing::Not(testing::Contains(testing::StartsWith("OT_SHELL_TEST_SECRET="))));
  EXPECT_THAT(env, testing::Not(testing::Contains(testing::StartsWith("ACME_API_KEY="))));
  EXPECT_EQ(env.back(), "OT_DESKTOP_DATA_DIR=/d");
}

}  // namespace
}  // namespace ot::shell
