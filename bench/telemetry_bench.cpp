// Cost of span content: Content of a 60 KiB tool result (rows of texts, numbers, a URL with a
// query, nested members, one sensitive member per row), against its limit in the same run:
// nlohmann-json's own dump of the same value, which writes the JSON without reading it back or
// sanitising it. The goal is a ratio of at most 4.
//
// Each iteration times both (in alternating order) and reports the ratio of Content's time to
// the dump's.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "agentics/telemetry/content.h"
#include "base/canonjson/json.h"

namespace {

using Clock = std::chrono::steady_clock;
using ot::canonjson::Value;

constexpr size_t kTargetBytes = 60 * 1024;

struct Sample {
  Value value;
  nlohmann::json json;
};

const Sample& Result() {
  static const Sample* sample = [] {
    auto* out = new Sample();
    Value::Array rows;
    nlohmann::json json_rows = nlohmann::json::array();
    size_t bytes = 0;
    for (int64_t i = 0; bytes < kTargetBytes; ++i) {
      const std::string name = "customer " + std::to_string(i) + " of the northern depot";
      const std::string link = "https://warehouse.example/rows/" + std::to_string(i) + "?token=abc" + std::to_string(i);
      const double score = 0.125 * static_cast<double>(i % 97);
      Value::Object row{{"id", Value{i}},
                        {"name", Value{name}},
                        {"score", Value{score}},
                        {"link", Value{link}},
                        {"api_key", Value{"sk-" + std::to_string(i)}},
                        {"tags", Value{Value::Array{Value{"a"}, Value{"b"}}}},
                        {"stock", Value{Value::Object{{"on_hand", Value{i * 3}}, {"reserved", Value{i % 5}}}}}};
      nlohmann::json json_row{{"id", i},          {"name", name},           {"score", score},
                              {"link", link},     {"api_key", "sk-" + std::to_string(i)},
                              {"tags", {"a", "b"}}, {"stock", {{"on_hand", i * 3}, {"reserved", i % 5}}}};
      bytes += json_row.dump().size() + 1;
      rows.emplace_back(std::move(row));
      json_rows.push_back(std::move(json_row));
    }
    out->value = Value{Value::Object{{"rows", Value{std::move(rows)}}, {"truncated", Value{false}}}};
    out->json = nlohmann::json{{"rows", std::move(json_rows)}, {"truncated", false}};
    return out;
  }();
  return *sample;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_ContentOfToolResult(benchmark::State& state) {
  const Sample& sample = Result();
  double content = 0;
  double dump = 0;
  bool content_first = true;
  for (auto _ : state) {
    auto time_content = [&] {
      const Clock::time_point start = Clock::now();
      benchmark::DoNotOptimize(ot::tracing::Content(sample.value));
      content += Seconds(start);
    };
    auto time_dump = [&] {
      const Clock::time_point start = Clock::now();
      benchmark::DoNotOptimize(sample.json.dump());
      dump += Seconds(start);
    };
    if (content_first) {
      time_content();
      time_dump();
    } else {
      time_dump();
      time_content();
    }
    content_first = !content_first;
  }
  state.counters["content_us"] = 1e6 * content / static_cast<double>(state.iterations());
  state.counters["dump_us"] = 1e6 * dump / static_cast<double>(state.iterations());
  state.counters["ratio"] = dump > 0 ? content / dump : 0;
}
BENCHMARK(BM_ContentOfToolResult)->Unit(benchmark::kMicrosecond);

}  // namespace
