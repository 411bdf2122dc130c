// Checkpoint store files of 1,000,000 entities: writing them (Write) and restoring a fresh
// store from them (Read), each beside its limit in the same iterations so that the printed
// ratio holds on a shared machine.
//
//   BM_WriteCheckpoint   Write of the store into a fresh directory; limit: writing the same
//                        bytes (the finished files, held in memory) with plain file writes
//   BM_ReadCheckpoint    Read of the directory into a fresh store; limit: a plain read of the
//                        same files into memory
//   (arg: 0 flat, 1 segmented)
//
// Counters: MB (the files' size), MB/s (of the measured work), limit_ms (the plain file work,
// per iteration) and ratio (measured / limit).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/compile/compile.h"
#include "core/engine/store/checkpoint/machine_files.h"
#include "core/engine/store/store.h"

namespace ot::checkpoint {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
constexpr int64_t kEntities = 1'000'000;

// Herds of cows: a cow has two counters, two measures, a colour, a herd and a short list of
// calves; herds are few. Every kind of column a machine file holds is there.
constexpr const char* kScenario = R"(type: ostrel_scenario
name: ranch
state_machines:
  Herd:
    init_state: Roaming
    states: {Roaming: {}}
  Cow:
    init_state: Grazing
    reference: [{name: herd, entity: Herd}]
    collections: [{name: calves, entity: Cow}]
    fields:
      counters: [{name: milk}, {name: age}]
      measures: [{name: weight}, {name: height}]
      dimensions: [{name: colour}]
    states: {Grazing: {}, Sleeping: {}}
)";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

struct Ranch {
  std::shared_ptr<const model::Config> cfg;
  std::unique_ptr<store::ArchetypeEntityStore> st;

  explicit Ranch(bool segmented) {
    compile::CompileResult compiled =
        compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(kScenario, "bench")});
    cfg = compiled.Config;
    std::vector<const model::StateMachine*> machines;
    for (const model::StateMachine& m : cfg->StateMachines) machines.push_back(&m);
    st = store::NewArchetypeEntityStore(std::string(segmented ? store::LayoutSegmented : store::LayoutFlat), machines,
                                        cfg->StateMachineIndex, &cfg->Taxonomy);
    const model::MachineIdx herdIdx = cfg->StateMachineIndex.at("Herd");
    store::Archetype& herds = *st->Archetype(herdIdx);
    for (int i = 0; i < 16; ++i) herds.appendRow(&cfg->StateMachines[static_cast<size_t>(herdIdx)].States[0]);
    herds.ActiveCount = herds.TotalCount;
    giveIDs(herds);
    const model::MachineIdx cowIdx = cfg->StateMachineIndex.at("Cow");
    const model::StateMachine& cow = cfg->StateMachines[static_cast<size_t>(cowIdx)];
    store::Archetype& a = *st->Archetype(cowIdx);
    st->SetDimensionRegistry(cowIdx, std::make_shared<model::DimensionRegistry>());
    const model::DimensionIdx colours[3] = {st->DimensionRegistryOf(cowIdx)->Intern("white"),
                                            st->DimensionRegistryOf(cowIdx)->Intern("brown"),
                                            st->DimensionRegistryOf(cowIdx)->Intern("black")};
    for (int64_t r = 0; r < kEntities; ++r) {
      a.appendRow(&cow.States[static_cast<size_t>(r % 2)]);
      a.stateIdxAt(r) = static_cast<int32_t>(r % 2);
      for (size_t s = 0; s < a.intSlots(); ++s) a.intAt(static_cast<int64_t>(s), r) = r * 7 + static_cast<int64_t>(s);
      for (size_t s = 0; s < a.floatSlots(); ++s) a.floatAt(static_cast<int64_t>(s), r) = 0.25 * static_cast<double>(r);
      a.dimensionAt(0, r) = colours[r % 3];
      a.refAt(0, r) = {herdIdx, r % 16};
      a.nextWakeAt(r) = r + 1;
      if (r % 10 == 0 && r + 2 < kEntities) a.collAt(0, r) = {{cowIdx, r + 1}, {cowIdx, r + 2}};
    }
    a.ActiveCount = a.TotalCount;
    a.RecomputePassiveCount();
    giveIDs(a);
  }

  // The ids births would have handed out (restores refuse others): 1, 2, ... in row order.
  static void giveIDs(store::Archetype& a) {
    if (a.idSlot < 0) return;
    for (int64_t r = 0; r < a.TotalCount; ++r) a.intAt(a.idSlot, r) = r + 1;
    a.SetNextID(a.TotalCount);
  }
};

