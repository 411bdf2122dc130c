/*
 * Runs the log lister against an HTTP server on loopback that plays both the metadata server and
 * the logging service, so the path from token to parsed page is exercised over real requests. The
 * fixture points both base addresses at that server and fixes the clock, which makes the timestamp
 * in the filter predictable. A test sets `answer` before it calls the lister and reads `requests`
 * afterwards. The rules for picking a message are tested on EntryMessage alone, without a server.
 */
#include "data/gcpops/gcpops.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <mutex>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/testing/status_matchers.h"

namespace ot::gcpops {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// The logging service's entries:list and the metadata server's token, on loopback.
class FakeLogging {
 public:
  FakeLogging() {
    server_.Post("/v2/entries:list", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu);
      // Only the token given out by the metadata route below is accepted, and the request is
      // recorded after this check. An entry in `requests` therefore proves that the lister fetched
      // the token and sent it.
      if (req.get_header_value("Authorization") != "Bearer tok-meta") {
        res.status = 401;
        return;
      }
      requests.push_back(nlohmann::json::parse(req.body));
      res.set_content(answer, "application/json");
    });
    server_.Get("/computeMetadata/v1/instance/service-accounts/default/token",
                [](const httplib::Request& req, httplib::Response& res) {
                  if (req.get_header_value("Metadata-Flavor") != "Google") {
                    res.status = 403;
                    return;
                  }
                  res.set_content(R"({"access_token":"tok-meta","expires_in":3600})", "application/json");
                });
    // The port is bound before the thread starts, so base() is valid as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeLogging() {
    // stop() makes listen_after_bind return; without it join() would wait forever.
    server_.stop();
    thread_.join();
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  std::mutex mu;
  std::vector<nlohmann::json> requests;
  std::string answer = R"({"entries":[]})";

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

class GcpopsTest : public ::testing::Test {
 protected:
  GcpopsTest()
      : logger_([this](std::string_view line) {
          std::lock_guard lock(mu_);
          lines_.emplace_back(line);
        }) {
    settings_.Project = "acme-prod";
    // The quotes in the name make the filter test cover escaping.
    settings_.Service = "ostrel \"studio\"";
    settings_.LoggingBase = fake_.base();
    settings_.MetadataBase = fake_.base();
    // 12:00:00.750 UTC; the extra 750 ms show that the filter's timestamp is written in whole
    // seconds.
    settings_.Now = std::chrono::sys_days{std::chrono::year(2026) / 12 / 30} + std::chrono::hours(12) +
                    std::chrono::milliseconds(750);
  }
  Context ctx_ = Context::Background();
  FakeLogging fake_;
  Settings settings_;
  std::mutex mu_;
  std::vector<std::string> lines_;
  // Declared after `mu_` and `lines_`, so both exist before the sink that captures them and
  // outlive it.
  log::Logger logger_;
};

TEST_F(GcpopsTest, NoListerWithoutProjectOrServiceAndAWarningWithoutCredentials) {
  // Either value missing on its own is enough to get no lister, and nothing may be logged for it.
  for (auto [project, service] : {std::pair{"", "svc"}, std::pair{"p", ""}}) {
    Settings s = settings_;
    s.Project = project;
    s.Service = service;
    EXPECT_EQ(NewLogListerFromEnv(ctx_, s, logger_), nullptr);
  }
  EXPECT_THAT(lines_, IsEmpty());
  Settings s = settings_;
  // Nothing is expected to listen on port 1, so the token request fails at once.
  s.MetadataBase = "http://127.0.0.1:1";
  EXPECT_EQ(NewLogListerFromEnv(ctx_, s, logger_), nullptr);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_THAT(lines_[0], HasSubstr("gcpops: Cloud Logging client unavailable; admin errors panel disabled"));
}

TEST_F(GcpopsTest, AsksForOnePageOfTheServicesErrors) {
  fake_.answer = R"({"entries":[
    {"timestamp":"2026-12-30T11:59:58.123456Z","severity":"ERROR","textPayload":"boom",
     "resource":{"labels":{"revision_name":"studio-00042"}}},
    {"timestamp":"not a time","severity":"CRITICAL","jsonPayload":{"msg":"m"}},
    {"timestamp":"2026-12-30T13:00:00+02:00","severity":"ERROR","httpRequest":{"requestMethod":"GET","requestUrl":"/x","status":500}}
  ],"nextPageToken":"p2"})";
  auto lister = NewLogListerFromEnv(ctx_, settings_, logger_);
  ASSERT_NE(lister, nullptr);
  auto page = lister->ListErrors(ctx_, {.Window = std::chrono::hours(24), .Limit = 25});
  ASSERT_TRUE(page.ok()) << page.error().message();
  ASSERT_EQ(fake_.requests.size(), 1u);  // the next page is never fetched
  const nlohmann::json& req = fake_.requests[0];
  EXPECT_EQ(req["resourceNames"], nlohmann::json::array({"projects/acme-prod"}));
  // The fixed clock less 24 hours is 2026-12-29T12:00:00.750, written without its fraction. Each
  // quote in the service name arrives with a backslash before it, or it would end the filter's
  // string early.
  EXPECT_EQ(req["filter"],
            "resource.type=\"cloud_run_revision\" AND resource.labels.service_name=\"ostrel \\\"studio\\\"\" AND "
            "severity>=ERROR AND timestamp>=\"2026-12-29T12:00:00Z\"");
  EXPECT_EQ(req["orderBy"], "timestamp desc");
  EXPECT_EQ(req["pageSize"], 25);
  EXPECT_TRUE(page->More);
  ASSERT_EQ(page->Entries.size(), 3u);
  EXPECT_EQ(page->Entries[0].Message, "boom");
  EXPECT_EQ(page->Entries[0].Revision, "studio-00042");
  // The remainder by one second is the fraction alone: .123456 s is 123456 microseconds, so
  // nothing was cut to milliseconds.
  EXPECT_EQ(page->Entries[0].Time.time_since_epoch() % std::chrono::seconds(1), std::chrono::microseconds(123456));
  // An unreadable timestamp costs the entry its time, not its place in the page.
  EXPECT_EQ(page->Entries[1].Time, (std::chrono::sys_time<std::chrono::nanoseconds>{}));
  EXPECT_EQ(page->Entries[1].Severity, "CRITICAL");
  // 13:00 at +02:00 is 11:00 UTC.
  EXPECT_EQ(page->Entries[2].Time, std::chrono::sys_days{std::chrono::year(2026) / 12 / 30} + std::chrono::hours(11));
  EXPECT_EQ(page->Entries[2].Message, "GET /x → 500");
}

