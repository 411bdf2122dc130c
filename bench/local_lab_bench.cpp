// Starting the desktop's local lab on a warm data folder (the second and later launches:
// migrations current, examples installed, the lab row there), beside its limit: opening the
// application database alone with its migration check, against the same server. Two figures:
// OpenLab returning (the registry started; the lab's boot runs on in its own task), and OpenLab
// with the boot awaited (sync and reconciliation of the lab included).
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include "base/log/log.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/set.h"
#include "platform/auth/resolver.h"
#include "runtime/local/store/store.h"

namespace {

using namespace ot;

// Secrets held in memory only: the benchmark has no keychain.
class NoKeychain : public secrets::Store {
 public:
  Status Delete(const Context&, const secrets::Owner&) override { return {}; }
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner&) override { return secrets::APIKey(); }
  Status Set(const Context&, const secrets::Owner&, const secrets::APIKey&) override { return {}; }
};

log::Logger& Quiet() {
  static log::Logger quiet([](std::string_view) {});
  return quiet;
}

struct Fixture {
  std::string url;
  std::shared_ptr<backend::Database> db;
  stores::Set set;
  std::string root;
  localstore::Examples examples;
};

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    backend::OpenOptions options;
    options.logger = &Quiet();
    const Context ctx = Context::Background();
    f->url = pgtest::Shared().FreshDatabase();
    f->db = *backend::Database::OpenWithDial(ctx, f->url, "local", options);
    f->set = stores::NewSet(f->db);
    f->root = (std::filesystem::temp_directory_path() / "ot-local-lab-bench").string();
    std::filesystem::remove_all(f->root);
    const std::string shipped = OT_EXAMPLES_DIR;
    f->examples = localstore::Examples{.Fingerprint = "bench-examples", .Install = [shipped](const std::string& to) {
                                         return fsutil::CopyTree(shipped, to);
                                       }};
    // The first launch, so that every measured one is a warm start.
    auto first = localstore::OpenLab(ctx, f->set, f->root, f->examples, ostrel::NativeDataset(),
                                     secrets::LoadOnNeed{std::make_shared<NoKeychain>()});
    if (!first.ok()) std::abort();
    if (!localstore::ReadProviderKeys(ctx, *first->Registry).ok()) std::abort();
    first->Registry->Close();
    return f;
  }();
  return *fixture;
}

void OpenLab(benchmark::State& state, bool await_boot) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto opened = localstore::OpenLab(ctx, f.set, f.root, f.examples, ostrel::NativeDataset(),
                                      secrets::LoadOnNeed{std::make_shared<NoKeychain>()});
    if (!opened.ok()) {
      state.SkipWithError(opened.error().message().c_str());
      break;
    }
    if (opened->Reinstall) state.SkipWithError("a warm folder is not stale");
    if (await_boot && !localstore::ReadProviderKeys(ctx, *opened->Registry).ok()) state.SkipWithError("boot failed");
    state.PauseTiming();
    opened->Registry->Close();
    state.ResumeTiming();
  }
}

void BM_OpenLabWarm(benchmark::State& state) { OpenLab(state, false); }
void BM_OpenLabWarmBootAwaited(benchmark::State& state) { OpenLab(state, true); }

void BM_OpenDatabaseLimit(benchmark::State& state) {
  Fixture& f = Shared();
  const Context ctx = Context::Background();
  backend::OpenOptions options;
  options.logger = &Quiet();
  for (auto _ : state) {
    auto db = backend::Database::OpenWithDial(ctx, f.url, "local", options);
    if (!db.ok()) {
      state.SkipWithError(db.error().message().c_str());
      break;
    }
    state.PauseTiming();
    (*db)->Close();
    state.ResumeTiming();
  }
}

BENCHMARK(BM_OpenLabWarm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenLabWarmBootAwaited)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenDatabaseLimit)->Unit(benchmark::kMillisecond);

}  // namespace
