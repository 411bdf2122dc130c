// The transport over a real loopback listener, driven as an MCP client drives it.
#include "base/mcp/transport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <future>
#include <latch>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/http/listener.h"
#include "base/mcp/bearer.h"
#include "base/mcp/client_test.h"

namespace ot::mcpserver {
namespace {

using ::testing::HasSubstr;
using json = nlohmann::json;

using testclient::Answer;

// Tools that show what the transport does with calls: an echo of the arguments and the
// caller's user, and a tool that waits for the test and reports how its context ended.
struct Tools {
  // Atomic because handlers raise it while the test thread polls. It counts wait calls that ended
  // through their context, not those that were released.
  std::atomic<int> cancelled{0};
  // One count_down frees all waiting calls at once, since try_wait does not lower the count. A
  // latch cannot be closed again, so a test that needs a second wait puts a new one here. Do that
  // only while no wait call is running: handlers read this pointer without a lock.
  std::unique_ptr<std::latch> release = std::make_unique<std::latch>(1);
  // The number of wait calls that have entered the tool so far. It is never lowered, so it is no
  // gauge of the calls running now.
  std::atomic<int> waiting{0};

  // Runs as the transport's factory, so sessions get servers of their own but share the counters
  // and the latch. The wait handler captures `this`, so Tools must outlive those servers.
  std::shared_ptr<const Server> Make() {
    auto server = std::make_shared<Server>(Implementation{"test", "1.0"});
    // The schema names "z" before "a" on purpose: a pass through a JSON object with sorted keys
    // would swap them, and the test for the schema as written would notice.
    server->AddTool({.Name = "echo", .Title = "Echo", .Description = "says it back",
                     .InputSchema = R"({"type":"object","properties":{"z":{},"a":{}}})",
                     .Annotations = {{"readOnlyHint", true}},
                     .Handler = [](const CallRequest& call) {
                       // The arguments come back as the raw JSON text, with the user added when
                       // the request carried a token: {"q":1} from alice gives `{"q":1} by alice`.
                       // Tests read from this which user a call ran as.
                       return ToolResult{.Text = {call.Arguments + (call.Token ? " by " + call.Token->UserID : "")}};
                     }});
    server->AddTool({.Name = "wait", .Description = "waits", .InputSchema = R"({"type":"object"})",
                     .Handler = [this](const CallRequest& call) {
                       // Raised before the loop, so a test that sees the count knows the call is
                       // inside its tool.
                       ++waiting;
                       // Polls instead of blocking on the latch, because a blocked handler could
                       // not notice that its context ended. The latch is looked at first, so a
                       // call that finds it open reports "released" even when its context is done
                       // too.
                       while (!release->try_wait()) {
                         if (call.Ctx.Done()) {
                           ++cancelled;
                           return ToolResult{.Text = {"cancelled"}, .IsError = true};
                         }
                         std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }
                       return ToolResult{.Text = {"released"}};
                     }});
    // Registered but unreadable: the lookup of the URI succeeds and Read itself fails, which the
    // refusal table expects to see as code -32002.
    server->AddResource({.URI = "ui://x", .Name = "ui://x", .MIMEType = "text/html",
                         .Read = [](const CallRequest&) -> Result<ResourceContents> {
                           return Fail(Error::From(ErrResourceNotFound));
                         }});
    return server;
  }
};

// "Bearer <user>" names that user: enough to show how sessions follow token information.
Result<TokenInfo> UserIsToken(const Context&, std::string_view token) {
  // The token text itself becomes the user, so "Bearer alice" is user alice. The expiry lies an
  // hour ahead, so that it plays no part in a test.
  return TokenInfo{.UserID = std::string(token),
                   .Expiration = std::chrono::system_clock::now() + std::chrono::hours(1)};
}

// Members are destroyed in reverse order: the listener goes first and `tools`, which the handlers
// and the factory point into, goes last. Keep `tools` declared before the rest.
class TransportTest : public ::testing::Test {
 protected:
  // Called by each test rather than from SetUp, so that a test can choose its limits. `port` is 0
  // until this has run. The small defaults matter: 4096 bytes is below the oversized body of the
  // refusal test, and a 20 ms KeepAlive makes the server write often, so it soon notices a client
  // that left.
  void Start(TransportOptions options = {.MaxBodyBytes = 4096, .MaxSessions = 1000,
                                         .KeepAlive = std::chrono::milliseconds(20)}) {
    store = std::make_shared<EventStore>(1 << 20);
    transport = StreamableHTTP::New([this] { return tools.Make(); }, store, options);
    http::Handler inner = transport->Handler();
    http::Handler checked = RequireBearerToken(UserIsToken, {}, inner);
    // Port 0 lets the system pick a free port, so tests running in parallel do not collide.
    port = *listener.Bind("127.0.0.1", 0);
    ASSERT_TRUE(listener
                    .Serve([inner, checked](http::ResponseWriter& w, const http::Request& r) {
                      // A request without a bearer token skips the check and reaches the transport
                      // with no token information. One listener thus serves both kinds of caller,
                      // which the tests on session ownership need.
                      if (BearerToken(r.Headers.Get("Authorization")).empty()) return inner(w, r);
                      checked(w, r);
                    })
                    .ok());
  }
  void TearDown() override {
    tools.release->count_down();
    listener.Stop();
  }

