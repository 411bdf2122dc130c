// Exporting a scenario as a bundle, whose time is mostly the dataset copy and the zip, beside its
// limit: a plain ZipDir of the same staged files to a file, in the same run. Each reports the
// peak resident memory it reached (the high-water mark is reset before each iteration), which
// must not grow with the dataset: the archive streams to the destination in bounded chunks.
//
// OT_BENCH_EXPORT_COWS sets the herd's size (default 200,000) and OT_BENCH_EXPORT_TURNS the turns
// run before the checkpoint (default 20); the dataset's size is reported as a counter.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include "base/log/log.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/pg/pgtest/server.h"
#include "data/pg/stores/set.h"
#include "manage/laboratory/contentmove/contentmove.h"
#include "manage/laboratory/scenario/scenario.h"
#include "platform/auth/principal.h"

namespace {

using namespace ot;
namespace fs = std::filesystem;

// An empty variable counts as unset and gives the fallback. Text that does not start with a number
// gives 0 through atoll, not the fallback.
int64_t EnvOr(const char* name, int64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && *text != '\0' ? std::atoll(text) : fallback;
}

// The cow count lands in the spawn block's seed, so one number sets the herd's size. Neither state
// is terminal: graze leads to grazing and rest leads back to idle, so the cows can go on changing
// state for as many turns as are run.
std::string HerdText(int64_t cows) {
  return "type: ostrel_scenario\nname: herd\nrun_seed: 11\nscheduling: {clock: tick, work: frame}\n"
         "state_machines:\n  Cow:\n    init_state: idle\n    spawn: {seed: " +
         std::to_string(cows) +
         "}\n    states:\n      idle:\n        events:\n          - name: graze\n"
         "            actions: [{type: transition, state: grazing}]\n        probabilities: {0: [0.5, 0.5]}\n"
         "        dwell: {dist: fixed, value: 1}\n      grazing:\n        events:\n          - name: rest\n"
         "            actions: [{type: transition, state: idle}]\n        probabilities: {0: [0.5, 0.5]}\n"
         "        dwell: {dist: fixed, value: 1}\n";
}

// The value, or the error printed and the benchmark ended: a fixture that cannot be built has
// nothing to measure.
template <typename T>
T Must(Result<T> result, const char* what) {
  if (!result.ok()) {
    std::fprintf(stderr, "export_bench: %s: %s\n", what, result.error().message().c_str());
    std::exit(1);
  }
  // The result was taken by value, so its content can be moved out to the caller without a copy.
  return std::move(*result);
}
void Must(const Status& status, const char* what) {
  if (!status.ok()) {
    std::fprintf(stderr, "export_bench: %s: %s\n", what, status.error().message().c_str());
    std::exit(1);
  }
}

// Peak resident memory since the last reset, in bytes.
void ResetPeak() { std::ofstream("/proc/self/clear_refs") << "5"; }
// The kernel gives VmHWM in kB, hence the factor: a line "VmHWM:  2048 kB" has its six-character
// label skipped, atoll passes the blanks and stops at " kB", and 2048 * 1024 = 2,097,152 is
// returned.
int64_t PeakBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::atoll(line.c_str() + 6) * 1024;
  }
  // Without a VmHWM line the answer is 0, which leaves the callers' running maximum as it was.
  return 0;
}

// Takes the archive and keeps nothing.
class Discard : public labscenario::ExportDestination {
 public:
  Status Begin(uint64_t) override { return {}; }
  // Chunks are counted and dropped, so the peak measured is that of the export itself and not of
  // an archive piling up here.
  Status Write(std::string_view chunk) override {
    written += chunk.size();
    return {};
  }
  uint64_t written = 0;
};

// State that both benchmarks share. The service's callbacks hold a pointer to this object, so it
// must stay at one address for as long as the service is used.
struct Fixture {
  std::shared_ptr<backend::Database> db;
  stores::Set set;
  std::string root;
  std::shared_ptr<labscenario::Service> service;
  std::optional<labscenario::Scenario> herd;
  // Guards live, which maps a scenario ID's text to its registered experiment.
  std::mutex mu;
  std::map<std::string, labscenario::LabExperimentPtr> live;
  std::string staged;  // the staged tree a plain zip packs
  int64_t dataset_bytes = 0;
};

