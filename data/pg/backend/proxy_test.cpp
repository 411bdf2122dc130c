// The proxy choice as a table, and the CONNECT tunnel against a small CONNECT proxy of the
// test's own that maps a made-up host name to the test's server.
#include "data/pg/backend/proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "base/testing/status_matchers.h"
#include "data/pg/backend/database.h"
#include "data/pg/backend/relay.h"
#include "data/pg/pgtest/server.h"

namespace ot::backend {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;

// The lookup owns its map, so the cases depend neither on each other nor on the variables of the
// machine running them.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// Each case pairs settings and an address with the proxy address expected. Most cases change one
// thing against the plain HTTPS setting, so a failing name points at the rule that broke.
TEST(ProxyForAddr, ChoosesTheHttpsSettingUnlessExempt) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> env;
    std::string address;
    std::string want;  // the proxy address, "" for direct, or "error: ..." for a failure
  };
  const std::string p = "proxy.corp:3128";
  const Case cases[] = {
      {"no settings", {}, "db.example:5432", ""},
      {"http alone never proxies", {{"HTTP_PROXY", "http://" + p}}, "db.example:5432", ""},
      {"https setting", {{"HTTPS_PROXY", "http://" + p}}, "db.example:5432", p},
      {"lower case counts", {{"https_proxy", "http://" + p}}, "db.example:5432", p},
      {"upper case first", {{"HTTPS_PROXY", "http://" + p}, {"https_proxy", "http://other:1"}}, "db.example:5432", p},
      {"no scheme reads as http", {{"HTTPS_PROXY", p}}, "db.example:5432", p},
      {"credentials are not part of the address", {{"HTTPS_PROXY", "http://u:pw@" + p}}, "db.example:5432", p},
      {"no port is kept as written", {{"HTTPS_PROXY", "proxy.corp"}}, "db.example:5432", "proxy.corp"},
      {"unparsable means none", {{"HTTPS_PROXY", "http://[::1"}}, "db.example:5432", ""},
      {"control characters mean none", {{"HTTPS_PROXY", "http://proxy\x01.corp:1"}}, "db.example:5432", ""},
      {"bad port means none", {{"HTTPS_PROXY", "http://proxy.corp:abc"}}, "db.example:5432", ""},
      {"localhost never", {{"HTTPS_PROXY", p}}, "localhost:5432", ""},
      {"loopback v4 never", {{"HTTPS_PROXY", p}}, "127.0.0.1:5432", ""},
      {"loopback range never", {{"HTTPS_PROXY", p}}, "127.8.9.10:5432", ""},
      {"loopback v6 never", {{"HTTPS_PROXY", p}}, "[::1]:5432", ""},
      {"no_proxy star", {{"HTTPS_PROXY", p}, {"NO_PROXY", "*"}}, "db.example:5432", ""},
      {"no_proxy host and subdomains", {{"HTTPS_PROXY", p}, {"NO_PROXY", "example"}}, "db.example:5432", ""},
      {"no_proxy exact host", {{"HTTPS_PROXY", p}, {"NO_PROXY", "db.example"}}, "db.example:5432", ""},
      {"no_proxy dot form spares the domain itself",
       {{"HTTPS_PROXY", p}, {"NO_PROXY", ".db.example"}},
       "db.example:5432",
       p},
      {"no_proxy dot form matches subdomains", {{"HTTPS_PROXY", p}, {"NO_PROXY", ".example"}}, "db.example:5432", ""},
      {"no_proxy star dot form", {{"HTTPS_PROXY", p}, {"NO_PROXY", "*.example"}}, "db.example:5432", ""},
      {"no_proxy is not a substring match", {{"HTTPS_PROXY", p}, {"NO_PROXY", "ample"}}, "db.example:5432", p},
      {"no_proxy with the same port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "db.example:5432"}}, "db.example:5432", ""},
      {"no_proxy with another port", {{"HTTPS_PROXY", p}, {"NO_PROXY", "db.example:6543"}}, "db.example:5432", p},
      {"no_proxy address", {{"HTTPS_PROXY", p}, {"NO_PROXY", "10.1.2.3"}}, "10.1.2.3:5432", ""},
      {"no_proxy range", {{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/8"}}, "10.1.2.3:5432", ""},
      {"no_proxy range outside", {{"HTTPS_PROXY", p}, {"NO_PROXY", "10.0.0.0/16"}}, "10.1.2.3:5432", p},
      {"no_proxy list with blanks and case",
       {{"HTTPS_PROXY", p}, {"no_proxy", " other.org , DB.Example "}},
       "db.example:5432",
       ""},
      {"https proxy refused",
       {{"HTTPS_PROXY", "https://" + p}},
       "db.example:5432",
       "error: postgres: proxy proxy.corp: scheme \"https\" cannot carry a CONNECT tunnel (want http)"},
  };
  for (const Case& c : cases) {
    auto got = ProxyForAddr(Env(c.env), c.address);
    if (c.want.starts_with("error: ")) {
      // "error: " is 7 characters long; what follows it is the full message expected.
      EXPECT_THAT(got, StatusIs(c.want.substr(7))) << c.name;
      continue;
    }
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->has_value() ? (*got)->address : "", c.want) << c.name;
  }
}

// Covers the three outcomes of the parser: ask for more, a complete head, and a refusal.
TEST(ConnectAnswer, HeadsAreReadWholeOrRefused) {
  // No blank line has arrived yet, so this is a success with complete left false.
  auto partial = ParseConnectAnswer("HTTP/1.1 200 Conn");
  ASSERT_THAT(partial, IsOk());
  EXPECT_FALSE(partial->complete);
  auto whole = ParseConnectAnswer("HTTP/1.0 407 Proxy Authentication Required\r\nX: y\r\n\r\nrest");
  ASSERT_THAT(whole, IsOk());
  EXPECT_TRUE(whole->complete);
  EXPECT_EQ(whole->status, "407 Proxy Authentication Required");
  // The size stops right after the blank line, so "rest" is left for the stream.
  EXPECT_EQ(whole->head_size, std::string_view("HTTP/1.0 407 Proxy Authentication Required\r\nX: y\r\n\r\n").size());
  EXPECT_THAT(ParseConnectAnswer("SSH-2.0-OpenSSH\r\n\r\n"), StatusIs("malformed HTTP response \"SSH-2.0-OpenSSH\""));
  // A status text needs three digits at its start, and "2x" is too short.
  EXPECT_THAT(ParseConnectAnswer("HTTP/1.1 2x\r\n\r\n"), StatusIs("malformed HTTP response \"HTTP/1.1 2x\""));
  // 70 KiB without a blank line is past the 64 KiB limit, so the parser gives up and does not ask
  // for more.
  EXPECT_THAT(ParseConnectAnswer(std::string(70 * 1024, 'h')), StatusIs("response head too long"));
}

// A proxy is set, but the network alone already rules it out: the result is a success holding no
// tunnel, and nothing is dialed.
TEST(DialViaProxy, UnixSocketsAreDialledDirectly) {
  auto got = DialViaProxy(Context::Background(), "unix", "/run/postgresql", Env({{"HTTPS_PROXY", "proxy:1"}}));
  ASSERT_THAT(got, IsOk());
  EXPECT_FALSE(got->has_value());
}

// A CONNECT proxy on loopback: it records each request's head, refuses with 407 when told to,
// and otherwise tunnels to the address its routes map the target to.
class FakeProxy {
 public:
  explicit FakeProxy(std::map<std::string, std::string> routes, bool refuse = false)
      : routes_(std::move(routes)), refuse_(refuse) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port is left at 0 so the system picks a free one, which getsockname then reads back.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 16);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // Nobody reads this eventfd, so a single write keeps it readable and wakes the acceptor and
    // every worker.
    stop_ = ::eventfd(0, EFD_CLOEXEC);
    // Started last, once the socket listens and the stop signal exists, because the thread uses
    // both at once.
    acceptor_ = std::thread([this] { Accept(); });
  }
  ~FakeProxy() {
    const uint64_t one = 1;
    (void)::write(stop_, &one, sizeof one);
    // The acceptor is joined first so that no worker can be added while the list is walked. The
    // descriptors are closed last, as the threads poll them.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listener_);
    ::close(stop_);
  }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  // Returns a copy made under the lock, since workers may append while the test looks at it.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Accept() {
    while (true) {
      pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(fds, 2, -1);
      // Stopping is checked before accepting, so a waiting client cannot delay the shutdown.
      if (fds[1].revents) return;
      int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      workers_.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    std::string head;
    // The head is read one byte at a time so that nothing behind the blank line is consumed; those
    // bytes belong to the tunnel.
    char c;
    while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head.push_back(c);
    {
      // Recorded before any answer goes out, so a client that has its answer will find its request
      // in the list.
      std::lock_guard lock(mutex_);
      requests_.push_back(head);
    }
    // "CONNECT " takes 8 characters, and the target runs to the next blank: "CONNECT db:5432
    // HTTP/1.1" gives "db:5432".
    const std::string target = head.substr(8, head.find(' ', 8) - 8);
    auto route = routes_.find(target);
    // A target without a route gets a 502, which keeps it apart from the 407 of a deliberate
    // refusal.
    if (refuse_ || route == routes_.end()) {
      const std::string answer =
          refuse_ ? "HTTP/1.1 407 Proxy Authentication Required\r\n\r\n" : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
      ::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
      return;
    }
    auto upstream = DialTCP(Context::Background(), route->second);
    const std::string ok = "HTTP/1.1 200 Connection established\r\n\r\n";
    ::send(client, ok.data(), ok.size(), MSG_NOSIGNAL);
    char buffer[16384];
    while (upstream.ok()) {
      // One thread serves both directions, and the stop signal is polled too, so an idle tunnel
      // cannot hold up the destructor.
      pollfd fds[3] = {{client, POLLIN, 0}, {upstream->fd(), POLLIN, 0}, {stop_, POLLIN, 0}};
      ::poll(fds, 3, -1);
      if (fds[2].revents) break;
      // When both sides are ready the client goes first; the other side is still readable on the
      // next pass.
      const int from = fds[0].revents ? client : upstream->fd();
      const int to = from == client ? upstream->fd() : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      // End of stream, an error or a short send on either side ends the whole tunnel.
      if (n <= 0 || ::send(to, buffer, static_cast<size_t>(n), MSG_NOSIGNAL) != n) break;
    }
    ::close(client);
  }

  std::map<std::string, std::string> routes_;
  bool refuse_;
  int listener_ = -1;
  int stop_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only, joined after it
  std::mutex mutex_;
  std::vector<std::string> requests_;
};

