#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "agentics/telemetry/tracing.h"
#include "base/testing/status_matchers.h"

namespace ot::tracing {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// A collector of ours on loopback: it decodes every OTLP/HTTP JSON request it receives, or
// holds each request until released (a collector that never answers in time).
class FakeCollector {
 public:
  FakeCollector() {
    server_.Post("/v1/traces", [this](const httplib::Request& req, httplib::Response& res) {
      {
        std::unique_lock lock(mu_);
        content_types_.push_back(req.get_header_value("Content-Type"));
        bodies_.push_back(nlohmann::json::parse(req.body));
        ++received_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return !hold_; });
      }
      res.status = status_;
      res.set_content("{}", "application/json");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(milliseconds(2));
  }
  ~FakeCollector() {
    Release();
    server_.stop();
    thread_.join();
  }

  std::string URL() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v1/traces"; }
  void Hold() {
    std::lock_guard lock(mu_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard lock(mu_);
    hold_ = false;
    changed_.notify_all();
  }
  void AnswerWith(int status) { status_ = status; }
  bool WaitForRequests(size_t n) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, seconds(10), [&] { return received_ >= n; });
  }
  std::vector<nlohmann::json> Bodies() {
    std::lock_guard lock(mu_);
    return bodies_;
  }
  std::vector<std::string> ContentTypes() {
    std::lock_guard lock(mu_);
    return content_types_;
  }
  // Every span of every request, in the order received.
  std::vector<nlohmann::json> Spans() {
    std::vector<nlohmann::json> spans;
    for (const nlohmann::json& body : Bodies()) {
      for (const auto& rs : body["resourceSpans"]) {
        for (const auto& ss : rs["scopeSpans"]) {
          for (const auto& span : ss["spans"]) spans.push_back(span);
        }
      }
    }
    return spans;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable changed_;
  bool hold_ = false;
  size_t received_ = 0;
  std::atomic<int> status_{200};
  std::vector<nlohmann::json> bodies_;
  std::vector<std::string> content_types_;
};

// An OTLP attribute list as key -> its value object.
std::map<std::string, nlohmann::json> AttributesOf(const nlohmann::json& span) {
  std::map<std::string, nlohmann::json> out;
  for (const auto& a : span["attributes"]) out[a["key"]] = a["value"];
  return out;
}

std::vector<std::string> KeysOf(const nlohmann::json& span) {
  std::vector<std::string> keys;
  for (const auto& a : span["attributes"]) keys.push_back(a["key"]);
  return keys;
}

Settings Enabled(std::string endpoint) {
  Settings s;
  s.Enabled = true;
  s.Endpoint = std::move(endpoint);
  s.Environment = "test";
  return s;
}

// Counts exports and fails on purpose; for the cases without a collector.
class CountingExporter : public SpanExporter {
 public:
  explicit CountingExporter(std::atomic<int>& calls, bool throws = false) : calls_(calls), throws_(throws) {}
  Status Export(const Context&, const std::vector<SpanData>&) override {
    ++calls_;
    if (throws_) throw std::runtime_error("exporter broke");
    return {};
  }

