/*
 * Runs the request-line reader end to end over real pipes, with small executors in the
 * application's place. ServeThroughPipes feeds the input and drains the output on two threads
 * while Serve runs on the caller's, then returns the status and the reply lines. EchoExecutor
 * picks its answer from the operation's name; two executors derived from it hold calls open to
 * show how many run at once. Pool replies come in no fixed order, so tests that get several of
 * them compare without order.
 */
#include "runtime/desktop/sidecar.h"

#include <fcntl.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/jsonrecord/parse.h"
#include "base/sync/bounded_pool.h"
#include "base/testing/status_matchers.h"
#include "runtime/desktop/signals.h"
#include "runtime/desktop/test_pipes.h"
#include "runtime/local/application/payload.h"

namespace ot::desktop {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using testing::Drain;
using ::testing::ElementsAre;
using testing::Feed;
using testing::LinesOf;
using testing::Pipe;
using ::testing::UnorderedElementsAreArray;

// Echoes: the operation named in the line decides what comes back.
class EchoExecutor : public Executor {
 public:
  Result<canonjson::Value> Execute(const Context&, std::string_view operation, std::string_view payload) override {
    // Counted before the name is looked at, so failing and throwing operations count too;
    // source.open goes to OpenSource and does not. Atomic, because pool workers may call at the
    // same time.
    ++calls;
    if (operation == "none") return canonjson::Value{};
    // "b" is named first on purpose: the expected reply has "a" first.
    if (operation == "sorted") return canonjson::Value::Object{{"b", 1}, {"a", 2}};
    if (operation == "nan") return canonjson::Value::Object{{"x", std::numeric_limits<double>::quiet_NaN()}};
    if (operation == "fault") {
      // The fault is wrapped so that classification has to find it under "looking"; the reply
      // carries the inner code and message only.
      return Fail(Error::Wrap(application::NewFault(application::kNotFound, "laboratory record not found"), "looking"));
    }
    if (operation == "plain-error") return Fail("disk full");
    if (operation == "throw") throw std::runtime_error("boom");
    if (operation == "echo") return canonjson::Value{std::string(payload)};
    // A line of "{}" ends here with an empty operation name.
    return Fail(application::NewFault(application::kInvalidRequest,
                                      "unknown application operation \"" + std::string(operation) + "\""));
  }
  Result<application::Address> OpenSource(const Context&, std::string_view path) override {
    if (path.empty()) return Fail(application::NewFault(application::kInvalidRequest, "no path"));
    // The experiment is left unset, which is why the expected reply shows an empty experimentId.
    return application::Address{.ScenarioID = "s-" + std::string(path)};
  }
  std::atomic<int> calls{0};
};

struct Served {
  Status status{};
  std::vector<std::string> lines{};
};

// Serves `input` through real pipes and returns what came out.
Served ServeThroughPipes(Executor& app, std::string input) {
  Pipe in, out;
  Lines lines(out.write);
  Sidecar sidecar(app, "/data", lines);
  // A pipe holds a limited number of bytes. Writing a large input before Serve reads, or leaving
  // the output undrained, could block for good, so both ends get a thread.
  std::thread feeder(Feed, in.write, std::move(input));
  // The thread received its own copy of the descriptor, so this assignment does not disturb it.
  in.write = -1;  // closed by the feeder
  std::string output;
  std::thread drainer([&] { output = Drain(out.read); });
  // Serve returns only after the lines it read are answered, so the output is complete before its
  // write end is closed.
  Served served{.status = sidecar.Serve(in.read)};
  feeder.join();
  // The drainer meets the end of its input only once the write end is closed, so this must come
  // before its join; `output` is read only after that join.
  out.CloseWrite();
  drainer.join();
  served.lines = LinesOf(output);
  return served;
}

TEST(Sidecar, AnswersEachRequestLine) {
  struct Case {
    const char* name;
    std::string line;
    std::string reply;
  };
  const Case cases[] = {
      {"no result: the id alone", R"({"id":"1","operation":"none"})", R"({"id":"1"})"},
      {"members sorted", R"({"id":"3","operation":"sorted"})", R"({"id":"3","result":{"a":2,"b":1}})"},
      {"no id: the empty id", R"({"operation":"none"})", R"({"id":""})"},
      {"keys without regard to case, later duplicate wins", R"({"ID":"a","Operation":"x","operation":"none"})",
       R"({"id":"a"})"},
      {"the empty operation goes to the application", "{}",
       R"({"error":{"code":"invalid-request","message":"unknown application operation \"\""},"id":""})"},
      {"a wrong member type: invalid request with the decoder's message", R"({"id":5,"operation":"none"})",
       R"({"error":{"code":"invalid-request","message":"id: want a string, got the number 5"},"id":""})"},
      {"the id as far as it decoded", R"({"id":"9","operation":true})",
       R"({"error":{"code":"invalid-request","message":"operation: want a string, got true"},"id":"9"})"},
      {"not JSON", "not json", R"({"error":{"code":"invalid-request","message":"json: )"},
      {"not an object", "[1]", R"({"error":{"code":"invalid-request","message":"want an object, got a list"},"id":""})"},
      {"a wrapped fault keeps its code and message", R"({"id":"f","operation":"fault"})",
       R"({"error":{"code":"not-found","message":"laboratory record not found"},"id":"f"})"},
      {"another error classified with its full text", R"({"id":"p","operation":"plain-error"})",
       R"({"error":{"code":"internal","message":"disk full"},"id":"p"})"},
      {"a result that cannot be encoded still answers its request", R"({"id":"7","operation":"nan"})",
       R"({"error":{"code":"internal","message":"json: unsupported value: NaN"},"id":"7"})"},
      {"an operation that throws", R"({"id":"t","operation":"throw"})",
       R"({"error":{"code":"internal","message":"operation \"throw\" failed: boom"},"id":"t"})"},
      {"source.open names the opened scenario", R"({"id":"o","operation":"source.open","path":"farm"})",
       R"({"id":"o","result":{"identity":{"experimentId":"","scenarioId":"s-farm"}}})"},
      {"the whole line, its line feed included, is the payload", R"({"id":"e","operation":"echo","x":"<"})",
       R"({"id":"e","result":"{\"id\":\"e\",\"operation\":\"echo\",\"x\":\"\u003c\"}\n"})"},
  };
  for (const Case& c : cases) {
    // A fresh executor and a single line per run leave one possible reply, so finishing order
    // plays no part.
    EchoExecutor app;
    Served served = ServeThroughPipes(app, c.line + "\n");
    EXPECT_THAT(served.status, IsOk()) << c.name;
    ASSERT_EQ(served.lines.size(), 1u) << c.name;
    // An expected reply without its closing brace is a prefix: the "not JSON" case fixes the code
    // and the "json: " start but leaves the parser's wording open.
    if (c.reply.back() == '}') {
      EXPECT_EQ(served.lines[0], c.reply) << c.name;
    } else {
      EXPECT_THAT(served.lines[0], ::testing::StartsWith(c.reply)) << c.name;
    }
  }
}

