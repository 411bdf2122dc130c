/*
 * Runs StreamChunks, IdleWatch and YieldAll against scripted vendors and checks the pairs a reader
 * receives. FakeVendor supplies the opener, Echo turns each event into one text chunk and Done
 * supplies the closing chunk; Stream joins them under a short idle limit. The result is lazy, so
 * the vendor acts only while ReadAll reads it, on the calling thread. Vendors and finisher
 * counters are held by pointer and must outlive that read. Timing cases use real waits, so their
 * gaps are chosen relative to the limit in force.
 */
#include "agentics/workflows/provider/stream.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "base/testing/status_matchers.h"
#include "base/timetext/time.h"

namespace ot::provider {
namespace {

using namespace std::chrono_literals;
using ot::testing::StatusIs;

constexpr auto kLimit = 200ms;

// Waits `d` or until ctx ends; false when it ended.
bool Wait(const Context& ctx, std::chrono::nanoseconds d) {
  // The child context ends at the deadline or together with ctx, so one wait covers both. The
  // default stop_token can never request a stop.
  Context::Cancellable timed = Context::WithTimeout(ctx, d);
  timed.ctx.Wait(std::stop_token());
  timed.cancel(std::nullopt);
  // Asks ctx, not timed.ctx: the child has ended on either path and could not tell a full wait
  // from a cancelled one.
  return !ctx.Done();
}

// A scripted vendor: before each event it waits the given time; a stream that ends early
// reports the context's error as a dropped connection would. Counts opens and closes.
struct FakeVendor {
  // One event per entry: event i is the text "e" plus i, sent after gaps[i].
  std::vector<std::chrono::nanoseconds> gaps;
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  // Sent as a last failure pair, but only when the reader accepted every event.
  std::optional<Error> fail_after_events{};

  Opener<std::string> Open() {
    return [this](const Context& ctx) -> Seq<std::string> {
      // The context is copied into the sequence, while the vendor is reached through this, so it
      // must stay in place until reading ends.
      return [this, ctx](const Yield<std::string>& yield) {
        ++opened;
        // Counting in a destructor covers every way out: a dropped connection, a reader that
        // declines, or the normal end.
        struct Close {
          std::atomic<int>& closed;
          ~Close() { ++closed; }
        } close{closed};
        for (size_t i = 0; i < gaps.size(); ++i) {
          if (!Wait(ctx, gaps[i])) {
            // Deliberately not the context's own error, so tests can see whether it is replaced by
            // the idle cause or joined to a cancellation.
            yield({}, Error::New("connection reset"));
            return;
          }
          if (!yield("e" + std::to_string(i), Status())) return;
        }
        if (fail_after_events) yield({}, *fail_after_events);
      };
    };
  }
};

Translator<std::string> Echo() {
  return [](const std::string& event) -> ot::Result<std::vector<Chunk>> { return std::vector<Chunk>{{.Text = event}}; };
}

struct Read {
  // Filled in step with statuses: the same index in both is one pair.
  std::vector<Chunk> chunks;
  std::vector<Status> statuses;
  // Needs at least one recorded pair, since back() of an empty vector is undefined.
  const Status& last() const { return statuses.back(); }
};

// The pair is recorded before take is asked, so a declined chunk still counts in the result. An
// empty take accepts everything.
Read ReadAll(const Seq<Chunk>& seq, std::function<bool(const Chunk&)> take = {}) {
  Read out;
  seq([&](const Chunk& chunk, const Status& status) {
    out.chunks.push_back(chunk);
    out.statuses.push_back(status);
    return take ? take(chunk) : true;
  });
  return out;
}

// The fixed vendor "anthropic" and model "m" reappear in the expected messages.
Seq<Chunk> Stream(FakeVendor& vendor, const Context& ctx, Finisher finish, Translator<std::string> translate = Echo(),
                  std::optional<Error> build_error = std::nullopt, std::chrono::nanoseconds limit = kLimit) {
  return StreamChunks<std::string>(ctx, "anthropic", "m", std::move(build_error), vendor.Open(), std::move(translate),
                                   std::move(finish), limit);
}

// A null calls means the test does not count finisher runs.
Finisher Done(std::atomic<int>* calls = nullptr) {
  return [calls]() -> ot::Result<std::vector<Chunk>> {
    if (calls) ++*calls;
    return std::vector<Chunk>{{.Stop = "end"}};
  };
}

TEST(IdleWatchdogTest, EventsJustInsideTheLimitRunToTheEnd) {
  // A longer limit than the other tests use, so that 0.9 of it leaves room for a busy machine.
  constexpr auto limit = 800ms;
  // The gaps add up to 2160 ms, well over the 800 ms limit, so this passes only if each event
  // restarts the timer.
  FakeVendor vendor{.gaps = {720ms, 720ms, 720ms}};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(), Echo(), std::nullopt, limit));
  ASSERT_EQ(read.chunks.size(), 4u);
  for (const Status& s : read.statuses) EXPECT_TRUE(s.ok()) << s.error().message();
  EXPECT_EQ(read.chunks.back().Stop, "end");
}