 private:
  std::atomic<int>& calls_;
  bool throws_;
};

const Trace kTrace{.Name = "edit", .Session = "0b7e5a52-8f3c-4b1e-9d7a-2f1c6e4a9b10"};

TEST(ProviderTest, ExportsOTLPJSONWithTraceAttributesAndParents) {
  FakeCollector collector;
  Settings settings = Enabled(collector.URL());
  settings.Branch = "main";
  settings.Release = "1.4.0";
  Result<std::shared_ptr<Provider>> provider = Provider::New(settings);
  ASSERT_TRUE(provider.ok());

  auto [run_ctx, run] = Start(provider->get(), Context::Background(), "edit", kTrace);
  auto [node_ctx, node] = Start(provider->get(), run_ctx, "node:propose", kTrace, {{"step", int64_t{3}}});
  auto [tool_ctx, tool] = Start(provider->get(), node_ctx, "tool:search", kTrace, {{"ok", false}, {"score", 0.5}});
  tool.SetError("search failed: timeout");
  tool.RecordError("search failed: timeout");
  tool.End();
  node.End();
  run.End();
  ASSERT_THAT(Shutdown(provider->get(), Context::Background()), testing::IsOk());

  EXPECT_THAT(collector.ContentTypes(), ::testing::Each("application/json"));
  const nlohmann::json body = collector.Bodies().at(0);
  const nlohmann::json& resource = body["resourceSpans"][0]["resource"]["attributes"][0];
  EXPECT_EQ(resource["key"], "service.name");
  EXPECT_EQ(resource["value"]["stringValue"], "ostrel");
  EXPECT_EQ(body["resourceSpans"][0]["scopeSpans"][0]["scope"]["name"], "ostrel/agentics");

  const std::vector<nlohmann::json> spans = collector.Spans();
  ASSERT_THAT(spans, SizeIs(3));
  const nlohmann::json& t = spans[0];
  const nlohmann::json& n = spans[1];
  const nlohmann::json& r = spans[2];
  EXPECT_EQ(t["name"], "tool:search");
  EXPECT_EQ(r["name"], "edit");
  const std::regex trace_id("[0-9a-f]{32}");
  const std::regex span_id("[0-9a-f]{16}");
  for (const nlohmann::json& s : spans) {
    EXPECT_TRUE(std::regex_match(s["traceId"].get<std::string>(), trace_id)) << s.dump();
    EXPECT_TRUE(std::regex_match(s["spanId"].get<std::string>(), span_id)) << s.dump();
    EXPECT_EQ(s["traceId"], r["traceId"]);
    // Nanosecond times travel as decimal texts.
    ASSERT_TRUE(s["startTimeUnixNano"].is_string());
    ASSERT_TRUE(s["endTimeUnixNano"].is_string());
    EXPECT_LE(std::stoll(s["startTimeUnixNano"].get<std::string>()), std::stoll(s["endTimeUnixNano"].get<std::string>()));
  }
  EXPECT_FALSE(r.contains("parentSpanId"));
  EXPECT_EQ(n["parentSpanId"], r["spanId"]);
  EXPECT_EQ(t["parentSpanId"], n["spanId"]);

  EXPECT_THAT(KeysOf(r), ElementsAre("langfuse.trace.name", "langfuse.session.id", "langfuse.environment",
                                     "langfuse.trace.metadata.source_branch", "langfuse.trace.metadata.source_commit",
                                     "langfuse.release"));
  auto attrs = AttributesOf(t);
  EXPECT_EQ(attrs["langfuse.trace.name"]["stringValue"], "edit");
  EXPECT_EQ(attrs["langfuse.session.id"]["stringValue"], kTrace.Session);
  EXPECT_EQ(attrs["langfuse.environment"]["stringValue"], "test");
  EXPECT_EQ(attrs["langfuse.trace.metadata.source_branch"]["stringValue"], "main");
  EXPECT_EQ(attrs["langfuse.trace.metadata.source_commit"]["stringValue"], "");
  EXPECT_EQ(attrs["langfuse.release"]["stringValue"], "1.4.0");
  EXPECT_EQ(attrs["ok"]["boolValue"], false);
  EXPECT_EQ(attrs["score"]["doubleValue"], 0.5);
  EXPECT_EQ(AttributesOf(n)["step"]["intValue"], "3");  // 64-bit integers as texts
  EXPECT_EQ(t["status"]["code"], 2);
  EXPECT_EQ(t["status"]["message"], "search failed: timeout");
  EXPECT_EQ(t["events"][0]["name"], "exception");
  EXPECT_EQ(t["events"][0]["attributes"][0]["value"]["stringValue"], "search failed: timeout");
  EXPECT_EQ(n["status"], nlohmann::json::object());
}

TEST(ProviderTest, ReleaseOnlyWhenSetBranchAndCommitAlways) {
  FakeCollector collector;
  Result<std::shared_ptr<Provider>> provider = Provider::New(Enabled(collector.URL()));
  ASSERT_TRUE(provider.ok());
  Start(provider->get(), Context::Background(), "edit", kTrace).second.End();
  ASSERT_THAT((*provider)->Shutdown(Context::Background()), testing::IsOk());
  const std::vector<nlohmann::json> spans = collector.Spans();
  ASSERT_THAT(spans, SizeIs(1));
  auto attrs = AttributesOf(spans[0]);
  EXPECT_FALSE(attrs.contains("langfuse.release"));
  EXPECT_EQ(attrs["langfuse.trace.metadata.source_branch"]["stringValue"], "");
  EXPECT_EQ(attrs["langfuse.trace.metadata.source_commit"]["stringValue"], "");
}

TEST(ProviderTest, BatchesHoldAtMost128Spans) {
  FakeCollector collector;
  Result<std::shared_ptr<Provider>> provider = Provider::New(Enabled(collector.URL()));
  ASSERT_TRUE(provider.ok());
  for (int i = 0; i < 300; ++i) Start(provider->get(), Context::Background(), "node:n", kTrace).second.End();
  ASSERT_THAT((*provider)->ForceFlush(Context::Background()), testing::IsOk());
  ASSERT_THAT((*provider)->Shutdown(Context::Background()), testing::IsOk());
  size_t total = 0;
  for (const nlohmann::json& body : collector.Bodies()) {
    const size_t n = body["resourceSpans"][0]["scopeSpans"][0]["spans"].size();
    EXPECT_LE(n, 128u);
    total += n;
  }
  EXPECT_EQ(total, 300u);
  EXPECT_EQ((*provider)->Dropped(), 0u);
}

TEST(ProviderTest, AStalledCollectorCostsSpansNoWaiting) {
  FakeCollector collector;
  collector.Hold();
  Result<std::shared_ptr<Provider>> provider = Provider::New(Enabled(collector.URL()));
  ASSERT_TRUE(provider.ok());
  // The first full batch goes out and hangs at the collector; the queue then fills.
  for (int i = 0; i < 128; ++i) Start(provider->get(), Context::Background(), "node:n", kTrace).second.End();
  ASSERT_TRUE(collector.WaitForRequests(1));
  for (int i = 0; i < 2048 + 100; ++i) Start(provider->get(), Context::Background(), "node:n", kTrace).second.End();
  EXPECT_EQ((*provider)->Dropped(), 100u);

  // Shutdown gives up within its deadline: the export in flight is cancelled, the rest dropped.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), seconds(5));
  const auto started = std::chrono::steady_clock::now();
  const Status stopped = (*provider)->Shutdown(ctx);
  cancel(std::nullopt);
  EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(10));  // a hang guard, not a timing check
  (void)stopped;
  // Spans ended after shutdown are dropped, not queued.
  const uint64_t dropped = (*provider)->Dropped();
  Start(provider->get(), Context::Background(), "late", kTrace).second.End();
  EXPECT_EQ((*provider)->Dropped(), dropped + 1);
  collector.Release();
}