// Every file of the directory with its bytes.
std::map<std::string, std::string> slurp(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string& content = files[e.path().filename().string()];
    content.resize(static_cast<size_t>(fs::file_size(e.path())));
    std::ifstream in(e.path(), std::ios::binary);
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
  }
  return files;
}

double megabytes(const std::map<std::string, std::string>& files) {
  double bytes = 0;
  for (const auto& [name, content] : files) bytes += static_cast<double>(content.size());
  return bytes / 1e6;
}

fs::path scratch(const char* what) {
  fs::path dir = fs::temp_directory_path() / (std::string("ot-checkpoint-bench-") + what);
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

void report(benchmark::State& state, double measured, double limit, double mb) {
  const double n = static_cast<double>(state.iterations());
  state.counters["MB"] = mb;
  state.counters["MB/s"] = measured > 0 ? mb * n / measured : 0;
  state.counters["limit_ms"] = 1e3 * limit / n;
  state.counters["ratio"] = limit > 0 ? measured / limit : 0;
}

void BM_WriteCheckpoint(benchmark::State& state) {
  const Ranch ranch(state.range(0) != 0);
  const fs::path root = scratch("write");
  // The finished files, written once to have their bytes for the limit.
  if (!Write(ranch.st.get(), ranch.cfg.get(), (root / "probe").string()).ok()) state.SkipWithError("write failed");
  const std::map<std::string, std::string> files = slurp(root / "probe");
  double measured = 0, limit = 0;
  for (auto _ : state) {
    fs::remove_all(root / "a");
    fs::remove_all(root / "b");
    const Clock::time_point start = Clock::now();
    if (!Write(ranch.st.get(), ranch.cfg.get(), (root / "a").string()).ok()) state.SkipWithError("write failed");
    const double took = Seconds(start);
    const Clock::time_point limitStart = Clock::now();
    fs::create_directories(root / "b");
    for (const auto& [name, content] : files) {
      std::ofstream out(root / "b" / name, std::ios::binary | std::ios::trunc);
      out.write(content.data(), static_cast<std::streamsize>(content.size()));
    }
    limit += Seconds(limitStart);
    measured += took;
    state.SetIterationTime(took);
  }
  report(state, measured, limit, megabytes(files));
  fs::remove_all(root);
}
BENCHMARK(BM_WriteCheckpoint)->Arg(0)->Arg(1)->ArgName("segmented")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadCheckpoint(benchmark::State& state) {
  const Ranch ranch(state.range(0) != 0);
  const fs::path dir = scratch("read");
  if (!Write(ranch.st.get(), ranch.cfg.get(), dir.string()).ok()) state.SkipWithError("write failed");
  double measured = 0, limit = 0, mb = 0;
  for (auto _ : state) {
    const Clock::time_point start = Clock::now();
    Result<Restored> back = Read(dir.string(), ranch.cfg.get());
    const double took = Seconds(start);
    if (!back.ok()) state.SkipWithError(back.error().message().c_str());
    benchmark::DoNotOptimize(back);
    const Clock::time_point limitStart = Clock::now();
    const std::map<std::string, std::string> files = slurp(dir);
    limit += Seconds(limitStart);
    benchmark::DoNotOptimize(files);
    mb = megabytes(files);
    measured += took;
    state.SetIterationTime(took);
  }
  report(state, measured, limit, mb);
  fs::remove_all(dir);
}
BENCHMARK(BM_ReadCheckpoint)->Arg(0)->Arg(1)->ArgName("segmented")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::checkpoint