TEST(IdleWatchdogTest, APauseBeyondTheLimitEndsWithTheIdleError) {
  // The timer restarts after e0 and fires 200 ms later, about 20 ms before e1 is due; the third
  // gap is never reached.
  FakeVendor vendor{.gaps = {50ms, 220ms, 50ms}};
  std::atomic<int> finished{0};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(&finished)));
  ASSERT_EQ(read.chunks.size(), 2u);
  EXPECT_EQ(read.chunks[0].Text, "e0");
  // The vendor itself reported "connection reset"; the idle cause takes its place because the
  // caller's context is still live.
  EXPECT_THAT(read.last(), StatusIs("anthropic stream: model m sent nothing for 200ms: stream idle"));
  EXPECT_TRUE(Is(read.last().error(), ErrStreamIdle));
  EXPECT_EQ(read.chunks.back(), Chunk{});
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(vendor.closed, 1);
}

TEST(IdleWatchdogTest, NoFirstEventWithinTheLimitIsIdleToo) {
  FakeVendor vendor{.gaps = {400ms}};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done()));
  ASSERT_EQ(read.chunks.size(), 1u);
  EXPECT_TRUE(Is(read.last().error(), ErrStreamIdle));
}

TEST(IdleWatchdogTest, TimeSpentByTheConsumerIsNotIdleTime) {
  FakeVendor vendor{.gaps = {10ms, 10ms}};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done()), [](const Chunk& chunk) {
    // Sleeps 600 ms, three times the limit, which passes because the watch is paused before a
    // chunk is handed over and resumed afterwards.
    if (chunk.Text == "e0") std::this_thread::sleep_for(3 * kLimit);
    return true;
  });
  ASSERT_EQ(read.chunks.size(), 3u);
  EXPECT_TRUE(read.last().ok());
}

TEST(IdleWatchdogTest, TheDefaultLimitPrintsInMinutesAndSeconds) {
  EXPECT_EQ(timetext::FormatDuration(kStreamIdle), "2m0s");
  IdleWatch watch(Context::Background(), "openai", "m", kStreamIdle);
  EXPECT_EQ(watch.Failure(Error::New("x")).message(), "openai stream: x") << "not idle: a plain stream failure";
}

TEST(StreamChunksTest, CancelledWhileWaitingJoinsTheDroppedConnection) {
  Context::Cancellable c = Context::WithCancel(Context::Background());
  FakeVendor vendor{.gaps = {10s}};
  // The default limit of 120 s applies, so the 10 s gap can only be ended by the cancellation.
  auto seq = StreamChunks<std::string>(c.ctx, "openai", "gpt", std::nullopt, vendor.Open(), Echo(), Done());
  std::thread stopper([&] {
    std::this_thread::sleep_for(20ms);
    c.cancel(std::nullopt);
  });
  Read read = ReadAll(seq);
  stopper.join();
  EXPECT_THAT(read.last(), StatusIs("openai stream: context canceled: connection reset"));
}

TEST(IdleWatchdogTest, WatchesShareOneTimerThread) {
  auto threads = [] {
    size_t n = 0;
    // On Linux this directory has one entry per thread of the process.
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
    return n;
  };
  const size_t before = threads();
  std::vector<std::unique_ptr<IdleWatch>> watches;
  for (int i = 0; i < 200; ++i) watches.push_back(std::make_unique<IdleWatch>(Context::Background(), "gemini", "m", 1h));
  // The one extra allows for the shared timer thread, which starts with the first timer scheduled
  // in the process. A thread per watch would add 200.
  EXPECT_LE(threads(), before + 1);
  watches.clear();
}

