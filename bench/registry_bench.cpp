// Building an actor for a scenario by id after start-up (the caller's principal, the access
// rule's two resolutions, provider keys), beside its limit: the statements that target really
// runs (the access store's ResolveScenario and ResolveWorkbench, and the lab listing behind the
// provider keys), through the same pool. The ratio is what actor building adds around them; the
// single ResolveScenario is shown as well.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/log/log.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/set.h"
#include "manage/laboratory/registry/registry.h"
#include "platform/auth/resolver.h"
#include "platform/auth/secrets/memory_store.h"

namespace {

using namespace ot;

// Secrets held in memory only: the benchmark has no keychain.
class NoKeychain : public secrets::Store {
 public:
  // Delete and Set report success and keep nothing.
  Status Delete(const Context&, const secrets::Owner&) override { return {}; }
  // Succeeds with a default-constructed key for every owner, so a lookup here can't fail.
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner&) override { return secrets::APIKey(); }
  Status Set(const Context&, const secrets::Owner&, const secrets::APIKey&) override { return {}; }
};

// State shared by the three benchmarks. The actor path and the bare statements use the same pool,
// scenario and principal, which is what makes their times comparable.
struct Fixture {
  std::shared_ptr<backend::Database> db;
  stores::Set set;
  std::shared_ptr<registry::Registry> reg;
  models::ScenarioID scenario;
  auth::Principal ada = auth::NewPrincipal("u-ada", auth::TierFree, "ada@example.org");
};

// Set up on the first call, which each benchmark makes before its loop, so the cost isn't timed.
// The fixture is never freed, so the registry and database are not torn down at exit.
Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    // Static because the database options and the registry receive its address and go on existing
    // after this lambda returns.
    static log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    const Context ctx = Context::Background();
    f->db = *backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options);
    f->set = stores::NewSet(f->db);
    // Created from the top down: the workbench needs the lab's ID, and the scenario needs the
    // workbench's.
    auto lab = f->set.Labs->Create(ctx, {.Slug = *models::ParseSlug("acme"), .RootDomain = "example.org"});
    auto wb = f->set.Workbenches->Create(
        ctx, {.LabID = lab->ID, .Slug = *models::ParseSlug("dev"), .Kind = models::WorkbenchDev});
    f->scenario = f->set.Scenarios->Create(ctx, {.WorkbenchID = wb->ID, .Slug = *models::ParseSlug("herd")})->ID;
    auth::SetTokenStore(f->set.Tokens);
    auth::SetSessionRevocations(f->set.SessionRevocations);
    std::string root = (std::filesystem::temp_directory_path() / "ot-registry-bench").string();
    // Clears whatever an earlier run left, so the registry starts from an empty root.
    std::filesystem::remove_all(root);
    auto secrets = *secrets::NewMemoryStore(secrets::LoadOnNeed{std::make_shared<NoKeychain>()});
    f->reg = *registry::Registry::New(root, f->set, {}, secrets);
    f->reg->SetLogger(&quiet);
    // Answers for one name and reports every other as unset, so lookups through this hook don't
    // depend on the machine's environment.
    f->reg->SetEnvLookup([](std::string_view name) -> std::optional<std::string> {
      if (name == "OT_ADMIN_TOKEN") return "bench-operator-token";
      return std::nullopt;
    });
    f->reg->SetUserStore(f->set.Users);
    // Comes last, once the stores, logger and environment lookup are in place. There is nothing to
    // measure without a running registry, so a failure ends the process.
    if (Status started = f->reg->Start(ctx); !started.ok()) std::abort();
    return f;
  }();
  return *fixture;
}

// Builds a new actor in each iteration, from the principal and the scenario's ID alone. An error
// marks the benchmark as skipped with its message.
void BM_CreateActorScenarioByID(benchmark::State& state) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto actor = f.reg->CreateActor(ctx, models::ByToken{f.ada}, access::ScenarioByID{.ScenarioID = f.scenario});
    if (!actor.ok()) state.SkipWithError(actor.error().message().c_str());
    benchmark::DoNotOptimize(actor);
  }
}

void BM_ResolveStatementsLimit(benchmark::State& state) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto scenario = f.set.Access->ResolveScenario(ctx, stores::ResolveScenarioIDParams{f.scenario, f.ada});
    // Takes the workbench's ID from the scenario just resolved, so the two statements have to run
    // one after the other and their round trips add up.
    auto workbench =
        f.set.Access->ResolveWorkbench(ctx, stores::ResolveWorkbenchIDParams{scenario->Workbench.ID, f.ada});
    auto labs = f.set.Labs->List(ctx);
    benchmark::DoNotOptimize(workbench);
    benchmark::DoNotOptimize(labs);
  }
}

// The first of the three statements above on its own; the difference between the two results is
// the cost of the workbench resolution and the lab listing.
void BM_ResolveScenarioStatementLimit(benchmark::State& state) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto scenario = f.set.Access->ResolveScenario(ctx, stores::ResolveScenarioIDParams{f.scenario, f.ada});
    benchmark::DoNotOptimize(scenario);
  }
}

BENCHMARK(BM_CreateActorScenarioByID)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveStatementsLimit)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ResolveScenarioStatementLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
