// Tool steps through Run: model-requested calls answered into the conversation, unknown and
// surplus calls, and mandatory tools.
#include "agentics/workflows/tool_step.h"

#include <nlohmann/json.hpp>

#include "agentics/tooling/test_tools_test.h"
#include "agentics/workflows/provider/anthropic.h"
#include "agentics/workflows/provider/fake_vendor_test.h"
#include "agentics/workflows/provider/sse_client.h"
#include "agentics/workflows/engine_fixture_test.h"
#include "agentics/workflows/kept_spans_test.h"
#include "agentics/workflows/scripted_model_test.h"

namespace ot::workflows::testing {
namespace {

using tooling::testtools::Echo;
using tooling::testtools::StatusArgs;
using ::testing::ElementsAre;

std::shared_ptr<const tooling::Op<StatusArgs, Echo>> EchoTool(bool fail = false,
                                                                tooling::Effect effect = tooling::ReadOnly) {
  return tooling::New(tooling::Spec<StatusArgs, Echo>{
      .Name = "echo_tool",
      .Effect = effect,
      .Run = [fail](const Context&, const tooling::Caller&, StatusArgs a) -> Result<Echo> {
        if (fail) return Fail(Error::New("the scenario is busy"));
        return Echo{a.Slugs.Lab, a.Slugs.Workbench, a.Slugs.Scenario, "ran"};
      },
      .ModelTool = true,
  });
}

provider::Chunk ToolChunk(int64_t block, std::string id, std::string name, std::string input) {
  provider::Chunk c;
  c.BlockID = block;
  c.Tool = provider::ToolFragment{.ID = std::move(id), .Name = std::move(name), .Input = std::move(input)};
  return c;
}

const std::string kArgs = R"({"lab":"acme","workbench":"dev","scenario":"herd"})";

class ToolStepTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    model_ = std::make_shared<ScriptedModel>();
  }
  Engine& ToolEngine(std::shared_ptr<const tooling::Entry> tool, std::shared_ptr<tracing::Provider> tracing = {}) {
    Config config = BaseConfig();
    config.Tracing = std::move(tracing);
    config.Models->RegisterVendor(provider::VendorAnthropic,
                                  [model = model_](const provider::APIKey&, std::string_view)
                                      -> Result<std::shared_ptr<provider::Model>> { return model; });
    config.NodeTable = {{.Graph = "t", .Node = "talk", .Provider = provider::VendorAnthropic, .Tier = "fast"}};
    for (const provider::Vendor& vendor : {provider::VendorAnthropic, provider::VendorGemini, provider::VendorOpenAI}) {
      config.ModelTable[{vendor, "fast"}] = "m-fast";
    }
    Builder<Trip> b("t", 1);
    b.Node("talk", node::Call<Trip>{.Tools = {tool},
                                    .BuildContext = [](Trip, const prompts::Set&) {
                                      return provider::BuildPrompt({}, {}, {provider::TextMessage("user", "go")});
                                    }});
    b.Node("run", node::OptionalTool<Trip>{.Tools = {tool},
                                           .ApplyResults = [](Trip t, std::vector<node::ToolResult> results) {
                                             t.Count += static_cast<int64_t>(results.size());
                                             return t;
                                           }});
    b.Node("finish", node::Done{});
    b.Edge("talk", "call.tools", "run");
    b.Edge("talk", "call.done", "finish");
    b.Edge("run", "optional-tool.done", "talk");
    b.Start("talk");
    Engine& engine = NewEngine(config);
    Status registered = Register<Trip>(engine, *b.Build(), DecodeTrip, "");
    if (!registered.ok()) throw std::runtime_error(registered.error().message());
    return engine;
  }
  RunRequest KeyedStart() {
    RunRequest start{.Trigger = StartRun{.Graph = "t", .Scope = scope_, .Input = RawJSON("{}")}, .Actor = actor_};
    start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorAnthropic, "sk-ant-000011112222")});
    return start;
  }
  std::shared_ptr<ScriptedModel> model_;
};