TEST(Sidecar, BlankLinesGetNoReplyAndALastLineWithoutFeedIsServed) {
  EchoExecutor app;
  // Four lines here are blank: an empty one, one of ASCII white space, one of Unicode white space
  // and the empty one between the requests. The second request has no line feed.
  Served served = ServeThroughPipes(app,
                                    "\n   \t\r\n\xC2\xA0\xE3\x80\x80\n"
                                    R"({"id":"1","operation":"none"})"
                                    "\n\n"
                                    R"({"id":"2","operation":"none"})");
  EXPECT_THAT(served.status, IsOk());
  EXPECT_THAT(served.lines, UnorderedElementsAreArray({R"({"id":"1"})", R"({"id":"2"})"}));
  // Two calls for two requests: no blank line reached the executor.
  EXPECT_EQ(app.calls.load(), 2);
}

// Holds every call until `expected` calls have come in at once (or a time limit passes), and
// returns a result far larger than what a pipe writes atomically.
class BarrierExecutor : public EchoExecutor {
 public:
  explicit BarrierExecutor(int expected) : expected_(expected) {}
  // `running_` never goes down, so once `expected_` calls have arrived every later call passes at
  // once, and the number of lines need not be a multiple of the workers. With fewer calls than
  // `expected_`, they wait out the 30 seconds and fail.
  Result<canonjson::Value> Execute(const Context&, std::string_view, std::string_view payload) override {
    std::unique_lock lock(mutex_);
    ++running_;
    all_in_.notify_all();
    const bool together = all_in_.wait_for(lock, std::chrono::seconds(30), [&] { return running_ >= expected_; });
    // Unlocked before the large result is built, so the other calls can leave their wait and reply
    // at the same time.
    lock.unlock();
    if (!together) return Fail("the lines were not handled concurrently");
    return canonjson::Value{std::string(payload) + std::string(70000, 'x')};
  }

