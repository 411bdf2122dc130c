// Seeding 1,000,000 sampled entities of one machine with two taxonomy fields (a distribution
// and weights), a random catalog field and three numeric fields, beside its limit: a
// hand-written loop that fills the same columns (system fields, the drawn fields, the numeric
// fields, state, state index, next wake, entry turn, passive flag) with the same draws from the
// same stream, timed in the same iterations so that the printed ratio holds on a shared machine.
//
//   BM_SeedByCount   SeedAll through the seed creator (arg: 0 flat, 1 segmented)
//
// Counters: entities_per_s (seeding), limit_entities_per_s (the loop), ratio (seeding time /
// loop time), bytes_per_entity (the store's column storage after seeding, allocated bytes) and
// limit_bytes_per_entity (the loop's vectors).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/log/log.h"
#include "base/random/bounded.h"
#include "base/random/pcg.h"
#include "base/random/uniform.h"
#include "core/engine/compile/load/load_config.h"
#include "core/engine/seed/seed.h"
#include "core/engine/store/store.h"

namespace ot::store {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int64_t kEntities = 1'000'000;
constexpr uint64_t kRunSeed = 2026;

constexpr const char* kScenario = R"(type: ostrel_scenario
name: Mall
taxonomy:
  region: {distribution: {north: 0.2, east: 0.3, south: 0.4, west: 0.1}}
  size: {weights: {small: 5, medium: 3, large: 2}}
catalog:
  goods:
    - {sku: apple, price: 3}
    - {sku: pear, price: 4}
    - {sku: fig, price: 5}
    - {sku: plum, price: 2}
    - {sku: kiwi, price: 6}
state_machines:
  Shopper:
    spawn: {seed: 1000000}
    init_state: Browsing
    fields:
      taxonomy: [{name: region}, {name: size}]
      catalog: [{name: favourite, func: random, source: goods}]
      counters: [{name: visits, init: 1}]
      measures: [{name: budget, init: 50}, {name: spent, init: 0}]
    states:
      Browsing: {}
)";

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

std::shared_ptr<const model::Config> Compile() {
  load::LoadResult r = load::LoadConfig(load::BytesSource{.Buf = load::NewSourceBuffer(kScenario, "")});
  auto cfg = std::make_shared<model::Config>(*r.Config);
  cfg->StateMachines[0].InitState = 0;  // the compile does not resolve init_state yet
  return cfg;
}

template <class T, class Alloc>
size_t Bytes(const std::vector<T, Alloc>& v) {
  return v.capacity() * sizeof(T);
}
template <class T>
size_t Bytes(const std::vector<LargeColumn<T>>& slots) {
  size_t n = 0;
  for (const auto& v : slots) n += Bytes(v);
  return n;
}
// Segments without storage (dropped ones, and those of the age and turn slots, whose cells sit
// in the system cells) hold nothing.
template <class T>
size_t SegBytes(const std::vector<Segment<T>>& segs) {
  size_t n = 0;
  for (const Segment<T>& s : segs) n += s != nullptr ? static_cast<size_t>(segSize) * sizeof(T) : 0;
  return n;
}
template <class T>
size_t SegBytes(const std::vector<std::vector<Segment<T>>>& slots) {
  size_t n = 0;
  for (const auto& s : slots) n += SegBytes(s);
  return n;
}

// The archetype's allocated column storage (collections and the snapshot aside: the machine
// has no collection slot, and no snapshot is taken).
size_t StoreBytes(const Archetype& a) {
  if (!a.Segmented()) {
    return Bytes(a.IntColumns) + Bytes(a.FloatColumns) + Bytes(a.DimensionColumns) + Bytes(a.RefColumns) +
           Bytes(a.System) + Bytes(a.Passive);
  }
  return SegBytes(a.IntSeg) + SegBytes(a.FloatSeg) + SegBytes(a.DimensionSeg) + SegBytes(a.RefSeg) +
         SegBytes(a.SystemSeg) + SegBytes(a.PassiveSeg);
}

// The same columns filled by hand with the same draws.
struct Plain {
  std::vector<int64_t> id, turn, age, region, size, favourite, visits;
  std::vector<double> budget, spent;
  std::vector<const model::State*> state;
  std::vector<int32_t> stateIdx;
  std::vector<int64_t> nextWake, entryTurn;
  std::vector<uint8_t> passive;

