// A workflow engine over a fresh database of the test server, a store wrapper that fails
// chosen calls, and a small graph of compute, branch, pause and done nodes.
//
// The trip graph: "count" adds one to the count, "route" asks for a decision once the count
// reached the target (else counts again), "ask" pauses with the count, "finish" is done.
#pragma once

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "agentics/workflows/builder.h"
#include "agentics/workflows/engine.h"
#include "base/testing/status_matchers.h"
#include "data/pg/backend/database.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/workflow_store.h"
#include "platform/auth/principal.h"

namespace ot::workflows::testing {

struct Trip {
  int64_t Count = 0;
  int64_t Target = 1;
  std::string Answer{};
  std::string Note{};
};

}  // namespace ot::workflows::testing

namespace ot::jsonrecord {
template <>
struct Record<workflows::testing::Trip> {
  using R = workflows::testing::Trip;
  static constexpr std::string_view kName = "testing.Trip";
  static constexpr auto kFields = std::tuple{Field("count", &R::Count), Field("target", &R::Target),
                                             Field("answer", &R::Answer, kOmitEmpty),
                                             Field("note", &R::Note, kOmitEmpty)};
};
}  // namespace ot::jsonrecord

namespace ot::workflows::testing {

using models::RawJSON;
using models::WorkflowDurableEvent;
using models::WorkflowSessionID;
using models::WorkflowStreamEvent;

inline constexpr std::string_view kPrincipal = "user-7";

inline Result<Trip> DecodeTrip(const RawJSON& input) {
  Trip trip;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(input.String(), trip));
  return trip;
}

// The trip graph, with the compute step of "count" replaceable.
inline graph::Graph<Trip> TripGraph(std::string name = "g", int64_t version = 1,
                                    std::function<Result<Trip>(Trip)> count = {}, int64_t max_step = 0) {
  if (!count) {
    count = [](Trip t) -> Result<Trip> {
      t.Count += 1;
      return t;
    };
  }
  Builder<Trip> b(name, version);
  b.Node("count", node::Compute<Trip>{.Run = count});
  b.Node("route", node::Branch<Trip>{.Cases = {{.Name = "ready", .When = [](Trip t) { return t.Count >= t.Target; }}}});
  b.Node("ask", node::Pause<Trip>{.Present = [](Trip t) -> Result<node::Ask> {
                                    return node::Ask{.ID = "a" + std::to_string(t.Count),
                                                     .Reason = "approve",
                                                     .Payload = RawJSON("{\"count\":" + std::to_string(t.Count) + "}")};
                                  },
                                  .Accept = [](Trip t, node::Decision d) {
                                    t.Answer = d.Body.String();
                                    return t;
                                  }});
  b.Node("finish", node::Done{});
  b.Edge("count", "compute.next", "route");
  b.Edge("route", "branch.case.ready", "ask");
  b.Edge("route", "branch.else", "count");
  b.Edge("ask", "pause.done", "finish");
  b.Start("count");
  if (max_step > 0) b.MaxStep(max_step);
  auto g = b.Build();
  if (!g.ok()) throw std::runtime_error(g.error().message());
  return *g;
}

// Forwards to the real store; a hook may fail a call instead.
class WrappedStore : public models::WorkflowStore {
 public:
  explicit WrappedStore(std::shared_ptr<models::WorkflowStore> inner) : inner_(std::move(inner)) {}

  std::function<std::optional<Error>()> fail_acquire;
  // Runs after the listing; an error replaces it.
  std::function<std::optional<Error>(const std::vector<WorkflowSessionID>&)> after_expired;
  std::atomic<int> session_listings{0};
  std::function<std::optional<Error>(const WorkflowSessionID&, const models::WorkflowTransition&)> fail_advance;

