// Editor assistance on every keystroke, over the 1 MB generated scenario with the caret in an
// expression near its end:
// - the slot and its candidates, with the view built once outside the loop, beside a plain
//   re-read of the buffer (libyaml's raw events of the same bytes, and a memcpy);
// - the whole edit context (walk, partial compile, view), beside the loader's compile of the
//   same text (LoadConfig) and the partial build the context runs itself.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "bench/scenario_text.h"
#include "core/engine/compile/load/load_config.h"
#include "core/engine/compile/load/resolve_source.h"
#include "core/engine/compile/projection/projection.h"
#include "core/lsp/assist/candidates.h"
#include "core/lsp/assist/edit_context.h"
#include "core/lsp/assist/slot.h"

namespace {

// The generated scenario and one more machine whose update holds the expression the caret is in.
struct Buffer {
  ot::load::SourceBuffer Source;
  ot::load::SourceBuffer::Cursor Cursor;
};

const Buffer& Scenario() {
  static const Buffer buffer = [] {
    std::string text = ot::bench::MakeScenario(1 << 20);
    text +=
        "  Tail:\n    init_state: S0\n    fields:\n      counters: [{name: c0, init: 0}, {name: c1, init: 1}]\n"
        "    states:\n      S0:\n        events:\n          - name: go\n            actions:\n"
        "              - {type: update, field: c0, operator: add, expr: \"c0 + c1 * 2\"}\n";
    const size_t caret = text.rfind("c1 * 2") + 1;  // after "c0 + c"
    int line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < caret; ++i) {
      if (text[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    ot::load::SourceBuffer source = ot::load::NewSourceBuffer(std::move(text), "");
    const ot::load::SourceBuffer::Cursor cursor = source.CursorAt({line, static_cast<int>(caret - line_start) + 1});
    return Buffer{std::move(source), cursor};
  }();
  return buffer;
}

void SetBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(Scenario().Source.Bytes().size()));
}

void BM_SlotAndCandidates(benchmark::State& state) {
  const Buffer& b = Scenario();
  ot::load::ResolvedSource resolved = ot::load::ResolveSource(b.Source);
  if (!resolved.Builder) {
    state.SkipWithError("the scenario does not decode");
    return;
  }
  const ot::load::BuildResult built = std::move(*resolved.Builder).Build();
  const auto view =
      ot::projection::BuildScenarioModel(&built.Config, ot::projection::ModelFormAuthored, &built.SourceMap);
  for (auto _ : state) {
    const ot::assist::Slot slot = ot::assist::ResolveSlotAt(b.Source, b.Cursor, &built.Config);
    std::vector<ot::assist::CompletionItem> items = ot::assist::CandidatesForSlot(slot, &*view);
    if (slot.Kind != "field" || items.empty()) state.SkipWithError("no field slot at the caret");
    benchmark::DoNotOptimize(items);
  }
  SetBytes(state);
}
BENCHMARK(BM_SlotAndCandidates)->Unit(benchmark::kMillisecond);

// The floor of any re-read: libyaml's events alone, without building a tree.
void BM_LibyamlEvents(benchmark::State& state) {
  const std::string& text = Scenario().Source.Bytes();
  for (auto _ : state) {
    yaml_parser_t parser;
    yaml_parser_initialize(&parser);
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    yaml_event_t event;
    bool done = false;
    while (!done && yaml_parser_parse(&parser, &event)) {
      done = event.type == YAML_STREAM_END_EVENT;
      yaml_event_delete(&event);
    }
    yaml_parser_delete(&parser);
  }
  SetBytes(state);
}
BENCHMARK(BM_LibyamlEvents)->Unit(benchmark::kMillisecond);

void BM_Memcpy(benchmark::State& state) {
  const std::string& text = Scenario().Source.Bytes();
  std::string copy(text.size(), '\0');
  for (auto _ : state) {
    std::memcpy(copy.data(), text.data(), text.size());
    benchmark::DoNotOptimize(copy.data());
    benchmark::ClobberMemory();
  }
  SetBytes(state);
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

void BM_EditContext(benchmark::State& state) {
  const Buffer& b = Scenario();
  for (auto _ : state) {
    ot::assist::EditContext context = ot::assist::ResolveEditContext(b.Source, b.Cursor);
    if (!context.Target.Found) state.SkipWithError("no element at the caret");
    benchmark::DoNotOptimize(context);
  }
  SetBytes(state);
}
BENCHMARK(BM_EditContext)->Unit(benchmark::kMillisecond);

// The loader's compile of the same text: decode, walk and build, as a scenario is opened.
void BM_LoadConfig(benchmark::State& state) {
  const Buffer& b = Scenario();
  for (auto _ : state) {
    ot::load::LoadResult r = ot::load::LoadConfig(ot::load::BytesSource{.Buf = b.Source});
    if (r.Config == nullptr) state.SkipWithError("no config");
    benchmark::DoNotOptimize(r);
  }
  SetBytes(state);
}
BENCHMARK(BM_LoadConfig)->Unit(benchmark::kMillisecond);

// The partial build the edit context runs, without the view and the element lookups.
void BM_ResolveAndBuild(benchmark::State& state) {
  const Buffer& b = Scenario();
  for (auto _ : state) {
    ot::load::ResolvedSource resolved = ot::load::ResolveSource(b.Source);
    std::optional<ot::load::BuildResult> built;
    if (resolved.Builder) built = std::move(*resolved.Builder).Build();
    benchmark::DoNotOptimize(built);
  }
  SetBytes(state);
}
BENCHMARK(BM_ResolveAndBuild)->Unit(benchmark::kMillisecond);

}  // namespace
