// The REST server behind the listener guard on a real loopback listener, driven by curl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/http/listener.h"
#include "base/http/mux.h"
#include "base/http/recorder.h"
#include "base/http/testcurl.h"
#include "endpoints/api/apicore/body.h"
#include "endpoints/api/apicore/broker.h"
#include "endpoints/api/apicore/fake_registry_test.h"
#include "endpoints/api/apicore/respond.h"
#include "endpoints/api/guard.h"
#include "endpoints/api/server.h"

namespace ot::api {
namespace {

using ::testing::HasSubstr;
using namespace std::chrono_literals;

constexpr std::string_view kScenario = "00000000-0000-4000-8000-000000000001";

// Handlers registered here capture `this`, so the object must stay in place while it serves.
// Members are destroyed in reverse order, which takes the listener down before the counters, the
// server and the registry that its requests use.
struct Loopback {
  std::shared_ptr<apicore::testing::FakeRegistry> registry = std::make_shared<apicore::testing::FakeRegistry>();
  log::Logger quiet{[](std::string_view) {}};
  Server server{registry, "9.9.9", "dev-test", &quiet};
  std::atomic<int> recorded{0};
  std::atomic<int> streams_ended{0};
  http::Listener listener;
  int port = 0;

  // `tick` is the longest a test stream waits before it writes a ping. The 25 s default keeps
  // pings out of tests that don't ask for them.
  explicit Loopback(std::chrono::milliseconds tick = 25s) {
    EXPECT_TRUE(
        server
            .Handle("POST /test/record",
                    [this](http::ResponseWriter& w, const http::Request& r) {
                      // The counter is incremented before it is reported, so the first run answers
                      // "ran":1. It is atomic because the handler increments it while the test's
                      // own thread reads it.
                      int n = ++recorded;
                      apicore::WriteJSON(w, 200, canonjson::Value::Object{{"ran", n}, {"bytes", int64_t(r.Body.size())}});
                    })
            .ok());
    // A stream like the scenario event streams: an opening frame with the current marker, then
    // each event of the scenario as a frame and a ping comment every tick.
    EXPECT_TRUE(server
                    .Handle("GET /test/events/{scenario}",
                            [this, tick](http::ResponseWriter& w, const http::Request& r) {
                              if (!apicore::OpenSSE(w)) {
                                apicore::WriteError(w, 500, "streaming unsupported");
                                return;
                              }
                              // Subscribing comes before the opening frame, so a client that has
                              // read that frame may trigger a change and expect to receive it. The
                              // other order would leave a gap in which an event could be lost.
                              apicore::Subscription sub = server.Core().Subscribe(r.PathValue("scenario"));
                              // An event that can't be encoded becomes an empty object here, so
                              // the frame still goes out and the write status still drives the
                              // loop.
                              auto frame = [&](const apicore::SSEEvent& e) {
                                Result<std::string> json = jsonrecord::Marshal(e);
                                return w.Write("data: " + json.value_or("{}") + "\n\n");
                              };
                              Status s = frame({.Type = "stream-open", .Marker = sub.Marker});
                              // Each frame is flushed at once; left in a buffer, it might not
                              // reach curl while the test waits for it. A failed write skips the
                              // flush and keeps its error, which ends the loop.
                              if (s.ok()) s = w.Flush();
                              while (s.ok()) {
                                auto got = sub.Events->Receive(r.Ctx, tick);
                                using O = sync::Channel<apicore::SSEEvent>::Outcome;
                                if (got.outcome == O::kDone || got.outcome == O::kClosed) break;
                                // Closed and done have left the loop above, so an outcome other
                                // than a value is a timeout and gets the ping comment.
                                s = got.outcome == O::kValue ? frame(*got.value) : w.Write(": ping\n\n");
                                if (s.ok()) s = w.Flush();
                              }
                              // Both steps sit after the loop, so they run whether it ended by a
                              // failed write, a closed channel or an ended request. The counter
                              // comes last: a test that sees it at 1 knows that the subscription
                              // has been dropped.
                              sub.Unsubscribe();
                              ++streams_ended;
                            })
                    .ok());
    // Port 0 lets the system pick a free port. Binding must come before the guard is built,
    // because the guard compares Host with the real number.
    Result<int> bound = listener.Bind("127.0.0.1", 0);
    EXPECT_TRUE(bound.ok());
    port = bound.value_or(0);
    // The guard is outermost and judges a request before any routing. "/api" is stripped next, so
    // the route "/test/record" is reached as "/api/test/record".
    EXPECT_TRUE(
        listener.Serve(ListenerGuard(port, server.AllowedOrigins(), http::StripPrefix("/api", server.Handler()))).ok());
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
};

http::testcurl::Result Curl(std::vector<std::string> args) { return http::testcurl::Run(args); }

TEST(Loopback, JSONAnswersThroughTheMount) {
  Loopback l;
  http::testcurl::Result r = Curl({"-s", "-i", l.Url("/api/health")});
  EXPECT_THAT(r.out, HasSubstr("HTTP/1.1 200"));
  EXPECT_THAT(r.out, HasSubstr("Content-Type: application/json"));
  // Matching from the blank line after the headers to the end proves that the body is exactly this
  // object and its newline.
  EXPECT_THAT(r.out, ::testing::EndsWith("\r\n\r\n{\"status\":\"ok\"}\n"));
  EXPECT_EQ(Curl({"-s", l.Url("/api/version")}).out, "{\"version\":\"9.9.9\"}\n");
  // Outside the "/api" mount the answer is plain text. The code follows the body's newline
  // directly because this format string has no leading space.
  EXPECT_EQ(Curl({"-s", "-w", "%{http_code}", l.Url("/health")}).out, "404 page not found\n404");
  EXPECT_EQ(Curl({"-s", "-w", " %{http_code}", "-X", "DELETE", l.Url("/api/health")}).out, "Method Not Allowed\n 405");
}

// Refusals are compared as whole answers, error text and status together, with the port filled in
// at run time because the system chose it.
TEST(Loopback, GuardRefusesForeignHostsAndOrigins) {
  Loopback l;
  std::string p = std::to_string(l.port);
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string want;
  } cases[] = {
      {"rebound host",
       {"-H", "Host: evil.example:" + p, l.Url("/api/health")},
       "{\"error\":\"host not allowed: evil.example:" + p + "\"}\n 403"},
      {"another port",
       {"-H", "Host: 127.0.0.1:1", l.Url("/api/health")},
       "{\"error\":\"host not allowed: 127.0.0.1:1\"}\n 403"},
      {"localhost in capitals", {"-H", "Host: LocalHost:" + p, l.Url("/api/health")}, "{\"status\":\"ok\"}\n 200"},
      {"image from another site",
       {"-H", "Sec-Fetch-Site: cross-site", l.Url("/api/health")},
       "{\"error\":\"cross-site request not allowed: cross-site\"}\n 403"},
      {"allowed origin from another site",
       {"-H", "Origin: http://localhost:5173", "-H", "Sec-Fetch-Site: same-site", l.Url("/api/health")},
       "{\"status\":\"ok\"}\n 200"},
      {"foreign origin on a GET",
       {"-H", "Origin: http://evil.example", l.Url("/api/health")},
       "{\"error\":\"origin not allowed: http://evil.example\"}\n 403"},
  };
  // curl appends the status after the body, which ends in a newline, so a refusal reads as the
  // JSON object, a line break, then " 403".
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-s", "-w", " %{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(Curl(args).out, c.want) << c.name;
  }
}

// Browsers send a cross-origin text/plain POST without asking first, so hiding the answer would
// not be enough: the handler itself must not run. The counter shows whether it did.
TEST(Loopback, CrossSitePostIsRefusedBeforeItRuns) {
  Loopback l;
  std::vector<std::string> post = {"-s",
                                   "-w",
                                   " %{http_code}",
                                   "-H",
                                   "Content-Type: text/plain",
                                   "--data-binary",
                                   "name: farm\n",
                                   l.Url("/api/test/record")};
  std::vector<std::string> foreign = post;
  foreign.insert(foreign.begin(), {"-H", "Origin: http://evil.example"});
  EXPECT_EQ(Curl(foreign).out, "{\"error\":\"origin not allowed: http://evil.example\"}\n 403");
  EXPECT_EQ(l.recorded.load(), 0);
  // The body "name: farm" plus its newline is 11 bytes. The keys come back sorted, "bytes" before
  // "ran", although the handler lists them the other way round.
  EXPECT_EQ(Curl(post).out, "{\"bytes\":11,\"ran\":1}\n 200");
  EXPECT_EQ(l.recorded.load(), 1);
  // The studio's own page, served by this listener, may post.
  std::vector<std::string> own = post;
  own.insert(own.begin(), {"-H", "Origin: http://127.0.0.1:" + std::to_string(l.port)});
  // The count of 2 also confirms that the refused request never reached the handler.
  EXPECT_EQ(Curl(own).out, "{\"bytes\":11,\"ran\":2}\n 200");
}

TEST(Loopback, EventStreamCarriesBrokerEventsAndPings) {
  Loopback l(100ms);
  // With -N curl passes output on unbuffered, so frames can be read while the stream is still
  // open.
  http::testcurl::Stream curl({"-s", "-N", "-i", l.Url("/api/test/events/" + std::string(kScenario))});
  std::string boot = l.server.Core().broker().Boot();
  // Nothing has been published for this scenario yet, hence marker 0. The wait also orders the
  // test: once this frame has arrived the subscription exists, and the change below can't be
  // missed.
  ASSERT_TRUE(curl.ReadUntil("data: {\"type\":\"stream-open\",\"marker\":\"" + boot + "-0\"}\n\n")) << curl.Output();
  EXPECT_THAT(curl.Output(), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(curl.Output(), HasSubstr("Cache-Control: no-cache"));
  ASSERT_TRUE(curl.ReadUntil(": ping\n\n"));

  models::ScenarioID id = *models::ParseScenarioID(kScenario);
  // One change to the files aspect must arrive as one event with two topics, and it moves the
  // marker from 0 to 1.
  l.registry->on_change(models::ScenarioChanged{models::LabID{}, id, models::ScenarioAspectFiles});
  ASSERT_TRUE(curl.ReadUntil("data: {\"type\":\"scenario-updated\",\"scenario_id\":\"" + std::string(kScenario) +
                             "\",\"aspect\":\"files\",\"topics\":[\"files\",\"docs\"],\"marker\":\"" + boot +
                             "-1\"}\n\n"))
      << curl.Output();

  // The client leaves; the stream notices, unsubscribes and ends.
  curl.Kill();
  // Polls for at most 500 × 10 ms, about 5 s. The short tick helps here too, since a ping written
  // to a departed client can fail and end the loop.
  for (int i = 0; i < 500 && l.streams_ended.load() == 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(l.streams_ended.load(), 1);
  EXPECT_EQ(Curl({"-s", l.Url("/api/health")}).out, "{\"status\":\"ok\"}\n");
}

// The two limits must move together. A smaller listener limit would cut off bodies that the
// largest route accepts; a larger one would read bytes that no route takes.
TEST(Loopback, ListenerReadsNoMoreThanTheLargestRouteLimit) {
  EXPECT_EQ(http::ListenerOptions{}.MaxBodyBytes, static_cast<size_t>(apicore::kLargestBodyLimit));
}

// Calls the guard directly, with no socket, so the port is just a number and Host can be left out,
// which curl would fill in by itself.
TEST(ListenerGuard, Table) {
  http::Handler guard = ListenerGuard(47615, apicore::NewOrigins({"http://localhost:5173"}),
                                      [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("in"); });
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string method;
    int status;
  } cases[] = {
      {"no host", {}, "GET", 403},
      {"loopback", {{"Host", "127.0.0.1:47615"}}, "GET", 200},
      {"ipv6 loopback", {{"Host", "[::1]:47615"}}, "POST", 200},
      {"host without its port", {{"Host", "localhost"}}, "GET", 403},
      {"other loopback address", {{"Host", "127.0.0.2:47615"}}, "GET", 403},
      {"same origin",
       {{"Host", "localhost:47615"}, {"Sec-Fetch-Site", "same-origin"}, {"Origin", "http://localhost:47615"}},
       "DELETE",
       200},
      {"browser navigation", {{"Host", "localhost:47615"}, {"Sec-Fetch-Site", "none"}}, "GET", 200},
      {"same-site without origin", {{"Host", "localhost:47615"}, {"Sec-Fetch-Site", "same-site"}}, "GET", 403},
      {"foreign origin put", {{"Host", "localhost:47615"}, {"Origin", "http://evil.example"}}, "PUT", 403},
      {"null origin", {{"Host", "localhost:47615"}, {"Origin", "null"}}, "POST", 403},
  };
  for (const Case& c : cases) {
    http::Request r = http::NewRequest(c.method, "/api/health");
    for (auto& [k, v] : c.headers) r.Headers.Add(k, v);
    http::Recorder rec;
    guard(rec, r);
    EXPECT_EQ(rec.Code(), c.status) << c.name;
    // The body is "in" exactly when the status is 200, so a refusal that also ran the inner
    // handler would fail here.
    EXPECT_EQ(rec.Body() == "in", c.status == 200) << c.name;
  }
  // With no Host the name in the message is empty, and the text ends right after the colon and
  // space.
  http::Recorder missing;
  guard(missing, http::NewRequest("GET", "/"));
  EXPECT_EQ(missing.Body(), "{\"error\":\"host not allowed: \"}\n");
}

}  // namespace
}  // namespace ot::api