TEST_F(ToolStepTest, ModelRequestedCallsAreAnsweredAndTheConversationContinues) {
  model_->replies = {
      {{ToolChunk(0, "c1", "nope", "{}"), {}}, {ToolChunk(1, "c2", "echo_tool", kArgs), {}}, {StopChunk("tool_use"), {}}},
      {{TextChunk("all done"), {}}, {StopChunk("end"), {}}}};
  Engine& engine = ToolEngine(EchoTool());
  Outcome out = engine.Run(ctx_, KeyedStart());
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(out.Status, models::WorkflowDone);
  EXPECT_EQ(out.State.String(), R"({"count":2,"target":1})");
  std::vector<WorkflowDurableEvent> log = Log(out.Session);
  std::vector<std::string> tools;
  int prompts = 0;
  for (const auto& e : log) {
    if (e.Kind == models::WorkflowEventTool) tools.push_back(e.Node + " " + e.Status + " " + e.EffectKey);
    if (e.Status == "segments") ++prompts;
  }
  EXPECT_THAT(tools, ElementsAre("nope error c1", "echo_tool ok c2"));
  EXPECT_EQ(prompts, 1);  // the continuation records no second prompt
  auto unknown = nlohmann::json::parse(log[4].Result.String());
  EXPECT_EQ(unknown["error"], R"(unknown tool "nope")");
  ASSERT_EQ(model_->requests.size(), 2u);
  const std::vector<provider::Message>& sent = model_->requests[1].Messages;
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[1].Role, "assistant");
  EXPECT_EQ(sent[1].Content.size(), 2u);
  ASSERT_EQ(sent[2].Content.size(), 2u);
  const auto& first = std::get<provider::ToolResultBlock>(sent[2].Content[0]);
  EXPECT_TRUE(first.IsError);
  EXPECT_EQ(first.Content, R"(unknown tool "nope")");
  const auto& second = std::get<provider::ToolResultBlock>(sent[2].Content[1]);
  EXPECT_FALSE(second.IsError);
  EXPECT_THAT(second.Content, ::testing::HasSubstr(R"("note":"ran")"));
  ASSERT_EQ(model_->requests[0].Tools.size(), 1u);
  EXPECT_EQ(model_->requests[0].Tools[0].Name, "echo_tool");
}

TEST_F(ToolStepTest, EachToolThatRunsIsASpanWithItsInputAndItsResultOrError) {
  for (const bool fail : {false, true}) {
    SCOPED_TRACE(fail);
    model_->replies = {{{ToolChunk(0, "c1", "nope", "{}"), {}},
                        {ToolChunk(1, "c2", "echo_tool", kArgs), {}},
                        {StopChunk("tool_use"), {}}},
                       {{TextChunk("all done"), {}}, {StopChunk("end"), {}}}};
    model_->requests.clear();
    KeptSpans kept;
    Engine& engine = ToolEngine(EchoTool(fail), kept.Provider());
    Outcome out = engine.Run(ctx_, KeyedStart());
    ASSERT_FALSE(out.Err) << out.Err->message();
    std::vector<tracing::SpanData> tools;
    for (const tracing::SpanData& span : kept.All(ctx_)) {
      if (span.Name.starts_with("tool:")) tools.push_back(span);
    }
    // The unknown tool never ran: it has no span.
    ASSERT_EQ(tools.size(), 1u);
    const tracing::SpanData& echo = tools[0];
    EXPECT_EQ(echo.Name, "tool:echo_tool");
    EXPECT_EQ(Text(echo, "langfuse.observation.type"), "tool");
    EXPECT_EQ(Text(echo, "workflow.node"), "run");
    EXPECT_EQ(Text(echo, "workflow.tool"), "echo_tool");
    EXPECT_EQ(nlohmann::json::parse(Text(echo, "langfuse.observation.input")), nlohmann::json::parse(kArgs));
    const nlohmann::json output = nlohmann::json::parse(Text(echo, "langfuse.observation.output"));
    if (fail) {
      EXPECT_EQ(echo.Status, tracing::StatusCode::kError);
      EXPECT_EQ(echo.StatusMessage, "tool failed");
      EXPECT_TRUE(output["result"].is_null());
      EXPECT_THAT(output["error"].get<std::string>(), ::testing::HasSubstr("the scenario is busy"));
    } else {
      EXPECT_NE(echo.Status, tracing::StatusCode::kError);
      EXPECT_EQ(output["result"]["note"], "ran");
      EXPECT_EQ(output["error"], "");
    }
  }
}

