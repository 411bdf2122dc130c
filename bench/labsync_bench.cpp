// One bucket pass over a lab of 20,000 unchanged files against the loopback object store, beside
// its limit: an lstat walk of the same tree plus one listing of the same prefix. Prints the
// ratio (the goal: at most 2) and the pass's time per file.
#include <benchmark/benchmark.h>
#include <ftw.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "base/testing/scratch_dir.h"
#include "manage/labsync/bisync.h"
#include "manage/labsync/fake_object_store_test_util.h"

namespace {

using namespace ot;
namespace fs = std::filesystem;
// 200 folders of 100 files make the 20,000 files of the lab.
constexpr int kFolders = 200;
constexpr int kFilesPerFolder = 100;

// A global, because nftw hands its callback no pointer of the caller's.
int64_t walked = 0;
// FTW_F also covers sockets, devices and the like, so the mode is tested as well. Returning 0 lets
// the walk go on; any other value would end it.
int CountFile(const char*, const struct stat* st, int flag, struct FTW*) {
  if (flag == FTW_F && S_ISREG(st->st_mode)) ++walked;
  return 0;
}

void BM_UnchangedPass(benchmark::State& state) {
  testing::ScratchDir dir("labsync-bench");
  labsync::testing::FakeObjectStore store("labs", 1000);
  labsync::testing::HttpRemote remote(store, "dev-acme");
  const std::string root = (dir / "acme").string();
  for (int f = 0; f < kFolders; ++f) {
    fs::create_directories(fs::path(root) / ("wb/sc" + std::to_string(f)));
    for (int i = 0; i < kFilesPerFolder; ++i) {
      std::ofstream(fs::path(root) / ("wb/sc" + std::to_string(f)) / ("f" + std::to_string(i) + ".csv")) << "x";
    }
  }
  log::Logger quiet([](std::string_view) {}, log::Level::kError);
  Context ctx = Context::Background();
  auto first = labsync::BisyncOnce(ctx, root, remote, labsync::FullTree{}, nullptr, quiet);  // the baseline
  // Unless all 20,000 files went up here, the timed passes would measure uploads instead of an
  // unchanged tree.
  if (!first || first->Transfers != kFolders * kFilesPerFolder) {
    state.SkipWithError("the first pass did not upload every file");
    return;
  }
  double pass_s = 0, limit_s = 0;
  for (auto _ : state) {
    auto t0 = std::chrono::steady_clock::now();
    auto stats = labsync::BisyncOnce(ctx, root, remote, labsync::FullTree{}, nullptr, quiet);
    auto t1 = std::chrono::steady_clock::now();
    // CountFile only adds, so each walk has to start from zero.
    walked = 0;
    // FTW_PHYS reports symbolic links themselves without following them; 64 caps the directories
    // held open at once.
    nftw(root.c_str(), CountFile, 64, FTW_PHYS);
    auto listed = remote.List(ctx);
    auto t2 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(stats);
    benchmark::DoNotOptimize(listed);
    pass_s += std::chrono::duration<double>(t1 - t0).count();
    limit_s += std::chrono::duration<double>(t2 - t1).count();
  }
  const double files = kFolders * kFilesPerFolder;
  state.counters["pass_ms"] = 1000 * pass_s / static_cast<double>(state.iterations());
  state.counters["limit_ms"] = 1000 * limit_s / static_cast<double>(state.iterations());
  // Both sums cover the same iterations, so their count cancels out: 0.30 s over 0.20 s gives 1.5.
  state.counters["ratio"] = pass_s / limit_s;
  // For example, 0.5 s over 5 iterations is 0.1 s a pass, or 5 us for each of 20,000 files.
  state.counters["us_per_file"] = 1e6 * pass_s / static_cast<double>(state.iterations()) / files;
}
// A fixed count spares the library its trial runs, each of which would build and upload the whole
// tree again.
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