// The .invalid domain is reserved and never resolves, so a connection to this name can only
// succeed if the proxy receives the name unresolved.
constexpr std::string_view kMadeUpHost = "records.ot-test.invalid";

std::string ProxiedUrl(const std::string& database) {
  return "postgres://postgres@" + std::string(kMadeUpHost) + ":5432/" + database + "?sslmode=disable";
}

std::string DatabaseOf(const std::string& url) {
  const size_t slash = url.rfind('/');
  return url.substr(slash + 1, url.find('?') - slash - 1);
}

// The default setting carries credentials on purpose, so the tests can check that they stay out of
// the CONNECT. The options hold a plain pointer to the logger, which must outlive their use.
OpenOptions ThroughProxy(const FakeProxy& proxy, log::Logger& logger, std::string setting = {}) {
  OpenOptions options;
  options.logger = &logger;
  options.env = Env({{"HTTPS_PROXY", setting.empty() ? "http://user:secret@" + proxy.address() : setting}});
  return options;
}

// Runs real statements through the fake proxy, then forces a cancel, and at the end checks that no
// relay thread is left and what each request looked like.
TEST(Tunnel, StoresWorkThroughTheProxyAndCancelsGetTheirOwnTunnel) {
  pgtest::Server& server = pgtest::Shared();
  const std::string database = DatabaseOf(server.FreshDatabase());
  // The thread count spans the process, so the test compares with a starting value and does not
  // expect zero.
  const int relays_before = Relay::LiveThreads();
  FakeProxy proxy(std::map<std::string, std::string>{
      {std::string(kMadeUpHost) + ":5432", "127.0.0.1:" + std::to_string(server.port())}});
  log::Logger quiet([](std::string_view) {});
  {
    auto db = Database::OpenWithDial(Context::Background(), ProxiedUrl(database), "local", ThroughProxy(proxy, quiet));
    ASSERT_THAT(db, IsOk());
    const Context ctx = Context::Background();
    ASSERT_THAT((*db)->Exec(ctx, "INSERT INTO labs (slug) VALUES ('tunnelled')"), IsOk());
    auto row = (*db)->QueryRow(ctx, "SELECT slug FROM labs");
    ASSERT_THAT(row, IsOk());
    EXPECT_EQ(row->Text(0), "tunnelled");

    // A statement stopped by its deadline: the cancel request reaches the server through a
    // tunnel of its own.
    auto holder = (*db)->Begin(ctx);
    ASSERT_THAT(holder, IsOk());
    // The open transaction keeps its row locks, which makes the UPDATE below wait until its
    // deadline.
    ASSERT_THAT(holder->Exec(ctx, "SELECT * FROM labs FOR UPDATE"), IsOk());
    const size_t before_cancel = proxy.requests().size();
    auto [short_ctx, release] = Context::WithTimeout(ctx, std::chrono::milliseconds(200));
    auto blocked = (*db)->Exec(short_ctx, "UPDATE labs SET name = 'through-proxy-blocked'");
    release(std::nullopt);
    EXPECT_TRUE(!blocked.ok() && Is(blocked.error(), ErrDeadlineExceeded));
    // Strictly more than one new request means at least two: with 2 before, there must be 4 or
    // more now.
    EXPECT_GT(proxy.requests().size(), before_cancel + 1);  // the blocked connection and its cancel
    // Asks the server itself whether the statement has stopped, as the client's error alone would
    // not show that. The pattern is anchored at the start of the query, so this SELECT does not
    // count itself.
    auto active = holder->QueryRow(ctx,
                                   "SELECT count(*) FROM pg_stat_activity WHERE state = 'active' "
                                   "AND query LIKE 'UPDATE labs SET name = ''through-proxy-blocked''%'");
    ASSERT_THAT(active, IsOk());
    EXPECT_EQ(active->Text(0), "0");
    ASSERT_THAT(holder->Rollback(ctx), IsOk());
    (*db)->Close();
  }
  // Compared outside the block, after the database has been closed and destroyed.
  EXPECT_EQ(Relay::LiveThreads(), relays_before);
  const std::vector<std::string> requests = proxy.requests();
  ASSERT_FALSE(requests.empty());
  for (const std::string& head : requests) {
    // Comparing the whole head also proves what is absent: no header carries the credentials from
    // the setting.
    EXPECT_EQ(head,
              "CONNECT records.ot-test.invalid:5432 HTTP/1.1\r\nHost: records.ot-test.invalid:5432\r\n"
              "User-Agent: Go-http-client/1.1\r\n\r\n");
  }
}