 private:
  std::mutex mutex_;
  std::condition_variable all_in_;
  int running_ = 0;
  const int expected_;
};

TEST(Sidecar, ConcurrentLinesEachGetOneWholeReply) {
  constexpr int kLines = 200;
  // As many lines at once as the pool has workers.
  BarrierExecutor app(static_cast<int>(sync::BoundedPool::MachineWorkers()));
  std::string input;
  std::set<std::string> ids;
  for (int i = 0; i < kLines; ++i) {
    const std::string id = "r" + std::to_string(i);
    ids.insert(id);
    input += R"({"id":")" + id +
             R"(","operation":"big"})"
             "\n";
  }
  Served served = ServeThroughPipes(app, input);
  EXPECT_THAT(served.status, IsOk());
  ASSERT_EQ(served.lines.size(), static_cast<size_t>(kLines));
  std::set<std::string> answered;
  for (const std::string& line : served.lines) {
    // If two replies were mixed on the pipe, a line would no longer parse or the count above would
    // be off.
    Result<canonjson::Value> parsed = jsonrecord::Parse(line);
    ASSERT_TRUE(parsed.ok()) << line.substr(0, 200);
    const auto& object = std::get<canonjson::Value::Object>(parsed->V);
    ASSERT_EQ(object.count("result"), 1u) << line.substr(0, 200);
    answered.insert(std::get<std::string>(object.at("id").V));
  }
  // 200 lines holding 200 different ids means that no request was answered twice and none was left
  // out.
  EXPECT_EQ(answered, ids);
}

// Every line's operation waits at a gate the test opens.
class GatedExecutor : public EchoExecutor {
 public:
  Result<canonjson::Value> Execute(const Context& ctx, std::string_view operation, std::string_view payload) override {
    if (operation != "gate") return EchoExecutor::Execute(ctx, operation, payload);
    ++started;
    const int now = ++running;
    // Raises `most` to `now` unless it is already as high. A failed exchange reloads `seen`: with
    // `now` 3 and `seen` 1, if another thread has just stored 4, `seen` becomes 4 and the loop
    // ends.
    for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
    }
    {
      std::unique_lock lock(mu);
      // Calls that arrive after Open find `open` true and pass without waiting.
      cv.wait(lock, [&] { return open; });
    }
    --running;
    return canonjson::Value{};
  }
  void Open() {
    {
      std::lock_guard lock(mu);
      open = true;
    }
    cv.notify_all();
  }
  std::atomic<int> started{0};
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};

