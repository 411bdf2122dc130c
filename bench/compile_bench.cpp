// One whole compile of a generated scenario of 50, 200 and 800 machines with 20 fields and 10
// states each (every state with events, conditions, probability rows and a dwell): strict decode, source walk and the
// build with every pass that exists. Beside it, in the same run, the limit: libyaml's raw event parse of the same text,
// timed in each round right before the compile.
// Each compile reports its time over the limit's ("x_raw_parse") and the heap allocations it makes ("allocs"), counted
// by replacing the global operator new in this program; the process's first compile of each size, which also grows
// the heap, is timed apart from the rounds and reported over the same limit ("first_x_raw_parse"). The compile includes
// the semantic validation, whose time is also reported alone ("validate_ms") and as a share of the compile
// ("validate_share"). A second benchmark compiles one machine of 10k, 50k and 100k states, or
// one state of that many events, beside the raw parse of the same text.
#include <benchmark/benchmark.h>
#include <yaml.h>

#include <time.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include "core/engine/compile/load/load_config.h"
#include "core/engine/compile/projection/projection.h"
#include "core/engine/compile/validate/validate.h"

namespace {

std::atomic<uint64_t> allocations{0};

}  // namespace

// Kept out of line: inlined, the compiler would pair a replaced new with the free it sees.
[[gnu::noinline]] void* operator new(std::size_t size) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size) { return operator new(size); }
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// Over-aligned allocations (the YAML tree's node blocks) are counted the same way.
[[gnu::noinline]] void* operator new(std::size_t size, std::align_val_t align) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  const auto a = static_cast<std::size_t>(align);
  if (void* p = std::aligned_alloc(a, (size + a - 1) / a * a + (size == 0 ? a : 0))) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new[](std::size_t size, std::align_val_t align) { return operator new(size, align); }
[[gnu::noinline]] void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace {

// State S<s> of ten: two events with four conditions between them (a field, a lagged field, a
// dimension and a taxonomy value), a row per age (keyed on odd states), and a dwell whose
// distribution cycles through the five kinds.
std::string StateText(int s) {
  static const char* const kDwells[] = {"{dist: fixed, value: 2}", "{dist: uniform, min: 1, max: 4}",
                                        "{dist: normal, mean: 3, stddev: 1}", "{dist: exponential, mean: 2, max: 9}",
                                        "forever"};
  const std::string next = "S" + std::to_string((s + 1) % 10);
  std::string text = "      S" + std::to_string(s) + ":\n        description: state " + std::to_string(s) + "\n";
  text += "        dwell: " + std::string(kDwells[s % 5]) + "\n";
  text += "        events:\n";
  text += "          - name: step\n";
  text +=
      "            conditions: [{field: c0, operator: atLeast, value: 1}, {field: c1, lag: 2, operator: atMost, "
      "value: 9}]\n";
  text += "            actions: [{type: transition, state: " + next + "}]\n";
  text += "          - name: jump\n";
  text +=
      "            conditions: [{field: d0, operator: is, value: v1}, {field: region, operator: is_not, value: "
      "east}]\n";
  text += "            actions: [{type: transition, state: S0}]\n";
  text += s % 2 == 0 ? "        probabilities: [[0.5, 0.3, 0.2], [0.6, 0.2, 0.2]]\n"
                     : "        probabilities: {0: [0.5, 0.3, 0.2], 10: [0.2, 0.4, 0.4]}\n";
  return text;
}

// Each machine has 5 counters (two with history), 5 measures, 4 dimensions, 2 timestamps,
// 1 location, 1 taxonomy field, 1 catalog field and a family: 20 declared fields.
std::string MakeScenario(int machines) {
  std::string text = R"(type: ostrel_scenario
name: "Compile bench"
taxonomy:
  region: {options: [north, south, east, west]}
catalog:
  goods:
    - {sku: a, price: 1}
    - {sku: b, price: 2}
    - {sku: c, price: 3}
state_machines:
)";
  for (int m = 0; m < machines; ++m) {
    text += "  M" + std::to_string(m) + ":\n    spawn: {seed: 10}\n    init_state: S0\n    fields:\n";
    text += "      taxonomy: [{name: region}]\n";
    text += "      catalog: [{name: item, func: random, source: goods}]\n";
    text += "      families: [{name: stock, family: goods, init: 1}]\n";
    text += "      counters:\n";
    for (int f = 0; f < 5; ++f) {
      text += "        - {name: c" + std::to_string(f) + ", init: " + std::to_string(f) +
              (f < 2 ? ", history: 4" : "") + "}\n";
    }
    text += "      measures:\n";
    for (int f = 0; f < 5; ++f) text += "        - {name: x" + std::to_string(f) + ", init: 0.5}\n";
    text += "      dimensions:\n";
    for (int f = 0; f < 4; ++f)
      text += "        - {name: d" + std::to_string(f) + ", init: v" + std::to_string(f) + "}\n";
    text += "      timestamp: [{name: born, on: create}, {name: seen, on: enter, state: S3}]\n";
    text += "      locations: [{name: at}]\n";
    text += "    states:\n";
    for (int s = 0; s < 10; ++s) text += StateText(s);
  }
  return text;
}