TEST(ProviderTest, FailedAndThrowingExportsStayInside) {
  FakeCollector collector;
  collector.AnswerWith(503);
  Result<std::shared_ptr<Provider>> provider = Provider::New(Enabled(collector.URL()));
  ASSERT_TRUE(provider.ok());
  Start(provider->get(), Context::Background(), "edit", kTrace).second.End();
  EXPECT_THAT((*provider)->ForceFlush(Context::Background()), testing::StatusIs(::testing::HasSubstr("503")));

  std::atomic<int> calls{0};
  Result<std::shared_ptr<Provider>> throwing =
      Provider::New(Enabled("unused"), std::make_unique<CountingExporter>(calls, /*throws=*/true));
  ASSERT_TRUE(throwing.ok());
  Start(throwing->get(), Context::Background(), "edit", kTrace).second.End();
  EXPECT_THAT((*throwing)->ForceFlush(Context::Background()),
              testing::StatusIs(::testing::HasSubstr("exporter broke")));
  EXPECT_EQ(calls, 1);
  // The task survived: the next span exports too.
  Start(throwing->get(), Context::Background(), "edit", kTrace).second.End();
  (void)(*throwing)->ForceFlush(Context::Background());
  EXPECT_EQ(calls, 2);
}

TEST(ProviderTest, DisabledOrMissingTracesNothing) {
  FakeCollector collector;
  Settings settings = Enabled(collector.URL());
  settings.Enabled = false;
  Result<std::shared_ptr<Provider>> provider = Provider::New(settings);
  ASSERT_TRUE(provider.ok());
  auto [ctx, span] = Start(provider->get(), Context::Background(), "edit", kTrace);
  EXPECT_FALSE(span.Recording());
  EXPECT_EQ(span.TraceID(), "");
  span.SetAttribute("x", "y");
  span.End();
  EXPECT_THAT(ForceFlush(provider->get(), Context::Background()), testing::IsOk());
  EXPECT_THAT(Shutdown(provider->get(), Context::Background()), testing::IsOk());

  EXPECT_FALSE(Start(nullptr, Context::Background(), "edit", kTrace).second.Recording());
  EXPECT_THAT(ForceFlush(nullptr, Context::Background()), testing::IsOk());
  EXPECT_THAT(Shutdown(nullptr, Context::Background()), testing::IsOk());
  EXPECT_THAT(collector.Bodies(), IsEmpty());
}

TEST(ProviderTest, MarkedOnlyTracesMarkedContexts) {
  std::atomic<int> calls{0};
  Settings settings = Enabled("unused");
  settings.MarkedOnly = true;
  Result<std::shared_ptr<Provider>> provider = Provider::New(settings, std::make_unique<CountingExporter>(calls));
  ASSERT_TRUE(provider.ok());
  EXPECT_FALSE(Marked(Context::Background()));
  EXPECT_FALSE(Start(provider->get(), Context::Background(), "edit", kTrace).second.Recording());
  const Context marked = Mark(Context::Background());
  EXPECT_TRUE(Marked(marked));
  auto [child, span] = Start(provider->get(), marked, "edit", kTrace);
  EXPECT_TRUE(span.Recording());
  EXPECT_TRUE(Marked(child));  // children of a marked run stay marked
}

TEST(ProviderTest, EndpointThatIsNoURLFailsAtNew) {
  EXPECT_THAT(Provider::New(Enabled("collector:4318")),
              testing::StatusIs(::testing::StartsWith("agentic telemetry exporter: ")));
}

}  // namespace
}  // namespace ot::tracing