  // Uses a new client for each request, so nothing carries over between calls except what the
  // headers name.
  Answer Send(const std::string& method, const std::string& body, httplib::Headers headers = {},
              const std::string& type = "application/json") {
    return testclient::Client{port}.Send(method, body, std::move(headers), type);
  }
  // Returns the id of the new session. The default version has neither batches nor the first event
  // without data; tests that need one of these pass another version.
  std::string Open(const std::string& version = "2025-06-18", httplib::Headers headers = {}) {
    return testclient::Client{port}.Open(version, std::move(headers));
  }
  Answer Call(const std::string& session, const std::string& message, httplib::Headers headers = {}) {
    return testclient::Client{port}.Call(session, message, std::move(headers));
  }

  Tools tools;
  std::shared_ptr<EventStore> store;
  std::shared_ptr<StreamableHTTP> transport;
  http::Listener listener;
  int port = 0;
};

// The ids of these messages differ in value and type (2, "e" and 9), so an answer can be told from
// the others and a string id must come back as a string.
constexpr const char* kList = R"({"jsonrpc":"2.0","id":2,"method":"tools/list"})";
constexpr const char* kEcho = R"({"jsonrpc":"2.0","id":"e","method":"tools/call","params":{"name":"echo","arguments":{"q":1}}})";
constexpr const char* kWait = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"wait"}})";

TEST_F(TransportTest, ASessionOpensAnswersAsEventStreamsAndEndsWithDelete) {
  Start();
  Answer opened = Send("POST", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"1999-01-01"}})");
  ASSERT_EQ(opened.status, 200);
  EXPECT_EQ(opened.type, "text/event-stream");
  // 128 random bits written as hex digits: 128 / 4 = 32 characters.
  EXPECT_EQ(opened.session.size(), 32u);
  EXPECT_THAT(opened.body, HasSubstr("id: "));
  json init = opened.Last();
  EXPECT_EQ(init["id"], 1);
  EXPECT_EQ(init["result"]["protocolVersion"], kProtocolVersions[0]) << "an unknown version gets the newest";
  EXPECT_EQ(init["result"]["serverInfo"], (json{{"name", "test"}, {"version", "1.0"}}));
  EXPECT_EQ(Open("2025-03-26").size(), 32u);

  const std::string sid = Open("2025-06-18");
  // A notification has no id and so gets no answer, just the status 202.
  EXPECT_EQ(Call(sid, R"({"jsonrpc":"2.0","method":"notifications/initialized"})").status, 202);
  json listed = Call(sid, kList).Last();
  ASSERT_EQ(listed["result"]["tools"].size(), 2u);
  EXPECT_EQ(listed["result"]["tools"][0]["title"], "Echo");
  EXPECT_EQ(listed["result"]["tools"][0]["annotations"], (json{{"readOnlyHint", true}}));
  // Searches the raw body, because parsing it into `json` would sort the keys and hide a changed
  // order.
  EXPECT_THAT(Call(sid, kList).body, HasSubstr(R"("properties":{"z":{},"a":{}})")) << "the schema as written";
  json echoed = Call(sid, kEcho).Last();
  EXPECT_EQ(echoed["id"], "e");
  EXPECT_EQ(echoed["result"]["content"][0], (json{{"type", "text"}, {"text", R"({"q":1})"}}));

  EXPECT_EQ(Send("DELETE", "", {{"Mcp-Session-Id", sid}}).status, 200);
  EXPECT_EQ(Call(sid, kList).status, 404);
  // Three sessions were opened above and one was deleted, which leaves two.
  EXPECT_EQ(transport->SessionCount(), 2u);
}

