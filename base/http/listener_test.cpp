#include "base/http/listener.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/http/testcurl.h"
#include "base/testing/status_matchers.h"

namespace ot::http {
namespace {

using ::testing::HasSubstr;

// A stream handler like the event streams: a frame at once, then one "tick" frame each
// `tick`, until the request's context ends or a write fails.
Handler Ticker(std::chrono::milliseconds tick, std::atomic<int>* ended = nullptr) {
  return [tick, ended](ResponseWriter& w, const Request& r) {
    w.Headers().Set("Content-Type", "text/event-stream");
    w.WriteHeader(200);
    Status s = w.Write("data: open\n\n");
    if (s.ok()) s = w.Flush();
    while (s.ok()) {
      auto [ctx, cancel] = Context::WithTimeout(r.Ctx, tick);
      std::stop_source never;
      ctx.Wait(never.get_token());
      cancel(std::nullopt);
      if (r.Ctx.Done()) break;
      s = w.Write(": tick\n\n");
      if (s.ok()) s = w.Flush();
    }
    if (ended) ++*ended;
  };
}

struct Served {
  explicit Served(Handler h, ListenerOptions o = {}) : listener(o) {
    Result<int> p = listener.Bind("127.0.0.1", 0);
    EXPECT_TRUE(p.ok());
    port = p.ok() ? *p : 0;
    EXPECT_TRUE(listener.Serve(std::move(h)).ok());
  }
  std::string Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
  }
  Listener listener;
  int port = 0;
};

testcurl::Result Curl(const std::vector<std::string>& args) { return testcurl::Run(args); }

TEST(Listener, AnswersWithStatusHeadersAndBody) {
  Served s([](ResponseWriter& w, const Request& r) {
    w.Headers().Set("Content-Type", "application/json");
    w.Headers().Set("X-Seen",
                    r.Method + " " + r.Target + " " + r.Headers.Get("X-In") + " " + std::to_string(r.Body.size()));
    w.WriteHeader(201);
    (void)w.Write("{\"ok\":true}\n");
  });
  testcurl::Result r =
      Curl({"-s", "-i", "-X", "POST", "-H", "X-In: hi", "--data-binary", "abc", s.Url("/a%2Fb/c?x=1")});
  ASSERT_EQ(r.exit, 0);
  EXPECT_THAT(r.out, HasSubstr("HTTP/1.1 201"));
  EXPECT_THAT(r.out, HasSubstr("X-Seen: POST /a%2Fb/c?x=1 hi 3"));
  EXPECT_THAT(r.out, HasSubstr("Content-Type: application/json"));
  EXPECT_THAT(r.out, ::testing::EndsWith("\r\n\r\n{\"ok\":true}\n"));
}

TEST(Listener, ThrowingHandlerAnswersTheJSON500WithoutItsText) {
  Served s([](ResponseWriter& w, const Request& r) {
    w.Headers().Set("X-Half-Set", "dropped");
    if (r.Target == "/std") throw std::runtime_error("boom /secret/path");
    if (r.Target == "/other") throw 42;
    (void)w.Write("sent\n");
    throw std::runtime_error("after the answer began");
  });
  for (std::string path : {"/std", "/other"}) {
    SCOPED_TRACE(path);
    testcurl::Result r = Curl({"-s", "-i", s.Url(path)});
    ASSERT_EQ(r.exit, 0);
    EXPECT_THAT(r.out, HasSubstr("HTTP/1.1 500"));
    EXPECT_THAT(r.out, HasSubstr("Content-Type: application/json"));
    EXPECT_THAT(r.out, ::testing::EndsWith("\r\n\r\n{\"error\":\"internal server error\"}\n"));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("boom")));
    EXPECT_THAT(r.out, ::testing::Not(HasSubstr("X-Half-Set")));
  }
  // An answer already under way keeps its status and what it wrote.
  testcurl::Result began = Curl({"-s", "-w", "%{http_code}", s.Url("/began")});
  EXPECT_EQ(began.out, "sent\n200");
}

TEST(Listener, StopsRightAfterServing) {
  // The stop may come before the library's accept loop has started; it must still end it.
  for (int i = 0; i < 50; ++i) {
    Listener listener;
    ASSERT_TRUE(listener.Bind("127.0.0.1", 0).ok());
    ASSERT_THAT(listener.Serve([](ResponseWriter&, const Request&) {}), ot::testing::IsOk());
    listener.Stop();
  }
}