// Built once, by whichever benchmark asks first, and never deleted, so the pointers captured by
// the callbacks stay valid to the end of the process. Both benchmarks call it before their timing
// loop, which keeps the deploy, the run and the staging out of the measured time.
Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    // Static because the options take only its address, while the database opened with them
    // outlives this lambda.
    static log::Logger quiet([](std::string_view) {});
    backend::OpenOptions options;
    options.logger = &quiet;
    const Context ctx = Context::Background();
    f->db = Must(backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options), "database");
    f->set = stores::NewSet(f->db);
    f->root = (fs::temp_directory_path() / "ot-export-bench").string();
    // The path is the same in every run, so whatever an earlier run left there is cleared first.
    fs::remove_all(f->root);
    fs::create_directories(f->root);
    auto lab = Must(f->set.Labs->Create(ctx, {.Slug = *models::ParseSlug("acme"), .RootDomain = "example.org"}), "lab");
    auto wb = *f->set.Workbenches->Create(
        ctx, {.LabID = lab.ID, .Slug = *models::ParseSlug("dev"), .Kind = models::WorkbenchDev});

    labscenario::Dependencies deps;
    deps.Root = f->root;
    deps.Labs = f->set.Labs;
    deps.Workbenches = f->set.Workbenches;
    deps.Scenarios = f->set.Scenarios;
    deps.Experiments = f->set.Experiments;
    deps.Dataset = ostrel::NativeDataset();
    deps.ContentMoves = std::make_shared<contentmove::Service>(
        contentmove::New(f->set.Labs, f->set.Workbenches, f->set.Scenarios, f->set.Moves));
    deps.Evict = [](const models::ExperimentID&) {};
    // A scenario with no registered experiment gives a null pointer inside a successful result,
    // not an error.
    deps.ScenarioExperiment = [f](const Context&,
                                  const models::ScenarioID& id) -> Result<labscenario::LabExperimentPtr> {
      std::lock_guard lock(f->mu);
      auto it = f->live.find(id.String());
      return it == f->live.end() ? nullptr : it->second;
    };
    // Builds at once on the calling thread, with no queue or limit that could add waiting time.
    deps.AdmitExperiment = [](const models::ExperimentID&, const std::function<Status()>& build) { return build(); };
    // Registering again for the same scenario replaces the earlier entry, so the lookup above
    // returns the latest experiment.
    deps.RegisterExperiment = [f](labscenario::LabExperimentPtr e) {
      std::lock_guard lock(f->mu);
      f->live[e->Record().ScenarioID.String()] = e;
      return e;
    };
    deps.DeleteExperiment = [](const Context& c, const labscenario::LabExperimentPtr& e) { return e->Delete(c); };
    deps.Changed = [](const models::Change&) {};
    deps.SyncContent = [](const Context&, const labscenario::ContentChange&) {};
    deps.AwaitExperiments = [](const Context&, const models::ScenarioID&) {};
    f->service = Must(labscenario::Service::New(std::move(deps)), "service");

    // The authored source sits beside the service's root, not under it, so it stays apart from the
    // tree that the service manages.
    const std::string src = f->root + "-src/herd";
    fs::remove_all(f->root + "-src");
    fs::create_directories(src);
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before Deploy reads it.
    std::ofstream(src + "/herd.yaml") << HerdText(EnvOr("OT_BENCH_EXPORT_COWS", 200'000));
    auto deployed = Must(f->service->Deploy(ctx, labscenario::Workbench{lab, wb},
                                            labscenario::AuthoredSource{content::DirectorySource{src}}),
                         "deploy");
    f->herd = deployed;
    const models::Actor admin =
        models::NewActor(auth::NewPrincipal("admin", auth::TierAdmin, ""))
            .WithObjects({.Scenario = models::ResolvedScenario{
                              .Lab = lab, .Workbench = wb, .Scenario = deployed.Row, .Permissions = {true, true}}});
    auto seeded = Must(f->herd->SeedExperiment(ctx, {}, admin), "seed");
    auto run = Must(seeded.first->Runtime(), "runtime");
    // The order matters from here: the turns are run and waited for, then persisted, and only then
    // is the dataset's size taken from its file.
    Must(run->Run(ctx, EnvOr("OT_BENCH_EXPORT_TURNS", 20), std::nullopt, 0), "run");
    Must(run->Wait(ctx), "wait");
    Must(seeded.first->Persist(admin), "persist");
    f->dataset_bytes = static_cast<int64_t>(fs::file_size(seeded.first->DatasetPath()));

    // The limit's input: the same tree an export stages, copied once.
    f->staged = f->root + "-staged";
    fs::remove_all(f->staged);
    const std::string pkg = f->staged + "/herd";
    // Two levels above the experiment's directory lies the directory to copy: from "/r/herd/a/b"
    // the two parent_path calls give "/r/herd".
    Must(fsutil::CopyTree(fs::path(seeded.first->Dir()).parent_path().parent_path().string(), pkg), "staging");
    return f;
  }();
  return *fixture;
}

void BM_Export(benchmark::State& state) {
  Fixture& f = Shared();
  int64_t peak = 0, bytes = 0;
  for (auto _ : state) {
    // The reset brings the mark down to what is resident now, not to zero, so memory the fixture
    // still holds is part of both benchmarks' peaks.
    ResetPeak();
    // A new destination in each iteration, so written is the size of one archive and not a running
    // sum.
    Discard out;
    if (Status s = f.herd->Export(Context::Background(), "", out); !s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    // The highest peak of all iterations is kept, while bytes holds the last iteration's archive.
    peak = std::max(peak, PeakBytes());
    bytes = static_cast<int64_t>(out.written);
  }
  state.counters["dataset_MB"] = static_cast<double>(f.dataset_bytes) / 1e6;
  state.counters["archive_MB"] = static_cast<double>(bytes) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1e6;
}
// Wall time is used so that waiting on the disk or on other threads counts; CPU time of this
// thread would leave it out.
BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PlainZipDir(benchmark::State& state) {
  Fixture& f = Shared();
  // Placed beside the staged tree and not in it, so the archive cannot pack itself.
  const std::string zip = f.root + "-plain.zip";
  int64_t peak = 0;
  for (auto _ : state) {
    ResetPeak();
    if (Status s = fsutil::ZipDir(f.staged, zip); !s.ok()) {
      state.SkipWithError(s.error().message().c_str());
      return;
    }
    peak = std::max(peak, PeakBytes());
    // Each iteration then creates its file anew instead of replacing an existing one.
    fs::remove(zip);
  }
  state.counters["dataset_MB"] = static_cast<double>(f.dataset_bytes) / 1e6;
  state.counters["peak_rss_MB"] = static_cast<double>(peak) / 1e6;
}
BENCHMARK(BM_PlainZipDir)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