TEST_F(TransportTest, RefusalsFollowTheProtocol) {
  Start();
  const std::string sid = Open("2025-06-18");
  const std::string old = Open("2025-03-26");
  struct Case {
    std::string name;
    Answer got;
    int status;
    std::string has;
  };
  // With 5000 blanks the message is over the 4096 bytes that Start allows.
  const std::string big(5000, ' ');
  // The requests are sent while this array is built, in the order written, and the loop below
  // merely compares the answers. The cases share `sid` and `old`, so a case that ended one of
  // these sessions would break those after it.
  const Case cases[] = {
      {"wrong_method", Send("PUT", kList, {{"Mcp-Session-Id", sid}}), 405, "Method not allowed"},
      {"no_session", Send("POST", kList), 400, "Mcp-Session-Id header is required"},
      {"unknown_session", Call("0123456789abcdef0123456789abcdef", kList), 404, "Session not found"},
      {"wrong_type", Send("POST", kList, {{"Mcp-Session-Id", sid}}, "text/plain"), 415, "application/json"},
      {"wrong_accept", Send("POST", kList, {{"Mcp-Session-Id", sid}, {"Accept", "application/json"}}), 406,
       "Not Acceptable"},
      {"get_accept", Send("GET", "", {{"Mcp-Session-Id", sid}, {"Accept", "application/json"}}), 406, "Not Acceptable"},
      {"bad_version", Call(sid, kList, {{"MCP-Protocol-Version", "2000-01-01"}}), 400, "unsupported protocol version"},
      {"malformed", Call(sid, R"({"jsonrpc":"2.0",)"), 400, "-32700"},
      {"bad_utf8", Call(sid, "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"\xff\"}"), 400, "-32700"},
      {"deep", Call(sid, std::string(1200, '[') + std::string(1200, ']')), 400, "-32700"},
      {"not_rpc", Call(sid, R"({"id":1,"method":"ping"})"), 400, "-32600"},
      {"batch_in_new_version", Call(sid, std::string("[") + kList + "]"), 400, "batches are not part"},
      {"initialize_with_session",
       Send("POST", R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})", {{"Mcp-Session-Id", sid}}), 400,
       "without Mcp-Session-Id"},
      {"too_large", Call(sid, std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping","x":")") + big + "\"}"), 413,
       "request body too large"},
      {"unknown_method", Call(sid, R"({"jsonrpc":"2.0","id":3,"method":"nope"})"), 200, R"("code":-32601)"},
      {"bad_params", Call(sid, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"arguments":{}}})"), 200,
       R"("code":-32602)"},
      {"unknown_tool", Call(sid, R"({"jsonrpc":"2.0","id":3,"method":"tools/call","params":{"name":"x"}})"), 200,
       "Unknown tool: x"},
      {"missing_resource",
       Call(sid, R"({"jsonrpc":"2.0","id":3,"method":"resources/read","params":{"uri":"ui://x"}})"), 200,
       R"("code":-32002)"},
      {"batch_in_old_version", Call(old, std::string("[") + kList + "," + kEcho + "]"), 200, R"("id":"e")"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.got.status, c.status) << c.name << ": " << c.got.body;
    EXPECT_THAT(c.got.body, HasSubstr(c.has)) << c.name;
  }
}