TEST_F(ToolStepTest, OfferingMoreToolsThanTheModelTakesFailsBeforeAnyStream) {
  model_->caps.MaxTools = 0;
  Engine& engine = ToolEngine(EchoTool());
  Outcome out = engine.Run(ctx_, KeyedStart());
  ASSERT_TRUE(out.Err);
  EXPECT_THAT(out.Err->message(),
              ::testing::StartsWith(R"(graph t node "talk": model m-fast (tier fast): provider: model does not support max_tools)"));
  EXPECT_TRUE(model_->requests.empty());
}

TEST_F(ToolStepTest, CallsPast64InOneReplyAreAnsweredWithoutRunning) {
  std::atomic<int> runs{0};
  auto counted = tooling::New(tooling::Spec<StatusArgs, Echo>{
      .Name = "echo_tool",
      .Effect = tooling::Mutating,
      .Run = [&runs](const Context&, const tooling::Caller&, StatusArgs) -> Result<Echo> {
        ++runs;
        return Echo{};
      },
      .ModelTool = true,
  });
  Chunks reply;
  for (int i = 0; i < 65; ++i) reply.push_back({ToolChunk(i, "c" + std::to_string(i), "echo_tool", kArgs), {}});
  reply.push_back({StopChunk("tool_use"), {}});
  model_->replies = {reply, {{TextChunk("ok"), {}}, {StopChunk("end"), {}}}};
  Engine& engine = ToolEngine(counted);
  Outcome out = engine.Run(ctx_, KeyedStart());
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(runs.load(), 64);
  std::vector<WorkflowDurableEvent> log = Log(out.Session);
  int errors = 0, mutating = 0;
  for (const auto& e : log) {
    if (e.Kind != models::WorkflowEventTool) continue;
    auto result = nlohmann::json::parse(e.Result.String());
    if (e.Status == "error") {
      ++errors;
      EXPECT_EQ(result["error"], "too many tool calls in one reply");
    } else if (result.value("mutates", false)) {
      ++mutating;
    }
  }
  EXPECT_EQ(errors, 1);
  EXPECT_EQ(mutating, 64);
}

TEST_F(ToolStepTest, NoPendingToolCallFailsTheStep) {
  Builder<Trip> b("t", 1);
  b.Node("run", node::OptionalTool<Trip>{.Tools = {EchoTool()}});
  b.Node("finish", node::Done{});
  b.Edge("run", "optional-tool.done", "finish");
  b.Start("run");
  Engine& engine = NewEngine(BaseConfig());
  ASSERT_TRUE(Register<Trip>(engine, *b.Build(), DecodeTrip, "").ok());
  Outcome out = engine.Run(ctx_, RunRequest{.Trigger = StartRun{.Graph = "t", .Scope = scope_, .Input = RawJSON("{}")},
                                            .Actor = actor_});
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message(), R"(graph t node "run": no pending tool call)");
}

