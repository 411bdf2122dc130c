// The ot-desktop program driven over its three pipes, against a real PostgreSQL server and
// with curl against its loopback listener.
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/http/testcurl.h"
#include "base/testing/scratch_dir.h"
#include "data/pg/pgtest/server.h"
#include "runtime/desktop/program_fixture_test.h"
#include "runtime/desktop/test_pipes.h"

namespace ot::desktop {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::chrono_literals;

constexpr std::string_view kOpening = "{\"progress\":\"Opening records\"}\n";
constexpr std::string_view kReady =
    "{\"progress\":\"Opening records\"}\n{\"progress\":\"Opening the lab\"}\n{\"ready\":true}\n";

TEST_F(ProgramTest, StartUpFailures) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> unset_or_changed;  // "" unsets
    std::string stdout_text;
    std::string stderr_start;
  };
  const std::vector<Case> cases = {
      {"no database URL",
       {{"OT_DESKTOP_DATABASE_URL", ""}},
       "",
       "ot-desktop: OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set\n"},
      {"no data folder",
       {{"OT_DESKTOP_DATA_DIR", ""}, {"OT_DESKTOP_KEYCHAIN_SERVICE", ""}},
       "",
       "ot-desktop: OT_DESKTOP_DATABASE_URL and OT_DESKTOP_DATA_DIR must be set\n"},
      {"no keychain service", {{"OT_DESKTOP_KEYCHAIN_SERVICE", ""}}, "", "ot-desktop: keychain: no service\n"},
      {"database unreachable",
       {{"OT_DESKTOP_DATABASE_URL", "postgres://postgres@127.0.0.1:1/none?sslmode=disable&connect_timeout=2"}},
       std::string(kOpening),
       "ot-desktop: opening the app database: "},
      {"examples missing",
       {{"OT_DESKTOP_EXAMPLES", "/nonexistent/examples"}},
       std::string(kOpening),
       "ot-desktop: fingerprinting the bundled examples: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> env = Env();
    for (const auto& [k, v] : c.unset_or_changed) {
      if (v.empty()) {
        env.erase(k);
      } else {
        env[k] = v;
      }
    }
    Program p(env);
    EXPECT_EQ(p.Wait(), 1);
    EXPECT_EQ(p.out, c.stdout_text);
    // Log lines may come first; the failure is the last line, one line whatever its cause
    // says (libpq words a refused connection in several lines).
    const size_t failure = ("\n" + p.err).rfind("\n" + c.stderr_start);
    ASSERT_NE(failure, std::string::npos) << p.err;
    EXPECT_EQ(p.err.find('\n', failure), p.err.size() - 1) << p.err;
    // Before the first progress line nothing else is written at all.
    if (c.stdout_text.empty()) {
      EXPECT_EQ(p.err, c.stderr_start);
    }
  }
}

TEST_F(ProgramTest, StartsServesAndEndsWithItsInput) {
  Program p(Env());
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.out << p.err;
  EXPECT_EQ(p.out, kReady);
  int port = p.Port();
  ASSERT_GT(port, 0) << p.err;

  // Request lines: answered whole, in any order; a blank line gets no reply; the last line has
  // no line feed.
  p.Send("{\"id\":\"a\",\"operation\":\"api.request\",\"path\":\"/health\"}\n\n   \n");
  p.Send("{\"id\":\"b\",\"operation\":\"stop\"}\n");
  p.Send("{\"id\":\"c\",\"operation\":\"api.request\",\"method\":\"GE T\",\"path\":\"/health\"}\n");
  p.Send("{\"id\":\"d\",\"operation\":\"api.request\",\"path\":\"/events/stream\"}\n");
  p.Send("{\"id\":\"e\",\"operation\":\"x\"}");
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
  std::vector<std::string> lines = testing::LinesOf(p.out);
  ASSERT_EQ(lines.size(), 8u) << p.out;
  std::map<std::string, std::string> replies;
  for (size_t i = 3; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[i], m, std::regex(R"re("id":"([a-e])")re"))) << lines[i];
    replies[m[1]] = lines[i];
  }
  EXPECT_EQ(replies["a"],
            R"({"id":"a","result":{"body":"eyJzdGF0dXMiOiJvayJ9Cg==","contentType":"application/json","status":200}})");
  EXPECT_EQ(replies["b"], R"({"error":{"code":"unavailable","message":"workflows are not available"},"id":"b"})");
  EXPECT_THAT(replies["c"], HasSubstr(R"("code":"invalid-request")"));
  // The in-process recorder cannot stream: the stream route answers at once.
  EXPECT_THAT(replies["d"], HasSubstr(R"("status":)"));
  EXPECT_THAT(replies["d"], Not(HasSubstr(R"("status":200)")));
  // An operation without identity acts on the operator's home, which holds no scenario.
  EXPECT_EQ(replies["e"], R"({"error":{"code":"not-found","message":"laboratory record not found"},"id":"e"})");
}

