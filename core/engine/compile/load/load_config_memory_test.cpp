// Running out of memory anywhere in a compile, and how much a compile holds at its peak: every
// allocation of this test binary goes through the operator new below, which can be told to fail
// the Nth allocation from now and keeps the bytes in use and their high-water mark.
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <string>

#include "base/testing/scratch_dir.h"
#include "core/engine/compile/load/load_config.h"

namespace {

// Allocations left before one fails; negative: none fails.
std::atomic<long> allocations_left{-1};
// Allocations counted while counting is on.
std::atomic<long> allocations_counted{0};
std::atomic<bool> counting{false};
// Bytes held through operator new, and the most held since the mark was last reset.
std::atomic<long> bytes_in_use{0};
std::atomic<long> bytes_peak{0};

void* Allocate(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations_counted.fetch_add(1, std::memory_order_relaxed);
  if (allocations_left.load(std::memory_order_relaxed) >= 0 &&
      allocations_left.fetch_sub(1, std::memory_order_relaxed) == 0) {
    throw std::bad_alloc();
  }
  if (void* p = std::malloc(size == 0 ? 1 : size)) {
    const long now = bytes_in_use.fetch_add(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed) +
                     static_cast<long>(malloc_usable_size(p));
    long peak = bytes_peak.load(std::memory_order_relaxed);
    while (now > peak && !bytes_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
    return p;
  }
  throw std::bad_alloc();
}

void Release(void* p) {
  if (p == nullptr) return;
  bytes_in_use.fetch_sub(static_cast<long>(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
// The nothrow forms (std::stable_sort's scratch buffer) take the same heap, since the deletes
// above return every block to it. They are not counted: the sort copes with a null buffer.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return std::malloc(size == 0 ? 1 : size); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ot::load {
namespace {

constexpr const char* kScenario = R"(type: ostrel_scenario
catalog:
  menu: {file: menu.jsonl}
  drinks:
    - {sku: tea, price: 2}
    - {sku: coffee, price: 3.5}
environment:
  type: topology
  layers: {depth: {type: int}}
  nodes: {layout: coordinates, file: nodes.csv}
  edges: {file: edges.csv}
state_machines:
  Shop:
    load_file: shops.csv
    init_state: Open
    fields:
      counters: [{name: stock}]
      measures: [{name: budget}]
    states:
      Open: {}
      Closed: {}
)";

class LoadConfigMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(folder_ / "menu.jsonl") << "{\"sku\": \"A-1\", \"price\": 2}\n{\"sku\": \"B-2\", \"tags\": [1]}\n";
    std::ofstream(folder_ / "nodes.csv") << "id,x,y,depth\na,0,0,1\nb,1,0,2\nc,0,1,3\n";
    std::ofstream(folder_ / "edges.csv") << "from,to\na,b\nb,c\n";
    std::ofstream(folder_ / "shops.csv") << "ID,state,stock,budget\n2,Closed,7,1.5\n,,3,\n";
  }
  void TearDown() override { allocations_left = -1; }

  BytesSource Source() const { return BytesSource{.Buf = NewSourceBuffer(kScenario, folder_.string())}; }

  ot::testing::ScratchDir scratch_{"ot-load-memory"};
  const std::filesystem::path& folder_ = scratch_.path();
};

TEST_F(LoadConfigMemory, AFailedAllocationAnywhereIsAnIssueNotTheEnd) {
  const ConfigSource source = Source();
  LoadResult whole = LoadConfig(source);
  ASSERT_NE(whole.Config, nullptr);
  ASSERT_TRUE(issue::ErrorIssues(whole.Issues).empty()) << issue::Join(whole.Issues);

  counting = true;
  allocations_counted = 0;
  (void)LoadConfig(source);
  counting = false;
  const long total = allocations_counted;
  ASSERT_GT(total, 100);

  // Fail the compile's Nth allocation for N spread over all of them (every one would take
  // minutes): each compile must come back, with the out-of-memory issue and no config, or whole
  // where the standard library does without the memory (a sort without its buffer).
  const long step = std::max(1L, total / 400);
  for (long n = 0; n < total; n += step) {
    allocations_left = n;
    LoadResult failed = LoadConfig(source);
    allocations_left = -1;
    SCOPED_TRACE(n);
    if (failed.Config != nullptr) {
      EXPECT_EQ(failed.Issues.size(), whole.Issues.size());
      continue;
    }
    ASSERT_EQ(failed.Issues.size(), 1u) << issue::Join(failed.Issues);
    EXPECT_EQ(failed.Issues[0].Rule->Code, "P1600");
    EXPECT_EQ(failed.Issues[0].Message,
              "the compile ran out of memory; the scenario or a file it names is too large for this machine");
  }
}

// A scenario of many small machines is the worst shape for the compile's memory: each machine's
// few lines become a tree, a decoded record and a compiled machine with its fields, states and
// analysis rows. The tree goes before the machines are compiled and the rare parts of states and
// actions are boxed, which keeps the peak under this many times the text; the compiled machines
// alone are some thirty times it, so the project's bar of 20 for other shapes is out of reach here.
constexpr double kManyMachinesPeakRatio = 50;

TEST(LoadConfigPeak, ManySmallMachinesStayWithinTheirBound) {
  std::string text = "type: ostrel_scenario\nstate_machines:\n";
  for (int i = 0; i < 2000; ++i) {
    text += "  M" + std::to_string(i) +
            ":\n    spawn: {seed: 1}\n    init_state: A\n    fields: {counters: [{name: c, init: 1}]}\n"
            "    states:\n      A: {events: [{name: go, actions: [{type: transition, state: B}]}]}\n"
            "      B: {}\n";
  }
  // A first compile makes what every compile shares (rule tables, names), so it is not counted.
  (void)LoadConfig(BytesSource{.Buf = NewSourceBuffer("type: ostrel_scenario\n", ".")});
  const BytesSource source{.Buf = NewSourceBuffer(text, ".")};
  const long before = bytes_in_use.load();
  bytes_peak = before;
  LoadResult result = LoadConfig(source);
  const double grown = static_cast<double>(bytes_peak.load() - before);
  ASSERT_NE(result.Config, nullptr);
  ASSERT_TRUE(issue::ErrorIssues(result.Issues).empty()) << issue::Join(result.Issues);
  EXPECT_EQ(result.Config->StateMachines.size(), 2000u);
  EXPECT_LT(grown / static_cast<double>(text.size()), kManyMachinesPeakRatio)
      << grown << " bytes at the peak for " << text.size() << " bytes of text";
}

}  // namespace
}  // namespace ot::load