TEST_F(ToolStepTest, AMandatoryToolRecordsItsCallUnderItsKeyOrNodeAndRoutesOrFails) {
  for (bool fail : {false, true}) {
    for (bool routes : {false, true}) {
      Builder<Trip> b("m" + std::to_string(fail) + std::to_string(routes), 1);
      b.Node("save", node::NewMandatoryTool(node::MandatoryTool<Trip, StatusArgs, Echo>{
                         .Tool = EchoTool(fail),
                         .Args = [](Trip) {
                           StatusArgs a;
                           a.Slugs.Lab = "acme";
                           a.Slugs.Workbench = "dev";
                           a.Slugs.Scenario = "herd";
                           return a;
                         },
                         .Apply = [](Trip t, Echo, std::optional<Error> failed) -> Result<Trip> {
                           t.Count = failed ? -1 : 1;
                           return t;
                         },
                         .Recoverable = routes}));
      b.Node("finish", node::Done{});
      b.Edge("save", "mandatory-tool.done", "finish");
      if (routes) b.Edge("save", "mandatory-tool.error", "finish");
      b.Start("save");
      auto g = b.Build();
      ASSERT_TRUE(g.ok()) << g.error().message();
      Engine& engine = NewEngine(BaseConfig());
      ASSERT_TRUE(Register<Trip>(engine, *g, DecodeTrip, "").ok());
      Outcome out = engine.Run(ctx_, RunRequest{.Trigger = StartRun{.Graph = g->Name(), .Scope = scope_,
                                                                    .Input = RawJSON("{}")},
                                                .Actor = actor_});
      std::vector<WorkflowDurableEvent> log = Log(out.Session);
      ASSERT_GE(log.size(), 2u);
      const WorkflowDurableEvent& tool = log[1];
      EXPECT_EQ(tool.Kind, models::WorkflowEventTool);
      EXPECT_EQ(tool.Node, "save");
      EXPECT_EQ(tool.EffectKey, "save");  // no step key: the node id
      EXPECT_EQ(nlohmann::json::parse(tool.Result.String())["id"], "save");
      if (!fail) {
        EXPECT_FALSE(out.Err);
        EXPECT_EQ(tool.Edge, "mandatory-tool.done");
        EXPECT_EQ(out.State.String(), R"({"count":1,"target":1})");
      } else if (routes) {
        EXPECT_FALSE(out.Err);
        EXPECT_EQ(tool.Edge, "mandatory-tool.error");
        EXPECT_EQ(tool.Status, "error");
        EXPECT_EQ(out.State.String(), R"({"count":-1,"target":1})");
      } else {
        ASSERT_TRUE(out.Err);
        EXPECT_EQ(tool.Edge, "");
        EXPECT_EQ(tool.Status, "error");
        EXPECT_THAT(out.Err->message(), ::testing::HasSubstr("the scenario is busy"));
      }
    }
  }
}

}  // namespace
}  // namespace ot::workflows::testing

namespace ot::workflows::testing {
namespace {

// Once through HTTP: the real Anthropic adapter against the fake vendor on loopback.
TEST_F(ToolStepTest, ACallWithAToolRunsThroughTheAnthropicAdapter) {
  const std::string key = "sk-ant-http-test-00112233";
  provider::testing::FakeVendor vendor("x-api-key", key);
  vendor.Stream(provider::testing::Frames("anthropic_tool.sse"));
  auto http = std::make_shared<provider::StreamClient>();
  Engine& engine = ToolEngine(EchoTool());
  engine.core()->models->RegisterVendor(provider::VendorAnthropic,
                                         provider::NewAnthropic(http, {.Base = vendor.Base()}));
  std::atomic<bool> stop{false};
  std::thread switcher([&] {
    // The second request gets the plain text reply.
    while (!stop && vendor.Requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    vendor.Stream(provider::testing::Frames("anthropic_text.sse"));
  });
  RunRequest start = KeyedStart();
  start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorAnthropic, key)});
  Outcome out = engine.Run(ctx_, start);
  stop = true;
  switcher.join();
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(out.Status, models::WorkflowDone);
  std::vector<provider::testing::Recorded> requests = vendor.Requests();
  ASSERT_EQ(requests.size(), 2u);
  auto second = nlohmann::json::parse(requests[1].body);
  ASSERT_EQ(second["messages"].size(), 3u);
  EXPECT_EQ(second["messages"][1]["role"], "assistant");
  EXPECT_EQ(second["messages"][1]["content"][0]["type"], "tool_use");
  EXPECT_EQ(second["messages"][1]["content"][0]["id"], "toolu_01");
  EXPECT_EQ(second["messages"][2]["role"], "user");
  EXPECT_EQ(second["messages"][2]["content"][0]["type"], "tool_result");
  EXPECT_EQ(second["messages"][2]["content"][0]["tool_use_id"], "toolu_01");
  for (const auto& r : requests) EXPECT_EQ(r.body.find(key), std::string::npos);
}

}  // namespace
}  // namespace ot::workflows::testing
