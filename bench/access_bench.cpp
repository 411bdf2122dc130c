// The access rule's cost: listing every readable scenario through the access store, beside its
// limit, the same rows (same columns, joins and order, no rule) read by a plain statement
// through the same pool. The ratio is what the rule and the decoding add.
// The fixture names only the parameters it sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>

#include <string>

#include "base/log/log.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/rows.h"
#include "data/pg/stores/set.h"

namespace {

using namespace ot;

constexpr int kLabs = 20;
constexpr int kScenariosPerWorkbench = 5;

struct Fixture {
  std::shared_ptr<backend::Database> db;
  stores::Set set;
  size_t rows = 0;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    const Context ctx = Context::Background();
    f->db = *backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options);
    f->set = stores::NewSet(f->db);
    (void)f->db->Exec(ctx, "INSERT INTO users (uid) VALUES ($1)", {"u-ada"});
    for (int l = 0; l < kLabs; ++l) {
      auto lab = f->set.Labs->Create(ctx, {.Slug = *models::ParseSlug("lab-" + std::to_string(l)),
                                           .RootDomain = l % 2 ? "example.org" : "other.net",
                                           .AllowPublicAccess = l % 3 == 0});
      for (auto [slug, kind] : {std::pair{"dev", models::WorkbenchDev},
                                {"published", models::WorkbenchPublished},
                                {"ada", models::WorkbenchPersonal}}) {
        std::optional<std::string> owner;
        if (kind == models::WorkbenchPersonal) owner = "u-ada";
        auto wb = f->set.Workbenches->Create(
            ctx, {.LabID = lab->ID, .Slug = *models::ParseSlug(slug), .Kind = kind, .OwnerUserID = owner});
        for (int s = 0; s < kScenariosPerWorkbench; ++s) {
          (void)f->set.Scenarios->Create(ctx,
                                         {.WorkbenchID = wb->ID, .Slug = *models::ParseSlug("s" + std::to_string(s))});
        }
      }
    }
    return f;
  }();
  return *fixture;
}

// Argument 0: an admin, who reads every row (the limit's rows); 1: a signed-in user, who reads
// her personal workbenches, her domain's and the public labs'.
void BM_ListScenarios(benchmark::State& state) {
  Fixture& f = Shared();
  const auth::Principal caller = state.range(0) == 0
                                     ? auth::NewPrincipal("u-root", auth::TierAdmin, "root@elsewhere.com")
                                     : auth::NewPrincipal("u-ada", auth::TierFree, "ada@example.org");
  size_t rows = 0;
  for (auto _ : state) {
    auto listed = f.set.Access->ListScenarios(Context::Background(), {caller});
    rows = listed->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

void BM_PlainStatementLimit(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string sql = "SELECT " + std::string(stores::kLabColumns) + ", " + std::string(stores::kWorkbenchColumns) +
                          ", " + std::string(stores::kScenarioColumns) +
                          ", true, false, false FROM labs l JOIN workbenches w ON w.lab_id = l.id "
                          "JOIN scenarios s ON s.workbench_id = w.id ORDER BY l.is_default DESC, l.slug, w.kind, "
                          "w.slug, s.deployed_at DESC, s.id";
  size_t rows = 0;
  for (auto _ : state) {
    auto listed = f.db->Query(Context::Background(), sql);
    rows = listed->size();
    benchmark::DoNotOptimize(rows);
  }
  state.counters["rows"] = static_cast<double>(rows);
}

BENCHMARK(BM_ListScenarios)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PlainStatementLimit)->Unit(benchmark::kMicrosecond);

}  // namespace
