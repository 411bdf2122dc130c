// The flush pass: which segments retire, what reaches the retired table, and when the
// retired segments leave memory.
#include "core/engine/runtime/logs/flush.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/runtime/test_run.h"

namespace ot::runtime {

// Readable failures: {segment, rows written}.
void PrintTo(const retiredSegment& r, std::ostream* os) { *os << "{" << r.seg << ", " << r.written << "}"; }

namespace {

using store::segSize;
using telemetry::RetiredSegment;
using testing::ShowColumns;
using testing::TestRun;

// Visitors are gone (passive) from the moment they are seeded.
std::string Visitors(int64_t count) {
  return R"(type: ostrel_scenario
name: Fair
state_machines:
  Visitor:
    init_state: Gone
    spawn: {seed: )" +
         std::to_string(count) + R"(}
    fields:
      counters: [{name: spent, init: 2}]
    states:
      Gone:
        terminal: true
)";
}

// A sink that keeps every batch but reports as written only what the test says, or fails.
class GatedSink final : public telemetry::RunSink {
 public:
  void Append(const telemetry::RunTable& table, arrow::RecordBatchPtr batch) override {
    mem.Append(table, std::move(batch));
  }
  Result<int64_t> Written(const telemetry::RunTable&) override {
    if (fail) return std::unexpected(Error::New("sink down"));
    return written;
  }

  telemetry::MemorySink mem;
  int64_t written = 0;
  bool fail = false;
};

struct FlushRun {
  std::unique_ptr<TestRun> t;
  std::shared_ptr<GatedSink> sink = std::make_shared<GatedSink>();

  // `rename`: a new name for the field "spent", given after compiling.
  explicit FlushRun(int64_t visitors, bool flushing = true, const std::string& rename = "") {
    auto cfg = std::make_shared<model::Config>(*testing::CompileScenario(Visitors(visitors)));
    if (!rename.empty()) {
      model::StateMachine& m = cfg->StateMachines.front();
      m.Fields[static_cast<size_t>(model::ResolveField(m, "spent"))].Name = rename;
    }
    t = std::make_unique<TestRun>(cfg, 1, Options{.Flushing = flushing});
    t->run->ConfigureRunOutputs(telemetry::RunOutputs{.Sink = sink, .RunID = 1});
    t->BeginTurn(7);
  }
  PartitionRuntime& Part() { return t->Part(); }
  store::Archetype& Arch() { return *t->run->Store->Archetype(0); }
  std::vector<retiredSegment> Waiting() { return Part().flush.retiring[0]; }
  // Per segment: "-" live, "f" frozen, "d" dropped.
  std::string Segments() {
    std::string out;
    for (int64_t s = 0; s < Arch().SegmentCount(); ++s) {
      out += Arch().SegmentDropped(s) ? 'd' : Arch().SegmentRetired(s) ? 'f' : '-';
    }
    return out;
  }
  std::vector<int64_t> RetiredBatchRows() {
    std::vector<int64_t> rows;
    for (const auto& b : sink->mem.Batches(RetiredSegment{.Machine = 0})) rows.push_back(b->num_rows());
    return rows;
  }
};

TEST(FlushPass, SegmentsDropOnlyOnceTheirRowsAreWritten) {
  FlushRun f(3 * segSize);
  // One pending row at the end of segment 2: all passive, but not yet wholly active.
  f.Arch().ActiveCount = f.Arch().TotalCount - 1;

  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  EXPECT_EQ(f.Waiting(), (std::vector<retiredSegment>{{0, 65536}, {1, 131072}}));
  EXPECT_EQ(f.Segments(), "ff-");
  EXPECT_EQ(f.Part().flush.drops, 2);
  EXPECT_EQ(f.RetiredBatchRows(), (std::vector<int64_t>{segSize, segSize}));

  f.sink->written = 65536;
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  EXPECT_EQ(f.Waiting(), (std::vector<retiredSegment>{{1, 131072}}));
  EXPECT_EQ(f.Segments(), "df-");

  f.sink->written = 131071;  // one row short
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  EXPECT_EQ(f.Segments(), "df-");

  // The last row activates: segment 2 retires with the count the sink reports as its base.
  f.sink->written = 131072;
  f.Arch().ActiveCount = f.Arch().TotalCount;
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  EXPECT_EQ(f.Waiting(), (std::vector<retiredSegment>{{2, 196608}}));
  EXPECT_EQ(f.Segments(), "ddf");
  EXPECT_EQ(f.Part().flush.drops, 3);
  EXPECT_EQ(f.RetiredBatchRows(), (std::vector<int64_t>{segSize, segSize, segSize}));
  EXPECT_EQ(f.Arch().IntSeg[0][0], nullptr);  // the storage is released
}

TEST(FlushPass, RetiredRowsCarryTheTurnOfRetirement) {
  FlushRun f(segSize + 2);
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  const auto batches = f.sink->mem.Batches(RetiredSegment{.Machine = 0});
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0]->schema()->field(0).name(), "retired_turn");
  const std::vector<std::string> rows = ShowColumns(batches, {"retired_turn", "instance_id", "spent", "current_state"});
  EXPECT_EQ(rows.front(), "retired_turn=7 instance_id=\"Visitor-00000001\" spent=2 current_state=\"Gone\"");
  EXPECT_EQ(rows.back(), "retired_turn=7 instance_id=\"Visitor-00065536\" spent=2 current_state=\"Gone\"");
}