TEST(IdleWatchdogTest, StoppingWhileTimersFireIsSafe) {
  for (int i = 0; i < 2000; ++i) {
    // Limits run from 0 to 49 microseconds, so timers may fire during construction, Pause, Resume
    // or destruction. There is no expectation to check: the test passes by finishing without a
    // crash or a hang.
    IdleWatch watch(Context::Background(), "gemini", "m", std::chrono::microseconds(i % 50));
    if (i % 3 == 0) watch.Pause();
    // With i = 15 this follows a Pause; with i = 5 it restarts a watch that was never paused.
    if (i % 5 == 0) watch.Resume();
  }
}

TEST(StreamChunksTest, BuildErrorIsTheOnlyPairAndNothingIsOpened) {
  FakeVendor vendor{.gaps = {1ms}};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(), Echo(), Error::New("bad request")));
  ASSERT_EQ(read.chunks.size(), 1u);
  // A build error gets no "anthropic stream: " prefix.
  EXPECT_THAT(read.last(), StatusIs("bad request"));
  EXPECT_EQ(vendor.opened, 0);
}

TEST(StreamChunksTest, NothingIsOpenedBeforeTheSequenceIsRead) {
  FakeVendor vendor{.gaps = {1ms}};
  Seq<Chunk> seq = Stream(vendor, Context::Background(), Done());
  EXPECT_EQ(vendor.opened, 0);
  ReadAll(seq);
  EXPECT_EQ(vendor.opened, 1);
}

TEST(StreamChunksTest, TranslatorErrorArrivesUnchanged) {
  FakeVendor vendor{.gaps = {1ms, 1ms}};
  Translator<std::string> broken = [](const std::string&) -> ot::Result<std::vector<Chunk>> {
    return Fail(Error::New("openai: decoding event: bad json"));
  };
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(), broken));
  ASSERT_EQ(read.chunks.size(), 1u);
  // An error the translator returns is passed on as it is, whereas one it throws gains the vendor
  // prefix.
  EXPECT_THAT(read.last(), StatusIs("openai: decoding event: bad json"));
  EXPECT_EQ(vendor.closed, 1);
}

TEST(StreamChunksTest, StreamFailuresCarryTheVendor) {
  FakeVendor vendor{.gaps = {1ms}, .fail_after_events = Error::New("status 529: overloaded")};
  std::atomic<int> finished{0};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(&finished)));
  ASSERT_EQ(read.chunks.size(), 2u);
  EXPECT_THAT(read.last(), StatusIs("anthropic stream: status 529: overloaded"));
  EXPECT_EQ(finished, 0);
}

TEST(StreamChunksTest, EventsThatEndBeforeTheTerminalEventAreCutOff) {
  FakeVendor vendor{.gaps = {1ms}};
  // ErrCutOff is the one returned finisher error that StreamChunks words with the vendor; others
  // pass unchanged.
  Finisher cut = []() -> ot::Result<std::vector<Chunk>> { return Fail(Error::From(ErrCutOff)); };
  Read read = ReadAll(Stream(vendor, Context::Background(), cut));
  EXPECT_THAT(read.last(), StatusIs("anthropic stream: ended before its terminal event"));
  EXPECT_TRUE(Is(read.last().error(), ErrCutOff));
  EXPECT_EQ(read.chunks.back(), Chunk{});
}

TEST(StreamChunksTest, CancelledContextIsReportedWithTheStreamsOwnError) {
  struct Case {
    std::string name;
    std::function<Error(const Context&)> stream_error;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"distinct_error_joined", [](const Context&) { return Error::New("read: connection reset"); },
       "anthropic stream: context canceled: read: connection reset"},
      {"the_context_error_itself", [](const Context& ctx) { return ctx.Err().error(); },
       "anthropic stream: context canceled"},
  };
  for (const Case& c : cases) {
    Context::Cancellable call = Context::WithCancel(Context::Background());
    Opener<std::string> open = [&](const Context& ctx) -> Seq<std::string> {
      return [&, ctx](const Yield<std::string>& yield) {
        // Cancels before yielding, so the context has already ended when the failure is worded.
        call.cancel(std::nullopt);
        yield({}, c.stream_error(ctx));
      };
    };
    Read read = ReadAll(StreamChunks<std::string>(call.ctx, "anthropic", "m", std::nullopt, open, Echo(), Done()));
    ASSERT_EQ(read.chunks.size(), 1u) << c.name;
    EXPECT_THAT(read.last(), StatusIs(c.want)) << c.name;
    EXPECT_TRUE(Is(read.last().error(), ErrCanceled)) << c.name;
  }
}