TEST_F(TransportTest, ASessionOpenedWithATokenStaysWithItsUser) {
  Start();
  const std::string alice = Open("2025-06-18", {{"Authorization", "Bearer alice"}});
  // The lower-case scheme and the extra blanks must still yield the user "alice", or the session
  // would refuse its own user.
  EXPECT_EQ(Call(alice, kEcho, {{"Authorization", "bearer   alice"}}).Last()["result"]["content"][0]["text"],
            R"({"q":1} by alice)");
  EXPECT_EQ(Call(alice, kEcho, {{"Authorization", "Bearer bob"}}).status, 403);
  EXPECT_EQ(Call(alice, kEcho).status, 403) << "no fallback to a caller without a token";
  EXPECT_EQ(Send("DELETE", "", {{"Mcp-Session-Id", alice}, {"Authorization", "Bearer bob"}}).status, 403);

  // Opened without a token, each call runs as its own request's user.
  const std::string open = Open();
  EXPECT_EQ(Call(open, kEcho, {{"Authorization", "Bearer bob"}}).Last()["result"]["content"][0]["text"],
            R"({"q":1} by bob)");
  EXPECT_EQ(Call(open, kEcho, {{"Authorization", "Bearer"}}).Last()["result"]["content"][0]["text"], R"({"q":1})");
}

// Reads one POST's event stream until its first event, then leaves: the client lost the stream.
std::string FirstEventThenLeave(int port, const std::string& session, const std::string& body) {
  httplib::Client client("127.0.0.1", port);
  std::string got;
  httplib::Request req;
  req.method = "POST";
  req.path = "/mcp";
  req.headers = {{"Accept", "application/json, text/event-stream"}, {"Content-Type", "application/json"},
                 {"Mcp-Session-Id", session}};
  req.body = body;
  // Collects the chunks, since the blank line that ends an event may be split between two of them.
  // Returning false makes httplib abort the request, which is how the client leaves.
  req.content_receiver = [&](const char* data, size_t n, uint64_t, uint64_t) {
    got.append(data, n);
    return got.find("\n\n") == std::string::npos;
  };
  (void)client.send(req);
  return got;
}

TEST_F(TransportTest, ALostStreamResumesWithTheEventsItMissed) {
  // With 30 seconds between comments the server has nothing to write after the client left, so no
  // failed write cancels the call before the test releases it.
  Start({.MaxBodyBytes = 4096, .MaxSessions = 10, .KeepAlive = std::chrono::seconds(30)});
  // This version sends a first event without data, so the client has an id to resume from before
  // the tool has answered.
  const std::string sid = Open("2025-11-25");
  std::string first = FirstEventThenLeave(port, sid, kWait);
  ASSERT_THAT(first, HasSubstr("id: "));
  // Takes the rest of the first line after "id: ". For "id: 7\n" the text starts at 4 and its
  // length is 5 - 0 - 4 = 1, giving "7". It relies on the id being on the first line of the
  // stream.
  const std::string last_id = first.substr(first.find("id: ") + 4, first.find('\n') - first.find("id: ") - 4);
  tools.release->count_down();

  Answer resumed = Send("GET", "", {{"Mcp-Session-Id", sid}, {"Last-Event-ID", last_id}, {"Accept", "text/event-stream"}});
  EXPECT_EQ(resumed.status, 200);
  // One event and not two: the event named by Last-Event-ID was already received and is not sent
  // again.
  ASSERT_EQ(resumed.Events().size(), 1u) << resumed.body;
  EXPECT_EQ(resumed.Last()["result"]["content"][0]["text"], "released");

  // A stream lost while its call still runs: the resumed stream waits for the answer.
  tools.release = std::make_unique<std::latch>(1);
  std::string cut = FirstEventThenLeave(port, sid, kWait);
  const std::string cut_id = cut.substr(cut.find("id: ") + 4, cut.find('\n') - cut.find("id: ") - 4);
  // Runs on its own thread because this GET does not return until the call is released below.
  auto waiting = std::async(std::launch::async, [&] {
    return Send("GET", "", {{"Mcp-Session-Id", sid}, {"Last-Event-ID", cut_id}, {"Accept", "text/event-stream"}});
  });
  // Gives the GET time to attach while the call still runs. Should it come later, the answer is
  // replayed from the store and the test passes all the same.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  tools.release->count_down();
  EXPECT_EQ(waiting.get().Last()["result"]["content"][0]["text"], "released");

  // Another session, or another user of this one, cannot replay it.
  const std::string other = Open("2025-11-25");
  EXPECT_EQ(Send("GET", "", {{"Mcp-Session-Id", other}, {"Last-Event-ID", last_id}, {"Accept", "text/event-stream"}})
                .status,
            400);
  // The session was opened without a token, so it has no owner and the answer is not 403. The
  // refusal comes from the event, which belongs to a stream of another caller.
  EXPECT_EQ(Send("GET", "",
                 {{"Mcp-Session-Id", sid}, {"Last-Event-ID", last_id}, {"Accept", "text/event-stream"},
                  {"Authorization", "Bearer mallory"}})
                .status,
            400);
  EXPECT_EQ(Send("GET", "", {{"Mcp-Session-Id", sid}, {"Last-Event-ID", "99999"}, {"Accept", "text/event-stream"}})
                .status,
            400);
}