// The open fails after connections have been made, which is the path where a relay could be left
// behind.
TEST(Tunnel, AFailedMigrationThroughTheProxyLeavesNoRelayRunning) {
  pgtest::Server& server = pgtest::Shared();
  const std::string url = server.FreshDatabase();
  const std::string database = DatabaseOf(url);
  // Namespace "local" uses the schema ot_local, so the open finds this version table and stops at
  // a version it does not know.
  ASSERT_THAT(server.Exec(database,
                          "CREATE SCHEMA ot_local; CREATE TABLE ot_local.goose_db_version (id integer "
                          "PRIMARY KEY GENERATED BY DEFAULT AS IDENTITY, version_id bigint NOT NULL, "
                          "is_applied boolean NOT NULL, tstamp timestamp NOT NULL DEFAULT now()); "
                          "INSERT INTO ot_local.goose_db_version (version_id, is_applied) VALUES (0, true), "
                          "(20991231000000, true)"),
              IsOk());
  const int relays_before = Relay::LiveThreads();
  FakeProxy proxy(std::map<std::string, std::string>{
      {std::string(kMadeUpHost) + ":5432", "127.0.0.1:" + std::to_string(server.port())}});
  log::Logger quiet([](std::string_view) {});
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), ProxiedUrl(database), "local", ThroughProxy(proxy, quiet)),
              StatusIs(HasSubstr("which this build does not know")));
  // Shows that the failure came through the tunnel and not from an attempt that never reached the
  // proxy.
  EXPECT_FALSE(proxy.requests().empty());
  EXPECT_EQ(Relay::LiveThreads(), relays_before);
}

