#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#include "platform/server/ops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "platform/auth/principal.h"

namespace ot::server {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

models::Actor Admin() { return models::NewActor(auth::AdminPrincipal("root@ops.example")); }

// A deployment of ours on loopback: /a/version says 1.2.0, /b/version 1.3.0, /gone/version 404,
// /junk/version is not JSON.
class FakeDeployments {
 public:
  FakeDeployments() {
    server_.Get("/a/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"1.2.0"})", "application/json");
    });
    server_.Get("/b/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"version":"1.3.0"})", "application/json");
    });
    server_.Get("/gone/version", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/junk/version", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("<html>", "text/html");
    });
    // Binding before the thread starts means port_ is set before the server runs and is not
    // written again. The constructor then waits for the server to run, so no probe comes too
    // early.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(2ms);
  }
  ~FakeDeployments() {
    // Stopping makes listen_after_bind return, without which the join would not end; destroying a
    // thread that is still joinable would terminate the process.
    server_.stop();
    thread_.join();
  }
  // Takes the path without "/version", which the probe appends.
  std::string URL(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(TargetsFromEnv, ParsesItemsAndSkipsInvalidOnes) {
  struct Case {
    std::string name;
    std::optional<std::string> value;
    std::vector<DeployTarget> want;
  };
  // The third row holds four invalid items: no equals sign, no name, no URL, and neither name nor
  // URL. Its empty result also shows that the built-in targets do not step in for a bad list.
  const Case cases[] = {
      {"trailing slashes dropped", "prod=https://a.example///", {{"prod", "https://a.example"}}},
      {"items trimmed, inner blanks kept", " x = http://h ,y=http://k/", {{"x ", " http://h"}, {"y", "http://k"}}},
      {"invalid items give no targets", "noequals,=http://u,name=,=", {}},
      {"cut at the first equals sign", "a=http://h/?q=1", {{"a", "http://h/?q=1"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(TargetsFromEnv(c.value), c.want) << c.name;
  // Not set and set to nothing must both give the built-in pair, in this order.
  for (const auto& absent : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    const auto builtin = TargetsFromEnv(absent);
    ASSERT_EQ(builtin.size(), 2u);
    EXPECT_EQ(builtin[0].Name, "prod");
    EXPECT_EQ(builtin[1].Name, "staging");
  }
}

TEST(NormaliseQuery, ClampsWindowAndLimit) {
  struct Case {
    std::chrono::nanoseconds window;
    int64_t limit;
    std::chrono::seconds want_window;
    int want_limit;
  };
  // In order: both defaults; a window too short with a limit too high; negative values, which go
  // to the lower bounds and not to the defaults; a window too long; and values in range, with 200
  // itself allowed.
  const Case cases[] = {
      {0ns, 0, 1h, 50}, {1min, 500, 5min, 200}, {-2h, -3, 5min, 1}, {48h, 7, 24h, 7}, {90min, 200, 90min, 200},
  };
  for (const Case& c : cases) {
    const gcpops::ErrorQuery q = NormaliseQuery(c.window, c.limit);
    EXPECT_EQ(q.Window, c.want_window) << c.window.count();
    EXPECT_EQ(q.Limit, c.want_limit) << c.limit;
  }
}

TEST(OpsDeploy, ReportsEachTargetAndDrift) {
  FakeDeployments fake;
  // Each target ends its probe differently: two versions that disagree, a 404, a body that is not
  // JSON, and a port where nothing is expected to listen. Deploy uses neither the project and
  // service nor the lister, so these stay empty.
  Ops ops("9.9.9", "", "",
          {{"a", fake.URL("/a")}, {"b", fake.URL("/b")}, {"gone", fake.URL("/gone")}, {"junk", fake.URL("/junk")},
           {"closed", "http://127.0.0.1:1"}},
          nullptr);
  Result<DeployStatus> got = ops.Deploy(Context::Background(), Admin());
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->SelfVersion, "9.9.9");
  // Results keep the order of the configured targets whichever probe ends first, so the checks
  // below can go by index.
  ASSERT_EQ(got->Targets.size(), 5u);
  EXPECT_TRUE(got->Targets[0].Reachable);
  EXPECT_EQ(got->Targets[0].Version, "1.2.0");
  EXPECT_EQ(got->Targets[1].Version, "1.3.0");
  EXPECT_TRUE(got->Drift);
  EXPECT_FALSE(got->Targets[2].Reachable);
  EXPECT_EQ(got->Targets[2].Error, "GET /version: 404 Not Found");
  EXPECT_FALSE(got->Targets[3].Reachable);
  // Only the prefix is compared, as the rest is the JSON decoder's wording.
  EXPECT_THAT(got->Targets[3].Error, StartsWith("GET /version: "));
  EXPECT_FALSE(got->Targets[4].Reachable);
  // No answer came, so the latency was never recorded.
  EXPECT_EQ(got->Targets[4].LatencyMS, 0);
  EXPECT_FALSE(got->Targets[4].Error.empty());
}

TEST(OpsDeploy, OneReachableVersionIsNoDriftAndNoTargetsAnswerEmpty) {
  FakeDeployments fake;
  Ops one("v", "", "", {{"a", fake.URL("/a")}, {"gone", fake.URL("/gone")}}, nullptr);
  Result<DeployStatus> got = one.Deploy(Context::Background(), Admin());
  ASSERT_TRUE(got.ok());
  // The process's own version "v" differs from 1.2.0 and the other target has no version to
  // report; neither counts as drift.
  EXPECT_FALSE(got->Drift);
  // "bad" has no equals sign and so gives an empty list, which must be written as [] in the JSON.
  Ops none("v", "", "", TargetsFromEnv("bad"), nullptr);
  Result<DeployStatus> empty = none.Deploy(Context::Background(), Admin());
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(jsonrecord::Marshal(*empty).value_or(""), R"({"self_version":"v","targets":[],"drift":false})");
}

TEST(Ops, RefusesCallersBelowAdmin) {
  Ops ops("v", "p", "s", {}, nullptr);
  const models::Actor anonymous = models::NewActor(auth::AnonymousPrincipal());
  Result<DeployStatus> deploy = ops.Deploy(Context::Background(), anonymous);
  ASSERT_FALSE(deploy.ok());
  EXPECT_EQ(deploy.error().message(), "authentication required");
  // With no lister an admin would get a successful "not configured" view, so the error here shows
  // that the tier is checked first.
  Result<CriticalErrors> errors = ops.Errors(Context::Background(), 0ns, 0, anonymous);
  ASSERT_FALSE(errors.ok());
  EXPECT_EQ(errors.error().message(), "authentication required");
}

// ListErrors is const, so what it records is mutable. The call is counted before the scripted
// failure, so failed reads count too; the tests set fail and page between calls.
class ScriptedLister : public gcpops::LogLister {
 public:
  Result<gcpops::ErrorPage> ListErrors(const Context&, const gcpops::ErrorQuery& query) const override {
    ++calls;
    last = query;
    if (fail) return Fail("logging service unavailable");
    return page;
  }
  mutable std::atomic<int> calls{0};
  mutable gcpops::ErrorQuery last{};
  bool fail = false;
  gcpops::ErrorPage page{};
};

TEST(OpsErrors, WithoutListerReportsNotConfiguredAndConsoleLinkOnlyWithProjectAndService) {
  Ops bare("v", "", "svc", {}, nullptr);
  Result<CriticalErrors> view = bare.Errors(Context::Background(), 0ns, 0, Admin());
  ASSERT_TRUE(view.ok());
  // The exact JSON shows which empty fields are left out: console_url, because the project is
  // empty, and truncated, because it is false. The entries stay as an empty list.
  EXPECT_EQ(jsonrecord::Marshal(*view).value_or(""),
            R"J({"available":false,"reason":"log access not configured (no project or application credentials)","entries":[]})J");
  Ops both("v", "my proj", "api", {}, nullptr);
  const std::string link = both.ConsoleURL();
  EXPECT_THAT(link, HasSubstr(";query=resource.type=%22cloud_run_revision%22%0Aresource.labels.service_name=%22api%22%0Aseverity%3E=ERROR?"));
  EXPECT_THAT(link, HasSubstr("?project=my+proj"));
}

TEST(OpsErrors, ShortensMessagesAndCachesViewsIncludingFailures) {
  auto lister = std::make_shared<ScriptedLister>();
  std::string long_message;
  // 501 characters of two bytes each are one over the limit in code points but 1002 in bytes, so a
  // cut counted in bytes would be noticed.
  for (int i = 0; i < 501; ++i) long_message += "\u00e9";
  lister->page = {.Entries = {{.Severity = "ERROR", .Message = long_message, .Revision = "r1"},
                              {.Severity = "CRITICAL", .Message = "short"}},
                  .More = true};
  Ops ops("v", "p", "s", {}, lister);
  Result<CriticalErrors> first = ops.Errors(Context::Background(), 1min, 500, Admin());
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(lister->last.Window, 5min);
  EXPECT_EQ(lister->last.Limit, 200);
  EXPECT_TRUE(first->Available);
  EXPECT_TRUE(first->Truncated);
  ASSERT_EQ(first->Entries.size(), 2u);
  std::string want;
  for (int i = 0; i < 500; ++i) want += "\u00e9";
  EXPECT_EQ(first->Entries[0].Message, want + "\u2026");
  EXPECT_EQ(first->Entries[1].Message, "short");
  EXPECT_FALSE(first->ConsoleURL.empty());
  // The same normalised query within the freshness window is served from the cache.
  Result<CriticalErrors> again = ops.Errors(Context::Background(), 2min, 300, Admin());
  ASSERT_TRUE(again.ok());
  // 2 minutes and 300 clamp to the same 5 minutes and 200 as the first query, so the lister is not
  // asked again.
  EXPECT_EQ(lister->calls, 1);
  EXPECT_EQ(again->Entries.size(), 2u);

  lister->fail = true;
  // 2 hours and 10 are within range and make a new key, so the view cached above cannot hide the
  // failure.
  Result<CriticalErrors> failed = ops.Errors(Context::Background(), 2h, 10, Admin());
  ASSERT_TRUE(failed.ok());
  EXPECT_FALSE(failed->Available);
  EXPECT_EQ(failed->Reason, "reading logs: logging service unavailable");
  EXPECT_TRUE(ops.Errors(Context::Background(), 2h, 10, Admin()).ok());
  // One call for the first query and one for the failed one; its repeat was answered from the
  // cache.
  EXPECT_EQ(lister->calls, 2);
}

TEST(OpsErrors, AFailureAfterTheRequestEndedIsNotCached) {
  auto lister = std::make_shared<ScriptedLister>();
  lister->fail = true;
  Ops ops("v", "p", "s", {}, lister);
  auto [ended, cancel] = Context::WithCancel(Context::Background());
  // The request is over before Errors runs. The lister ignores its context and fails because of
  // the flag, and Errors then returns the view without storing it.
  cancel(std::nullopt);
  ASSERT_TRUE(ops.Errors(ended, 0ns, 0, Admin()).ok());
  lister->fail = false;
  Result<CriticalErrors> fresh = ops.Errors(Context::Background(), 0ns, 0, Admin());
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh->Available);
  // The query is the same as before, so a cached failure would have left the count at 1 and the
  // view unavailable.
  EXPECT_EQ(lister->calls, 2);
}

}  // namespace
}  // namespace ot::server
