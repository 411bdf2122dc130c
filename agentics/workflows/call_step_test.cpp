// The model-call step through Run, with a scripted model registered as the "anthropic" client.
#include "agentics/workflows/call_step.h"

#include <nlohmann/json.hpp>

#include "agentics/workflows/engine_fixture_test.h"
#include "agentics/workflows/scripted_model_test.h"

namespace ot::workflows::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
struct Chat {
  std::string Note{};
  std::string Model{};
};

}  // namespace
}  // namespace ot::workflows::testing

namespace ot::jsonrecord {
template <>
struct Record<workflows::testing::Chat> {
  using R = workflows::testing::Chat;
  static constexpr std::string_view kName = "testing.Chat";
  static constexpr auto kFields = std::tuple{Field("note", &R::Note, kOmitEmpty), Field("model", &R::Model, kOmitEmpty)};
};
}  // namespace ot::jsonrecord

namespace ot::workflows::testing {
namespace {

Result<Chat> DecodeChat(const RawJSON& input) {
  Chat c;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(input.String(), c));
  return c;
}

node::Call<Chat> Talk(node::Want want = node::Text{}, node::RetryPolicy retry = {}, bool recoverable = false) {
  return node::Call<Chat>{
      .MaxTokens = 100,
      .Want = want,
      .Retry = retry,
      .Recoverable = recoverable,
      .BuildContext = [](Chat, const prompts::Set&) {
        return provider::BuildPrompt({{.Text = "be brief"}},
                                     {{.Kind = provider::KindQuestion, .Label = "Question", .Body = "why?"}}, {});
      },
      .ApplyResults = [](Chat c, provider::Result r) {
        c.Note = r.JSON.empty() ? r.Text : r.JSON;
        return c;
      },
      .ApplyModel = [](Chat c, std::string model) {
        c.Model = model;
        return c;
      }};
}

class CallStepTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    model_ = std::make_shared<ScriptedModel>();
  }

  Config ModelConfig(std::vector<std::string> calls = {"talk"}) {
    Config config = BaseConfig();
    config.Models->RegisterVendor(provider::VendorAnthropic,
                                  [model = model_](const provider::APIKey&, std::string_view)
                                      -> Result<std::shared_ptr<provider::Model>> { return model; });
    for (const std::string& call : calls) {
      config.NodeTable.push_back(
          {.Graph = "c", .Node = call, .Provider = provider::VendorAnthropic, .Tier = "fast", .Effort = "high"});
    }
    for (const provider::Vendor& vendor : {provider::VendorAnthropic, provider::VendorGemini, provider::VendorOpenAI}) {
      config.ModelTable[{vendor, "fast"}] = "m-fast";
    }
    config.BackoffWait = [this](const Context& ctx, std::chrono::nanoseconds wait) -> Status {
      waits_.push_back(wait);
      return ctx.Err();
    };
    return config;
  }
  Engine& ChatEngine(node::Call<Chat> talk, Config config) {
    Builder<Chat> b("c", 1);
    b.Node("talk", std::move(talk));
    b.Node("finish", node::Done{});
    b.Edge("talk", "call.done", "finish");
    auto g = BuildWithFailed(b);
    Engine& engine = NewEngine(std::move(config));
    Status registered = Register<Chat>(engine, g, DecodeChat, "chats");
    if (!registered.ok()) throw std::runtime_error(registered.error().message());
    return engine;
  }
  static graph::Graph<Chat> BuildWithFailed(Builder<Chat>& b) {
    b.Start("talk");
    return *b.Build();
  }
  RunRequest ChatStart() {
    RunRequest start{.Trigger = StartRun{.Graph = "c", .Scope = scope_, .Input = RawJSON("{}")}, .Actor = actor_};
    start.Keys = provider::NewCredentials({provider::APIKey(provider::VendorAnthropic, "sk-ant-secret-998877")});
    return start;
  }

  std::shared_ptr<ScriptedModel> model_;
  std::vector<std::chrono::nanoseconds> waits_;
};

std::vector<std::string> Kinds(const std::vector<WorkflowDurableEvent>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) out.push_back(e.Kind.String() + ":" + e.Role + ":" + e.Edge + ":" + e.Status);
  return out;
}