// The local lab in the data folder: the roster, the operator token, the shipped examples; a
// second launch with the same examples starts the same way, and the token is never logged.
TEST_F(ProgramTest, OpensTheLocalLabWithItsExamples) {
  std::map<std::string, std::string> env = Env();
  env["OT_DESKTOP_EXAMPLES"] = OT_DESKTOP_EXAMPLES_DIR;
  for (int launch = 1; launch <= 2; ++launch) {
    SCOPED_TRACE(launch);
    Program p(env);
    ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.out << p.err;
    p.CloseInput();
    EXPECT_EQ(p.Wait(), 0) << p.err;
    const std::filesystem::path data = dir_.path();
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "manifest.yaml"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "local/published/ping-pong/ping-pong.yaml"));
    EXPECT_TRUE(std::filesystem::is_regular_file(data / "examples-fingerprint"));
    std::ifstream in(data / "admin-token");
    std::stringstream token;
    token << in.rdbuf();
    ASSERT_EQ(token.str().size(), 64u);
    struct stat st {};
    ASSERT_EQ(::stat((data / "admin-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(p.err.find(token.str()), std::string::npos) << "the operator token appears in a log line";
    EXPECT_EQ(p.err.find("reinstalling the bundled examples"), std::string::npos) << p.err;
  }
}

// The sidecar's own "source.open": a scenario folder of the lab names its scenario, a relative
// path is refused, and so is the data folder itself.
TEST_F(ProgramTest, OpensScenarioFoldersOverTheLine) {
  std::map<std::string, std::string> env = Env();
  env["OT_DESKTOP_EXAMPLES"] = OT_DESKTOP_EXAMPLES_DIR;
  Program p(env);
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.out << p.err;
  const std::string data = dir_.path().string();
  p.Send(R"({"id":"lab","operation":"source.open","path":")" + data + "/local/published/ping-pong/\"}\n");
  p.Send(R"({"id":"rel","operation":"source.open","path":"local/published/ping-pong"})"
         "\n");
  p.Send(R"({"id":"data","operation":"source.open","path":")" + data + "\"}\n");
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
  std::map<std::string, std::string> replies;
  for (const std::string& line : testing::LinesOf(p.out)) {
    std::smatch m;
    if (std::regex_search(line, m, std::regex(R"re("id":"([a-z]+)")re"))) replies[m[1]] = line;
  }
  EXPECT_TRUE(std::regex_match(
      replies["lab"],
      std::regex(R"re(\{"id":"lab","result":\{"identity":\{"experimentId":"","scenarioId":"[0-9a-f-]{36}"\}\}\})re")))
      << replies["lab"];
  EXPECT_EQ(
      replies["rel"],
      R"({"error":{"code":"internal","message":"scenario folder \"local/published/ping-pong\" is not an absolute path"},"id":"rel"})");
  EXPECT_THAT(replies["data"], HasSubstr("is or contains the app data folder"));
}

TEST_F(ProgramTest, RoutesAndGuardsTheLoopbackListener) {
  Program p(Env());
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.err;
  int port = p.Port();
  ASSERT_GT(port, 0) << p.err;
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  struct Case {
    std::vector<std::string> args;
    std::string status;
    std::string body;  // a part of it
  };
  const std::vector<Case> cases = {
      {{base + "/api/health"}, "200", "{\"status\":\"ok\"}"},
      {{base + "/api/heal%74h"}, "200", "{\"status\":\"ok\"}"},  // the escaped path is stripped too
      {{base + "/api/version"}, "200", "desktop"},
      {{base + "/health"}, "404", "404 page not found"},
      {{base + "/api"}, "404", "404 page not found"},
      {{base + "/mcp"}, "406", "Not Acceptable"},
      {{"-X", "POST", "-d", "{}", base + "/mcp"}, "401", "authentication required"},
      {{base + "/mcp/x"}, "404", "404 page not found"},
      {{base + "/.well-known/oauth-protected-resource"}, "200", "\"resource\":\"" + base + "/mcp\""},
      {{"-X", "POST", base + "/.well-known/oauth-protected-resource"}, "405", "Method Not Allowed"},
      {{"-H", "Host: evil.example", base + "/api/health"}, "403", "host not allowed: evil.example"},
      {{"-X", "POST", "-H", "Origin: http://evil.example", "-H", "Content-Type: text/plain", "--data", "name: x",
        base + "/api/scenarios/yaml"},
       "403",
       "origin not allowed: http://evil.example"},
      {{"-H", "Origin: http://evil.example", base + "/mcp"}, "403", "origin not allowed"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    http::testcurl::Result r = http::testcurl::Run(args);
    SCOPED_TRACE(::testing::PrintToString(c.args));
    ASSERT_EQ(r.exit, 0);
    EXPECT_EQ(r.out.substr(r.out.rfind('\n') + 1), c.status) << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.body));
  }
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
}

// A scenario small enough to deploy in a moment.
constexpr std::string_view kGuardScenario = R"(type: ostrel_scenario
name: guard_demo
state_machines:
  Cow:
    init_state: idle
    spawn: {seed: 3}
    states:
      idle:
        events:
          - name: graze
            actions: [{type: transition, state: idle}]
        probabilities: {0: [0.5, 0.5]}
        dwell: {dist: fixed, value: 1}
)";

