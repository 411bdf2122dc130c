// The engine's cost per step: a 60-step compute-only graph run through Engine::Run on the
// test server, beside its limit, the store's bare Advance of the same events in the same
// order (one transition per step). The engine adds per step one control read, the lease and
// its renewal, and the event records; the ratio printed at the end is what they cost.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "agentics/workflows/builder.h"
#include "agentics/workflows/engine.h"
#include "base/log/log.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/conventions.h"
#include "data/pg/stores/workflow_store.h"
#include "platform/auth/principal.h"

namespace {

using namespace ot;

// The graph, the bare loop and the per-step divisors share this count, so a change keeps the two
// sides comparable. With 60 the nodes are s0 to s59, followed by "end".
constexpr int kSteps = 60;

// The state handed from node to node. Each compute node adds 1, so a run that starts at 0 reaches
// "end" with Step at 60.
struct Walk {
  int64_t Step = 0;
};

}  // namespace

namespace ot::jsonrecord {
// The specialization has to sit in the namespace of the primary template and come before the first
// use of Record<Walk>, which is why the unnamed namespace is closed here and opened again below.
template <>
struct Record<Walk> {
  using R = Walk;
  static constexpr std::string_view kName = "bench.Walk";
  static constexpr auto kFields = std::tuple{Field("step", &R::Step)};
};
}  // namespace ot::jsonrecord

namespace {

struct Fixture {
  std::shared_ptr<backend::Database> db;
  std::shared_ptr<models::WorkflowStore> store;
  std::unique_ptr<workflows::Engine> engine;
  models::WorkflowScope scope;
  models::Actor actor;
};

// The sink drops each message, so writing out logs adds nothing to the measured time. The logger
// is a function-local static because its address goes into the database options and the engine
// config.
log::Logger& Quiet() {
  static log::Logger quiet([](std::string_view) {});
  return quiet;
}

Fixture& Shared() {
  // The lambda runs once, on the first call, and later calls reuse the same database, store and
  // engine. The object is held by a plain pointer that is not deleted, so no fixture destructor
  // runs at exit.
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    backend::OpenOptions options;
    options.logger = &Quiet();
    const Context ctx = Context::Background();
    f->db = *backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options);
    f->store = stores::NewWorkflowStore(f->db);
    auto lab = f->db->QueryRow(ctx, "INSERT INTO labs (slug) VALUES ('wf') RETURNING id");
    (void)stores::ScanColumn(*lab, 0, f->scope.LabID);
    // The lab has to be inserted first: its returned id, read as text, is the $1 of this row.
    auto bench = f->db->QueryRow(
        ctx, "INSERT INTO workbenches (lab_id, slug, kind) VALUES ($1, 'dev', 'dev') RETURNING id", {lab->Text(0)});
    (void)stores::ScanColumn(*bench, 0, f->scope.WorkbenchID);
    f->actor = models::NewActor(auth::NewPrincipal("u-bench", auth::TierFree, "bench@example.org"));
    workflows::Config config;
    config.Store = f->store;
    config.Models = std::make_shared<provider::Models>();
    config.Owner = "bench/1";
    config.Log = &Quiet();
    f->engine = std::move(*workflows::Engine::New(config));
    workflows::Builder<Walk> b("walk", 1);
    for (int i = 0; i < kSteps; ++i) {
      // The node receives the state by value and returns the changed copy as its result.
      b.Node("s" + std::to_string(i), node::Compute<Walk>{.Run = [](Walk w) -> Result<Walk> {
               w.Step += 1;
               return w;
             }});
      // The edge may name a node that is added only on the next pass: s0 points to s1 before s1
      // exists. At i = 59 the target is "end".
      b.Edge("s" + std::to_string(i), "compute.next", i + 1 < kSteps ? "s" + std::to_string(i + 1) : "end");
    }
    b.Node("end", node::Done{});
    b.Start("s0");
    (void)workflows::Register<Walk>(*f->engine, *b.Build(),
                                    [](const models::RawJSON&) -> Result<Walk> { return Walk{}; }, "steps");
    return f;
  }();
  return *fixture;
}