// Three failures at three stages: the proxy's answer, the dial to the proxy, and the choice of the
// proxy.
TEST(Tunnel, RefusalsAndBadSettingsReachTheCaller) {
  pgtest::Server& server = pgtest::Shared();
  const std::string database = DatabaseOf(server.FreshDatabase());
  FakeProxy refusing(std::map<std::string, std::string>{}, /*refuse=*/true);
  log::Logger quiet([](std::string_view) {});
  EXPECT_THAT(
      Database::OpenWithDial(Context::Background(), ProxiedUrl(database), "local", ThroughProxy(refusing, quiet)),
      StatusIs("postgres: proxy refused CONNECT to records.ot-test.invalid:5432: 407 Proxy Authentication "
               "Required"));
  // A setting without a port is kept as written, so it is the dial that fails, before any CONNECT
  // is sent.
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), ProxiedUrl(database), "local",
                                     ThroughProxy(refusing, quiet, "127.0.0.1")),
              StatusIs("postgres: dialing proxy 127.0.0.1: address 127.0.0.1: missing port in address"));
  // The scheme is refused before dialing, so it makes no difference that a plain HTTP proxy
  // listens there.
  EXPECT_THAT(Database::OpenWithDial(Context::Background(), ProxiedUrl(database), "local",
                                     ThroughProxy(refusing, quiet, "https://" + refusing.address())),
              StatusIs(HasSubstr("cannot carry a CONNECT tunnel")));
}

