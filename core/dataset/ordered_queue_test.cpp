/*
 * Checks the queue's promises on order, room, results and closing, and how a WriteState collects
 * append failures that pass through it. Tests that need a busy worker park it on a Gate job, so
 * that filling the queue does not depend on timing. Short timed waits only show that a call is
 * blocked; the outcome itself comes from futures and latches. Plain state touched by jobs is read
 * after a Call or a Close has ordered it.
 */
#include "core/dataset/ordered_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <latch>
#include <memory>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/dataset/errors.h"
#include "core/dataset/write_state.h"

namespace ot::dataset {
namespace {

using ::ot::testing::IsOk;

using namespace std::chrono_literals;

// Gives the lambdas below a Status return type, which a bare {} would not let them deduce.
Status Ok() { return {}; }

// A job that blocks the worker until the test lets it go.
struct Gate {
  // entered tells the test that the worker has taken the job, so it no longer fills a waiting
  // slot; open lets it finish. Both latches are single use, and the job keeps a pointer to its
  // Gate, which must therefore outlive it.
  std::latch entered{1};
  std::latch open{1};
  OrderedQueue::Job Job() {
    return [this] {
      entered.count_down();
      open.wait();
    };
  }
};

TEST(OrderedQueue, RunsJobsInHandOverOrder) {
  OrderedQueue queue(2);
  std::vector<int> seen;  // touched only by the worker until Call returns
  // 500 jobs pass through room for two, so hand-overs can block on the way without changing the
  // order.
  for (int i = 0; i < 500; ++i) ASSERT_THAT(queue.Enqueue([&seen, i] { seen.push_back(i); }), IsOk());
  ASSERT_THAT(queue.Call([] { return Ok(); }), IsOk());
  ASSERT_EQ(seen.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_THAT(queue.Close([] { return Ok(); }), IsOk());
}

TEST(OrderedQueue, DepthOneHoldsOneWaitingJobAndBlocksTheNext) {
  OrderedQueue queue(1);
  Gate gate;
  ASSERT_THAT(queue.Enqueue(gate.Job()), IsOk());
  gate.entered.wait();                        // the worker is busy
  ASSERT_THAT(queue.Enqueue([] {}), IsOk());  // waits in the queue; returns at once
  auto third = std::async(std::launch::async, [&] { return queue.Enqueue([] {}); });
  EXPECT_EQ(third.wait_for(100ms), std::future_status::timeout);  // no room until the worker takes one
  // Has to come before third.get(): the worker must finish the gate job and take the second before
  // the third finds room.
  gate.open.count_down();
  EXPECT_THAT(third.get(), IsOk());
  EXPECT_THAT(queue.Close([] { return Ok(); }), IsOk());
}

TEST(OrderedQueue, CallReturnsTheWorksResult) {
  OrderedQueue queue(8);
  auto err = queue.Call([] { return Status(Error::New("commit failed")); });
  ASSERT_FALSE(err.ok());
  EXPECT_EQ(err.error().message(), "commit failed");
  EXPECT_THAT(queue.Read([] { return Ok(); }), IsOk());
  EXPECT_THAT(queue.Close([] { return Ok(); }), IsOk());
}

TEST(OrderedQueue, CloseRunsEveryAcceptedJobThenReleaseOnce) {
  OrderedQueue queue(1);
  Gate gate;
  std::atomic<int> ran{0};
  ASSERT_THAT(queue.Enqueue(gate.Job()), IsOk());
  gate.entered.wait();
  ASSERT_THAT(queue.Enqueue([&] { ++ran; }), IsOk());
  // This hand-over waits for room while Close begins: Close waits for it, and it is accepted.
  auto waiting = std::async(std::launch::async, [&] { return queue.Enqueue([&] { ++ran; }); });
  EXPECT_EQ(waiting.wait_for(50ms), std::future_status::timeout);
  int releases = 0;
  int ran_at_release = -1;
  // Close runs on its own thread because it cannot finish until the gate opens below.
  auto closing = std::async(std::launch::async, [&] {
    return queue.Close([&]() -> Status {
      ++releases;
      // Counted inside release: 2 shows that both jobs ran before it, and the initial -1 would
      // show that release did not run.
      ran_at_release = ran;
      return Error::New("closing the writer connection");
    });
  });
  gate.open.count_down();
  EXPECT_THAT(waiting.get(), IsOk());
  auto closed = closing.get();
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().message(), "closing the writer connection");
  EXPECT_EQ(ran_at_release, 2);

  EXPECT_THAT(queue.Close([&] {
    ++releases;
    return Ok();
  }),
              IsOk());
  EXPECT_EQ(releases, 1);
}

TEST(OrderedQueue, AfterCloseCallsAreRefusedAndAppendsDropTheirBatch) {
  OrderedQueue queue(4);
  ASSERT_THAT(queue.Close([] { return Ok(); }), IsOk());

  bool worked = false;
  auto called = queue.Call([&] {
    worked = true;
    return Ok();
  });
  ASSERT_FALSE(called.ok());
  EXPECT_TRUE(Is(called.error(), ErrClosed));
  EXPECT_EQ(called.error().message(), "dataset: closed");
  EXPECT_FALSE(worked);

  auto read = queue.Read([] { return Ok(); });
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(Is(read.error(), ErrClosed));

  auto batch = std::make_shared<int>(7);
  // The job holds the only owning pointer after the move, so the weak one expires as soon as the
  // job is destroyed.
  std::weak_ptr<int> watch = batch;
  queue.Append([batch = std::move(batch)] { FAIL() << "a refused append ran"; });
  EXPECT_TRUE(watch.expired());  // the refused job released its batch
}

TEST(OrderedQueue, AppendFailuresAreStoredAndDrainedOnce) {
  OrderedQueue queue(8);
  WriteState state;  // touched only by jobs, on the worker
  for (int i = 1; i <= 3; ++i) {
    queue.Append([&state, i] {
      state.Record(Error::New("dataset: appending to ot.missing: table " + std::to_string(i) + " not declared"));
    });
  }
  queue.Append([&state] { state.Record(Ok()); });  // a success stores nothing
  // TakeError runs as a job too, so it follows the appends and state stays on the worker.
  auto drain = [&] { return queue.Call([&] { return state.TakeError(); }); };
  auto first = drain();
  ASSERT_FALSE(first.ok());
  // Of three failures the first gives the message and the sole cause; the other two are only
  // counted.
  EXPECT_EQ(first.error().message(),
            "dataset: appending to ot.missing: table 1 not declared (and 2 later append failures)");
  ASSERT_EQ(first.error().causes().size(), 1u);
  EXPECT_EQ(first.error().causes()[0].message(), "dataset: appending to ot.missing: table 1 not declared");
  EXPECT_THAT(drain(), IsOk());
  EXPECT_THAT(queue.Close([] { return Ok(); }), IsOk());
}

TEST(WriteState, ASingleFailureIsReturnedUnwrapped) {
  WriteState state;
  Error only = Error::New("boom");
  state.Record(only);
  auto taken = state.TakeError();
  ASSERT_FALSE(taken.ok());
  EXPECT_TRUE(taken.error().SameAs(only));
  EXPECT_THAT(state.TakeError(), IsOk());
}

// Many threads hand over jobs while another closes: every accepted job runs exactly once before
// release, every refused one is ErrClosed and never runs. Meant for the ThreadSanitizer build.
TEST(OrderedQueue, ConcurrentHandOversRaceCloseSafely) {
  OrderedQueue queue(3);
  std::atomic<int> accepted{0}, refused{0}, ran{0};
  std::atomic<bool> released{false};
  std::vector<std::thread> producers;
  std::latch start(5);
  for (int t = 0; t < 4; ++t) {
    producers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < 300; ++i) {
        Status err;
        if (i % 3 == 0) {
          err = queue.Call([&] {
            ++ran;
            return Ok();
          });
        } else if (i % 3 == 1) {
          err = queue.Enqueue([&] {
            EXPECT_FALSE(released);
            ++ran;
          });
        } else {
          err = queue.Read([] { return Ok(); });
          // Successful reads are left out of accepted, which is compared with the number of jobs
          // run; refused reads do count in refused.
          if (err.ok()) continue;  // reads run no job
        }
        if (!err.ok()) {
          EXPECT_TRUE(Is(err.error(), ErrClosed)) << t;
          ++refused;
        } else {
          ++accepted;
        }
      }
    });
  }
  start.arrive_and_wait();
  std::this_thread::sleep_for(2ms);
  int ran_at_release = -1;
  EXPECT_THAT(queue.Close([&] {
    ran_at_release = ran;
    released = true;
    return Ok();
  }),
              IsOk());
  for (auto& p : producers) p.join();
  // Valid only after the joins: a producer may raise accepted after Close has already run its job.
  EXPECT_EQ(ran_at_release, accepted.load());
  EXPECT_EQ(ran.load(), accepted.load());
}

}  // namespace
}  // namespace ot::dataset