// Each benchmark overwrites its own figure at the end of a call, so main sees the one from the
// last call. Zero means that the benchmark did not get that far, for example because a filter left
// it out.
double engine_seconds_per_step = 0;
double bare_seconds_per_step = 0;

void BM_EngineRun(benchmark::State& state) {
  Fixture& f = Shared();
  const workflows::RunRequest request{
      .Trigger = workflows::StartRun{.Graph = "walk", .Scope = f.scope, .Input = models::RawJSON("{}")},
      .Actor = f.actor};
  // Shared() has already returned, so the set-up on first use is not timed.
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    workflows::Outcome out = f.engine->Run(Context::Background(), request);
    if (out.Err) state.SkipWithError(out.Err->message().c_str());
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  engine_seconds_per_step = seconds / static_cast<double>(state.iterations() * kSteps);
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSteps), benchmark::Counter::kIsRate);
}

// For i = 3 this is node "s3" leaving by "compute.next", the same node and edge names as in the
// registered graph.
models::WorkflowDurableEvent StepEvent(const models::WorkflowSessionID& id, int i) {
  models::WorkflowDurableEvent e;
  e.SessionID = id;
  e.Branch = "trunk";
  e.Kind = models::WorkflowEventNode;
  e.Node = "s" + std::to_string(i);
  e.Edge = "compute.next";
  return e;
}

// The limit, optionally with the one control read per step the engine adds.
void BareLoop(benchmark::State& state, bool control_read, double& seconds_per_step) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // Creating the session is inside the timed loop, so its cost is spread over the 60 steps.
    auto id = *f.store->Create(ctx, {f.scope, "u-bench", "free", "walk", 1});
    models::WorkflowDurableEvent input;
    input.SessionID = id;
    input.Branch = "trunk";
    input.Kind = models::WorkflowEventNode;
    input.Status = "input";
    input.Result = models::RawJSON("{}");
    for (int i = 0; i < kSteps; ++i) {
      std::vector<models::WorkflowDurableEvent> events{StepEvent(id, i)};
      // The input event goes ahead of the event of s0 in the same Advance, so it costs no
      // transition of its own.
      if (i == 0) events.insert(events.begin(), input);
      // The result is dropped because only the cost of the read matters here.
      if (control_read) (void)f.store->Session(ctx, models::ByOwner{"u-bench"}, id);
      (void)f.store->Advance(ctx, id, models::WorkflowProgress{"s" + std::to_string(i), events, std::nullopt});
    }
    // Completion is one more Advance, so a pass makes 61 of them while the time is divided by 60.
    models::WorkflowDurableEvent done;
    done.SessionID = id;
    done.Branch = "trunk";
    done.Kind = models::WorkflowEventNode;
    done.Node = "end";
    done.Status = "done";
    (void)f.store->Advance(ctx, id, models::WorkflowComplete{models::WorkflowDone, "", {done}, std::nullopt});
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  seconds_per_step = seconds / static_cast<double>(state.iterations() * kSteps);
  state.counters["steps/s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kSteps), benchmark::Counter::kIsRate);
}

double control_seconds_per_step = 0;
void BM_BareAdvanceLimit(benchmark::State& state) { BareLoop(state, false, bare_seconds_per_step); }
void BM_BareAdvanceWithControlRead(benchmark::State& state) { BareLoop(state, true, control_seconds_per_step); }

BENCHMARK(BM_EngineRun)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAdvanceLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareAdvanceWithControlRead)->Unit(benchmark::kMillisecond);

}  // namespace

// A handwritten main is needed because the ratios can be computed only after the selected
// benchmarks have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Both figures must be set, which also rules out a division by zero. For example, 3 ms against
  // 1.5 ms per step prints 2.00.
  if (engine_seconds_per_step > 0 && bare_seconds_per_step > 0) {
    std::printf("engine/bare time per step: %.2f (goal: at most 2.5)\n",
                engine_seconds_per_step / bare_seconds_per_step);
    if (control_seconds_per_step > 0) {
      std::printf("bare with one control read/bare: %.2f\n", control_seconds_per_step / bare_seconds_per_step);
    }
  }
  return 0;
}
