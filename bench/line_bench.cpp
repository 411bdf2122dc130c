// Cost of the sidecar's line encoding: replies per second of application::Encode (the reply
// record written, read back into the form that keeps number literals, large integers made safe,
// written again) on a realistic result, a page of 200 dataset rows of six columns, against its
// limit in the same run: canonjson::Encode of the same generic value, one plain pass that writes
// the same members sorted and escaped.
//
// Each iteration times both (in alternating order) over kReplies replies and reports replies
// per second of each and the ratio of the line encoding's rate to the limit's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "base/canonjson/json.h"
#include "runtime/local/application/encode.h"

// GCC 12 reports moves of the nested std::variant inside canonjson::Value as possibly
// uninitialized where every path initializes it (as base/jsonrecord notes).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

namespace {

using Clock = std::chrono::steady_clock;
using ot::canonjson::Value;

constexpr int kReplies = 2000;

const Value& Page() {
  static const Value* page = [] {
    Value::Array rows;
    for (int64_t i = 0; i < 200; ++i) {
      rows.push_back(Value::Array{Value(i), Value(int64_t{1} << 40 | i), Value(0.25 * static_cast<double>(i)),
                                  Value("cow-" + std::to_string(i)), Value(i % 3 == 0), Value("grazing <north>")});
    }
    return new Value(Value::Object{
        {"id", "42"},
        {"result", Value::Object{{"columns", Value::Array{"turn", "entity", "weight", "name", "sick", "state"}},
                                 {"rows", std::move(rows)},
                                 {"truncated", false}}}});
  }();
  return *page;
}

double Seconds(bool line) {
  const Value& page = Page();
  size_t bytes = 0;
  const auto start = Clock::now();
  for (int i = 0; i < kReplies; ++i) {
    ot::Result<std::string> text = line ? ot::application::Encode(page) : ot::canonjson::Encode(page);
    if (!text.ok()) throw std::runtime_error(text.error().message());
    bytes += text->size();
  }
  benchmark::DoNotOptimize(bytes);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReplyLine(benchmark::State& state) {
  double line = 0, limit = 0;
  bool line_first = true;
  for (auto _ : state) {
    if (line_first) {
      line += Seconds(true);
      limit += Seconds(false);
    } else {
      limit += Seconds(false);
      line += Seconds(true);
    }
    line_first = !line_first;
  }
  const double replies = static_cast<double>(kReplies) * static_cast<double>(state.iterations());
  state.counters["line_replies_per_s"] = replies / line;
  state.counters["limit_replies_per_s"] = replies / limit;
  state.counters["ratio_line_to_limit"] = (replies / line) / (replies / limit);
}
BENCHMARK(BM_ReplyLine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
