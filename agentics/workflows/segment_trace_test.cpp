// Each run segment is one span: what it holds for a start and a resume of the chat concierge,
// and that neither a page's query nor a run's key reaches the trace.
#include "agentics/workflows/segment_trace.h"


#include "agentics/workflows/engine_fixture_test.h"
#include "agentics/workflows/kept_spans_test.h"

namespace ot::workflows::testing {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class SegmentTraceTest : public EngineTest {
 protected:
  Config TracedConfig() {
    Config config = BaseConfig();
    config.Tracing = spans_.Provider();
    return config;
  }
  std::vector<tracing::SpanData> All() { return spans_.All(ctx_); }
  // The segments' spans only.
  std::vector<tracing::SpanData> Spans() {
    std::vector<tracing::SpanData> segments;
    for (tracing::SpanData& span : All()) {
      if (!span.Name.starts_with("node:")) segments.push_back(std::move(span));
    }
    return segments;
  }

  KeptSpans spans_;
};

TEST_F(SegmentTraceTest, AConciergeResumeNamesTheVisitorsPageWithoutItsQuery) {
  Engine& engine = TripEngine(TripGraph("chat-concierge"), TracedConfig());
  Outcome paused = engine.Run(ctx_, Start(R"({"target":1})", "chat-concierge"));
  ASSERT_FALSE(paused.Err) << paused.Err->message();
  const std::string body =
      R"({"text":" see https://x.example/a?token=abc ","page":{"v":1,"surface":"docs",)"
      R"("url":"https://docs.example/docs/r%C3%A9st-api?token=abc#top"}})";
  Outcome done = engine.Run(ctx_, Resume(paused.Session, "a1", body));
  ASSERT_FALSE(done.Err) << done.Err->message();

  const std::vector<tracing::SpanData> spans = Spans();
  ASSERT_EQ(spans.size(), 2u);
  const tracing::SpanData& start = spans[0];
  const tracing::SpanData& resume = spans[1];
  EXPECT_EQ(start.Name, "chat-concierge");
  EXPECT_EQ(Text(start, "langfuse.session.id"), paused.Session.String());
  EXPECT_EQ(Text(start, "workflow.trigger"), "start");
  EXPECT_EQ(Text(start, "workflow.graph.version"), "1");
  EXPECT_EQ(Text(start, "langfuse.observation.input"), R"({"target":1})");
  EXPECT_EQ(Text(start, "workflow.outcome"), "paused");
  EXPECT_EQ(Text(start, "langfuse.observation.output"), R"({"count":1})");
  EXPECT_EQ(Text(start, "langfuse.observation.metadata.chat_ask_id"), "<absent>") << "only a resume is a message";

  EXPECT_EQ(Text(resume, "workflow.trigger"), "resume");
  EXPECT_EQ(Text(resume, "workflow.outcome"), "done");
  EXPECT_EQ(Text(resume, "langfuse.observation.metadata.chat_ask_id"), "a1");
  EXPECT_EQ(Text(resume, "langfuse.observation.metadata.chat_message"), " see https://x.example/a ");
  EXPECT_EQ(Text(resume, "langfuse.observation.metadata.chat_surface"), "docs");
  EXPECT_EQ(Text(resume, "langfuse.observation.metadata.chat_page"), "/docs/r%C3%A9st-api");
  for (const tracing::SpanData& span : spans) EXPECT_THAT(Everything(span), Not(HasSubstr("token=abc")));
}

TEST_F(SegmentTraceTest, AnEmptyMessageIsContextActivityAndAnUnknownSurfaceNamesNoPage) {
  Engine& engine = TripEngine(TripGraph("chat-concierge"), TracedConfig());
  Outcome paused = engine.Run(ctx_, Start(R"({"target":1})", "chat-concierge"));
  ASSERT_FALSE(paused.Err) << paused.Err->message();
  Outcome done = engine.Run(
      ctx_, Resume(paused.Session, "a1", R"({"text":"  ","page":{"v":1,"surface":"mail","url":"/docs/x"}})"));
  ASSERT_FALSE(done.Err) << done.Err->message();
  const std::vector<tracing::SpanData> spans = Spans();
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(Text(spans[1], "langfuse.observation.metadata.chat_activity"), "context");
  EXPECT_EQ(Text(spans[1], "langfuse.observation.metadata.chat_message"), "<absent>");
  EXPECT_EQ(Text(spans[1], "langfuse.observation.metadata.chat_surface"), "<absent>");
  EXPECT_EQ(Text(spans[1], "langfuse.observation.metadata.chat_page"), "<absent>");
}

TEST_F(SegmentTraceTest, AFailedSegmentsStatusHoldsNoKeyOfTheRun) {
  const std::string key = "sk-live-0123456789abcdef";
  Engine& engine = TripEngine(TripGraph("g", 1,
                                        [&](Trip) -> Result<Trip> {
                                          return Fail(Error::New("vendor refused " + key + " at https://h.example/x?key=abc"));
                                        }),
                              TracedConfig());
  RunRequest start = Start();
  start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorOpenAI, key)});
  Outcome out = engine.Run(ctx_, start);
  ASSERT_TRUE(out.Err);
  const std::vector<tracing::SpanData> spans = Spans();
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].Status, tracing::StatusCode::kError);
  EXPECT_THAT(spans[0].StatusMessage, HasSubstr("vendor refused "));
  EXPECT_THAT(Everything(spans[0]), Not(HasSubstr(key)));
  EXPECT_THAT(Everything(spans[0]), Not(HasSubstr("key=abc")));
  EXPECT_EQ(Text(spans[0], "workflow.outcome"), "failed");
}

