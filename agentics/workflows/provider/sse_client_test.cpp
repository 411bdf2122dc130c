/*
 * Exercises the event parser on strings in memory and the HTTP client against a local FakeVendor.
 * The parser table goes through Parse, which feeds the pieces of a case to a single parser, so
 * splits inside a line or a CRLF are covered. The client tests read the fake's counters and
 * recorded requests to see what happened on the other side, and look at when events arrive, how
 * cancelling ends a stream, and what failures carry.
 */
#include "agentics/workflows/provider/sse_client.h"

#include <gtest/gtest.h>

#include "agentics/workflows/provider/fake_vendor_test.h"
#include "base/testing/status_matchers.h"

namespace ot::provider {
namespace {

using namespace std::chrono_literals;
using ot::testing::StatusIs;

// Expects true from each Feed, so it suits only input that neither fails nor is stopped; the size
// bounds are tested on their own below.
std::vector<SSEEvent> Parse(const std::vector<std::string>& pieces) {
  SSEParser parser;
  std::vector<SSEEvent> out;
  for (const std::string& piece : pieces) {
    ot::Result<bool> fed = parser.Feed(piece, [&](SSEEvent e) {
      out.push_back(std::move(e));
      return true;
    });
    EXPECT_TRUE(fed.ok() && *fed);
  }
  return out;
}

struct ParseCase {
  std::string name;
  std::vector<std::string> pieces;  // fed one after another
  std::vector<SSEEvent> want;
};

class SSEParserTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SSEParserTest, SplitsEvents) { EXPECT_EQ(Parse(GetParam().pieces), GetParam().want); }

// In "crlf_split_between_reads" the first CR already ends "data: a", the LF opening the next piece
// is skipped, the second CR ends an empty line and dispatches, and the last LF is skipped too. In
// "no_data_no_event" the blank line also forgets the name "lonely", so the next event is a plain
// "message".
INSTANTIATE_TEST_SUITE_P(
    Cases, SSEParserTest,
    ::testing::Values(
        ParseCase{"named_event", {"event: ping\ndata: {}\n\n"}, {{"ping", "{}"}}},
        ParseCase{"unnamed_is_message", {"data: x\n\n"}, {{"message", "x"}}},
        ParseCase{"multi_line_data", {"data: a\ndata: b\n\n"}, {{"message", "a\nb"}}},
        ParseCase{"crlf_and_cr", {"data: a\r\n\r\ndata: b\r\rdata: c\n\n"}, {{"message", "a"}, {"message", "b"}, {"message", "c"}}},
        ParseCase{"crlf_split_between_reads", {"data: a\r", "\n\r", "\n"}, {{"message", "a"}}},
        ParseCase{"comments_and_unknown_fields", {": keep-alive\nid: 7\nretry: 10\ndata:tight\n\n"}, {{"message", "tight"}}},
        ParseCase{"no_data_no_event", {"event: lonely\n\ndata: y\n\n"}, {{"message", "y"}}},
        ParseCase{"unterminated_tail_dropped", {"data: done\n\ndata: half"}, {{"message", "done"}}},
        ParseCase{"split_mid_line", {"ev", "ent: e\nda", "ta: 1\n", "\n"}, {{"e", "1"}}}),
    [](const auto& p) { return p.param.name; });

TEST(SSEParserBoundsTest, AnOverLongLineOrEventFails) {
  SSEParser long_line;
  const std::string huge(kMaxEventBytes + 1, 'x');
  // No line end is needed to fail: the bound applies while the line is still being gathered.
  EXPECT_FALSE(long_line.Feed("data: " + huge, [](SSEEvent) { return true; }).ok());
  SSEParser many_lines;
  // Each line is far below the line bound, so here the joined data must hit it. After 15 lines it
  // holds 15 MiB plus 14 line feeds, and the 16th takes it past 16 MiB; 20 rounds leave some room.
  const std::string line = "data: " + std::string(1 << 20, 'y') + "\n";
  ot::Result<bool> fed = true;
  for (int i = 0; i < 20 && fed.ok(); ++i) fed = many_lines.Feed(line, [](SSEEvent) { return true; });
  EXPECT_THAT(fed, StatusIs("event too large"));
}

TEST(PathSegmentTest, EscapesEverythingThatCouldReshapeTheAddress) {
  EXPECT_EQ(PathSegment("claude-opus-4-7"), "claude-opus-4-7");
  // Left as they are, "/" would start a new segment, "?" a query and "#" a fragment, and a bare
  // "%" would read as an escape.
  EXPECT_EQ(PathSegment("a/b?c:d#e f%"), "a%2Fb%3Fc%3Ad%23e%20f%25");
}

TEST(StreamClientTest, EventsArriveWhileTheStreamIsStillOpen) {
  testing::FakeVendor fake("x-api-key", "k");
  std::vector<std::string> frames;
  for (int i = 0; i < 6; ++i) frames.push_back("data: " + std::to_string(i) + "\n\n");
  fake.Stream(frames, 50ms);
  StreamClient client;
  int sent_at_first = -1;
  int seen = 0;
  client.Events(Context::Background(), {.URL = fake.Base() + "/v1/messages", .Headers = {{"x-api-key", "k"}}, .Body = "{}"})(
      [&](const SSEEvent& event, const Status& status) {
        EXPECT_TRUE(status.ok());
        // Reads the fake's counter inside the first callback: a client that gathered the whole
        // answer before handing it over would find all 6 frames sent.
        if (seen++ == 0) sent_at_first = fake.sent_frames;
        EXPECT_EQ(event.Data, std::to_string(seen - 1));
        return true;
      });
  EXPECT_EQ(seen, 6);
  EXPECT_LT(sent_at_first, 6) << "the first event was handed over before the last was sent";
  const auto requests = fake.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].body, "{}");
  // The call passes no such header; the client adds it because the body is not empty.
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
}