TEST(Sidecar, LinesRunOnABoundedPoolAndReadingWaitsWhenItIsFull) {
  GatedExecutor app;
  // Far more than the 256 lines that may queue, so that with the gate shut the reader has to stop
  // before the input ends.
  constexpr int kLines = 3000;
  std::string input;
  for (int i = 0; i < kLines; ++i) input += R"({"id":")" + std::to_string(i) + R"(","operation":"gate"})" "\n";
  const int workers = static_cast<int>(sync::BoundedPool::MachineWorkers());
  int started_while_shut = 0;
  // The gate needs its own thread: ServeThroughPipes does not return until every line is answered,
  // which cannot happen while the gate is shut.
  std::thread opener([&] {
    // Waits up to 400 times 5 ms, about two seconds, for all workers to reach the gate. It goes on
    // either way, so a pool that starts too few fails the test and does not hang it.
    for (int waited = 0; app.running.load() < workers && waited < 400; ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Gives an operation beyond the worker count time to start, so that it would show in the
    // number read next.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Must be read before Open, after which queued lines start as well. The join below makes this
    // plain int visible to the test's thread.
    started_while_shut = app.started.load();
    app.Open();
  });
  Served served = ServeThroughPipes(app, input);
  opener.join();
  ASSERT_THAT(served.status, IsOk());
  // As many operations at once as the pool has workers, and no more lines taken up meanwhile.
  EXPECT_EQ(started_while_shut, workers);
  // The peak covers the whole run, including the rush after the gate opens.
  EXPECT_LE(app.most.load(), workers);
  // Every line answered, each once.
  std::vector<std::string> want;
  for (int i = 0; i < kLines; ++i) want.push_back(R"({"id":")" + std::to_string(i) + R"("})");
  EXPECT_THAT(served.lines, UnorderedElementsAreArray(want));
}

TEST(Sidecar, AFailedWriteIsReportedAtTheEndAndWritingGoesOn) {
  // On POSIX, writing to a pipe that has no reader raises SIGPIPE, which by default ends the
  // process, so this comes before any write.
  ASSERT_THAT(SurviveClosedPipes(), IsOk());
  EchoExecutor app;
  Pipe in, out;
  out.CloseRead();  // the shell stopped reading
  Lines lines(out.write);
  Sidecar sidecar(app, "/data", lines);
  // No drainer is needed, since the read end is already closed and no output can arrive.
  std::thread feeder(Feed, in.write,
                     std::string(R"({"id":"1","operation":"none"})"
                                 "\n"
                                 R"({"id":"2","operation":"none"})"
                                 "\n"));
  in.write = -1;
  const Status served = sidecar.Serve(in.read);
  feeder.join();
  // The write error surfaces only after the input has ended, as Serve's return value.
  EXPECT_THAT(served, StatusIs("write /dev/stdout: broken pipe"));
  EXPECT_EQ(app.calls.load(), 2);  // both lines served after the first write failed
}

TEST(Sidecar, AReadErrorTakesPrecedenceOverAWriteError) {
  ASSERT_THAT(SurviveClosedPipes(), IsOk());
  EchoExecutor app;
  Pipe out;
  out.CloseRead();
  Lines lines(out.write);
  lines.Ready();  // fails: a write error is recorded
  ASSERT_TRUE(lines.WriteError().has_value());
  const int folder = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);  // reading it fails with EISDIR
  ASSERT_GE(folder, 0);
  Sidecar sidecar(app, "/data", lines);
  // Both errors exist at this point; Serve looks at the read error first and returns it without
  // asking the writer.
  EXPECT_THAT(sidecar.Serve(folder), StatusIs("read /dev/stdin: is a directory"));
  ::close(folder);
}

TEST(Sidecar, ALineOverTheLimitIsRefusedAndReadingGoesOn) {
  EchoExecutor app;
  // The spaces alone pass the limit by 10 bytes, so the line is refused before its "x" or its line
  // feed is reached, and the rest is skipped.
  std::string input(kMaxLineBytes + 10, ' ');
  input +=
      "x\n"
      R"({"id":"after","operation":"none"})"
      "\n";
  Served served = ServeThroughPipes(app, std::move(input));
  EXPECT_THAT(served.status, IsOk());
  ASSERT_EQ(served.lines.size(), 2u);
  // The order is certain here: the reading thread writes the refusal itself before it hands on the
  // next line. The id is empty because the long line is never decoded.
  EXPECT_EQ(served.lines[0],
            R"({"error":{"code":"invalid-request","message":"request line longer than 64 MiB"},"id":""})");
  EXPECT_EQ(served.lines[1], R"({"id":"after"})");
  // The refused line never reached the executor.
  EXPECT_EQ(app.calls.load(), 1);
}

TEST(IsBlank, UnicodeWhiteSpaceOnly) {
  EXPECT_TRUE(IsBlank(""));
  EXPECT_TRUE(IsBlank(" \t\r\n\v\f\xC2\x85\xE2\x80\x80\xE2\x80\xA8\xE3\x80\x80"));
  EXPECT_FALSE(IsBlank(" x "));
  // A byte that is not valid UTF-8 counts as content, so such a line gets an answer and is not
  // passed over as blank.
  EXPECT_FALSE(IsBlank("\xFF"));
  EXPECT_FALSE(IsBlank("\xE2\x80\x8B"));  // a zero-width space is no white space
}

}  // namespace
}  // namespace ot::desktop
