// The two log writers: schemas, batching, sequence numbers, null rules, the fields JSON,
// reference ids and timestamps.
#include "core/engine/telemetry/writers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/testing/status_matchers.h"
#include "core/engine/telemetry/memory_sink.h"
#include "core/engine/telemetry/schema.h"

namespace ot::telemetry {
namespace {

using ::ot::testing::IsOk;

// One run's outputs over a sink in memory. Members are initialised in the order they are declared,
// so sink must stay above outputs, which is built from it. Run id 7 is what the run_id column of
// the rows below must show.
struct Fixture {
  std::shared_ptr<MemorySink> sink = std::make_shared<MemorySink>();
  RunOutputs outputs{.Sink = sink, .RunID = 7, .Event = true, .Decision = true};
};

// A row with its turn, the required texts and nothing else, so the optional columns stay null
// unless a test sets them.
EventLogEntry Entry(int64_t turn, std::string action = "transition") {
  return EventLogEntry{
      .Turn = turn, .EntityType = "Cow", .InstanceID = "Cow-00000001", .ActionType = std::move(action)};
}

// Reduces batches to their row counts in the order given: 8193 rows from one writer read {8192, 1}
// after Close.
std::vector<int64_t> BatchRows(const std::vector<arrow::RecordBatchPtr>& batches) {
  std::vector<int64_t> rows;
  for (const auto& b : batches) rows.push_back(b->num_rows());
  return rows;
}

// Text of one cell: "null", a number, a quoted text, or a nested value in brackets.
std::string Cell(const arrow::ArrayPtr& a, int64_t i) {
  // Validity comes first, because Arrow leaves the value under a null slot undefined.
  if (!a->IsValid(i)) return "null";
  switch (a->type->id()) {
    case arrow::TypeId::kBool:
      return arrow::BoolArray(a).Value(i) ? "true" : "false";
    case arrow::TypeId::kInt32:
      return std::to_string(arrow::Int32Array(a).Value(i));
    case arrow::TypeId::kInt64:
      return std::to_string(arrow::Int64Array(a).Value(i));
    case arrow::TypeId::kTimestamp:
      // The raw count in the column's unit, microseconds, so it compares directly with what
      // TurnMicros returns.
      return std::to_string(arrow::TimestampArray(a).Value(i));
    case arrow::TypeId::kUInt64:
      return std::to_string(arrow::UInt64Array(a).Value(i));
    case arrow::TypeId::kFloat64:
      // std::to_string prints six decimals: 0.25 becomes 0.250000, the form the expected rows use.
      return std::to_string(arrow::Float64Array(a).Value(i));
    case arrow::TypeId::kUtf8:
      // The quotes keep an empty text, '', apart from a null cell, null.
      return "'" + std::string(arrow::StringArray(a).Value(i)) + "'";
    case arrow::TypeId::kList: {
      arrow::ListArray list(a);
      std::string out = "[";
      // The elements of all rows lie in one child array, and row i owns value_length(i) of them
      // from value_offset(i) on. If row 0 has 2 elements and starts at 0, row 1 starts at child
      // element 2.
      for (int32_t j = 0; j < list.value_length(i); ++j) {
        out += (j > 0 ? " " : "") + Cell(list.values(), list.value_offset(i) + j);
      }
      return out + "]";
    }
    case arrow::TypeId::kStruct: {
      arrow::StructArray s(a);
      std::string out = "{";
      // Struct fields are columns with the struct's own row numbering, so i is passed on
      // unchanged, and a null field inside a valid struct prints as null.
      for (size_t f = 0; f < s.num_fields(); ++f) out += (f > 0 ? " " : "") + Cell(s.field(f), i);
      return out + "}";
    }
    case arrow::TypeId::kMap: {
      arrow::MapArray map(a);
      std::string out = "{";
      for (int32_t j = 0; j < map.value_length(i); ++j) {
        // One position serves both child arrays, since an entry's key and its item stand at the
        // same index.
        const int64_t e = map.value_offset(i) + j;
        out += (j > 0 ? " " : "") + std::string(map.keys().Value(e)) + "=" + std::string(map.items().Value(e));
      }
      return out + "}";
    }
    default:
      return "?";
  }
}

// A whole row as cell texts in column order, so tests can pick a column by position: in the event
// log 0 is run_id, 2 partition, 3 seq and 4 timestamp.
std::vector<std::string> Row(const arrow::RecordBatch& batch, int64_t i) {
  std::vector<std::string> cells;
  for (size_t c = 0; c < batch.num_columns(); ++c) cells.push_back(Cell(batch.column(c), i));
  return cells;
}

// Pins names, order, types and nullability as literal text, so a change in the model's column
// lists has to be repeated here on purpose. The tests below address columns by position and rely
// on this order.
TEST(Schemas, FollowTheColumnLists) {
  EXPECT_EQ(EventLogSchema()->ToString(),
            "run_id: int32 not null\n"
            "turn: int64 not null\n"
            "partition: int32 not null\n"
            "seq: uint64 not null\n"
            "timestamp: timestamp[us]\n"
            "entity_type: string not null\n"
            "instance_id: string not null\n"
            "action_type: string not null\n"
            "operator: string\n"
            "event_name: string\n"
            "message_name: string\n"
            "from_state: string\n"
            "to_state: string\n"
            "fields: string\n"
            "reference_ids: map<string, string>\n"
            "target_entity_type: string\n"
            "target_instance_id: string\n");
  EXPECT_EQ(DecisionLogSchema()->ToString(),
            "run_id: int32 not null\n"
            "turn: int64 not null\n"
            "partition: int32 not null\n"
            "entity_type: string not null\n"
            "instance_id: string not null\n"
            "state: string not null\n"
            "age: int64\n"
            "age_key: int64\n"
            "original_probability_row: list<item: double>\n"
            "condition_mask: list<item: bool>\n"
            "condition_results: list<item: struct<event_name: string, passed: bool, failed_field: string>>\n"
            "probability_row: list<item: double>\n"
            "rng_roll: double\n"
            "selected_column: int32\n"
            "selected_event: string\n"
            "conditions_passed: bool\n"
            "fallback_to_stay: bool\n"
            "outcome: string not null\n"
            "message_name: string\n"
            "selector_kind: string\n");
  EXPECT_TRUE(EventLogSchema()->metadata().empty());
  EXPECT_TRUE(DecisionLogSchema()->metadata().empty());
  // ArrowType itself answers an unknown type with null. It is SchemaOf that stops the program,
  // which is why the unknown type is tried here and not through a column list.
  EXPECT_EQ(ArrowType("HUGEINT"), nullptr);
}

// Runs both writers around the edge of a batch. With no rows Close sends nothing; with 8192 the
// batch leaves on the last append and Close adds no empty one; with 8193 one full batch leaves
// early and Close sends a batch of 1.
TEST(Batching, FullBatchesLeaveAsTheyFillTheRestAtClose) {
  for (const int64_t rows : {int64_t{0}, kBatchRows, kBatchRows + 1}) {
    Fixture f;
    EventLogWriter events(f.outputs, std::nullopt, 0, 0);
    DecisionLogWriter decisions(f.outputs, 0);
    for (int64_t i = 0; i < rows; ++i) {
      ASSERT_THAT(events.Log(Entry(i)), IsOk());
      decisions.WriteEntry({.Turn = i, .EntityType = "Cow", .InstanceID = "Cow-1", .State = "s", .Outcome = "stay"});
    }
    // Taken before Close, so it holds just the batches that left because they were full.
    const std::vector<int64_t> during = BatchRows(f.sink->Batches(EventLog{}));
    events.Close();
    decisions.Close();
    // The parentheses matter: this is rows / kBatchRows copies of kBatchRows, while braces would
    // make a list of those two numbers.
    const std::vector<int64_t> full(rows / kBatchRows, kBatchRows);
    EXPECT_EQ(during, full) << rows;
    std::vector<int64_t> all = full;
    if (rows % kBatchRows != 0) all.push_back(rows % kBatchRows);
    EXPECT_EQ(BatchRows(f.sink->Batches(EventLog{})), all) << rows;
    EXPECT_EQ(BatchRows(f.sink->Batches(DecisionLog{})), all) << rows;
    // The count must be present even when no row was written, and is then 0.
    EXPECT_EQ(f.sink->Written(EventLog{}).value(), rows);
  }
}

// Opened at 41, the writer gives 42 to the first row, spends 43 on the row that fails and gives 44
// to the third. The log then has a gap, but no number is used twice.
TEST(EventLogWriter, NumbersRowsFromTheSeqItWasOpenedWithAndSkipsAFailedRow) {
  Fixture f;
  EventLogWriter events(f.outputs, std::nullopt, 3, 41);
  ASSERT_THAT(events.Log(Entry(0)), IsOk());
  EventLogEntry bad = Entry(0, "update");
  // JSON has no number for NaN, so encoding fails after the row has already taken its sequence
  // number.
  bad.Fields = {{"Energy", std::nan("")}};
  Status failed = events.Log(bad);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "encoding the fields of a update row: json: unsupported value: NaN");
  ASSERT_THAT(events.Log(Entry(1)), IsOk());
  // Seq counts the numbers handed out, not the rows written: 44 minus the opening 41 is three,
  // with two rows in the batch.
  EXPECT_EQ(events.Seq(), 44u);
  events.Close();
  auto batches = f.sink->Batches(EventLog{});
  ASSERT_EQ(batches.size(), 1u);
  const arrow::RecordBatch& b = *batches[0];
  ASSERT_EQ(b.num_rows(), 2);
  EXPECT_EQ(Row(b, 0)[3], "42");
  EXPECT_EQ(Row(b, 1)[3], "44");  // 43 went to the row that failed
  EXPECT_EQ(Row(b, 1)[2], "3");   // the writer's partition, whatever the entry said
  EXPECT_EQ(Row(b, 1)[0], "7");   // the run id of the outputs
}

// The first row leaves every optional column unset, the second fills them all except the
// timestamp. Keys must come out in byte order at each level: a<b, payload, z in the object, k
// before n inside payload, and among the references the two-byte key last, because 0xC3 is above
// the ASCII letters.
TEST(EventLogWriter, WritesNullForEmptyOptionalTextsAndSortsFieldsAndReferences) {
  Fixture f;
  EventLogWriter events(f.outputs, std::nullopt, 0, 0);
  ASSERT_THAT(events.Log(EventLogEntry{.Turn = 2, .ActionType = ""}), IsOk());  // required texts stay empty strings
  ASSERT_THAT(
      events.Log(EventLogEntry{
          .Turn = 3,
          .EntityType = "Coffee Shop",
          .InstanceID = "CoffeeShop-00000002",
          .ActionType = "update",
          .Operator = "add",
          .EventName = "restock",
          .MessageName = "order",
          .FromState = "open",
          .ToState = "closed",
          .Fields = {{"z", 1}, {"a<b", "x & y > z"}, {"payload", canonjson::Value::Object{{"n", 2.5}, {"k", true}}}},
          .ReferenceIDs = {{"b", "B-00000001"}, {"\xC3\xA9", "E-00000001"}, {"a", "A-00000001"}},
          .TargetEntityType = "Truck",
          .TargetInstanceID = "Truck-00000009",
      }),
      IsOk());
  events.Close();
  auto batches = f.sink->Batches(EventLog{});
  ASSERT_EQ(batches.size(), 1u);
  // The timestamp is null because the writer has no timing. The three required texts print as '',
  // and from operator on each column is null, the fields JSON and the reference map included.
  EXPECT_EQ(Row(*batches[0], 0), (std::vector<std::string>{"7", "2", "0", "1", "null", "''", "''", "''", "null", "null",
                                                           "null", "null", "null", "null", "null", "null", "null"}));
  // The characters <, & and > stand unchanged in the JSON because the writer encodes with
  // HTML::kKeep.
  EXPECT_EQ(Row(*batches[0], 1),
            (std::vector<std::string>{
                "7", "3", "0", "2", "null", "'Coffee Shop'", "'CoffeeShop-00000002'", "'update'", "'add'", "'restock'",
                "'order'", "'open'", "'closed'", R"('{"a<b":"x & y > z","payload":{"k":true,"n":2.5},"z":1}')",
                "{a=A-00000001 b=B-00000001 \xC3\xA9=E-00000001}", "'Truck'", "'Truck-00000009'"}));
}

// Three rows cover a nearly empty decision, a full selection and a handler's decision without
// probabilities. What was not set must be null, while a zero or false that was set must stay a
// value, or a reader could not tell column 0 from no column.
TEST(DecisionLogWriter, WritesEveryColumnAndNullsForWhatIsAbsent) {
  Fixture f;
  DecisionLogWriter decisions(f.outputs, 2);
  // The entry says partition 9, but the writer was opened for 2 and puts its own number over it.
  decisions.WriteEntry({.Partition = 9,
                        .Turn = 5,
                        .EntityType = "Cow",
                        .InstanceID = "Cow-00000003",
                        .State = "grazing",
                        .Age = 0,
                        .Outcome = "stay_no_event"});
  // Selected column 0 and fallback false are real results here and must print as 0 and false, not
  // null.
  decisions.WriteEntry({.Turn = 6,
                        .EntityType = "Cow",
                        .InstanceID = "Cow-00000003",
                        .State = "grazing",
                        .Age = 4,
                        .AgeKey = 3,
                        .OriginalProbabilityRow = {0.25, 0.75},
                        .ConditionMask = {true, false},
                        .ConditionResults = {{"eat", true, ""}, {"sleep", false, "Energy"}},
                        .ProbabilityRow = {1.0, 0.0},
                        .RNGRoll = 0.5,
                        .SelectedColumn = 0,
                        .SelectedEvent = "eat",
                        .ConditionsPassed = true,
                        .FallbackToStay = false,
                        .Outcome = "event_fired"});
  // The empty state stays '' because its column does not allow null; the age, roll and probability
  // rows were left out and become null.
  decisions.WriteEntry({.Turn = 6,
                        .EntityType = "Cow",
                        .InstanceID = "Cow-00000003",
                        .State = "",
                        .ConditionMask = {false},
                        .ConditionResults = {{"h", false, "Level"}},
                        .ConditionsPassed = false,
                        .Outcome = "handler_dropped",
                        .MessageName = "moo",
                        .SelectorKind = "first_valid_wins"});
  decisions.Close();
  auto batches = f.sink->Batches(DecisionLog{});
  ASSERT_EQ(batches.size(), 1u);
  const arrow::RecordBatch& b = *batches[0];
  // Age 0 was set and prints as 0, while the age key next to it was not and prints as null. Lists
  // left empty are null as well, not [].
  EXPECT_EQ(Row(b, 0), (std::vector<std::string>{"7",    "5",    "2",    "'Cow'", "'Cow-00000003'", "'grazing'",
                                                 "0",    "null", "null", "null",  "null",           "null",
                                                 "null", "null", "null", "null",  "null",           "'stay_no_event'",
                                                 "null", "null"}));
  // The condition that passed has an empty failed field, which becomes null inside its struct; the
  // one that did not pass names Energy.
  EXPECT_EQ(Row(b, 1), (std::vector<std::string>{"7",
                                                 "6",
                                                 "2",
                                                 "'Cow'",
                                                 "'Cow-00000003'",
                                                 "'grazing'",
                                                 "4",
                                                 "3",
                                                 "[0.250000 0.750000]",
                                                 "[true false]",
                                                 "[{'eat' true null} {'sleep' false 'Energy'}]",
                                                 "[1.000000 0.000000]",
                                                 "0.500000",
                                                 "0",
                                                 "'eat'",
                                                 "true",
                                                 "false",
                                                 "'event_fired'",
                                                 "null",
                                                 "null"}));
  EXPECT_EQ(Row(b, 2), (std::vector<std::string>{"7",
                                                 "6",
                                                 "2",
                                                 "'Cow'",
                                                 "'Cow-00000003'",
                                                 "''",
                                                 "null",
                                                 "null",
                                                 "null",
                                                 "[false]",
                                                 "[{'h' false 'Level'}]",
                                                 "null",
                                                 "null",
                                                 "null",
                                                 "null",
                                                 "false",
                                                 "null",
                                                 "'handler_dropped'",
                                                 "'moo'",
                                                 "'first_valid_wins'"}));
}

// Four threads, each with a writer of its own, share one sink. Each writes 16389 rows, two full
// batches and 5 more, so the sink must end with 65556.
TEST(MemorySink, TakesBatchesFromSeveralPartitionsAtOnce) {
  Fixture f;
  constexpr int kPartitions = 4;
  constexpr int64_t kRows = 2 * kBatchRows + 5;
  std::vector<std::thread> tasks;
  for (int p = 0; p < kPartitions; ++p) {
    // p is captured by value because the loop changes it while threads are running. f is shared by
    // reference and outlives them, as they are joined before the test ends.
    tasks.emplace_back([&f, p] {
      EventLogWriter events(f.outputs, std::nullopt, p, 0);
      for (int64_t i = 0; i < kRows; ++i) {
        // A failed row ends this task early, and the total checked after the join then falls
        // short.
        if (!events.Log(Entry(i)).ok()) return;
      }
      events.Close();
    });
  }
  // The join must come before the checks: until then batches may still be arriving.
  for (std::thread& t : tasks) t.join();
  EXPECT_EQ(f.sink->Written(EventLog{}).value(), kPartitions * kRows);
  // Each partition's rows arrive in its own order, numbered 1 to kRows.
  std::vector<uint64_t> last(kPartitions, 0);
  for (const auto& b : f.sink->Batches(EventLog{})) {
    arrow::Int32Array partition(b->column(2));
    arrow::UInt64Array seq(b->column(3));
    for (int64_t i = 0; i < b->num_rows(); ++i) {
      // Batches of different partitions may interleave, so the last number seen is kept per
      // partition. It starts at 0 and each row must be exactly one above it; a lost, doubled or
      // reordered batch breaks the chain.
      uint64_t& prev = last[static_cast<size_t>(partition.Value(i))];
      EXPECT_EQ(seq.Value(i), prev + 1);
      // Goes on from the number actually found, so one gap is reported once and not again for each
      // later row.
      prev = seq.Value(i);
    }
  }
  // Catches a partition cut short at its end, which leaves no gap in the chain.
  EXPECT_EQ(last, std::vector<uint64_t>(kPartitions, kRows));
}

// Checks the arithmetic on TurnMicros directly, then what the writer puts in the timestamp column.
TEST(Timestamps, StartPlusTurnTimesDurationOrNullWhenOutOfRange) {
  const model::TimingConfig hourly{.TurnDuration = std::chrono::hours(1),
                                   .StartTime = model::ParseRFC3339("2024-01-01T00:00:00.5Z").value()};
  const int64_t start = 1'704'067'200'500'000;  // 2024-01-01T00:00:00.5Z in microseconds
  // 1500 ns is not a whole number of microseconds, so turn 1 exercises the rounding: -999'998'500
  // ns must give -999'999.
  const model::TimingConfig before1970{.TurnDuration = std::chrono::nanoseconds(1500),
                                       .StartTime = model::ParseRFC3339("1969-12-31T23:59:59Z").value()};
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  struct Case {
    const char* name;
    const model::TimingConfig* timing;
    int64_t turn;
    std::optional<int64_t> want;
  };
  // 3'000'000 hours are 1.08e19 ns, above the 64-bit limit of about 9.22e18, yet only 1.08e16
  // microseconds, so a result is due. 2^40 hours are about 3.96e21 microseconds and do not fit.
  const Case cases[] = {
      {"turn 0 is the start", &hourly, 0, start},
      {"turn n adds n durations", &hourly, 3, start + 3 * int64_t{3'600'000'000}},
      {"a far turn whose nanoseconds pass 64 bits", &hourly, 3'000'000, start + 3'000'000 * int64_t{3'600'000'000}},
      {"2^40 turns is beyond the microsecond range", &hourly, int64_t{1} << 40, std::nullopt},
      {"the largest turn", &hourly, kMax, std::nullopt},
      {"before 1970", &before1970, 0, -1'000'000},
      {"before 1970 rounds toward minus infinity", &before1970, 1, -999'999},
  };
  for (const Case& c : cases) EXPECT_EQ(TurnMicros(c.turn, *c.timing), c.want) << c.name;

  // The writer: null without timing and for an out-of-range turn, never a wrapped value.
  Fixture f;
  EventLogWriter timed(f.outputs, hourly, 0, 0);
  EventLogWriter untimed(f.outputs, std::nullopt, 1, 0);
  for (int64_t turn : {int64_t{0}, int64_t{2}, int64_t{1} << 40}) {
    ASSERT_THAT(timed.Log(Entry(turn)), IsOk());
    ASSERT_THAT(untimed.Log(Entry(turn)), IsOk());
  }
  // The order of the two Close calls fixes the order of the batches: the three timed rows come
  // first, then the untimed ones.
  timed.Close();
  untimed.Close();
  auto batches = f.sink->Batches(EventLog{});
  ASSERT_EQ(batches.size(), 2u);
  std::vector<std::string> got;
  for (const auto& b : batches) {
    for (int64_t i = 0; i < b->num_rows(); ++i) got.push_back(Row(*b, i)[4]);
  }
  // The first null is the timed writer's row at turn 2^40; the last three belong to the writer
  // without timing.
  EXPECT_EQ(got, (std::vector<std::string>{std::to_string(start), std::to_string(start + 2 * int64_t{3'600'000'000}),
                                           "null", "null", "null", "null"}));
}

}  // namespace
}  // namespace ot::telemetry