TEST_F(CallStepTest, ANewTurnRecordsItsPromptStreamsLiveAndFoldsTheReply) {
  model_->caps.Effort = false;
  model_->replies = {{{TextChunk("hel"), {}}, {TextChunk("lo", 1), {}},
                      {StopChunk("end", {.Input = 10, .Output = 5, .Calls = 1}), {}}}};
  Engine& engine = ChatEngine(Talk(), ModelConfig());
  auto stream = std::make_shared<EventChannel>(64);
  RunRequest start = ChatStart();
  start.StreamEvents = stream;
  Outcome out = engine.Run(ctx_, start);
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(out.Status, models::WorkflowDone);
  EXPECT_EQ(out.State.String(), R"({"note":"hello","model":"m-fast"})");
  EXPECT_EQ(out.Usage.Input, 10);
  std::vector<WorkflowDurableEvent> log = Log(out.Session);
  EXPECT_THAT(Kinds(log), ElementsAre("node:::input", "node:::prompt", "node:system::", "node:user::segments",
                                      "model:assistant:call.done:ok", "node:::done"));
  EXPECT_EQ(log[1].Turn, 1);
  EXPECT_EQ(log[4].Model, "m-fast");
  EXPECT_EQ(log[4].Tier, "fast");
  EXPECT_EQ(log[4].InputTokens, 10);
  auto segments = nlohmann::json::parse(log[1].Result.String());
  EXPECT_EQ(segments[0]["kind"], "system");
  EXPECT_EQ(segments[0]["label"], "System");
  EXPECT_EQ(segments[0]["digest"].get<std::string>().size(), 16u);
  ASSERT_EQ(model_->requests.size(), 1u);
  EXPECT_TRUE(model_->requests[0].Effort.empty());  // the model takes no effort
  EXPECT_EQ(model_->requests[0].MaxTokens, 100);

  std::vector<std::string> live;
  for (const auto& e : Drained(*stream)) live.push_back(e.Kind.String() + " " + std::to_string(e.Seq) + " " + e.Payload.String());
  ASSERT_GE(live.size(), 9u);
  EXPECT_EQ(live[5], R"(phase 4 {"model":"m-fast","node":"talk"})");
  EXPECT_EQ(live[6], R"(delta 4 {"block":0,"text":"hel"})");
  EXPECT_EQ(live[7], R"(delta 4 {"block":1,"text":"lo"})");
  EXPECT_THAT(live[8], ::testing::StartsWith("phase 5 "));
}

TEST_F(CallStepTest, FailedAttemptsAreRetriedWithBackoffAndThenFailOrRecover) {
  for (bool recoverable : {false, true}) {
    model_ = std::make_shared<ScriptedModel>();
    waits_.clear();
    for (int i = 0; i < 3; ++i) {
      model_->replies.push_back({{StopChunk("", {.Input = 7}), {}},
                                 {{}, Error::New("vendor overloaded " + std::to_string(i + 1))}});
    }
    Builder<Chat> b("c", 1);
    b.Node("talk", Talk(node::Text{}, {.Max = 3, .Base = std::chrono::nanoseconds(0)}, recoverable));
    b.Node("finish", node::Done{});
    b.Edge("talk", "call.done", "finish");
    if (recoverable) b.Edge("talk", "call.failed", "finish");
    b.Start("talk");
    Engine& engine = NewEngine(ModelConfig());
    ASSERT_TRUE(Register<Chat>(engine, *b.Build(), DecodeChat, "").ok());
    Outcome out = engine.Run(ctx_, ChatStart());
    EXPECT_THAT(waits_, ElementsAre(std::chrono::milliseconds(500), std::chrono::seconds(1)));
    std::vector<WorkflowDurableEvent> log = Log(out.Session);
    int failed = 0;
    for (const auto& e : log) {
      if (e.Kind == models::WorkflowEventModel) {
        EXPECT_EQ(e.Status, "error");
        EXPECT_EQ(e.InputTokens, 7);
        ++failed;
      }
    }
    EXPECT_EQ(failed, 3);
    EXPECT_EQ(out.Usage.Input, 0);  // failed attempts are not the session's usage
    if (recoverable) {
      ASSERT_FALSE(out.Err) << out.Err->message();
      EXPECT_EQ(out.Status, models::WorkflowDone);
      EXPECT_EQ(log[log.size() - 2].Status, "recovered");
      EXPECT_EQ(log[log.size() - 2].Edge, "call.failed");
    } else {
      ASSERT_TRUE(out.Err);
      EXPECT_EQ(out.Err->message(), R"(graph c node "talk": model call: vendor overloaded 3)");
    }
  }
}

