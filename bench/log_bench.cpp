// Cost of logging: rows per second of appending one event-log entry and one decision-log
// entry through the runtime's writers (Arrow builders, fields encoded as JSON, batches of 8,192
// handed to a sink that keeps them in memory), against its limit in the same run: a plain loop
// writing the same values into preallocated std::vectors laid out as the columns are (numbers,
// validity bytes, text bytes with offsets, list offsets), the fields JSON already encoded.
//
// Each iteration times both (in alternating order) over kRows pairs of entries and reports
// rows per second of each and the ratio of the writers' rate to the limit's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/canonjson/json.h"
#include "core/engine/telemetry/log_samples_testing.h"
#include "core/engine/telemetry/memory_sink.h"
#include "core/engine/telemetry/writers.h"

namespace {

namespace telemetry = ot::telemetry;
namespace samples = ot::telemetry::testing;
using Clock = std::chrono::steady_clock;

// The two sides run the same count of pairs. 200,000 is not a multiple of 1,024: the samples go
// round 195 times (199,680 rows), and the first 320 are then used once more. It isn't a multiple
// of the 8,192 batch either, so a last partial batch is left for Close to hand over.
constexpr int64_t kRows = 200'000;
constexpr int64_t kDistinct = 1024;  // distinct sample entries, cycled

// The three vectors run in parallel: index k in each belongs to the same sample pair, and
// fields[k] is the encoded form of events[k].Fields. An entry pushed to one must be pushed to all.
struct Samples {
  std::vector<telemetry::EventLogEntry> events;
  std::vector<std::string> fields;  // each event's fields, encoded (for the limit)
  std::vector<telemetry::DecisionLogEntry> decisions;
};

// Builds the samples on the first call and returns the same object afterwards. It is never freed,
// so references to it hold until the process ends. The first call is slow and has to happen before
// a clock starts.
const Samples& Entries() {
  static const auto* s = [] {
    auto* out = new Samples();
    for (int64_t i = 0; i < kDistinct; ++i) {
      out->events.push_back(samples::SampleEventEntry(i));
      std::string text;
      // An event without fields keeps an empty text rather than an encoded empty object;
      // Texts::Add then records it as null in the limit's column.
      if (!out->events.back().Fields.empty() &&
          !ot::canonjson::AppendObject(out->events.back().Fields, text, ot::canonjson::HTML::kKeep).ok()) {
        throw std::runtime_error("sample fields do not encode");
      }
      out->fields.push_back(std::move(text));
      out->decisions.push_back(samples::SampleDecisionEntry(i));
    }
    return out;
  }();
  return *s;
}

// Seconds for the writers.
double Writers() {
  const Samples& s = Entries();
  // A fresh sink for each pass, so the row count checked at the end covers this pass alone.
  auto sink = std::make_shared<telemetry::MemorySink>();
  const telemetry::RunOutputs outputs{.Sink = sink, .RunID = 1, .Event = true, .Decision = true};
  // The clock starts before the writers are constructed, so their setup is part of the measured
  // cost.
  const auto start = Clock::now();
  telemetry::EventLogWriter events(outputs, ot::model::DefaultTimingConfig(), 0, 0);
  telemetry::DecisionLogWriter decisions(outputs, 0);
  for (int64_t i = 0; i < kRows; ++i) {
    if (!events.Log(s.events[static_cast<size_t>(i % kDistinct)]).ok()) throw std::runtime_error("log");
    decisions.WriteEntry(s.decisions[static_cast<size_t>(i % kDistinct)]);
  }
  // Both writers are closed before the clock is read. Otherwise the rows still waiting in a
  // partial batch would be missing from the time, and from the sink when it is counted.
  events.Close();
  decisions.Close();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Checked after the time is taken. A pass that dropped event rows would look fast, so it ends
  // the run instead of reporting a rate.
  if (sink->Written(telemetry::EventLog{}).value() != kRows) throw std::runtime_error("rows lost");
  return seconds;
}

// One column of texts: bytes, offsets and validity.
struct Texts {
  std::vector<char> bytes;
  std::vector<int32_t> offsets;
  std::vector<uint8_t> valid;
  // Sets capacity only: perRow is an expected average of bytes, and longer texts still fit by
  // growing the vector. The offsets need one slot more than the rows because of the leading 0.
  void Reserve(int64_t rows, int64_t perRow) {
    bytes.reserve(static_cast<size_t>(rows * perRow));
    offsets.reserve(static_cast<size_t>(rows + 1));
    valid.reserve(static_cast<size_t>(rows));
  }
  // Must run before the first Add, because it writes the leading 0 that makes row i span
  // offsets[i] to offsets[i + 1]. The capacity stays.
  void Clear() {
    bytes.clear();
    offsets.assign(1, 0);
    valid.clear();
  }
  // Appends one row. With nullable set, an empty text counts as null; otherwise it is a valid
  // empty text. Adding "ab" and then "" gives offsets 0, 2, 2 and validity 1, 0, or 1, 1 when not
  // nullable. Offsets are 32-bit, so one column must stay below 2^31 bytes.
  void Add(const std::string& text, bool nullable = true) {
    bytes.insert(bytes.end(), text.begin(), text.end());
    offsets.push_back(static_cast<int32_t>(bytes.size()));
    valid.push_back(!nullable || !text.empty());
  }
};

// A fixed-width column with a validity byte for each row. Nulls take a slot in values too, so both
// vectors are indexed by row number.
template <class T>
struct Values {
  std::vector<T> values;
  std::vector<uint8_t> valid;
  void Reserve(int64_t rows) {
    values.reserve(static_cast<size_t>(rows));
    valid.reserve(static_cast<size_t>(rows));
  }
  void Clear() {
    values.clear();
    valid.clear();
  }
  // A missing value is stored as T{} with validity 0. Plain values convert to a filled optional,
  // so they get validity 1 even when they are zero.
  void Add(const std::optional<T>& v) {
    values.push_back(v.value_or(T{}));
    valid.push_back(v.has_value());
  }
};

// A list column: offsets into its values.
template <class T>
struct List {
  std::vector<int32_t> offsets;
  std::vector<T> values;
  void Reserve(int64_t rows, int64_t perRow) {
    offsets.reserve(static_cast<size_t>(rows + 1));
    values.reserve(static_cast<size_t>(rows * perRow));
  }
  // As with Texts, this has to come before the first Add, to put the leading 0 in place.
  void Clear() {
    offsets.assign(1, 0);
    values.clear();
  }
  template <class Range>
  void Add(const Range& items) {
    // Appends one row holding all the items. Adding {0.5, 0.5} and then an empty range gives
    // offsets 0, 2, 2: an empty row repeats the last offset. There is no validity here, so an
    // empty list and a missing one look the same.
    values.insert(values.end(), items.begin(), items.end());
    offsets.push_back(static_cast<int32_t>(values.size()));
  }
};

// The limit's whole output, kept across passes so its memory is reused. A new column has to be
// added to Reserve and Clear as well as to the loop in Limit; without Clear, a second pass would
// append to the rows of the first.
struct Columns {
  // Event log.
  Values<int32_t> runID, partition;
  Values<int64_t> turn, timestamp;
  Values<uint64_t> seq;
  Texts entityType, instanceID, actionType, op, eventName, messageName, fromState, toState, fields, mapKeys, mapItems,
      targetType, targetID;
  // Row ends within mapKeys and mapItems, which hold one element per reference and not one per
  // row.
  std::vector<int32_t> mapOffsets;
  // Decision log.
  Values<int32_t> dRunID, dPartition, selectedColumn;
  Values<int64_t> dTurn, age, ageKey;
  Values<double> roll;
  Values<bool> conditionsPassed, fallback;
  Texts dEntityType, dInstanceID, state, resultEvent, resultFailed, selectedEvent, outcome, dMessage, selector;
  List<double> original, row;
  List<bool> mask, resultPassed;