  size_t bytes() const {
    return Bytes(id) + Bytes(turn) + Bytes(age) + Bytes(region) + Bytes(size) + Bytes(favourite) + Bytes(visits) +
           Bytes(budget) + Bytes(spent) + Bytes(state) + Bytes(stateIdx) + Bytes(nextWake) + Bytes(entryTurn) +
           Bytes(passive);
  }
};

Plain FillByHand(const model::Config& cfg) {
  const model::DistTable& regions = cfg.Taxonomy.at("region").DistTable;
  const model::WeightsTable& sizes = cfg.Taxonomy.at("size").WeightsTable;
  const int64_t goods = static_cast<int64_t>(cfg.Catalogs->at("goods").Entries.size());
  const model::State* browsing = &cfg.StateMachines[0].States[0];
  random::Pcg rng(kRunSeed, 0);
  Plain p;
  for (int64_t i = 0; i < kEntities; ++i) {
    p.id.push_back(i + 1);
    p.turn.push_back(0);
    p.age.push_back(0);
    const double u = random::Float64(rng);
    size_t k = 0;
    while (k + 1 < regions.Cum.size() && !(regions.Cum[k] > u)) ++k;
    p.region.push_back(regions.Keys[k]);
    const int64_t d = random::Int64n(rng, sizes.Total());
    size_t w = 0;
    while (w + 1 < sizes.Cum.size() && !(sizes.Cum[w] > d)) ++w;
    p.size.push_back(sizes.Keys[w]);
    p.favourite.push_back(random::Int64n(rng, goods));
    p.visits.push_back(1);
    p.budget.push_back(50);
    p.spent.push_back(0);
    p.state.push_back(browsing);
    p.stateIdx.push_back(0);
    p.nextWake.push_back(0);
    p.entryTurn.push_back(0);
    p.passive.push_back(0);
  }
  return p;
}

void BM_SeedByCount(benchmark::State& state) {
  log::Default().SetMinLevel(log::Level::kWarn);
  const std::shared_ptr<const model::Config> cfg = Compile();
  const bool segmented = state.range(0) != 0;
  double measured = 0;
  double limit = 0;
  size_t storeBytes = 0;
  size_t plainBytes = 0;
  for (auto _ : state) {
    std::unique_ptr<ArchetypeEntityStore> st =
        NewArchetypeEntityStore(std::string(segmented ? LayoutSegmented : LayoutFlat), {&cfg->StateMachines[0]},
                                {{"Shopper", 0}}, &cfg->Taxonomy);
    st->SetCatalogs(cfg->Catalogs);
    Creators creators = st->NewCreators(cfg.get(), kRunSeed, 1);
    const Clock::time_point start = Clock::now();
    Status seeded = seed::SeedAll(creators.SeedPhase, model::NewSeedCount(kEntities), 100, 0);
    const double took = Seconds(start);
    if (!seeded.ok() || st->Archetype(0)->TotalCount != kEntities) state.SkipWithError("seeding failed");
    storeBytes = StoreBytes(*st->Archetype(0));
    const Clock::time_point limitStart = Clock::now();
    Plain p = FillByHand(*cfg);
    limit += Seconds(limitStart);
    benchmark::DoNotOptimize(p.favourite.data());
    plainBytes = p.bytes();
    measured += took;
    state.SetIterationTime(took);
  }
  const double n = static_cast<double>(state.iterations()) * static_cast<double>(kEntities);
  state.counters["entities_per_s"] = measured > 0 ? n / measured : 0;
  state.counters["limit_entities_per_s"] = limit > 0 ? n / limit : 0;
  state.counters["ratio"] = limit > 0 ? measured / limit : 0;
  state.counters["bytes_per_entity"] = static_cast<double>(storeBytes) / static_cast<double>(kEntities);
  state.counters["limit_bytes_per_entity"] = static_cast<double>(plainBytes) / static_cast<double>(kEntities);
  state.SetItemsProcessed(state.iterations() * kEntities);
}
BENCHMARK(BM_SeedByCount)->Arg(0)->Arg(1)->ArgName("segmented")->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace ot::store