TEST(StreamChunksTest, ContextCancelledAfterTheLastEventFailsInsteadOfFinishing) {
  Context::Cancellable call = Context::WithCancel(Context::Background());
  std::atomic<int> finished{0};
  FakeVendor vendor{.gaps = {1ms}};
  Read read = ReadAll(StreamChunks<std::string>(call.ctx, "gemini", "m", std::nullopt, vendor.Open(), Echo(),
                                                Done(&finished)),
                      [&](const Chunk&) {
                        // Cancels while the only event is being delivered. The vendor then ends
                        // without an error, so only the check made after reading can notice the
                        // cancellation.
                        call.cancel(std::nullopt);
                        return true;
                      });
  EXPECT_THAT(read.last(), StatusIs("gemini stream: context canceled"));
  EXPECT_EQ(finished, 0);
}

TEST(StreamChunksTest, ConsumerThatStopsEarlyClosesTheStreamAndSkipsTheFinisher) {
  FakeVendor vendor{.gaps = {1ms, 1ms, 1ms}};
  std::atomic<int> finished{0};
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(&finished)), [](const Chunk&) { return false; });
  EXPECT_EQ(read.chunks.size(), 1u);
  EXPECT_EQ(finished, 0);
  EXPECT_EQ(vendor.closed, 1);
}

TEST(StreamChunksTest, ExceptionsBecomeTheFailurePairOrReachTheReader) {
  FakeVendor vendor{.gaps = {1ms, 1ms}};
  Translator<std::string> throwing = [](const std::string&) -> ot::Result<std::vector<Chunk>> {
    throw std::runtime_error("parse error at byte 3");
  };
  Read read = ReadAll(Stream(vendor, Context::Background(), Done(), throwing));
  EXPECT_THAT(read.last(), StatusIs("anthropic stream: parse error at byte 3"));
  EXPECT_EQ(vendor.closed, 1);

  // Throws before any sequence exists, so the failure pair comes from the outer catch around the
  // opener.
  Opener<std::string> open_throws = [](const Context&) -> Seq<std::string> { throw std::bad_alloc(); };
  Read opened = ReadAll(
      StreamChunks<std::string>(Context::Background(), "openai", "m", std::nullopt, open_throws, Echo(), Done()));
  EXPECT_THAT(opened.last(), StatusIs("openai stream: out of memory"));

  FakeVendor second{.gaps = {1ms, 1ms}};
  // The consumer's exception is held until the vendor's reading code has returned and is then
  // rethrown, which is why the stream is already closed when it arrives here.
  EXPECT_THROW(ReadAll(Stream(second, Context::Background(), Done()),
                       [](const Chunk&) -> bool { throw std::logic_error("consumer"); }),
               std::logic_error);
  EXPECT_EQ(second.closed, 1);
}

TEST(YieldAllTest, ChunksThatCameWithAnErrorAreNotHandedOn) {
  std::vector<Chunk> got;
  std::vector<bool> failed;
  Yield<Chunk> take = [&](const Chunk& c, const Status& s) {
    got.push_back(c);
    failed.push_back(!s.ok());
    return true;
  };
  EXPECT_FALSE(YieldAll(take, {{.Text = "a"}}, Error::New("x")));
  // The chunk "a" is dropped and a single empty chunk carries the error.
  EXPECT_EQ(got, std::vector<Chunk>{Chunk{}});
  got.clear();
  EXPECT_TRUE(YieldAll(take, {{.Text = "a"}, {.Text = "b"}}, Status()));
  EXPECT_EQ(got.size(), 2u);
}

}  // namespace
}  // namespace ot::provider
