// Parsing speed of base/yaml on a generated ~1 MB scenario-like document (mappings, lists, and
// scalars of every style), reported in bytes per second.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <string>

#include "base/yaml/test_records.h"
#include "base/yaml/yaml.h"

namespace {

// A deterministic document of about `target_bytes`, shaped like an authored scenario.
std::string ScenarioText(size_t target_bytes) {
  // The &defaults anchor has to come before the regions, since each of them merges it through an
  // alias and YAML resolves an alias only to an earlier anchor.
  std::string text =
      "title: \"Generated valley\"\n"
      "timing: {turn_duration: 1h, start_time: '08:00'}\n"
      "extra:\n  defaults: &defaults {default_turns: 3, rate: 0.25, enabled: yes}\n"
      "regions:\n";
  // The size is tested before a region is added, so the text ends with a complete region and can
  // exceed the target by up to one region.
  for (int i = 0; text.size() < target_bytes; ++i) {
    std::string n = std::to_string(i);
    text += "  region_" + n + ":\n";
    text += "    <<: *defaults\n";
    text += "    name: 'Région " + n + " — 日本'\n";
    // The unsigned 64-bit factor keeps the product from overflowing an int, which it would from i
    // = 2148 on.
    text += "    seed: " + std::to_string(1000003ull * i) + "\n";
    text += "    budget: -" + n + "\n";
    // This overrides the merged default rate. For i = 3 the text is 3.5e-1.
    text += "    rate: " + std::to_string(i % 97) + ".5e-1\n";
    text += "    enabled: " + std::string(i % 2 ? "true" : "false") + "\n";
    // The C++ escape leaves a backslash and a t in the text, so the YAML parser has to decode the
    // tab itself.
    text += "    tags: [alpha, \"beta\\t" + n + "\", 'gamma', ~, 0x1F]\n";
    text += "    timing:\n      turn_duration: 30m\n      start_time: \"0" + std::to_string(i % 10) + ":00\"\n";
    // Regions with i % 3 == 2 get no notes at all.
    if (i % 3 == 0) text += "    notes: |\n      Literal notes for " + n + ".\n      Second line.\n";
    if (i % 3 == 1) text += "    notes: >\n      Folded notes for\n      region " + n + ".\n";
  }
  return text;
}

void BM_ParseScenario(benchmark::State& state) {
  // The text is built once, ahead of the loop, so generating it is not timed.
  const std::string text = ScenarioText(1 << 20);
  for (auto _ : state) {
    ot::Result<ot::yaml::Document> doc = ot::yaml::Parse(text);
    if (!doc) state.SkipWithError(doc.error().message().c_str());
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_ParseScenario)->Unit(benchmark::kMillisecond);

// The floor under BM_ParseScenario: libyaml's events alone, without building a tree.
void BM_LibyamlEventsOnly(benchmark::State& state) {
  const std::string text = ScenarioText(1 << 20);
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    // The parser reads from this buffer, so text has to outlive it.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_event_t event;
    bool done = false;
    // The loop ends at the stream end event or when the parser returns 0 on an error. Each event
    // is owned by the caller and has to be deleted before the next one is parsed.
    while (!done && yaml_parser_parse(&parser, &event)) {
      done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LibyamlEventsOnly)->Unit(benchmark::kMillisecond);

void BM_DecodeScenario(benchmark::State& state) {
  const std::string text = ScenarioText(1 << 20);
  for (auto _ : state) {
    // Both objects are new in each pass, so building and destroying them is part of the measured
    // time.
    ot::yaml::Document doc;
    ot::yaml::testing::Scenario scenario;
    ot::Status r = ot::yaml::DecodeText(text, doc, scenario);
    if (!r.ok()) state.SkipWithError(r.error().message().c_str());
    benchmark::DoNotOptimize(scenario);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_DecodeScenario)->Unit(benchmark::kMillisecond);

}  // namespace