TEST_F(SegmentTraceTest, EachNodeVisitIsASpanInsideItsSegmentsWithTheEdgeItTook) {
  const std::string key = "sk-live-0123456789abcdef";
  int visits = 0;
  Engine& engine = TripEngine(TripGraph("g", 1,
                                        [&](Trip t) -> Result<Trip> {
                                          if (++visits == 2) return Fail(Error::New("no more with " + key));
                                          t.Count += 1;
                                          return t;
                                        }),
                              TracedConfig());
  RunRequest start = Start(R"({"target":5})");
  start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorOpenAI, key)});
  Outcome out = engine.Run(ctx_, start);
  ASSERT_TRUE(out.Err);
  const std::vector<tracing::SpanData> spans = All();
  ASSERT_EQ(spans.size(), 4u);
  const tracing::SpanData& segment = spans.back();
  EXPECT_EQ(segment.Name, "g");
  const struct {
    std::string_view name, kind, edge;
    bool failed;
  } want[] = {{"node:count", "compute", "compute.next", false},
              {"node:route", "branch", "branch.else", false},
              {"node:count", "compute", "", true}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(spans[i].Name, want[i].name);
    EXPECT_EQ(spans[i].ParentSpanID, segment.SpanID);
    EXPECT_EQ(spans[i].TraceID, segment.TraceID);
    EXPECT_EQ(Text(spans[i], "workflow.node"), want[i].name.substr(5));
    EXPECT_EQ(Text(spans[i], "workflow.node.kind"), want[i].kind);
    EXPECT_EQ(Text(spans[i], "workflow.edge"), want[i].edge);
    EXPECT_EQ(Text(spans[i], "workflow.graph.version"), "1");
    EXPECT_EQ(spans[i].Status == tracing::StatusCode::kError, want[i].failed);
    EXPECT_THAT(Everything(spans[i]), Not(HasSubstr(key)));
  }
  EXPECT_THAT(spans[2].StatusMessage, HasSubstr("no more with "));
}

TEST(PagePath, KeepsTheEscapedPathOnly) {
  const struct {
    std::string_view url, want;
  } cases[] = {
      {"https://docs.example/docs/rest-api?token=abc#top", "/docs/rest-api"},
      {"/docs/seeding/?x=1", "/docs/seeding/"},
      {"http://h.example", ""},
      {"https://h.example/a b", "/a%20b"},
      {"ftp://h.example/x", ""},
      {"docs/x", ""},
      {"/bad\npath", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(PagePath(c.url), c.want) << c.url;
}

}  // namespace
}  // namespace ot::workflows::testing
