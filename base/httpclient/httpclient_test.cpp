/*
 * Runs the client against a real HTTP server on a free loopback port, started and stopped within
 * each test. The routes of FakeServer provoke distinct outcomes: an echo, a 404, a long body, a
 * redirect and an answer held back until shutdown. The first test looks at answers that count as
 * success whatever their status, the second at the limits on size, time and credentials and at
 * what the errors reveal.
 */
#include "base/httpclient/httpclient.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "base/testing/status_matchers.h"

namespace ot::httpclient {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ot::testing::IsOk;
using ot::testing::StatusIs;

// The constructor returns only once the server is running, so a test may call it at once. stop_ is
// atomic because the destructor sets it while a handler on another thread reads it.
class FakeServer {
 public:
  FakeServer() {
    server_.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
      // Joining header and body with a bar lets one comparison show that both arrived.
      res.set_content(req.get_header_value("Authorization") + "|" + req.body, "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
      res.status = 404;
      res.set_content(R"({"error":{"code":404}})", "application/json");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(4096, 'x'), "text/plain");
    });
    server_.Get("/moved", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/echo"); });
    server_.Get("/stall", [this](const httplib::Request&, httplib::Response& res) {
      while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      res.set_content("late", "text/plain");
    });
    // Binding before the thread starts means port_ is set before the server thread exists.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~FakeServer() {
    // Set before the join, because the server thread waits for its running handlers and /stall
    // loops until it sees this flag.
    stop_ = true;
    server_.stop();
    thread_.join();
  }
  std::string URL(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(port_) + std::string(path); }

 private:
  httplib::Server server_;
  std::atomic<bool> stop_{false};
  int port_ = 0;
  std::thread thread_;
};

TEST(HTTPClient, AnswersAnyStatusAndSendsHeadersAndBody) {
  FakeServer fake;
  auto echoed = Do(Context::Background(), {.Method = "POST", .URL = fake.URL("/echo"),
                                           .Headers = {{"Authorization", "Bearer t0k"}}, .Body = "a=1"});
  ASSERT_THAT(echoed, IsOk());
  EXPECT_EQ(echoed->Status, 200);
  EXPECT_EQ(echoed->Body, "Bearer t0k|a=1");
  EXPECT_THAT(echoed->ContentType, HasSubstr("text/plain"));

  auto missing = Do(Context::Background(), {.URL = fake.URL("/missing")});
  ASSERT_THAT(missing, IsOk());
  EXPECT_EQ(missing->Status, 404);

  auto moved = Do(Context::Background(), {.URL = fake.URL("/moved")});
  ASSERT_THAT(moved, IsOk());
  EXPECT_EQ(moved->Status, 302);  // not followed
}

TEST(HTTPClient, BoundsTheAnswerTheTimeAndWhereCredentialsGo) {
  FakeServer fake;
  EXPECT_THAT(Do(Context::Background(), {.URL = fake.URL("/big?key=secret"), .MaxResponseBytes = 1000}),
              StatusIs(AllOf(HasSubstr("GET " + fake.URL("/big") + ": the answer exceeds 1000 bytes"),
                             Not(HasSubstr("secret")))));
  // A body of exactly the cap's size is still accepted.
  EXPECT_THAT(Do(Context::Background(), {.URL = fake.URL("/big"), .MaxResponseBytes = 4096}), IsOk());

  // The request has no timeout of its own, so the context's 200 ms are the bound and the error
  // must be the context's, even if libcurl's clock runs out first.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), std::chrono::milliseconds(200));
  auto late = Do(ctx, {.URL = fake.URL("/stall")});
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), ErrDeadlineExceeded)) << late.error().message();

  // The background context sets no deadline here, so the request's own 100 ms run out and
  // libcurl's wording is reported.
  EXPECT_THAT(Do(Context::Background(), {.URL = fake.URL("/stall"), .Timeout = std::chrono::milliseconds(100)}),
              StatusIs(HasSubstr("Timeout")));

  // Refused before any connection is made, so no test reaches the network.
  EXPECT_THAT(Do(Context::Background(), {.URL = "http://example.invalid/x", .Headers = {{"authorization", "Bearer s"}}}),
              StatusIs(AllOf(HasSubstr("credentials are only sent over https"), Not(HasSubstr("Bearer")))));
  // The host here is x; what precedes '@' is user info, so looking only at the leading "127."
  // would let the header out.
  EXPECT_THAT(Do(Context::Background(), {.URL = "http://127.0.0.1.example.invalid@x/", .Headers = {{"Authorization", "b"}}}),
              StatusIs(HasSubstr("credentials are only sent over https")));
  EXPECT_THAT(Do(Context::Background(), {.URL = "file:///etc/passwd"}), StatusIs(HasSubstr("only http and https")));
}

}  // namespace
}  // namespace ot::httpclient