TEST_F(CallStepTest, RepliesAreSettledAgainstTheWant) {
  struct Case {
    std::string name;
    node::Want want;
    Chunks reply;
    std::string error;  // empty: the run completes
  };
  const std::string long_text(200, 'x');
  const std::vector<Case> cases = {
      {"json_max_tokens", node::JSON{}, {{TextChunk("{"), {}}, {StopChunk("max_tokens"), {}}},
       "a JSON want exhausted its output-token budget before producing a complete document"},
      {"complete_text_max_tokens", node::Text{.Complete = true}, {{TextChunk("half"), {}}, {StopChunk("max_tokens"), {}}},
       "a complete text want exhausted its output-token budget before finishing"},
      {"plain_text_max_tokens", node::Text{}, {{TextChunk("half"), {}}, {StopChunk("max_tokens"), {}}}, ""},
      {"refusal_with_valid_json", node::JSON{},
       {{TextChunk("{}"), {}}, {[] { provider::Chunk c; c.Stop = "refusal"; c.Refusal = "no"; return c; }(), {}}},
       "the model refused: no"},
      {"not_a_document", node::JSON{}, {{TextChunk(" " + long_text + "} "), {}}, {StopChunk("end"), {}}},
       "a JSON want produced something that is not a document: \"" + std::string(120, 'x') + "\""},
      {"json_document", node::JSON{}, {{TextChunk(" {\"a\":1} "), {}}, {StopChunk("end"), {}}}, ""},
  };
  for (const Case& c : cases) {
    model_ = std::make_shared<ScriptedModel>();
    model_->replies = {c.reply};
    Engine& engine = ChatEngine(Talk(c.want), ModelConfig());
    Outcome out = engine.Run(ctx_, ChatStart());
    if (c.error.empty()) {
      EXPECT_FALSE(out.Err) << c.name << ": " << out.Err->message();
      continue;
    }
    ASSERT_TRUE(out.Err) << c.name;
    EXPECT_EQ(out.Err->message(), R"(graph c node "talk": model call: )" + c.error) << c.name;
  }
}

TEST_F(CallStepTest, ToolCallsRouteOnToolsOnlyWithTheirStopReason) {
  provider::Chunk tool;
  tool.Tool = provider::ToolFragment{.ID = "t1", .Name = "ls", .Input = "{}"};
  model_->replies = {{{tool, {}}, {StopChunk("end"), {}}}};
  Engine& engine = ChatEngine(Talk(), ModelConfig());
  auto stream = std::make_shared<EventChannel>(64);
  RunRequest start = ChatStart();
  start.StreamEvents = stream;
  Outcome out = engine.Run(ctx_, start);
  ASSERT_FALSE(out.Err) << out.Err->message();
  EXPECT_EQ(out.Status, models::WorkflowDone);
  std::vector<std::string> kinds;
  for (const auto& e : Drained(*stream)) kinds.push_back(e.Kind.String());
  EXPECT_THAT(kinds, ::testing::Contains("tool_call"));
  EXPECT_THAT(kinds, ::testing::Contains("tool_args"));
}

TEST_F(CallStepTest, NoPlannedModelOrNoKeyFailsEvenARecoverableNode) {
  Engine& keyed = ChatEngine(Talk(), ModelConfig());
  auto id = raw_->Create(ctx_, {scope_, std::string(kPrincipal), "free", "c", 1});
  Result<Leased> leased = Lease(keyed.core(), ctx_, SegmentCaller{.actor = actor_}, *id, {});
  ASSERT_TRUE(leased.ok());
  bool recovered = false;
  auto setup = SetUpCall(*leased->session, "talk", true, recovered);
  ASSERT_FALSE(setup.ok());
  EXPECT_EQ(setup.error().message(), R"(graph c: call "talk" has no planned model)");
  EXPECT_FALSE(recovered);
  leased->session->Close(ctx_);

  modelplan::Plan plan{{"talk", {.Graph = "c", .Node = "talk", .Provider = provider::VendorAnthropic, .Tier = "fast",
                                  .Model = "m-fast"}}};
  Result<Leased> keyless = Lease(keyed.core(), ctx_, SegmentCaller{.actor = actor_}, *id, plan);
  ASSERT_TRUE(keyless.ok());
  auto no_key = SetUpCall(*keyless->session, "talk", true, recovered);
  ASSERT_FALSE(no_key.ok());
  EXPECT_EQ(no_key.error().message(),
            R"(graph c: call "talk" is planned on vendor anthropic, but the run holds no anthropic key)");
  keyless->session->Close(ctx_);
}

TEST_F(CallStepTest, TheTokenBudgetStopsTheSecondCallBeforeItIsSent) {
  model_->replies = {{{TextChunk("a"), {}}, {StopChunk("end", {.Input = 1'200'000, .Output = 800'000}), {}}},
                     {{TextChunk("b"), {}}, {StopChunk("end"), {}}}};
  Builder<Chat> b("c", 1);
  b.Node("talk", Talk());
  b.Node("again", Talk());
  b.Node("finish", node::Done{});
  b.Edge("talk", "call.done", "again");
  b.Edge("again", "call.done", "finish");
  b.Start("talk");
  Engine& engine = NewEngine(ModelConfig({"talk", "again"}));
  ASSERT_TRUE(Register<Chat>(engine, *b.Build(), DecodeChat, "").ok());
  Outcome out = engine.Run(ctx_, ChatStart());
  ASSERT_TRUE(out.Err);
  EXPECT_EQ(out.Err->message(), R"(graph c node "again": workflows: session )" + out.Session.String() +
                                    " spent its token budget of 2000000 tokens");
  EXPECT_EQ(model_->requests.size(), 1u);
}

TEST_F(CallStepTest, ACancelWhileTheModelStreamsEndsTheRunCancelledAtThatNode) {
  model_->replies = {ScriptedModel::kBlock};
  Engine& engine = ChatEngine(Talk(), ModelConfig());
  Outcome out;
  std::thread runner([&] { out = engine.Run(ctx_, ChatStart()); });
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard lock(model_->mu);
    return !model_->requests.empty();
  }));
  auto sessions = raw_->Sessions(ctx_, models::ByOwner{std::string(kPrincipal)}, {});
  const WorkflowSessionID id = (*sessions)[0].ID;
  ASSERT_FALSE(engine.Control(ctx_, ControlRequest{.Session = id, .Actor = actor_, .Action = RequestCancel{}}).Err);
  runner.join();
  EXPECT_FALSE(out.Err);
  EXPECT_EQ(out.Status, models::WorkflowCancelled);
  EXPECT_EQ(out.Node, "talk");
  std::vector<WorkflowDurableEvent> log = Log(id);
  EXPECT_EQ(log.back().Kind, models::WorkflowEventControl);
  EXPECT_EQ(log.back().Node, "talk");
  EXPECT_EQ(log[log.size() - 2].Kind, models::WorkflowEventModel);
  EXPECT_EQ(log[log.size() - 2].Status, "error");
  for (const auto& e : log) EXPECT_NE(e.Kind, models::WorkflowEventError);
}

TEST(Backoff, DoublesFromItsBaseAndStopsAtAMinute) {
  using std::chrono::milliseconds;
  EXPECT_EQ(Backoff(std::chrono::nanoseconds(0), 0), milliseconds(500));
  EXPECT_EQ(Backoff(milliseconds(500), 1), milliseconds(1000));
  EXPECT_EQ(Backoff(milliseconds(500), 40), std::chrono::seconds(60));
  EXPECT_EQ(Backoff(milliseconds(500), 70), std::chrono::seconds(60));
}

}  // namespace
}  // namespace ot::workflows::testing
