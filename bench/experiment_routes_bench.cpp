// Serving a 1,000-row instance page and a 1,000-row event page through the route table, the
// experiment handlers and the JSON encoder into a writer that discards the bytes, beside their
// limit: the lab experiment's ReadInstances and ReadEvents of the same pages, with the actor
// built once. The ratio is what the REST layer adds (actor and live objects per request, query
// reading, encoding); BM_ActorAndLiveObjects shows the part of it spent building the actor and
// the live objects. The run is seeded through the routes by the operator (an unlimited tier).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/http/mux.h"
#include "base/http/recorder.h"
#include "base/log/log.h"
#include "core/ostrel/ostrel.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/set.h"
#include "endpoints/api/apicore/core.h"
#include "endpoints/api/experiment/handlers.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/resolver.h"
#include "platform/auth/secrets/memory_store.h"

namespace {

using namespace ot;

// How many entities the run seeds; OT_BENCH_ENTITIES overrides it.
int64_t Entities() {
  const char* n = std::getenv("OT_BENCH_ENTITIES");
  return n ? std::atoll(n) : 100'000;
}

constexpr std::string_view kToken = "bench-operator-token";

class NoKeychain : public secrets::Store {
 public:
  Status Delete(const Context&, const secrets::Owner&) override { return {}; }
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner&) override { return secrets::APIKey(); }
  Status Set(const Context&, const secrets::Owner&, const secrets::APIKey&) override { return {}; }
};

// Keeps the status and drops the body.
class Discard : public http::ResponseWriter {
 public:
  http::Header& Headers() override { return headers_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  Status Write(std::string_view bytes) override {
    if (status_ == 0) status_ = 200;
    bytes_ += bytes.size();
    return {};
  }
  int status_ = 0;
  size_t bytes_ = 0;

 private:
  http::Header headers_;
};

struct Fixture {
  std::shared_ptr<backend::Database> db;
  stores::Set set;
  std::shared_ptr<registry::Registry> reg;
  std::unique_ptr<apicore::Core> core;
  std::unique_ptr<experimentapi::Handlers> handlers;
  http::Mux mux;
  http::Handler chain;
  auth::Principal admin;
  models::Actor actor;
  std::shared_ptr<labexperiment::LabExperiment> experiment;