TEST(Listener, APortInUseIsRefused) {
  Served first([](ResponseWriter& w, const Request&) { (void)w.Write("first"); });
  Listener second;
  EXPECT_FALSE(second.Bind("127.0.0.1", first.port).ok());
  EXPECT_EQ(Curl({"-s", first.Url("/")}).out, "first");
}

TEST(Listener, RefusesBodiesOverItsLimitWithTheErrorBody) {
  Served s([](ResponseWriter& w, const Request& r) { (void)w.Write(std::to_string(r.Body.size())); },
           {.MaxBodyBytes = 1024});
  testcurl::Result ok = Curl({"-s", "--data-binary", std::string(1024, 'a'), s.Url("/")});
  EXPECT_EQ(ok.out, "1024");
  testcurl::Result big = Curl({"-s", "-w", "\n%{http_code}", "--data-binary", std::string(1025, 'a'), s.Url("/")});
  EXPECT_THAT(big.out, ::testing::StartsWith("{\"error\":\"request body too large: "));
  EXPECT_THAT(big.out, ::testing::EndsWith("}\n\n413"));
}

TEST(Listener, StreamsFramesAsTheyAreFlushed) {
  Served s(Ticker(std::chrono::milliseconds(50)));
  testcurl::Stream curl({"-s", "-N", "-i", s.Url("/events")});
  ASSERT_TRUE(curl.ReadUntil(": tick\n\n: tick\n\n")) << curl.Output();
  EXPECT_THAT(curl.Output(), HasSubstr("Content-Type: text/event-stream"));
  EXPECT_THAT(curl.Output(), HasSubstr("Transfer-Encoding: chunked"));
  EXPECT_THAT(curl.Output(), HasSubstr("\r\n\r\ndata: open\n\n"));
}