TEST_F(TransportTest, AClientThatLeavesCancelsItsCall) {
  Start();
  const std::string sid = Open();
  (void)FirstEventThenLeave(port, sid, kWait);  // 2025-06-18: the first event would be the answer
  // Waits up to 400 x 10 ms = 4 s, but stops as soon as the count moves. The server learns of the
  // departure when writing a comment fails.
  for (int i = 0; i < 400 && tools.cancelled == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(tools.cancelled, 1);
}

TEST_F(TransportTest, DeleteEndsTheCallsOfTheSession) {
  Start();
  const std::string sid = Open();
  auto call = std::async(std::launch::async, [&] { return Call(sid, kWait); });
  // Without this wait the DELETE could overtake the call, which would then get 404 and never reach
  // the tool.
  for (int i = 0; i < 400 && tools.waiting == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Send("DELETE", "", {{"Mcp-Session-Id", sid}}).status, 200);
  // Waits for the answer first, so the count checked next is final. The stream still delivers the
  // tool's own result after the session is gone.
  Answer answered = call.get();
  EXPECT_EQ(tools.cancelled, 1);
  EXPECT_EQ(answered.Last()["result"]["isError"], true);
}

TEST_F(TransportTest, CallsOfOneSessionRunSideBySide) {
  Start();
  const std::string sid = Open();
  auto a = std::async(std::launch::async, [&] { return Call(sid, kWait); });
  auto b = std::async(std::launch::async, [&] { return Call(sid, kWait); });
  // If calls of a session ran one after another, the first would hold the tool until the release
  // below, the count would stay at 1 and this loop would give up after 2 s.
  for (int i = 0; i < 400 && tools.waiting < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(tools.waiting, 2) << "both calls are in their tool at once";
  tools.release->count_down();
  EXPECT_EQ(a.get().Last()["result"]["content"][0]["text"], "released");
  EXPECT_EQ(b.get().Last()["result"]["content"][0]["text"], "released");
}

TEST_F(TransportTest, TheLeastRecentlyUsedIdleSessionMakesRoom) {
  Start({.MaxBodyBytes = 4096, .MaxSessions = 2, .KeepAlive = std::chrono::milliseconds(20)});
  const std::string first = Open();
  const std::string second = Open();
  // Without this call `first` would be the least recently used and would be closed in place of
  // `second`.
  EXPECT_EQ(Call(first, kList).status, 200);  // the first was used last
  const std::string third = Open();
  EXPECT_EQ(Call(second, kList).status, 404);
  EXPECT_EQ(Call(first, kList).status, 200);
  EXPECT_EQ(Call(third, kList).status, 200);
}

TEST_F(TransportTest, OneStandaloneStreamPerSession) {
  Start();
  const std::string sid = Open();
  std::atomic<bool> open{false};
  // Captures locals by reference and must be joined before the test returns. Use EXPECT and not
  // ASSERT until then: an early return would destroy a joinable thread, which terminates the
  // program.
  std::thread stream([&] {
    httplib::Client client("127.0.0.1", port);
    (void)client.Get("/mcp", {{"Mcp-Session-Id", sid}, {"Accept", "text/event-stream"}},
                     [&](const char*, size_t) {
                       // Set by the first bytes received, which shows that the server holds the
                       // stream. On an otherwise silent stream these come from the keep-alive
                       // comment.
                       open = true;
                       return true;
                     });
  });
  for (int i = 0; i < 400 && !open; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(Send("GET", "", {{"Mcp-Session-Id", sid}, {"Accept", "text/event-stream"}}).status, 409);
  EXPECT_EQ(Send("DELETE", "", {{"Mcp-Session-Id", sid}}).status, 200);  // ends the stream
  // Returns once the GET has ended, so the DELETE has to come before it.
  stream.join();
}

}  // namespace
}  // namespace ot::mcpserver