  int Serve(std::string method, std::string target, std::string body = {}) {
    http::Request r = http::NewRequest(std::move(method), std::move(target), std::move(body));
    r.Headers.Set("Authorization", "Bearer " + std::string(kToken));
    r.Headers.Set("Host", "127.0.0.1");
    Discard w;
    chain(w, r);
    return w.status_;
  }
};

std::string Herd(int64_t seed) {
  return "type: ostrel_scenario\nname: herd\nrun_seed: 11\nscheduling: {clock: tick, work: frame}\n"
         "state_machines:\n  Cow:\n    init_state: idle\n    spawn: {seed: " +
         std::to_string(seed) +
         "}\n    fields:\n      counters: [{name: weight, init: 400}]\n    states:\n      idle:\n        events:\n"
         "          - name: graze\n            actions: [{type: transition, state: grazing}]\n"
         "        probabilities: {0: [0.5, 0.5]}\n        dwell: {dist: fixed, value: 1}\n      grazing:\n"
         "        events:\n          - name: rest\n            actions: [{type: transition, state: idle}]\n"
         "        probabilities: {0: [0.5, 0.5]}\n        dwell: {dist: fixed, value: 1}\n";
}

access::FriendlyExperiment HerdExperiment() {
  return access::FriendlyExperiment{.Scenario = {.LabSlug = *models::ParseSlug("acme"),
                                                 .WorkbenchSlug = *models::ParseSlug("dev"),
                                                 .ScenarioSlug = *models::ParseSlug("herd")}};
}

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    static log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    const Context ctx = Context::Background();
    f->db = *backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options);
    f->set = stores::NewSet(f->db);
    auto lab = f->set.Labs->Create(ctx, {.Slug = *models::ParseSlug("acme"), .RootDomain = "example.org"});
    auto wb = f->set.Workbenches->Create(
        ctx, {.LabID = lab->ID, .Slug = *models::ParseSlug("dev"), .Kind = models::WorkbenchDev});
    (void)f->set.Scenarios->Create(ctx, {.WorkbenchID = wb->ID, .Slug = *models::ParseSlug("herd")});
    auth::SetTokenStore(f->set.Tokens);
    auth::SetSessionRevocations(f->set.SessionRevocations);
    std::string root = (std::filesystem::temp_directory_path() / "ot-experiment-routes-bench").string();
    std::filesystem::remove_all(root);
    std::filesystem::create_directories(root + "/acme/dev/herd");
    std::ofstream(root + "/acme/dev/herd/herd.yaml") << Herd(Entities());
    auto secrets = *secrets::NewMemoryStore(secrets::LoadOnNeed{std::make_shared<NoKeychain>()});
    f->reg = *registry::Registry::New(root, f->set, ostrel::NativeDataset(), secrets);
    f->reg->SetLogger(&quiet);
    f->reg->SetEnvLookup([](std::string_view name) -> std::optional<std::string> {
      if (name == "OT_ADMIN_TOKEN") return std::string(kToken);
      return std::nullopt;
    });
    f->reg->SetUserStore(f->set.Users);
    if (Status started = f->reg->Start(ctx); !started.ok()) std::abort();
    f->core = std::make_unique<apicore::Core>(apicore::AdaptRegistry(f->reg), "bench", apicore::Origins{}, &quiet);
    f->handlers = std::make_unique<experimentapi::Handlers>(*f->core);
    if (!f->handlers
             ->RegisterRoutes([f](std::string_view p, http::Handler h) { return f->mux.Handle(p, std::move(h)); })
             .ok()) {
      std::abort();
    }
    f->chain = f->core->Middleware(
        http::StripPrefix("/api", [f](http::ResponseWriter& w, const http::Request& r) { f->mux.ServeHTTP(w, r); }));
    const std::string E = "/api/scenarios/acme/dev/herd/experiment";
    if (f->Serve("POST", E, "{}") != 201) std::abort();
    if (f->Serve("POST", E + "/run", R"({"turns":5})") != 202) std::abort();
    f->admin = f->reg->AuthenticateCaller(ctx, auth::BearerCredential(kToken), std::nullopt).Principal;
    f->actor = *f->reg->CreateActor(ctx, models::ByToken{f->admin}, HerdExperiment());
    f->experiment = f->reg->NewLabObjects(ctx, f->actor)->Experiment;
    (void)f->experiment->Wait(ctx);
    return f;
  }();
  return *fixture;
}

void BM_InstancePageREST(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    if (f.Serve("GET", "/api/scenarios/acme/dev/herd/experiment/Cow?_from=500&_limit=1000") != 200) {
      state.SkipWithError("instance page failed");
    }
  }
}

void BM_InstancePageFacadeLimit(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto page = f.experiment->ReadInstances(f.actor, "Cow", 500, 1000, {}, true);
    if (!page.ok()) state.SkipWithError(page.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
}

void BM_EventPageREST(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    if (f.Serve("GET", "/api/scenarios/acme/dev/herd/experiment/events?_from=500&_limit=1000") != 200) {
      state.SkipWithError("event page failed");
    }
  }
}

void BM_EventPageFacadeLimit(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) {
    auto page = f.experiment->ReadEvents(f.actor, 500, 1000, ostrel::OldestFirst, {});
    if (!page.ok()) state.SkipWithError(page.error().message().c_str());
    benchmark::DoNotOptimize(page);
  }
}

// What every experiment route pays before it reads anything: the caller's actor for the
// experiment and its live objects, as the handlers build them per request (the registry's
// access and experiment rows, read from PostgreSQL).
void BM_ActorAndLiveObjects(benchmark::State& state) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto actor = f.reg->CreateActor(ctx, models::ByToken{f.admin}, HerdExperiment());
    if (!actor.ok()) state.SkipWithError(actor.error().message().c_str());
    auto objects = f.reg->NewLabObjects(ctx, *actor);
    if (!objects.ok()) state.SkipWithError(objects.error().message().c_str());
    benchmark::DoNotOptimize(objects);
  }
}

BENCHMARK(BM_InstancePageREST)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InstancePageFacadeLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventPageREST)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EventPageFacadeLimit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ActorAndLiveObjects)->Unit(benchmark::kMillisecond);

}  // namespace
