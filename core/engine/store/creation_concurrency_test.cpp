// Partition creators working at once: each spawns sampled entities of its own machine,
// activates some at once (moving pending rows and redirecting references), while the others
// read its id counter. The result must equal a run of the same partitions one after another,
// since each creator draws only from its own stream. Run under ThreadSanitizer by
// scripts/test --tsan.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/engine/store/test_config.h"

namespace ot::store {
namespace {

using model::EntityHandle;
using model::ValueTypeEnum;

constexpr int kPartitions = 4;
constexpr int64_t kSpawns = 3000;

model::Config PartitionedConfig() {
  model::Config cfg;
  model::TaxonomyDefinition kind{.Name = "kind"};
  for (int v = 0; v < 50; ++v) kind.Options.push_back("k" + std::to_string(v));
  kind.Values = kind.Options;
  for (size_t v = 0; v < kind.Values.size(); ++v) kind.ValueIndex[kind.Values[v]] = static_cast<model::ValueIdx>(v);
  cfg.Taxonomy["kind"] = kind;
  cfg.TaxonomyOrder = {"kind"};
  for (int p = 0; p < kPartitions; ++p) {
    model::StateMachine m{.Name = "M" + std::to_string(p)};
    testing::AddField(m, {.Name = "ID"});
    testing::AddField(m, {.Name = "kind", .Func = "random", .TaxonomyName = "kind", .InitInt = -1});
    testing::AddField(
        m, {.Name = "nick", .ValueType = ValueTypeEnum::kDimension, .Func = "faker", .Template = "{firstname}"});
    m.ReferenceSlots = {{.Name = "peer", .EntityIdx = p}};
    m.CollectionSlots = {{.Name = "kids", .AllowedEntityIdxs = {p}}};
    cfg.StateMachineIndex[m.Name] = p;
    cfg.StateMachines.push_back(std::move(m));
  }
  return cfg;
}

// Partition p's work: spawn, point each new entity at the one before, add it to the first
// entity's kids, activate every third at once; peek at the other machines' id counters.
void RunPartition(ArchetypeEntityStore& st, Creator& creator, const model::Config& cfg, int p) {
  const model::StateMachine& m = cfg.StateMachines[static_cast<size_t>(p)];
  EntityHandle previous{};
  int64_t seen = 0;
  for (int64_t i = 0; i < kSpawns; ++i) {
    Result<Created> made = creator.CreateEntity(m, nullptr, Sampled{.Pending = true});
    ASSERT_TRUE(made.ok()) << made.error().message();
    EntityHandle h = made->Handle;
    if (!previous.IsZero()) st.SetReference(h, 0, previous);
    st.AppendToCollection({p, 0}, 0, h);
    if (i % 3 == 2) {
      h = st.ActivateSpawnedRow(h).Activated;
    }
    previous = h;
    for (int q = 0; q < kPartitions; ++q) seen += st.Archetype(q)->NextID();
  }
  EXPECT_GT(seen, 0);
}

// Every row's id, kind, nick, peer and the first row's kids.
std::string Dump(ArchetypeEntityStore& st) {
  std::string out;
  for (int p = 0; p < kPartitions; ++p) {
    Archetype& a = *st.Archetype(p);
    for (int64_t row = 0; row < a.TotalCount; ++row) {
      const EntityHandle peer = a.refAt(0, row);
      out += std::to_string(a.intAt(0, row)) + "," + std::to_string(a.intAt(1, row)) + "," +
             a.resolveDimension(a.dimensionAt(0, row)) + "," + std::to_string(peer.Row) + "\n";
    }
    for (const EntityHandle kid : a.collAt(0, 0)) out += std::to_string(kid.Row) + " ";
    out += "\n";
  }
  return out;
}

TEST(Concurrency, PartitionCreatorsAtOnceGiveTheSerialResult) {
  for (const char* layout : testing::kLayouts) {
    SCOPED_TRACE(layout);
    const model::Config cfg = PartitionedConfig();
    auto serial = testing::StoreFor(cfg, layout);
    Creators serialCreators = serial->NewCreators(&cfg, 99, kPartitions);
    for (int p = 0; p < kPartitions; ++p) RunPartition(*serial, serialCreators.PerPartition[p], cfg, p);

    auto parallel = testing::StoreFor(cfg, layout);
    Creators creators = parallel->NewCreators(&cfg, 99, kPartitions);
    std::vector<std::thread> tasks;
    for (int p = 0; p < kPartitions; ++p) {
      tasks.emplace_back([&, p] { RunPartition(*parallel, creators.PerPartition[p], cfg, p); });
    }
    for (std::thread& t : tasks) t.join();
    EXPECT_EQ(Dump(*parallel), Dump(*serial));
    EXPECT_EQ(parallel->Archetype(0)->ActiveCount, kSpawns / 3);
  }
}

}  // namespace
}  // namespace ot::store