TEST(Tunnel, LoopbackAndExemptServersAreReachedDirectly) {
  pgtest::Server& server = pgtest::Shared();
  // Without routes this proxy would answer any request with a 502, so a connection that wrongly
  // used it would fail.
  FakeProxy proxy(std::map<std::string, std::string>{});
  log::Logger quiet([](std::string_view) {});
  auto db = Database::OpenWithDial(Context::Background(), server.FreshDatabase(), "local", ThroughProxy(proxy, quiet));
  ASSERT_THAT(db, IsOk());
  EXPECT_THAT((*db)->Exec(Context::Background(), "SELECT 1"), IsOk());
  // The entry matches as a parent domain: "records.ot-test.invalid" ends with ".ot-test.invalid".
  // An empty result leaves the connecting to the caller, so the name is never looked up here.
  auto exempt = DialViaProxy(Context::Background(), "tcp", "records.ot-test.invalid:5432",
                             Env({{"HTTPS_PROXY", proxy.address()}, {"NO_PROXY", "ot-test.invalid"}}));
  ASSERT_THAT(exempt, IsOk());
  EXPECT_FALSE(exempt->has_value());
  // Covers both halves of the test: neither the direct database nor the exempt name touched the
  // proxy.
  EXPECT_TRUE(proxy.requests().empty());
}

TEST(Tunnel, BytesPastTheAnswerGoFirstAndTheConnectRunsUnderTheDeadline) {
  // A proxy that answers 200 with bytes of the stream already behind it.
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Socket ours(pair[0]);
  // Plays the proxy on the other end of the pair: takes the request, answers, then waits for its
  // peer to go away.
  std::thread proxy([fd = pair[1]] {
    char head[512];
    (void)::recv(fd, head, sizeof head, 0);
    // Head and stream bytes leave in one send, so ConnectTunnel can receive them together and has
    // to split them at the blank line.
    const std::string answer = "HTTP/1.1 200 OK\r\nVia: test\r\n\r\nEARLY";
    ::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
    (void)::recv(fd, head, sizeof head, 0);  // until the relay closes
    ::close(fd);
  });
  auto tunnel = ConnectTunnel(Context::Background(), std::move(ours), "db.example:5432");
  ASSERT_THAT(tunnel, IsOk());
  EXPECT_EQ(tunnel->pending, "EARLY");
  {
    // This test sends no cancel, so the redial is only a stub that fails if it is called.
    auto relay = Relay::Start(std::move(*tunnel),
                              [](const Context&) -> Result<DialedSocket> { return Fail("no second tunnel here"); });
    ASSERT_THAT(relay, IsOk());
    // This client stands where libpq would, connecting to the relay's local port.
    auto client = DialTCP(Context::Background(), "127.0.0.1:" + std::to_string((*relay)->port()));
    ASSERT_THAT(client, IsOk());
    char got[5];
    size_t have = 0;
    // The five bytes may arrive in pieces, so the loop reads until it has them all or the stream
    // ends.
    while (have < sizeof got && WaitReady(Context::Background(), client->fd(), POLLIN).ok()) {
      const ssize_t n = ::recv(client->fd(), got + have, sizeof got - have, 0);
      if (n <= 0) break;
      have += static_cast<size_t>(n);
    }
    EXPECT_EQ(std::string(got, have), "EARLY");
  }
  // Joined after the block above has destroyed the relay. The thread's second read returns only
  // once that end is closed, so joining earlier would hang.
  proxy.join();

  // A proxy that never answers: the CONNECT gives up at the caller's deadline.
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(100));
  // The other end stays open until the test's last line; closing it sooner would give an
  // unexpected EOF in place of the deadline error. The request itself fits in the socket buffer,
  // so it is the read that times out.
  EXPECT_THAT(ConnectTunnel(ctx, Socket(pair[0]), "db.example:5432"),
              StatusIs("postgres: reading CONNECT response: context deadline exceeded"));
  cancel(std::nullopt);
  ::close(pair[1]);
}

}  // namespace
}  // namespace ot::backend