  Result<bool> AcquireLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner,
                            std::chrono::nanoseconds ttl) override {
    if (fail_acquire) {
      if (auto err = fail_acquire()) return Fail(*err);
    }
    return inner_->AcquireLease(ctx, id, owner, ttl);
  }
  Status Advance(const Context& ctx, const WorkflowSessionID& id, const models::WorkflowTransition& t) override {
    if (fail_advance) {
      if (auto err = fail_advance(id, t)) return *err;
    }
    return inner_->Advance(ctx, id, t);
  }
  Result<WorkflowSessionID> Create(const Context& ctx, const models::NewWorkflowSession& s) override {
    return inner_->Create(ctx, s);
  }
  Result<std::vector<WorkflowDurableEvent>> DurableEvents(const Context& ctx, const models::WorkflowAccess& access,
                                                          const WorkflowSessionID& id, int64_t after) override {
    return inner_->DurableEvents(ctx, access, id, after);
  }
  Result<std::vector<WorkflowSessionID>> ExpiredLeases(const Context& ctx, int64_t limit) override {
    auto listed = inner_->ExpiredLeases(ctx, limit);
    if (listed.ok() && after_expired) {
      if (auto err = after_expired(*listed)) return Fail(*err);
    }
    return listed;
  }
  Status ReleaseLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner) override {
    return inner_->ReleaseLease(ctx, id, owner);
  }
  Result<bool> RenewLease(const Context& ctx, const WorkflowSessionID& id, std::string_view owner,
                          std::chrono::nanoseconds ttl) override {
    return inner_->RenewLease(ctx, id, owner, ttl);
  }
  Result<models::WorkflowSession> Session(const Context& ctx, const models::WorkflowAccess& access,
                                          const WorkflowSessionID& id) override {
    return inner_->Session(ctx, access, id);
  }
  Result<std::string> SessionOwner(const Context& ctx, const WorkflowSessionID& id) override {
    return inner_->SessionOwner(ctx, id);
  }
  Result<std::vector<models::WorkflowSession>> Sessions(const Context& ctx, const models::WorkflowAccess& access,
                                                        const models::WorkflowQuery& q) override {
    ++session_listings;
    return inner_->Sessions(ctx, access, q);
  }
  Result<models::WorkflowSwept> Sweep(const Context& ctx, models::Time before, int64_t limit) override {
    return inner_->Sweep(ctx, before, limit);
  }

 private:
  std::shared_ptr<models::WorkflowStore> inner_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend::OpenOptions options;
    options.logger = &quiet_;
    auto db = backend::Database::OpenWithDial(ctx_, pgtest::Shared().FreshDatabase(), "local", options);
    ASSERT_TRUE(db.ok()) << db.error().message();
    db_ = *db;
    raw_ = stores::NewWorkflowStore(db_);
    store_ = std::make_shared<WrappedStore>(raw_);
    auto lab = db_->QueryRow(ctx_, "INSERT INTO labs (slug) VALUES ('wf') RETURNING id");
    ASSERT_TRUE(lab.ok()) << lab.error().message();
    ASSERT_TRUE(stores::ScanColumn(*lab, 0, scope_.LabID).ok());
    auto bench = db_->QueryRow(
        ctx_, "INSERT INTO workbenches (lab_id, slug, kind) VALUES ($1, 'dev', 'dev') RETURNING id", {lab->Text(0)});
    ASSERT_TRUE(bench.ok()) << bench.error().message();
    ASSERT_TRUE(stores::ScanColumn(*bench, 0, scope_.WorkbenchID).ok());
    actor_ = models::NewActor(auth::NewPrincipal(std::string(kPrincipal), auth::TierFree, "ada@example.org"));
  }
  void TearDown() override {
    engines_.clear();
    if (db_) db_->Close();
  }

  Config BaseConfig(std::string owner = "host/1") {
    Config config;
    config.Store = store_;
    config.Models = std::make_shared<provider::Models>();
    config.Owner = std::move(owner);
    config.Log = &log_;
    config.Limits.LeaseTTL = std::chrono::seconds(5);
    config.Limits.RenewEvery = std::chrono::milliseconds(200);
    return config;
  }

  Engine& NewEngine(Config config) {
    auto engine = Engine::New(std::move(config));
    if (!engine.ok()) throw std::runtime_error(engine.error().message());
    engines_.push_back(std::move(*engine));
    return *engines_.back();
  }
  Engine& TripEngine(graph::Graph<Trip> g = TripGraph(), Config config = {}) {
    if (!config.Store) config = BaseConfig();
    Engine& engine = NewEngine(std::move(config));
    Status registered = Register<Trip>(engine, std::move(g), DecodeTrip, "counts a trip");
    if (!registered.ok()) throw std::runtime_error(registered.error().message());
    return engine;
  }

  RunRequest Start(std::string input = R"({"target":1})", std::string graph = "g") {
    return RunRequest{.Trigger = StartRun{.Graph = std::move(graph), .Scope = scope_, .Input = RawJSON(input)},
                      .Actor = actor_};
  }
  RunRequest Resume(const WorkflowSessionID& id, std::string ask_id, std::string body = R"("yes")") {
    return RunRequest{.Trigger = ResumeRun{.Session = id,
                                           .Decision = {.AskID = std::move(ask_id), .Approver = "ada", .Body = RawJSON(body)}},
                      .Actor = actor_};
  }
  RunRequest Continue(const WorkflowSessionID& id) {
    return RunRequest{.Trigger = ContinueRun{.Session = id}, .Actor = actor_};
  }

  models::WorkflowSession Stored(const WorkflowSessionID& id) {
    auto s = raw_->Session(ctx_, models::ByOwner{std::string(kPrincipal)}, id);
    EXPECT_TRUE(s.ok()) << s.error().message();
    return s.ok() ? *s : models::WorkflowSession{};
  }
  std::vector<WorkflowDurableEvent> Log(const WorkflowSessionID& id) {
    auto events = raw_->DurableEvents(ctx_, models::ByOwner{std::string(kPrincipal)}, id, 0);
    EXPECT_TRUE(events.ok()) << events.error().message();
    return events.ok() ? *events : std::vector<WorkflowDurableEvent>{};
  }
  void Sql(std::string_view sql, std::vector<backend::Param> params) {
    auto done = db_->Exec(ctx_, sql, params);
    ASSERT_TRUE(done.ok()) << done.error().message();
  }
  // A session of the trip graph stored paused by request at `node`, with the given events.
  WorkflowSessionID StoredSession(std::vector<WorkflowDurableEvent> events, std::string node,
                                  models::WorkflowAsk ask = {}, std::string graph = "g", int64_t version = 1) {
    auto id = raw_->Create(ctx_, {scope_, std::string(kPrincipal), "free", graph, version});
    EXPECT_TRUE(id.ok());
    EXPECT_TRUE(raw_->Advance(ctx_, *id, models::WorkflowSuspend{ask, node, std::move(events), std::nullopt}).ok());
    return *id;
  }

  static WorkflowDurableEvent Ev(std::string_view kind, std::string node, std::string edge, std::string status = "",
                                 std::string result = "") {
    WorkflowDurableEvent e;
    e.Kind = models::WorkflowDurableEventKind(kind);
    e.Node = std::move(node);
    e.Edge = std::move(edge);
    e.Status = std::move(status);
    if (!result.empty()) e.Result = RawJSON(std::move(result));
    return e;
  }
  static WorkflowDurableEvent Input(std::string json = R"({"target":1})") { return Ev("node", "", "", "input", json); }

  // Every event the channel holds now.
  static std::vector<WorkflowStreamEvent> Drained(EventChannel& channel) {
    std::vector<WorkflowStreamEvent> out;
    while (auto e = channel.TryReceive()) out.push_back(*e);
    return out;
  }

  // Waits until `done` holds, up to `limit`; says whether it did.
  static bool Eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
  }

  std::vector<std::string> LogLines() {
    std::lock_guard lock(lines_mu_);
    return lines_;
  }

  Context ctx_ = Context::Background();
  log::Logger quiet_{[](std::string_view) {}};
  std::mutex lines_mu_;
  std::vector<std::string> lines_;
  log::Logger log_{[this](std::string_view line) {
    std::lock_guard lock(lines_mu_);
    lines_.emplace_back(line);
  }};
  std::shared_ptr<backend::Database> db_;
  std::shared_ptr<models::WorkflowStore> raw_;
  std::shared_ptr<WrappedStore> store_;
  models::WorkflowScope scope_;
  models::Actor actor_;
  std::vector<std::unique_ptr<Engine>> engines_;
};

}  // namespace ot::workflows::testing