// A client that leaves mid-stream makes the next write fail; without SIGPIPE ignored on the
// listener's threads that write would end this test program. cpp-httplib ignores SIGPIPE for
// the whole process when a server is made; the test puts the default action back, so that
// only the listener's own mask keeps the process alive.
TEST(Listener, ClientLeavingEndsTheStreamOnly) {
  struct DefaultPipeAction {
    DefaultPipeAction() { signal(SIGPIPE, SIG_DFL); }
    ~DefaultPipeAction() { signal(SIGPIPE, SIG_IGN); }
  };
  std::atomic<int> ended{0};
  Handler ticker = Ticker(std::chrono::milliseconds(20), &ended);
  Served s([ticker](ResponseWriter& w, const Request& r) {
    if (r.Target == "/x") {
      (void)w.Write("still here");
      return;
    }
    ticker(w, r);
  });
  // A client that leaves while a large answer is being sent: the send itself hits the closed
  // connection.
  std::atomic<int> floods{0};
  Served flood([&floods](ResponseWriter& w, const Request&) {
    std::string chunk(1 << 20, 'x');
    Status st = w.Write("start\n");
    while (st.ok()) {
      st = w.Flush();
      if (st.ok()) st = w.Write(chunk);
    }
    ++floods;
  });
  DefaultPipeAction pipe_action;  // after the servers are made
  for (int i = 0; i < 3; ++i) {
    testcurl::Stream curl({"-s", "-N", s.Url("/events")});
    ASSERT_TRUE(curl.ReadUntil("data: open"));
    curl.Kill();
  }
  for (int i = 0; i < 500 && ended.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(ended.load(), 3);
  for (int i = 0; i < 3; ++i) {
    testcurl::Stream curl({"-s", "-N", flood.Url("/flood")});
    ASSERT_TRUE(curl.ReadUntil("start"));
    curl.Kill();
  }
  for (int i = 0; i < 500 && floods.load() < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(floods.load(), 3);
  EXPECT_EQ(Curl({"-s", s.Url("/x")}).out, "still here");
}

// More open streams than cpp-httplib's default pool of connection threads, and ordinary
// requests still answer; a stream beyond the limit is refused before it starts.
TEST(Listener, StreamsDoNotStarveOtherRequests) {
  Handler ticker = Ticker(std::chrono::milliseconds(500));
  Served s(
      [ticker](ResponseWriter& w, const Request& r) {
        if (r.Target == "/health") {
          (void)w.Write("ok");
          return;
        }
        ticker(w, r);
      },
      {.Workers = 4, .MaxStreams = 20});
  std::vector<std::unique_ptr<testcurl::Stream>> streams;
  for (int i = 0; i < 20; ++i) {
    streams.push_back(std::make_unique<testcurl::Stream>(std::vector<std::string>{"-s", "-N", s.Url("/events")}));
    ASSERT_TRUE(streams.back()->ReadUntil("data: open")) << i;
  }
  EXPECT_EQ(Curl({"-s", "--max-time", "10", s.Url("/health")}).out, "ok");
  testcurl::Result refused =
      Curl({"-s", "-o", "/dev/null", "-w", "%{http_code}", "--max-time", "10", s.Url("/events")});
  EXPECT_EQ(refused.out, "503");
  streams.clear();
}

TEST(Listener, StopEndsOpenStreams) {
  std::atomic<int> ended{0};
  auto s = std::make_unique<Served>(Ticker(std::chrono::seconds(30), &ended));
  testcurl::Stream curl({"-s", "-N", s->Url("/events")});
  ASSERT_TRUE(curl.ReadUntil("data: open"));
  s->listener.Stop();
  EXPECT_EQ(ended.load(), 1);
  EXPECT_EQ(curl.Wait(), 0);
}

TEST(Listener, StopWithGraceClosesConnectionsStillOpen) {
  Served served([](ResponseWriter& w, const Request&) { (void)w.Write("ok"); },
                ListenerOptions{.ReadTimeout = std::chrono::seconds(60)});
  // A client that sent half a header: without the grace the stop waits for the read limit.
  int half = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(served.port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(half, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string partial = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(write(half, partial.data(), partial.size()), ssize_t(partial.size()));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  served.listener.Stop(std::chrono::milliseconds(200));
  char byte;
  EXPECT_LE(read(half, &byte, 1), 0);  // the connection was closed
  close(half);
}

// A raw client on loopback, for what curl will not do: drip a header, pause in a body.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Connected() const { return connected_; }
  bool Send(std::string_view bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  // Reads what arrives until the output holds `marker`, the server closes or `limit` passes.
  // True when the server closed the connection.
  bool ReadUntil(std::string_view marker, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (marker.empty() || received_.find(marker) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{.fd = fd_, .events = POLLIN, .revents = 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      ssize_t got = recv(fd_, buf, sizeof buf, 0);
      if (got <= 0) return true;
      received_.append(buf, static_cast<size_t>(got));
    }
    return false;
  }
  // Whether the server closes the connection within `limit`, reading what comes before.
  bool ClosedWithin(std::chrono::milliseconds limit) { return ReadUntil("", limit); }
  const std::string& Received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// An answer of 3 MiB: its first megabyte reaches the client while the handler is still
// writing, held back until the client has seen it. A listener that kept the answer in memory
// until the handler returned would send nothing before the handler's wait ran out.
TEST(Listener, LargeAnswersStreamInsteadOfGrowingInMemory) {
  std::promise<void> seen;
  std::shared_future<void> seenByClient = seen.get_future().share();
  std::atomic<bool> waitedInVain{false};
  Served s([&](ResponseWriter& w, const Request&) {
    w.Headers().Set("Content-Type", "application/octet-stream");
    const std::string piece(64 * 1024, 'z');
    for (int i = 0; i < 16; ++i) {
      if (!w.Write(piece).ok()) return;
    }
    // The mark, then more than any write buffer, so the mark is on its way.
    if (!w.Write("MARK").ok() || !w.Write(piece).ok()) return;
    waitedInVain = seenByClient.wait_for(std::chrono::seconds(20)) != std::future_status::ready;
    for (int i = 0; i < 31; ++i) {
      if (!w.Write(piece).ok()) return;
    }
  });
  RawClient client(s.port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("GET /download HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
  EXPECT_FALSE(client.ReadUntil("MARK"));
  EXPECT_THAT(client.Received(), HasSubstr("Transfer-Encoding: chunked"));
  EXPECT_THAT(client.Received(), HasSubstr("MARK")) << "the first megabyte was held until the handler returned";
  seen.set_value();
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(20)));
  EXPECT_FALSE(waitedInVain);
  EXPECT_THAT(client.Received(), ::testing::EndsWith("\r\n0\r\n\r\n"));
  size_t body = 0;
  for (char c : client.Received()) body += c == 'z' ? 1 : 0;
  EXPECT_EQ(body, size_t{48} * 64 * 1024);
}

// Answers with the request's body, so a test sees the body arrived whole.
void Echo(ResponseWriter& w, const Request& r) { (void)w.Write("got " + r.Body.str()); }

constexpr auto kHeaderTimeout = std::chrono::milliseconds(300);

TEST(ListenerHeaderDeadline, ALateHeaderClosesTheConnectionWithoutAnAnswer) {
  // Each case sends `at_once`, then `dripped` a byte every 100 ms, and its header is never whole
  // in time: a limit on each read alone would never cut the dripping ones.
  struct Case {
    std::string name;
    std::string at_once;
    std::string dripped;
  };
  const std::vector<Case> cases = {
      {"a client that sends nothing", "", ""},
      {"a request line dripped", "", "GET /slowly/and/more/slowly HTTP/1.1\r\n"},
      {"header fields dripped after a quick request line", "GET / HTTP/1.1\r\n",
       "Host: 127.0.0.1\r\nX-Drip: aaaaaaaaaaaaaaa\r\n\r\n"},
  };
  Served served(Echo, ListenerOptions{.ReadTimeout = std::chrono::seconds(60), .HeaderTimeout = kHeaderTimeout});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(served.port);
    ASSERT_TRUE(client.Connected());
    if (!c.at_once.empty()) {
      ASSERT_TRUE(client.Send(c.at_once));
    }
    bool closed = false;
    size_t sent = 0;
    while (!closed && sent < c.dripped.size() && client.Send(c.dripped.substr(sent, 1))) {
      ++sent;
      closed = client.ClosedWithin(std::chrono::milliseconds(100));
    }
    if (!c.dripped.empty()) {
      EXPECT_LT(sent, c.dripped.size()) << "the whole header went out";
    }
    if (!closed) closed = client.ClosedWithin(std::chrono::seconds(10));
    EXPECT_TRUE(closed);
    EXPECT_EQ(client.Received(), "");
  }
}

TEST(ListenerHeaderDeadline, ABodyMayPauseLongerThanTheDeadlineAndEveryRead) {
  Served served(Echo, ListenerOptions{.ReadTimeout = std::chrono::seconds(1), .HeaderTimeout = kHeaderTimeout});
  RawClient client(served.port);
  ASSERT_TRUE(client.Connected());
  ASSERT_TRUE(client.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nfirst"));
  EXPECT_FALSE(client.ClosedWithin(std::chrono::milliseconds(1500)));
  ASSERT_TRUE(client.Send("-last"));
  EXPECT_FALSE(client.ReadUntil("got first-last"));
  EXPECT_THAT(client.Received(), HasSubstr("HTTP/1.1 200"));
}

TEST(ListenerHeaderDeadline, EachRequestOnAKeptAliveConnectionGetsItsOwnDeadline) {
  Served served(Echo, ListenerOptions{.ReadTimeout = std::chrono::seconds(60), .HeaderTimeout = kHeaderTimeout});
  RawClient client(served.port);
  ASSERT_TRUE(client.Connected());
  auto request = [](std::string_view body) {
    return "POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           std::string(body);
  };
  // Together these outlast one deadline; each header comes well within its own.
  for (std::string body : {"one", "two", "three"}) {
    SCOPED_TRACE(body);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    ASSERT_TRUE(client.Send(request(body)));
    EXPECT_FALSE(client.ReadUntil("got " + body));
  }
  // Two requests sent in one go are both answered.
  ASSERT_TRUE(client.Send(request("four") + request("five")));
  EXPECT_FALSE(client.ReadUntil("got five"));
  EXPECT_THAT(client.Received(), HasSubstr("got four"));
  // The idle wait counts against the next header: a client that sends nothing more is let go.
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(10)));
}

TEST(ListenerHeaderDeadline, AStreamRunsPastTheDeadline) {
  Handler frames = [](ResponseWriter& w, const Request&) {
    w.Headers().Set("Content-Type", "text/event-stream");
    for (int i = 0; i < 12; ++i) {
      if (!w.Write("data: frame " + std::to_string(i) + "\n\n").ok() || !w.Flush().ok()) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  };
  Served served(frames, ListenerOptions{.ReadTimeout = std::chrono::seconds(60), .HeaderTimeout = kHeaderTimeout});
  testcurl::Result r = Curl({"-s", "-N", served.Url("/events")});
  EXPECT_EQ(r.exit, 0);
  EXPECT_THAT(r.out, HasSubstr("data: frame 11\n\n"));
}

TEST(ListenerHeaderDeadline, StopIsNotHeldByAStalledBodyOrAnIdleConnection) {
  auto served = std::make_unique<Served>(
      Echo, ListenerOptions{.ReadTimeout = std::chrono::seconds(1), .HeaderTimeout = std::chrono::seconds(60)});
  {
    // The library fills its static tables on its first request, out of ThreadSanitizer's sight:
    // one request served alone first keeps two first requests from seeming to race on them.
    RawClient first(served->port);
    ASSERT_TRUE(first.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
    EXPECT_TRUE(first.ClosedWithin(std::chrono::seconds(10)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  RawClient stalled(served->port);
  RawClient idle(served->port);
  ASSERT_TRUE(stalled.Connected() && idle.Connected());
  ASSERT_TRUE(stalled.Send("POST / HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nhalf"));
  ASSERT_TRUE(idle.Send("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_FALSE(idle.ReadUntil("got "));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  served->listener.Stop();  // returns once the stalled read has waited its limit
  EXPECT_TRUE(stalled.ClosedWithin(std::chrono::seconds(10)));
  EXPECT_TRUE(idle.ClosedWithin(std::chrono::seconds(10)));
}


// A handler that never reads the body, beside Echo that answers with it.
void Fixed(ResponseWriter& w, const Request& r) { (void)w.Write("fixed " + r.Target); }

// Long enough that a request that hangs is plainly one; a sound listener answers at once.
constexpr auto kAtOnce = std::chrono::seconds(5);

TEST(Listener, ARequestWithNeitherLengthNorCodingHasAnEmptyBodyAndIsAnsweredAtOnce) {
  struct Case {
    std::string name;
    Handler handler;
    std::string request;
    std::string answer;
    std::string next;  // the answer to a second request with a body on the same connection
  };
  const std::vector<Case> cases = {
      {"a POST to a route that reads the body", Echo, "POST /validate HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "got ",
       "got next"},
      {"a POST to a route that does not", Fixed, "POST /persist HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "fixed /persist",
       "fixed /again"},
      {"a DELETE", Echo, "DELETE /scenarios/x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "got ", "got next"},
      {"a PUT", Echo, "PUT /x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", "got ", "got next"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Served served(c.handler);
    RawClient client(served.port);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_FALSE(client.ReadUntil(c.answer, kAtOnce));
    EXPECT_THAT(client.Received(), HasSubstr("HTTP/1.1 200"));
    EXPECT_THAT(client.Received(), HasSubstr(c.answer));
    // The connection stays usable: the next request on it is read from its own first byte.
    ASSERT_TRUE(client.Send("POST /again HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nnext"));
    EXPECT_FALSE(client.ReadUntil(c.next, kAtOnce));
    EXPECT_THAT(client.Received(), HasSubstr(c.next));
  }
}

TEST(Listener, ABodyThatStopsArrivingClosesItsConnectionWithoutAnAnswer) {
  Served served(Echo, ListenerOptions{.HeaderTimeout = std::chrono::seconds(60), .BodyTimeout = std::chrono::milliseconds(300)});
  RawClient client(served.port);
  ASSERT_TRUE(client.Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nhal"));
  // Bytes that keep coming keep it open, each within the pause allowed.
  for (int i = 0; i < 4; ++i) {
    EXPECT_FALSE(client.ClosedWithin(std::chrono::milliseconds(150)));
    ASSERT_TRUE(client.Send("f"));
  }
  EXPECT_TRUE(client.ClosedWithin(std::chrono::seconds(10)));
  EXPECT_EQ(client.Received(), "");
}

TEST(Listener, SlowSendersDoNotHoldTheThreadsThatAnswer) {
  // As many stalled uploads as the listener has connection threads, and as many headers that
  // never end: a request that is whole is still answered, long before any of theirs times out.
  Served served(Fixed, ListenerOptions{.ReadTimeout = std::chrono::seconds(60), .HeaderTimeout = std::chrono::seconds(60)});
  std::vector<std::unique_ptr<RawClient>> slow;
  const size_t threads = ListenerOptions{}.Workers + ListenerOptions{}.MaxStreams;
  for (size_t i = 0; i < threads; ++i) {
    auto upload = std::make_unique<RawClient>(served.port);
    ASSERT_TRUE(upload->Send("POST /upload HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nab"));
    slow.push_back(std::move(upload));
    auto header = std::make_unique<RawClient>(served.port);
    ASSERT_TRUE(header->Send("GET /half HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    slow.push_back(std::move(header));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  RawClient health(served.port);
  ASSERT_TRUE(health.Send("GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
  EXPECT_FALSE(health.ReadUntil("fixed /api/health", kAtOnce));
  EXPECT_THAT(health.Received(), HasSubstr("fixed /api/health"));
  EXPECT_THAT(health.Received(), HasSubstr("HTTP/1.1 200"));
}

TEST(Listener, MalformedFramingIsRefusedAtOnceWithTheErrorBody) {
  struct Case {
    std::string name;
    std::string request;
    std::string status;
    std::string error;
  };
  const std::string start = "POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  const std::vector<Case> cases = {
      {"a negative length", start + "Content-Length: -1\r\n\r\n", "400",
       R"({"error":"Content-Length: want a count of bytes, got \"-1\""})"},
      {"a length that is no number", start + "Content-Length: ten\r\n\r\n", "400", "want a count of bytes"},
      {"two lengths that differ", start + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nab", "400",
       "two different lengths"},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nHost: elsewhere.example\r\n\r\n", "400",
       "more than one Host header"},
      {"a coding other than chunked", start + "Transfer-Encoding: gzip\r\n\r\n", "501", "only chunked"},
      {"a chunk size that is no number", start + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", "400",
       "want a chunk size"},
      {"a declared body over the limit", start + "Content-Length: 2000\r\n\r\n", "413",
       "request body too large: the body exceeds 1024 bytes"},
      {"a chunked body over the limit", start + "Transfer-Encoding: chunked\r\n\r\n800\r\n", "413",
       "request body too large"},
      {"a request line past the limit, not yet ended", "GET /" + std::string(100 * 1024, 'a'), "414",
       "request line too long"},
      {"a header past the limit", "GET / HTTP/1.1\r\nX-Long: " + std::string(70 * 1024, 'a'), "431",
       "request header too large"},
  };
  Served served(Echo, ListenerOptions{.MaxBodyBytes = 1024, .HeaderTimeout = std::chrono::seconds(60)});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(served.port);
    ASSERT_TRUE(client.Send(c.request));
    EXPECT_TRUE(client.ClosedWithin(kAtOnce));
    EXPECT_THAT(client.Received(), ::testing::StartsWith("HTTP/1.1 " + c.status + " "));
    EXPECT_THAT(client.Received(), HasSubstr("Content-Type: application/json"));
    EXPECT_THAT(client.Received(), HasSubstr(c.error));
  }
}

TEST(Listener, ChunkedAndContinuedBodiesArriveWhole) {
  Served served(Echo, ListenerOptions{.HeaderTimeout = std::chrono::seconds(60)});
  {
    SCOPED_TRACE("chunks sent in pieces, with an extension");
    RawClient client(served.port);
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n5;x=y\r\nhe"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_TRUE(client.Send("llo\r\n6\r\n world\r\n0\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_THAT(client.Received(), ::testing::Not(HasSubstr("got")));
    ASSERT_TRUE(client.Send("\r\n"));
    EXPECT_FALSE(client.ReadUntil("got hello world", kAtOnce));
    EXPECT_THAT(client.Received(), HasSubstr("got hello world"));
  }
  {
    SCOPED_TRACE("a body sent once the server asks for it");
    RawClient client(served.port);
    ASSERT_TRUE(client.Send("POST /x HTTP/1.1\r\nHost: 127.0.0.1\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n"));
    EXPECT_FALSE(client.ReadUntil("HTTP/1.1 100 Continue\r\n\r\n", kAtOnce));
    EXPECT_THAT(client.Received(), HasSubstr("HTTP/1.1 100 Continue\r\n\r\n"));
    ASSERT_TRUE(client.Send("body"));
    EXPECT_FALSE(client.ReadUntil("got body", kAtOnce));
    EXPECT_THAT(client.Received(), HasSubstr("got body"));
    // Said once, by the reading side: the library does not say it again.
    const std::string& got = client.Received();
    EXPECT_EQ(got.find("100 Continue"), got.rfind("100 Continue"));
  }
}

}  // namespace
}  // namespace ot::http