TEST(EntryMessageTest, FirstRuleThatApplies) {
  struct Case {
    const char* entry;
    const char* message;
  };
  // Text wins over JSON. A `message` that is not a string (42) is passed over for the next member,
  // while an empty one with no other candidate falls back to the whole payload as JSON.
  for (const Case& c : {Case{R"({"textPayload":"plain","jsonPayload":{"message":"no"}})", "plain"},
                        Case{R"({"jsonPayload":{"msg":"from msg"}})", "from msg"},
                        Case{R"({"jsonPayload":{"message":42,"error":"from error"}})", "from error"},
                        Case{R"({"jsonPayload":{"message":"","other":1}})", R"({"message":"","other":1})"},
                        Case{R"({"jsonPayload":[1,"two"]})", R"([1,"two"])"},
                        Case{R"({"httpRequest":{"requestMethod":"POST","requestUrl":"/api/x","status":503}})",
                             "POST /api/x → 503"},
                        Case{R"({"severity":"ERROR"})", "(no message payload)"}}) {
    EXPECT_EQ(EntryMessage(c.entry), c.message) << c.entry;
  }
  std::string huge = R"({"textPayload":")" + std::string(100000, 'x') + R"("})";
  // 100000 bytes are cut to 64 * 1024 = 65536.
  EXPECT_EQ(EntryMessage(huge).size(), size_t{64} << 10);
}

}  // namespace
}  // namespace ot::gcpops