// A web page elsewhere may send a "simple" request (text/plain needs no preflight) to the loopback
// port: the guard refuses the deployment before it happens. Every local user reaches the port
// too: without a credential a client only reads, and a write needs the operator token from the
// data folder; the request lines act as the operator without one.
TEST_F(ProgramTest, OnlyTheOperatorDeploysOverTheLoopbackPort) {
  Program p(Env());
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.err;
  int port = p.Port();
  ASSERT_GT(port, 0) << p.err;
  std::ifstream in(dir_.path() / "admin-token");
  std::stringstream token;
  token << in.rdbuf();
  ASSERT_EQ(token.str().size(), 64u);
  const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/api";
  const std::string yaml = std::string(kGuardScenario);
  auto deploy = [&](std::vector<std::string> headers) {
    std::vector<std::string> args = {"-s", "-w", "\n%{http_code}", "-X", "POST", "-H", "Content-Type: text/plain"};
    for (const std::string& h : headers) args.insert(args.end(), {"-H", h});
    args.insert(args.end(), {"--data-binary", yaml, base + "/scenarios/yaml"});
    return http::testcurl::Run(args);
  };
  auto listed = [&] { return http::testcurl::Run({"-s", base + "/scenarios"}).out; };
  auto status = [](const http::testcurl::Result& r) { return r.out.substr(r.out.rfind('\n') + 1); };
  const std::string as_operator = "Authorization: Bearer " + token.str();

  struct Refusal {
    std::string name;
    std::vector<std::string> headers;
    std::string status;
    std::string error;
  };
  const std::vector<Refusal> refusals = {
      {"a foreign page, even with the token", {"Origin: http://evil.example", as_operator}, "403",
       "origin not allowed: http://evil.example"},
      {"a local client without a credential", {}, "401", "{\"error\":\"authentication required\"}"},
      {"a local client with a mistyped token", {"Authorization: Bearer " + token.str().substr(1) + "0"}, "401",
       "{\"error\":\"invalid token\"}"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    http::testcurl::Result refused = deploy(r.headers);
    EXPECT_EQ(status(refused), r.status) << refused.out;
    EXPECT_THAT(refused.out, HasSubstr(r.error));
  }
  EXPECT_THAT(listed(), Not(HasSubstr("guard_demo"))) << "a refused request deployed";

  http::testcurl::Result deployed = deploy({as_operator});
  EXPECT_EQ(status(deployed), "201") << deployed.out;
  EXPECT_THAT(listed(), HasSubstr("\"name\":\"guard_demo\""));

  // The request lines write as the operator.
  p.Send("{\"id\":\"w\",\"operation\":\"api.request\",\"method\":\"DELETE\",\"path\":\"/scenarios/no/such/one\"}\n");
  ASSERT_TRUE(p.ReadUntilOut("\"id\":\"w\"")) << p.err;
  EXPECT_THAT(p.out, Not(HasSubstr("authentication required")));
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
}

TEST_F(ProgramTest, ServesOnAfterItsOutputCloses) {
  Program p(Env());
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.err;
  int port = p.Port();
  ASSERT_GT(port, 0);
  p.CloseOutput();
  p.Send("{\"id\":\"1\",\"operation\":\"api.request\",\"path\":\"/health\"}\n");
  // The program is still serving: its listener answers after the failed write.
  http::testcurl::Result r = http::testcurl::Run({"-s", "http://127.0.0.1:" + std::to_string(port) + "/api/health"});
  EXPECT_THAT(r.out, HasSubstr("ok")) << "curl exit " << r.exit << "; " << p.err;
  p.Send("{\"id\":\"2\",\"operation\":\"api.request\",\"path\":\"/health\"}\n");
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 1);
  EXPECT_THAT(p.err, HasSubstr("ot-desktop: write /dev/stdout: "));
}

TEST_F(ProgramTest, OpenConnectionsDoNotHoldTheExit) {
  Program p(Env());
  ASSERT_TRUE(p.ReadUntilOut("{\"ready\":true}\n")) << p.err;
  int port = p.Port();
  ASSERT_GT(port, 0);
  // A client that sent half a header and waits, and one that keeps its connection open.
  int half = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(connect(half, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string partial = "GET /api/health HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(write(half, partial.data(), partial.size()), ssize_t(partial.size()));
  http::testcurl::Stream kept({"-s", "-N", "--keepalive-time", "60",
                               "http://127.0.0.1:" + std::to_string(port) + "/api/health", "--next", "-s", "-N",
                               "http://127.0.0.1:" + std::to_string(port) + "/api/version"});
  std::this_thread::sleep_for(300ms);
  auto start = std::chrono::steady_clock::now();
  p.CloseInput();
  EXPECT_EQ(p.Wait(), 0) << p.err;
  // Not a timing check: a connection that held the shutdown would hold it for its read limit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  close(half);
}

}  // namespace
}  // namespace ot::desktop