// libyaml's events for the whole text, without building anything: the floor under a compile.
void RawParse(const std::string& text) {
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

// CPU seconds of this thread: on a shared machine wall time also counts the time others run.
double ThreadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// CPU seconds per raw parse of `text`, averaged over a fifth of a second of parses.
double RawParseSeconds(const std::string& text) {
  int reps = 0;
  const double start = ThreadSeconds();
  double spent = 0;
  do {
    RawParse(text);
    ++reps;
    spent = ThreadSeconds() - start;
  } while (spent < 0.2);
  return spent / reps;
}

// One compile of `text` with its validation, freed again: CPU seconds of the whole, of the
// validation and the allocations made. False when the scenario does not compile cleanly.
struct CompileTimes {
  double seconds = 0;
  double validate_seconds = 0;
  uint64_t allocs = 0;
  bool clean = true;
};

CompileTimes CompileOnce(const std::string& text) {
  CompileTimes out;
  const uint64_t before = allocations.load(std::memory_order_relaxed);
  const double start = ThreadSeconds();
  ot::load::LoadResult r = ot::load::LoadConfig(ot::load::BytesSource{.Buf = ot::load::NewSourceBuffer(text, "")});
  out.clean = r.Config != nullptr && r.Issues.empty();
  // Validation, as Compile runs it after the load, timed on its own to show its share.
  const double validate_start = ThreadSeconds();
  if (r.Config != nullptr)
    benchmark::DoNotOptimize(ot::validate::ValidateConfig(*r.Config, r.SourceMap.get(), r.Holes));
  out.validate_seconds = ThreadSeconds() - validate_start;
  benchmark::DoNotOptimize(r);
  r = {};
  out.seconds = ThreadSeconds() - start;
  out.allocs = allocations.load(std::memory_order_relaxed) - before;
  return out;
}

// CPU seconds of one raw parse of `text`.
double RawParseOnce(const std::string& text) {
  const double start = ThreadSeconds();
  RawParse(text);
  return ThreadSeconds() - start;
}

void BM_CompileScenario(benchmark::State& state) {
  const std::string text = MakeScenario(static_cast<int>(state.range(0)));
  // The raw parse warmed up over repeats, the limit of the first compile below.
  const double raw_warm = RawParseSeconds(text);
  // The process's first compile of this size also grows the heap and faults its pages in; an
  // editor recompiling in a long-running process does not. It is reported on its own, and the
  // rounds are the compiles after it.
  const CompileTimes first = CompileOnce(text);
  uint64_t allocs = 0;
  double compile_seconds = 0;
  double validate_seconds = 0;
  double raw_seconds = 0;
  for (auto _ : state) {
    // Each round times the limit right before the compile, so that both see the same machine:
    // on a shared machine its speed drifts by more than the figure measured.
    raw_seconds += RawParseOnce(text);
    const CompileTimes t = CompileOnce(text);
    if (!t.clean) state.SkipWithError("the generated scenario does not compile");
    compile_seconds += t.seconds;
    validate_seconds += t.validate_seconds;
    allocs = t.allocs;
  }
  const double raw = raw_seconds / static_cast<double>(state.iterations());
  double per_compile = compile_seconds / static_cast<double>(state.iterations());
  state.counters["validate_ms"] = validate_seconds / static_cast<double>(state.iterations()) * 1e3;
  state.counters["validate_share"] = validate_seconds / compile_seconds;
  state.counters["raw_parse_ms"] = raw * 1e3;
  state.counters["x_raw_parse"] = per_compile / raw;
  state.counters["first_x_raw_parse"] = first.seconds / raw_warm;
  state.counters["allocs"] = static_cast<double>(allocs);
  state.counters["bytes"] = static_cast<double>(text.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(text.size()));
}
// Two seconds of rounds, so that the largest size gets a few.
BENCHMARK(BM_CompileScenario)->Arg(50)->Arg(200)->Arg(800)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// One machine of `states` states in a ring, each with one event to the next, or (`wide`) one
// state of that many events: the shapes where work per element that scans its siblings grows
// with the square of the count.
std::string MakeLargeMachine(int count, bool wide) {
  std::string text = "type: ostrel_scenario\nname: large\nstate_machines:\n  Big:\n    spawn: {seed: 1}\n";
  text += "    init_state: S0\n    fields: {counters: [{name: c, init: 0}]}\n    states:\n";
  if (wide) {
    text += "      S0:\n        events:\n";
    for (int e = 0; e < count; ++e) {
      text += "          - {name: e" + std::to_string(e) +
              ", conditions: [{field: c, operator: atLeast, value: " + std::to_string(e) +
              "}], actions: [{type: transition, state: S0}]}\n";
    }
    return text;
  }
  for (int s = 0; s < count; ++s) {
    text += "      S" + std::to_string(s) + ": {events: [{name: go, actions: [{type: transition, state: S" +
            std::to_string((s + 1) % count) + "}]}]}\n";
  }
  return text;
}

// A compile of one large machine beside the raw parse of its text, timed in each round.
void BM_CompileLargeMachine(benchmark::State& state) {
  const std::string text = MakeLargeMachine(static_cast<int>(state.range(0)), state.range(1) != 0);
  double compile_seconds = 0;
  double raw_seconds = 0;
  for (auto _ : state) {
    raw_seconds += RawParseOnce(text);
    const CompileTimes t = CompileOnce(text);
    if (!t.clean) state.SkipWithError("the generated scenario does not compile");
    compile_seconds += t.seconds;
  }
  const auto rounds = static_cast<double>(state.iterations());
  state.counters["raw_parse_ms"] = raw_seconds / rounds * 1e3;
  state.counters["x_raw_parse"] = compile_seconds / raw_seconds;
  state.counters["bytes"] = static_cast<double>(text.size());
}
// {count, 0: states in a ring / 1: events of one state}
BENCHMARK(BM_CompileLargeMachine)
    ->ArgNames({"count", "events"})
    ->ArgsProduct({{10000, 50000, 100000}, {0, 1}})
    ->Iterations(2)
    ->Unit(benchmark::kMillisecond);
// The scenario view the editor builds on every keystroke, beside the compile of the same text in
// the same round: "x_compile" is the view's time over the compile's (goal: under 0.25).
void BM_ScenarioView(benchmark::State& state) {
  const std::string text = MakeScenario(static_cast<int>(state.range(0)));
  ot::load::LoadResult r = ot::load::LoadConfig(ot::load::BytesSource{.Buf = ot::load::NewSourceBuffer(text, "")});
  if (r.Config == nullptr) {
    state.SkipWithError("the generated scenario does not compile");
    return;
  }
  (void)CompileOnce(text);
  double view_seconds = 0;
  double compile_seconds = 0;
  size_t json_bytes = 0;
  for (auto _ : state) {
    compile_seconds += CompileOnce(text).seconds;
    const double start = ThreadSeconds();
    auto view =
        ot::projection::BuildScenarioModel(r.Config.get(), ot::projection::ModelFormAuthored, r.SourceMap.get());
    const std::string json = ot::projection::ToJSON(*view);
    json_bytes = json.size();
    benchmark::DoNotOptimize(json);
    view_seconds += ThreadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["view_ms"] = view_seconds / n * 1e3;
  state.counters["compile_ms"] = compile_seconds / n * 1e3;
  state.counters["x_compile"] = view_seconds / compile_seconds;
  state.counters["json_bytes"] = static_cast<double>(json_bytes);
}
BENCHMARK(BM_ScenarioView)->Arg(800)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// The environment part of the view on a 1000 x 1000 grid of four layers (int8, float, palette
// and bit stores, values changing every few cells), beside its limit in the same round: a plain
// loop that reads the same 250,000 cells per layer from the stores and sums them. "x_plain_read"
// is the view's time over the loop's (goal: within 2).
std::shared_ptr<ot::model::Config> LargeGrid() {
  auto cfg = std::make_shared<ot::model::Config>();
  auto env = std::make_shared<ot::spatial::Environment>();
  env->Rows = 1000;
  env->Cols = 1000;
  const size_t n = 1000 * 1000;
  auto ints = std::make_shared<ot::spatial::Int8Cells>();
  auto floats = std::make_shared<ot::spatial::FloatCells>();
  auto index = std::make_shared<ot::spatial::MapIndex>();
  auto bits = std::make_shared<ot::spatial::BitCells>();
  ints->Values.resize(n);
  floats->Values.resize(n);
  index->Values.resize(n);
  bits->Values.assign(n / 64 + 1, 0);
  bits->Count = static_cast<int64_t>(n);
  for (size_t i = 0; i < n; ++i) {
    ints->Values[i] = static_cast<int8_t>(i / 7 % 5);
    floats->Values[i] = static_cast<double>(i / 3 % 11) * 0.5;
    index->Values[i] = static_cast<uint8_t>(i / 13 % 3);
    if (i / 5 % 2 == 1) bits->Values[i / 64] |= uint64_t{1} << (i % 64);
  }
  auto palette = std::make_shared<ot::spatial::PaletteCells>();
  palette->Index = index;
  palette->Values = {{.I = 0}, {.I = 1}, {.I = 2}};
  env->MapIndex = index;
  env->Legend = {{.Char = "."}, {.Char = "#"}, {.Char = "~"}};
  env->Layers = {{.Name = "a", .Cells = ints},
                 {.Name = "b", .Float = true, .Cells = floats},
                 {.Name = "c", .Cells = palette},
                 {.Name = "d", .Cells = bits}};
  cfg->Environment = env;
  return cfg;
}

double PlainRead(const ot::spatial::Environment& env) {
  double sum = 0;
  for (const ot::spatial::Layer& layer : env.Layers) {
    for (int64_t i = 0; i < ot::projection::EnvironmentValueCells; ++i) {
      const ot::spatial::Number v = ot::spatial::Read(layer.Cells, i);
      sum += v.Float ? v.F : static_cast<double>(v.I);
    }
  }
  return sum;
}

void BM_GridView(benchmark::State& state) {
  const std::shared_ptr<ot::model::Config> cfg = LargeGrid();
  double view_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    benchmark::DoNotOptimize(PlainRead(*cfg->Environment));
    plain_seconds += ThreadSeconds() - start;
    start = ThreadSeconds();
    auto view = ot::projection::BuildScenarioModel(cfg.get(), ot::projection::ModelFormAuthored, nullptr);
    benchmark::DoNotOptimize(view);
    view_seconds += ThreadSeconds() - start;
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["view_ms"] = view_seconds / n * 1e3;
  state.counters["plain_read_ms"] = plain_seconds / n * 1e3;
  state.counters["x_plain_read"] = view_seconds / plain_seconds;
}
BENCHMARK(BM_GridView)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// A topology of 200,000 nodes and as many edges with one attribute, view and JSON, beside a
// plain loop that copies the same ids and numbers into one text ("x_plain_copy").
void BM_TopologyView(benchmark::State& state) {
  auto cfg = std::make_shared<ot::model::Config>();
  auto graph = std::make_shared<ot::spatial::Graph>();
  const int32_t nodes = 200000;
  ot::spatial::EdgeAttr toll{.Name = "toll", .Float = true};
  for (int32_t i = 0; i < nodes; ++i) {
    graph->IDs.push_back("n" + std::to_string(i));
    graph->X.push_back(i * 0.5);
    graph->Y.push_back(i % 100);
    graph->From.push_back(i);
    graph->To.push_back((i + 1) % nodes);
    toll.Floats.push_back(i % 7 * 0.25);
  }
  graph->Attrs = {toll};
  auto env = std::make_shared<ot::spatial::Environment>();
  env->Graph = graph;
  cfg->Environment = env;
  double view_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    double start = ThreadSeconds();
    std::string copy;
    for (int32_t i = 0; i < nodes; ++i) {
      copy += graph->IDs[i];
      copy += std::to_string(graph->X[i]);
      copy += graph->IDs[graph->To[i]];
    }
    benchmark::DoNotOptimize(copy);
    plain_seconds += ThreadSeconds() - start;
    start = ThreadSeconds();
    auto view = ot::projection::BuildScenarioModel(cfg.get(), ot::projection::ModelFormAuthored, nullptr);
    benchmark::DoNotOptimize(ot::projection::ToJSON(*view));
    view_seconds += ThreadSeconds() - start;
  }
  state.counters["x_plain_copy"] = view_seconds / plain_seconds;
  state.counters["view_ms"] = view_seconds / static_cast<double>(state.iterations()) * 1e3;
}
BENCHMARK(BM_TopologyView)->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace
