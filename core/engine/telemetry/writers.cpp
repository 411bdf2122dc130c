/*
 * Stamps log rows and hands them to one partition's column builders. Both writers put their own
 * partition over the entry's; the event writer first numbers the row, encodes its fields and works
 * out its time, so a row whose fields do not encode never reaches the builders.
 */
#include "core/engine/telemetry/writers.h"

#include <limits>
#include <utility>

#include "base/printfmt/printfmt.h"

namespace ot::telemetry {

std::optional<int64_t> TurnMicros(int64_t turn, const model::TimingConfig& timing) {
  // 128 bits hold every term: |turn x duration| < 2^126, start seconds x 10^9 < 2^94.
  const __int128 nanos = static_cast<__int128>(timing.StartTime.Seconds.time_since_epoch().count()) * 1'000'000'000 +
                         timing.StartTime.Nanos.count() +
                         static_cast<__int128>(turn) * static_cast<__int128>(timing.TurnDuration.count());
  __int128 micros = nanos / 1000;
  // Division truncates toward zero: -1500 ns gives -1 with remainder -500, and the step down makes
  // it -2.
  if (nanos % 1000 < 0) --micros;  // toward minus infinity, like the whole seconds
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  if (micros >= kMax || micros <= -kMax) return std::nullopt;
  return static_cast<int64_t>(micros);
}

EventLogWriter::EventLogWriter(const RunOutputs& outputs, std::optional<model::TimingConfig> timing, int64_t partition,
                               uint64_t seq)
    : rows_(outputs), timing_(std::move(timing)), partition_(partition), seq_(seq) {}

Status EventLogWriter::Write(EventLogEntry& entry) {
  entry.Seq = ++seq_;
  entry.Partition = partition_;
  // Clearing drops the previous row's JSON; an entry without fields leaves the text empty, which
  // is logged as null.
  fields_.clear();
  if (!entry.Fields.empty()) {
    if (Status s = canonjson::AppendObject(entry.Fields, fields_, canonjson::HTML::kKeep); !s.ok()) {
      return Fail(printfmt::Errorf("encoding the fields of a %s row: %w", entry.ActionType, s.error()));
    }
  }
  const std::optional<int64_t> micros = timing_ ? TurnMicros(entry.Turn, *timing_) : std::nullopt;
  rows_.Add(entry, micros, fields_);
  return {};
}

void DecisionLogWriter::WriteEntry(DecisionLogEntry&& entry) {
  entry.Partition = partition_;
  rows_.Add(entry);
}

}  // namespace ot::telemetry