TEST(StreamClientTest, CancellingClosesTheConnectionPromptly) {
  testing::FakeVendor fake("x-api-key", "k");
  std::vector<std::string> frames(200, "data: tick\n\n");
  fake.Stream(frames, 50ms);
  StreamClient client;
  Context::Cancellable call = Context::WithCancel(Context::Background());
  Status last;
  int seen = 0;
  const auto start = std::chrono::steady_clock::now();
  client.Events(call.ctx, {.URL = fake.Base() + "/s", .Headers = {{"x-api-key", "k"}}, .Body = "{}"})(
      [&](const SSEEvent&, const Status& status) {
        if (!status.ok()) {
          last = status;
          return false;
        }
        // Cancels but still answers true, so the stream ends through the context and the error has
        // to arrive in a further call. Answering false would end it without one.
        if (++seen == 2) call.cancel(std::nullopt);
        return true;
      });
  EXPECT_THAT(last, StatusIs("context canceled"));
  // Leaves room for curl's progress callback, which on a quiet connection runs only about once a
  // second.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  // Waits up to 100 times 20 ms, 2 s in all, for the fake to notice the closed connection.
  for (int i = 0; i < 100 && !fake.disconnected; ++i) std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(fake.disconnected) << "the fake saw the client go";
}

TEST(StreamClientTest, StatusFailuresKeepTheStartOfTheBodyAndRedirectsAreNotFollowed) {
  testing::FakeVendor fake("x-api-key", "k");
  // 100 KiB is more than the 64 KiB kept, so the size check below proves the cut. The 302 has to
  // come back as the failure itself.
  fake.Answer(302, std::string(100 << 10, 'r'));
  StreamClient client;
  Status failed;
  client.Events(Context::Background(), {.URL = fake.Base() + "/s", .Headers = {{"x-api-key", "k"}}, .Body = "{}"})(
      [&](const SSEEvent&, const Status& status) {
        failed = status;
        return true;
      });
  ASSERT_FALSE(failed.ok());
  const HTTPStatus* answer = As<HTTPStatus>(failed.error());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->Status, 302);
  EXPECT_EQ(answer->Body.size(), kMaxErrorBody);
}

TEST(StreamClientTest, ARefusedConnectionNamesNoAddress) {
  StreamClient client;
  std::string port;
  {
    testing::FakeVendor gone("x-api-key", "k");
    port = gone.Base();
  }
  // The query imitates a key passed in the URL, which must not show up in the error text.
  ot::Result<HTTPResponse> answer = client.Do(Context::Background(), {.Method = "GET", .URL = port + "/v1/models/m?key=SECRET"});
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().message().find("SECRET"), std::string::npos) << answer.error().message();
  EXPECT_EQ(answer.error().message().find("127.0.0.1"), std::string::npos) << answer.error().message();
}

}  // namespace
}  // namespace ot::provider