TEST(FlushPass, AFlatStoreRetiresNothing) {
  FlushRun f(segSize + 2, /*flushing=*/false);
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  EXPECT_EQ(f.Part().flush.drops, 0);
  EXPECT_TRUE(f.RetiredBatchRows().empty());
  EXPECT_EQ(f.Arch().PassiveCount, segSize + 2);
}

TEST(FlushPass, AFailingWrittenKeepsEverySegmentAndSaysHowMany) {
  FlushRun f(2 * segSize);
  f.sink->fail = true;
  EXPECT_EQ(FlushPass(*f.t->run, f.Part()).error().message(),
            "flush pass (machine Visitor): the run's outputs failed to write its retired rows, 0 retired segments "
            "kept in memory: sink down");
  EXPECT_EQ(f.Segments(), "--");

  f.sink->fail = false;
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());  // both retire, neither is written yet
  f.sink->fail = true;
  const Status failed = FlushPass(*f.t->run, f.Part());
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(),
            "flush pass (machine Visitor): the run's outputs failed to write its retired rows, 2 retired segments "
            "kept in memory: sink down");
  EXPECT_EQ(f.Segments(), "ff");
  EXPECT_EQ(f.Waiting().size(), 2u);

  f.sink->fail = false;
  f.sink->written = 2 * segSize;
  ASSERT_TRUE(FlushPass(*f.t->run, f.Part()).ok());
  EXPECT_EQ(f.Segments(), "dd");
}

TEST(FlushPass, AFailingSendLeavesTheSegmentLive) {
  // A field named like the retired table's leading column cannot be exported (the compiler
  // refuses such a name; the field is renamed after compiling).
  FlushRun f(segSize, true, "Retired_Turn");
  EXPECT_EQ(FlushPass(*f.t->run, f.Part()).error().message(),
            "flush pass (machine Visitor, segment 0, rows [0,65536)): arrowexport: column \"Retired_Turn\" takes the "
            "name of the table's leading retired_turn column; rename it to export this table");
  EXPECT_EQ(f.Segments(), "-");
  EXPECT_EQ(f.Part().flush.drops, 0);
  EXPECT_TRUE(f.Waiting().empty());
}

TEST(FlushPass, NeedsRunOutputs) {
  FlushRun f(1);
  f.t->run->outputs.reset();
  EXPECT_EQ(FlushPass(*f.t->run, f.Part()).error().message(),
            "a flushing run needs run outputs (ConfigureRunOutputs) to retire its segments into");
}

// Visitors arrive by the 20,000 every turn and leave in the turn they arrive.
constexpr const char* kFair = R"(type: ostrel_scenario
name: Fair
state_machines:
  Visitor:
    init_state: Inside
    spawn: {seed: 3, probability: 1.0, count: 20000}
    states:
      Inside:
        decision: first_valid_wins
        events:
          - name: leave
            actions: [{type: transition, state: Left}]
      Left:
        terminal: true
)";

TEST(FlushingRun, FullSegmentsOfDepartedVisitorsLeaveMemory) {
  auto sink = std::make_shared<telemetry::MemorySink>();
  auto run = NewExperiment(testing::CompileScenario(kFair), Options{.Flushing = true});
  ASSERT_TRUE(seed::SeedAll(run->SeedCreator(), model::SeedCount(0), 1, 0).ok());
  run->ConfigureRunOutputs({.Sink = sink, .RunID = 1, .Event = true});
  const auto ran = run->Run(ot::Context::Background(), 10, std::nullopt);
  ASSERT_TRUE(ran.has_value()) << ran.error().message();
  // 3 + 10 x 20,000 visitors fill three segments; the memory sink writes at once, so each is
  // dropped at the close that retired it.
  EXPECT_EQ(run->DropCount(), 3);
  int64_t rows = 0;
  for (const auto& b : sink->Batches(RetiredSegment{.Machine = 0})) rows += b->num_rows();
  EXPECT_EQ(rows, 3 * segSize);
  const store::Archetype& visitors = *run->Store->Archetype(0);
  for (int64_t s = 0; s < 3; ++s) EXPECT_TRUE(visitors.SegmentDropped(s)) << s;
  EXPECT_FALSE(visitors.SegmentRetired(3));
  EXPECT_TRUE(run->partitions[0]->flush.retiring[0].empty());

  // The run goes on over the dropped segments.
  const auto more = run->Run(ot::Context::Background(), 4, std::nullopt);
  ASSERT_TRUE(more.has_value()) << more.error().message();
  EXPECT_EQ(run->DropCount(), 4);
}

}  // namespace
}  // namespace ot::runtime