  void Reserve(int64_t rows) {
    for (auto* v : {&runID, &partition, &dRunID, &dPartition, &selectedColumn}) v->Reserve(rows);
    for (auto* v : {&turn, &timestamp, &dTurn, &age, &ageKey}) v->Reserve(rows);
    seq.Reserve(rows);
    roll.Reserve(rows);
    conditionsPassed.Reserve(rows);
    fallback.Reserve(rows);
    for (auto* t :
         {&entityType,  &instanceID,   &actionType,    &op,         &eventName, &messageName, &fromState,   &toState,
          &fields,      &mapKeys,      &mapItems,      &targetType, &targetID,  &dEntityType, &dInstanceID, &state,
          &resultEvent, &resultFailed, &selectedEvent, &outcome,    &dMessage,  &selector}) {
      // Room for two texts a row, since mapKeys, mapItems, resultEvent and resultFailed can take
      // several for each entry. For 200,000 rows that is 400,000 texts and 9.6 million bytes a
      // column. Exceeding it costs a reallocation inside the timed loop.
      t->Reserve(rows * 2, 24);
    }
    mapOffsets.reserve(static_cast<size_t>(rows + 1));
    original.Reserve(rows, 2);
    row.Reserve(rows, 2);
    mask.Reserve(rows, 2);
    resultPassed.Reserve(rows, 2);
  }
  void Clear() {
    for (auto* v : {&runID, &partition, &dRunID, &dPartition, &selectedColumn}) v->Clear();
    for (auto* v : {&turn, &timestamp, &dTurn, &age, &ageKey}) v->Clear();
    seq.Clear();
    roll.Clear();
    conditionsPassed.Clear();
    fallback.Clear();
    for (auto* t :
         {&entityType,  &instanceID,   &actionType,    &op,         &eventName, &messageName, &fromState,   &toState,
          &fields,      &mapKeys,      &mapItems,      &targetType, &targetID,  &dEntityType, &dInstanceID, &state,
          &resultEvent, &resultFailed, &selectedEvent, &outcome,    &dMessage,  &selector}) {
      t->Clear();
    }
    mapOffsets.assign(1, 0);
    original.Clear();
    row.Clear();
    mask.Clear();
    resultPassed.Clear();
  }
};

// Seconds for the plain loop.
double Limit(Columns& c) {
  const Samples& s = Entries();
  const auto timing = ot::model::DefaultTimingConfig();
  // Whole seconds since the epoch turned into microseconds, the unit of the timestamp column.
  const int64_t start_us = timing.StartTime.Seconds.time_since_epoch().count() * 1'000'000;
  // Nanoseconds to microseconds: a turn of one second, 1,000,000,000, becomes 1,000,000.
  const int64_t turn_us = timing.TurnDuration.count() / 1000;
  // Emptied before the clock starts, so only appending is timed.
  c.Clear();
  const auto start = Clock::now();
  for (int64_t i = 0; i < kRows; ++i) {
    const size_t k = static_cast<size_t>(i % kDistinct);
    const telemetry::EventLogEntry& e = s.events[k];
    c.runID.Add(1);
    c.turn.Add(e.Turn);
    c.partition.Add(0);
    // Numbered by row from 1, not by sample, so the sequence goes on rising when the samples
    // repeat.
    c.seq.Add(static_cast<uint64_t>(i + 1));
    c.timestamp.Add(start_us + e.Turn * turn_us);
    c.entityType.Add(e.EntityType, false);
    c.instanceID.Add(e.InstanceID, false);
    c.actionType.Add(e.ActionType, false);
    c.op.Add(e.Operator);
    c.eventName.Add(e.EventName);
    c.messageName.Add(e.MessageName);
    c.fromState.Add(e.FromState);
    c.toState.Add(e.ToState);
    c.fields.Add(s.fields[k]);
    for (const auto& [slot, id] : e.ReferenceIDs) {
      c.mapKeys.Add(slot, false);
      c.mapItems.Add(id, false);
    }
    // One offset per row, whatever the number of references. The validity vector has one byte per
    // key, so its size is the running count of keys; a row without references repeats the previous
    // offset.
    c.mapOffsets.push_back(static_cast<int32_t>(c.mapKeys.valid.size()));
    c.targetType.Add(e.TargetEntityType);
    c.targetID.Add(e.TargetInstanceID);

    const telemetry::DecisionLogEntry& d = s.decisions[k];
    c.dRunID.Add(1);
    c.dTurn.Add(d.Turn);
    c.dPartition.Add(0);
    c.dEntityType.Add(d.EntityType, false);
    c.dInstanceID.Add(d.InstanceID, false);
    c.state.Add(d.State, false);
    c.age.Add(d.Age);
    c.ageKey.Add(d.AgeKey);
    c.original.Add(d.OriginalProbabilityRow);
    c.mask.Add(d.ConditionMask);
    for (const telemetry::ConditionEvalResult& r : d.ConditionResults) {
      c.resultEvent.Add(r.EventName, false);
      c.resultFailed.Add(r.FailedField);
    }
    // Passed is a member of each result, so there is no ready range to give to List::Add, and its
    // two steps are written out. The offsets also delimit this row's elements in resultEvent and
    // resultFailed.
    for (const telemetry::ConditionEvalResult& r : d.ConditionResults) c.resultPassed.values.push_back(r.Passed);
    c.resultPassed.offsets.push_back(static_cast<int32_t>(c.resultPassed.values.size()));
    c.row.Add(d.ProbabilityRow);
    c.roll.Add(d.RNGRoll);
    c.selectedColumn.Add(d.SelectedColumn);
    c.selectedEvent.Add(d.SelectedEvent);
    c.conditionsPassed.Add(d.ConditionsPassed);
    c.fallback.Add(d.FallbackToStay);
    c.outcome.Add(d.Outcome, false);
    c.dMessage.Add(d.MessageName);
    c.selector.Add(d.SelectorKind);
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  // Makes the written columns count as used, so the compiler can't drop the stores that were
  // timed.
  benchmark::DoNotOptimize(c.seq.values.data());
  benchmark::DoNotOptimize(c.selector.bytes.data());
  return seconds;
}

void BM_LogAppend(benchmark::State& state) {
  Entries();  // built once, outside the timings
  Columns columns;
  columns.Reserve(kRows);
  double writer_seconds = 0;
  double limit_seconds = 0;
  bool writers_first = true;
  // Swapping the order each time spreads drift, such as warm caches or a changing clock rate, over
  // both sides. The ten iterations give five of each order.
  for (auto _ : state) {
    double ours = 0;
    if (writers_first) {
      ours = Writers();
      limit_seconds += Limit(columns);
    } else {
      limit_seconds += Limit(columns);
      ours = Writers();
    }
    writers_first = !writers_first;
    writer_seconds += ours;
    // Only the writers' seconds are reported as the iteration's time; the limit shows up in the
    // counters alone.
    state.SetIterationTime(ours);
  }
  const double rows = static_cast<double>(kRows) * static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(rows));
  state.counters["writer_pairs_per_s"] = rows / writer_seconds;
  state.counters["limit_pairs_per_s"] = rows / limit_seconds;
  // The rates' quotient with the rows cancelled. If the limit takes 0.5 s and the writers 2 s, the
  // ratio is 0.25.
  state.counters["ratio"] = limit_seconds / writer_seconds;  // writers' rate / limit's rate
}
BENCHMARK(BM_LogAppend)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace
