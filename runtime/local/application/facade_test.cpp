#include "runtime/local/application/facade.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "base/http/recorder.h"
#include "base/http/request.h"
#include "base/testing/status_matchers.h"
#include "base/text/base64.h"
#include "runtime/local/application/encode.h"
#include "runtime/local/application/fault.h"

namespace ot::application {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

constexpr std::string_view kScenario = "6f1c2a3e-0b7d-4c55-9a41-1d2e3f405162";
constexpr std::string_view kExperiment = "0a9b8c7d-6e5f-4a3b-8c1d-2e3f40516273";

// A registry that answers nothing but keeps the listeners the facade registers.
class FakeRegistry final : public apicore::Laboratory {
 public:
  Result<models::Actor> CreateActor(const Context&, const models::Caller&, const access::Target&) override {
    return Fail("no actors here");
  }
  Result<registry::LabObjects> NewLabObjects(const Context&, const models::Actor&) override {
    return Fail("no objects here");
  }
  registry::Authentication AuthenticateCaller(const Context&, const auth::Credential&,
                                              const std::optional<auth::Visitor>&) override {
    return {.Principal = auth::AnonymousPrincipal()};
  }
  void OnChange(apicore::ChangeListener listener) override {
    std::lock_guard lock(mu);
    change = std::move(listener);
  }
  void OnOpenProgress(apicore::OpenProgressListener listener) override {
    std::lock_guard lock(mu);
    progress = std::move(listener);
  }
  std::mutex mu;
  std::shared_ptr<registry::Registry> Registry() const override { return nullptr; }
  apicore::ChangeListener change;
  apicore::OpenProgressListener progress;
};

// Resolves a scenario id to that scenario and an experiment id to that experiment.
class FakeLab final : public Lab {
 public:
  std::shared_ptr<apicore::Laboratory> Registry() override { return registry; }
  Result<Resolved> Resolve(const Context&, const auth::Principal&, const Target& target) override {
    Resolved r;
    if (const auto* s = std::get_if<ScenarioByID>(&target)) {
      r.ScenarioID = s->Scenario.String();
      r.ScenarioRESTPath = "/scenarios/local/home/flu";
    } else if (const auto* e = std::get_if<ExperimentTarget>(&target)) {
      r.ScenarioID = e->Scenario.String();
      r.ExperimentID = e->Experiment.String();
    }
    return r;
  }
  Result<std::optional<Address>> ActiveExperiment(const Context&) override { return active; }
  Status Close() override {
    ++*closes;
    return {};
  }
  std::shared_ptr<FakeRegistry> registry = std::make_shared<FakeRegistry>();
  std::optional<Address> active;
  int* closes;
};

class FakeBoot final : public LabBoot {
 public:
  Result<OpenedLab> OpenLab(const Context&, const Records&) override {
    auto lab = std::make_unique<FakeLab>();
    lab->closes = &closes;
    lab->active = active;
    last = lab.get();
    return OpenedLab{.Lab = std::move(lab), .Reinstall = reinstall};
  }
  Result<auth::Principal> Operator(const Context&, Lab&) override {
    if (operator_fails) return Fail("operator token: no such file");
    return auth::NewPrincipal("operator-1", auth::TierPro, "op@example.org");
  }
  int closes = 0;
  bool operator_fails = false;
  std::optional<Address> active;
  std::function<Status()> reinstall;
  FakeLab* last = nullptr;
};

class RecordingHost final : public Host {
 public:
  void Event(const application::Event& event) override {
    Result<std::string> line = application::Encode(event);
    std::lock_guard lock(mu);
    lines.push_back(line.ok() ? *line : "encode failed");
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::mutex mu;
  std::vector<std::string> lines;
};

struct Opened {
  FakeBoot boot;
  RecordingHost host;
  Application app{&host, boot};
};

Fault FaultOf(const Result<canonjson::Value>& r) {
  EXPECT_FALSE(r.ok());
  return r.ok() ? Fault{} : Classify(r.error());
}

TEST(Facade, OpensAndClosesOnce) {
  Opened o;
  Context ctx = Context::Background();
  EXPECT_THAT(o.app.Execute(ctx, "", "{}"), testing::StatusIs("local records are closed"));
  Result<std::string> owner = o.app.Open(ctx, {});
  ASSERT_TRUE(owner.ok()) << owner.error().message();
  EXPECT_EQ(*owner, "operator-1");
  EXPECT_THAT(o.app.Open(ctx, {}), testing::StatusIs("local records already open"));
  http::Handler api = o.app.API();
  ASSERT_TRUE(api);
  EXPECT_TRUE(o.app.Close(ctx).ok());
  EXPECT_EQ(o.boot.closes, 1);
  EXPECT_THAT(o.app.Close(ctx), testing::StatusIs("local records are closed"));
  EXPECT_THAT(o.app.Execute(ctx, "api.request", R"({"path":"/health"})"),
              testing::StatusIs("local records are closed"));
  // A handler taken while open answers the live-experiment route with the closed state.
  http::Recorder rec;
  api(rec, http::NewRequest("GET", "/scenario/experiment"));
  EXPECT_EQ(rec.Code(), 500);
  EXPECT_EQ(rec.Body(), "{\"error\":\"local records are closed\"}\n");
}

TEST(Facade, OperatorFailureClosesTheLabAgain) {
  Opened o;
  o.boot.operator_fails = true;
  EXPECT_THAT(o.app.Open(Context::Background(), {}), testing::StatusIs("operator token: no such file"));
  EXPECT_EQ(o.boot.closes, 1);
  EXPECT_THAT(o.app.Close(Context::Background()), testing::StatusIs("local records are closed"));
}

TEST(Facade, CloseWaitsForTheExamplesReinstall) {
  Opened o;
  std::atomic<bool> done = false;
  o.boot.reinstall = [&done]() -> Status {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    done = true;
    return Error::New("copying: disk full");  // only logged
  };
  ASSERT_TRUE(o.app.Open(Context::Background(), {}).ok());
  EXPECT_TRUE(o.app.Close(Context::Background()).ok());
  EXPECT_TRUE(done);
}

// The lab closes only after every task of Go has ended, a throwing one included; what a task
// owns is gone by then.
TEST(Facade, CloseWaitsForItsTasksBeforeTheLabCloses) {
  Opened o;
  ASSERT_TRUE(o.app.Open(Context::Background(), {}).ok());
  std::atomic<int> closes_seen = -1;
  auto owned = std::make_shared<int>(0);
  std::weak_ptr<int> watch = owned;
  ASSERT_TRUE(o.app
                  .Go("a slow task",
                      [&, owned = std::move(owned)] {
                        std::this_thread::sleep_for(std::chrono::milliseconds(100));
                        closes_seen = o.boot.closes;
                      })
                  .ok());
  ASSERT_TRUE(o.app.Go("a throwing task", [] { throw std::runtime_error("boom"); }).ok());
  EXPECT_TRUE(o.app.Close(Context::Background()).ok());
  EXPECT_EQ(closes_seen, 0) << "the task ended before the lab closed";
  EXPECT_EQ(o.boot.closes, 1);
  EXPECT_TRUE(watch.expired());
}

TEST(Facade, DispatchOrder) {
  const std::string scenario_only = "{\"identity\":{\"scenarioId\":\"" + std::string(kScenario) + "\"}}";
  const std::string both = "{\"identity\":{\"scenarioId\":\"" + std::string(kScenario) + "\",\"experimentId\":\"" +
                           std::string(kExperiment) + "\"}}";
  struct Case {
    std::string operation;
    std::string payload;
    std::string code;
    std::string message;  // the whole message, or its start when `prefix`
    bool prefix{false};
    bool followed{false};
  };
  const std::vector<Case> cases = {
      {"", R"({"id":"1"})", "not-found", "laboratory record not found"},
      {"", "", "not-found", "laboratory record not found"},
      {"x", scenario_only, "invalid-request", "the Actor has no experiment", false, true},
      {"x", both, "invalid-request", "unknown application operation \"x\"", false, true},
      {"x", R"({"identity":{"scenarioId":"x"}})", "invalid-request", "invalid scenario id \"x\": ", true},
      {"x", R"({"identity":{"scenarioId":"00000000-0000-0000-0000-000000000000"}})", "invalid-request",
       "invalid scenario id: zero UUID"},
      {"x", "{\"identity\":{\"scenarioId\":\"" + std::string(kScenario) + "\",\"experimentId\":\"y\"}}",
       "invalid-request", "invalid experiment id \"y\": ", true},
      {"x", R"({"identity":5})", "invalid-request", "identity: want an object, got the number 5"},
      // The scenario names stop at their groups: this lab has no laboratory to list, and its
      // scenario target resolves no live scenario; neither follows the scenario.
      {"scenario.list", "{}", "internal", "local records are closed"},
      {"source.save", scenario_only, "not-found", "laboratory record not found"},
      {"query", both, "invalid-request", "unknown application operation \"query\"", false, true},
      // The key group comes before the lab group: no identity is resolved for it, and a lab
      // without a laboratory keeps no keys.
      {"key.set", "{}", "internal", "local records are closed"},
      {"start", both, "unavailable", "workflows are not available"},
      {"workflows.start", "{}", "unavailable", "workflows are not available"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation + " " + c.payload);
    Opened o;
    ASSERT_TRUE(o.app.Open(Context::Background(), {}).ok());
    Fault f = FaultOf(o.app.Execute(Context::Background(), c.operation, c.payload));
    EXPECT_EQ(f.Code, c.code);
    if (c.prefix) {
      EXPECT_THAT(f.Message, StartsWith(c.message));
    } else {
      EXPECT_EQ(f.Message, c.message);
    }
    EXPECT_EQ(o.app.Followed(std::string(kScenario)), c.followed);
  }
}

canonjson::Value Member(const canonjson::Value& v, const std::string& key) {
  const auto& object = std::get<canonjson::Value::Object>(v.V);
  auto it = object.find(key);
  return it == object.end() ? canonjson::Value{"<absent>"} : it->second;
}

TEST(Facade, APIRequestReachesTheRESTServerAnonymously) {
  Opened o;
  Context ctx = Context::Background();
  ASSERT_TRUE(o.app.Open(ctx, {}).ok());

  Result<canonjson::Value> health = o.app.Execute(ctx, "api.request", R"({"id":"2","path":"/health"})");
  ASSERT_TRUE(health.ok()) << health.error().message();
  EXPECT_EQ(std::get<int64_t>(Member(*health, "status").V), 200);
  EXPECT_EQ(std::get<std::string>(Member(*health, "body").V), text::Base64Encode("{\"status\":\"ok\"}\n"));

  Result<canonjson::Value> missing = o.app.Execute(ctx, "api.request", R"({"method":"GET","path":"/no/such/route"})");
  ASSERT_TRUE(missing.ok()) << missing.error().message();
  EXPECT_EQ(std::get<int64_t>(Member(*missing, "status").V), 404);
  EXPECT_THAT(std::get<std::string>(Member(*missing, "contentType").V), HasSubstr("text/plain"));
  EXPECT_EQ(std::get<std::string>(Member(*missing, "disposition").V), "<absent>");

  Result<canonjson::Value> none = o.app.Execute(ctx, "api.request", R"({"path":"/scenario/experiment/runs"})");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(std::get<int64_t>(Member(*none, "status").V), 404);
  EXPECT_EQ(std::get<std::string>(Member(*none, "body").V),
            text::Base64Encode("{\"error\":\"unknown experiment: none is active\"}\n"));

  for (std::string_view bad : {R"({"method":"GE T","path":"/health"})", R"({"path":"/a b"})", R"({"path":"health"})",
                               R"({"path":"/x\u0000"})"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(FaultOf(o.app.Execute(ctx, "api.request", bad)).Code, "invalid-request");
  }
  EXPECT_EQ(FaultOf(o.app.Execute(ctx, "api.request", R"({"body":"%%%"})")).Code, "invalid-request");
}

TEST(Facade, ServeRecordsTheAnswer) {
  struct Case {
    std::string name;
    http::Handler handler;
    int64_t status;
    std::string content_type;
    std::optional<std::string> body;
    std::string disposition{};
  };
  const std::vector<Case> cases = {
      {"sniffed html", [](http::ResponseWriter& w, const http::Request&) { (void)w.Write("<html><p>hi"); }, 200,
       "text/html; charset=utf-8", "<html><p>hi"},
      {"sniffed binary",
       [](http::ResponseWriter& w, const http::Request&) { (void)w.Write(std::string("\x01\x02", 2)); }, 200,
       "application/octet-stream", std::string("\x01\x02", 2)},
      {"status first: not sniffed",
       [](http::ResponseWriter& w, const http::Request&) {
         w.WriteHeader(201);
         (void)w.Write("<html>");
       },
       201, "", "<html>"},
      {"own type and disposition",
       [](http::ResponseWriter& w, const http::Request&) {
         w.Headers().Set("Content-Type", "text/csv");
         w.Headers().Set("Content-Disposition", "attachment; filename=\"a.csv\"");
         (void)w.Write("a,b\n");
       },
       200, "text/csv", "a,b\n", "attachment; filename=\"a.csv\""},
      {"nothing written", [](http::ResponseWriter& w, const http::Request&) { w.WriteHeader(204); }, 204, "",
       std::nullopt},
      {"cannot stream",
       [](http::ResponseWriter& w, const http::Request&) {
         if (!w.CanFlush()) {
           w.WriteHeader(500);
           (void)w.Write("streaming unsupported\n");
         }
       },
       500, "", "streaming unsupported\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<APIResponse> r = Serve(Context::Background(), c.handler, "", "/x", "", "");
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r->Status, c.status);
    EXPECT_EQ(r->ContentType, c.content_type);
    EXPECT_EQ(r->Body, c.body);
    EXPECT_EQ(r->Disposition, c.disposition);
  }
}

TEST(Facade, ServeSendsNoCredentials) {
  http::Request seen;
  http::Handler capture = [&seen](http::ResponseWriter&, const http::Request& r) { seen = r; };
  ASSERT_TRUE(Serve(Context::Background(), capture, "POST", "/a?b=1", "{}", "application/json").ok());
  EXPECT_EQ(seen.Method, "POST");
  EXPECT_EQ(seen.Target, "/a?b=1");
  EXPECT_EQ(seen.Body.str(), "{}");
  EXPECT_EQ(seen.Headers.Get("Content-Type"), "application/json");
  EXPECT_FALSE(seen.Headers.Has("Authorization"));
  EXPECT_FALSE(seen.Headers.Has("Cookie"));
}

TEST(Facade, LocalRESTServesTheLiveExperimentsPath) {
  std::string target;
  http::Handler rest = [&target](http::ResponseWriter& w, const http::Request& r) {
    target = r.Target;
    w.WriteHeader(200);
  };
  http::Handler local = LocalREST(rest, [](const Context&) -> Result<std::string> {
    return std::string("/scenarios/local/home/fl%2Fu/experiment");
  });
  for (auto [in, out] : std::vector<std::pair<std::string, std::string>>{
           {"/scenario/experiment", "/scenarios/local/home/fl%2Fu/experiment"},
           {"/scenario/experiment/runs/a%20b?x=1", "/scenarios/local/home/fl%2Fu/experiment/runs/a%20b?x=1"},
           {"/scenario/experimental", "/scenario/experimental"},
           {"/scenarios", "/scenarios"}}) {
    http::Recorder rec;
    local(rec, http::NewRequest("GET", in));
    EXPECT_EQ(target, out) << in;
  }
  http::Handler failing =
      LocalREST(rest, [](const Context&) -> Result<std::string> { return Fail("registry is closing"); });
  http::Recorder rec;
  failing(rec, http::NewRequest("GET", "/scenario/experiment"));
  EXPECT_EQ(rec.Code(), 500);
  EXPECT_EQ(rec.Body(), "{\"error\":\"registry is closing\"}\n");
}

TEST(Facade, ActiveExperimentIsTheScenariosPath) {
  Opened o;
  o.boot.active = Address{std::string(kScenario), std::string(kExperiment)};
  ASSERT_TRUE(o.app.Open(Context::Background(), {}).ok());
  Result<std::string> path = o.app.ActiveExperiment(Context::Background());
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(*path, "/scenarios/local/home/flu/experiment");
}

TEST(Facade, EventsBecomeLines) {
  Opened o;
  ASSERT_TRUE(o.app.Open(Context::Background(), {}).ok());
  FakeRegistry& registry = *o.boot.last->registry;
  Result<models::ScenarioID> id = models::ParseScenarioID(kScenario);
  ASSERT_TRUE(id.ok());

  registry.change(models::ProviderKeysChanged{});
  registry.progress(1, *id);  // not followed: no line
  o.app.Follow(std::string(kScenario));
  registry.progress(4, *id);
  std::vector<std::string> lines = o.host.Lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], R"({"kind":"change","result":{"topics":["keys"],"type":"keys-changed"}})");
  EXPECT_THAT(lines[1], HasSubstr("\"kind\":\"scenario\""));
  EXPECT_THAT(lines[1], HasSubstr("\"type\":\"scenario-updated\""));
  EXPECT_THAT(lines[1], HasSubstr(std::string("\"scenarioId\":\"") + std::string(kScenario)));
  EXPECT_THAT(lines[2], HasSubstr("\"type\":\"scenario-opening\""));
  EXPECT_TRUE(o.app.Close(Context::Background()).ok());
  EXPECT_FALSE(o.app.Followed(std::string(kScenario)));
}

}  // namespace
}  // namespace ot::application
