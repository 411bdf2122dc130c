// A contact network of 1,000,000 nodes and 4,000,000 edges, each measure beside its limit in
// the same run:
// - BM_TopologyCompile: the compile of a scenario over the network's two CSV files against a
//   plain hand-written parse of the same files into CSR adjacency arrays (ids hashed, from and
//   to looked up, edges counted and placed). Counters: compile_ms, plain_ms, x_plain (the time
//   ratio) and, each measured once in a fresh child process of this program, compile_peak_MiB,
//   plain_peak_MiB and x_plain_peak (peak resident size less that of an idle child).
// - BM_NeighbourSum* over the same shape built in memory: every node's sum of a layer over its
//   neighbours as a run asks the world (SumNeighbours, and NeighbourAt with a cell read per
//   neighbour), against a hand-written loop over offsets, targets and a plain value array.
//   Counters: plain_ms and x_plain.
//
//   build/bench/topology_bench [--benchmark_filter=...]
//   build/bench/topology_bench --peak compile|plain|idle FOLDER   # one measure, its peak KiB
//
// The files are written once to a scratch folder under the system's temporary directory and
// removed at exit.
#include <benchmark/benchmark.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/engine/compile/load/load_config.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/spatial/links.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int32_t kNodes = 1'000'000;
constexpr int kEdgesPerNode = 4;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

uint64_t Mix(uint64_t x) {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// The j-th contact of node i: a pseudo-random node in band j of the nodes ahead of it. The
// bands are disjoint and together less than half the ring, so no pair is listed twice either
// way and no node is its own contact.
int32_t Contact(int32_t i, int j) {
  constexpr int64_t kBand = kNodes / 8;
  const int64_t step = 1 + j * kBand + static_cast<int64_t>(Mix(static_cast<uint64_t>(i) * 4 + j) % kBand);
  return static_cast<int32_t>((i + step) % kNodes);
}

// The scratch folder with scenario.yaml, nodes.csv and edges.csv, written on first use.
class Network {
 public:
  static const Network& Get() {
    static const Network network;
    return network;
  }
  const fs::path& Folder() const { return folder_; }
  fs::path Scenario() const { return folder_ / "scenario.yaml"; }

  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;
  ~Network() { fs::remove_all(folder_.parent_path()); }

 private:
  Network() {
    folder_ = fs::temp_directory_path() / ("ot-topology-bench-" + std::to_string(::getpid())) / "scenario";
    fs::create_directories(folder_);
    std::ofstream(folder_ / "scenario.yaml")
        << "type: ostrel_scenario\nenvironment:\n  type: topology\n"
           "  nodes: {layout: coordinates, file: nodes.csv}\n  edges: {file: edges.csv}\n";
    std::string nodes = "id,x,y\n";
    std::string edges = "from,to\n";
    nodes.reserve(size_t{20} * kNodes);
    edges.reserve(size_t{18} * kNodes * kEdgesPerNode);
    for (int32_t i = 0; i < kNodes; ++i) {
      nodes += "n" + std::to_string(i) + "," + std::to_string(i % 1000) + "," + std::to_string(i / 1000) + "\n";
      for (int j = 0; j < kEdgesPerNode; ++j) {
        edges += "n" + std::to_string(i) + ",n" + std::to_string(Contact(i, j)) + "\n";
      }
    }
    std::ofstream(folder_ / "nodes.csv", std::ios::binary) << nodes;
    std::ofstream(folder_ / "edges.csv", std::ios::binary) << edges;
  }

  fs::path folder_;
};

std::string ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes(fs::file_size(path), '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return bytes;
}

// The next line of `text` from `at`, its end of line dropped.
std::string_view NextLine(std::string_view text, size_t& at) {
  const size_t end = std::min(text.find('\n', at), text.size());
  const std::string_view line = text.substr(at, end - at);
  at = end + 1;
  return line;
}

// CSR adjacency of an undirected graph: node n's neighbours are targets[offsets[n] ..
// offsets[n + 1]), in edge order.
struct Csr {
  std::vector<int32_t> offsets;
  std::vector<int32_t> targets;
};

// The limit: the two files parsed by hand into CSR arrays, as a program written for this one
// network would read them (no quoting, no diagnostics, ids in a hash map over the bytes).
Csr PlainParse(const fs::path& folder) {
  const std::string nodes = ReadWhole(folder / "nodes.csv");
  std::unordered_map<std::string_view, int32_t> index;
  index.reserve(kNodes);
  std::vector<double> xs;
  std::vector<double> ys;
  size_t at = 0;
  NextLine(nodes, at);  // header
  while (at < nodes.size()) {
    const std::string_view line = NextLine(nodes, at);
    const size_t c1 = line.find(',');
    const size_t c2 = line.find(',', c1 + 1);
    double x = 0;
    double y = 0;
    std::from_chars(line.data() + c1 + 1, line.data() + c2, x);
    std::from_chars(line.data() + c2 + 1, line.data() + line.size(), y);
    index.emplace(line.substr(0, c1), static_cast<int32_t>(xs.size()));
    xs.push_back(x);
    ys.push_back(y);
  }
  const std::string edges = ReadWhole(folder / "edges.csv");
  std::vector<int32_t> from;
  std::vector<int32_t> to;
  at = 0;
  NextLine(edges, at);
  while (at < edges.size()) {
    const std::string_view line = NextLine(edges, at);
    const size_t comma = line.find(',');
    from.push_back(index.at(line.substr(0, comma)));
    to.push_back(index.at(line.substr(comma + 1)));
  }
  Csr csr;
  csr.offsets.assign(xs.size() + 1, 0);
  for (size_t e = 0; e < from.size(); ++e) {
    ++csr.offsets[static_cast<size_t>(from[e]) + 1];
    ++csr.offsets[static_cast<size_t>(to[e]) + 1];
  }
  for (size_t n = 1; n < csr.offsets.size(); ++n) csr.offsets[n] += csr.offsets[n - 1];
  csr.targets.resize(2 * from.size());
  std::vector<int32_t> next(csr.offsets.begin(), csr.offsets.end() - 1);
  for (size_t e = 0; e < from.size(); ++e) {
    csr.targets[static_cast<size_t>(next[static_cast<size_t>(from[e])]++)] = to[e];
    csr.targets[static_cast<size_t>(next[static_cast<size_t>(to[e])]++)] = from[e];
  }
  return csr;
}

// One compile of the scenario; false when it stopped early or made no graph.
bool Compile(const fs::path& scenario) {
  const ot::load::LoadResult result = ot::load::LoadConfig(ot::load::FileSource{.Path = scenario.string()});
  return !result.Holes && result.Config != nullptr && result.Config->Environment != nullptr &&
         result.Config->Environment->Graph != nullptr;
}

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) return std::stol(line.substr(6));
  }
  return -1;
}

// The --peak mode: one measure in this fresh process, then its peak KiB on standard output.
int PeakOnce(std::string_view what, const fs::path& folder) {
  if (what == "compile") {
    if (!Compile(folder / "scenario.yaml")) return 1;
  } else if (what == "plain") {
    benchmark::DoNotOptimize(PlainParse(folder).targets.size());
  } else if (what != "idle") {
    return 2;
  }
  std::printf("%ld\n", PeakKiB());
  return 0;
}

// The peak KiB of a child running `what` over the network; -1 when it failed.
long PeakInChild(const char* what) {
  int fds[2];
  if (::pipe(fds) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(fds[0]);
    ::dup2(fds[1], STDOUT_FILENO);
    ::execl("/proc/self/exe", "topology_bench", "--peak", what, Network::Get().Folder().c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  char text[32] = {};
  const ssize_t got = ::read(fds[0], text, sizeof text - 1);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  long kib = -1;
  if (got <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0 || std::sscanf(text, "%ld", &kib) != 1) return -1;
  return kib;
}

void BM_TopologyCompile(benchmark::State& state) {
  const Network& network = Network::Get();
  double compile_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    benchmark::DoNotOptimize(PlainParse(network.Folder()).targets.size());
    plain_seconds += Seconds(start);
    start = Clock::now();
    if (!Compile(network.Scenario())) {
      state.SkipWithError("the compile made no graph");
      return;
    }
    compile_seconds += Seconds(start);
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["compile_ms"] = compile_seconds / n * 1e3;
  state.counters["plain_ms"] = plain_seconds / n * 1e3;
  state.counters["x_plain"] = compile_seconds / plain_seconds;
  const long idle = PeakInChild("idle");
  const long compile = PeakInChild("compile");
  const long plain = PeakInChild("plain");
  if (idle < 0 || compile < 0 || plain < 0) {
    state.SkipWithError("a child measure failed");
    return;
  }
  state.counters["compile_peak_MiB"] = static_cast<double>(compile - idle) / 1024;
  state.counters["plain_peak_MiB"] = static_cast<double>(plain - idle) / 1024;
  state.counters["x_plain_peak"] = static_cast<double>(compile - idle) / static_cast<double>(plain - idle);
}
BENCHMARK(BM_TopologyCompile)->Iterations(2)->Unit(benchmark::kMillisecond);

// The network built in memory, linked as the compile links it, with an int layer of 0 and 1.
struct InMemory {
  std::shared_ptr<ot::spatial::Environment> env;
  std::unique_ptr<ot::space::World> world;
  Csr csr;
  std::vector<int64_t> values;

  static const InMemory& Get() {
    static const InMemory built;
    return built;
  }

 private:
  InMemory() {
    auto graph = std::make_shared<ot::spatial::Graph>();
    graph->IDs.reserve(kNodes);
    for (int32_t i = 0; i < kNodes; ++i) {
      graph->IDs.push_back("n" + std::to_string(i));
      graph->X.push_back(i % 1000);
      graph->Y.push_back(i / 1000);
      for (int j = 0; j < kEdgesPerNode; ++j) {
        graph->From.push_back(i);
        graph->To.push_back(Contact(i, j));
      }
    }
    ot::spatialalgo::Link(*graph);
    values.resize(kNodes);
    for (int32_t i = 0; i < kNodes; ++i) values[static_cast<size_t>(i)] = static_cast<int64_t>(Mix(i) % 2);
    env = std::make_shared<ot::spatial::Environment>();
    env->Graph = graph;
    auto cells = std::make_shared<ot::spatial::Int64Cells>(ot::spatial::Int64Cells{values});
    env->Layers = {ot::spatial::Layer{.Name = "infected", .Float = false, .Cells = cells}};
    env->LayerIndex = {{"infected", 0}};
    world = ot::space::World::New(env, {}, nullptr, ot::model::UpdateMode::kAsync);
    csr.offsets = graph->Out->Offsets;
    csr.targets = graph->Out->Targets;
  }
};

// The limit of every neighbour measure: offsets, targets and values walked by hand.
int64_t PlainNeighbourSums(const InMemory& net) {
  int64_t total = 0;
  for (size_t n = 0; n + 1 < net.csr.offsets.size(); ++n) {
    int64_t sum = 0;
    for (int32_t k = net.csr.offsets[n]; k < net.csr.offsets[n + 1]; ++k) {
      sum += net.values[static_cast<size_t>(net.csr.targets[static_cast<size_t>(k)])];
    }
    total += sum * static_cast<int64_t>(n & 7);  // each node's sum used on its own
  }
  return total;
}

template <class Measure>
void NeighbourBench(benchmark::State& state, Measure&& measure) {
  const InMemory& net = InMemory::Get();
  double measured_seconds = 0;
  double plain_seconds = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    const int64_t plain = PlainNeighbourSums(net);
    plain_seconds += Seconds(start);
    start = Clock::now();
    const int64_t got = measure(net);
    measured_seconds += Seconds(start);
    if (got != plain) {
      state.SkipWithError("the world's sums differ from the plain loop's");
      return;
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["plain_ms"] = plain_seconds / n * 1e3;
  state.counters["x_plain"] = measured_seconds / plain_seconds;
}

// sum_neighbours(layer) of every node.
void BM_NeighbourSumWorld(benchmark::State& state) {
  NeighbourBench(state, [](const InMemory& net) {
    int64_t total = 0;
    for (int64_t n = 0; n < kNodes; ++n) {
      const std::optional<ot::space::NeighbourSum> sum = net.world->SumNeighbours(0, ot::spatial::LocationID(n));
      total += sum->Sum.I * (n & 7);
    }
    return total;
  });
}
BENCHMARK(BM_NeighbourSumWorld)->MinTime(1.0)->Unit(benchmark::kMillisecond);

// The layer at neighbour_at(location, i) for i below the out-degree, for every node.
void BM_NeighbourAtWorld(benchmark::State& state) {
  NeighbourBench(state, [](const InMemory& net) {
    int64_t total = 0;
    for (int64_t n = 0; n < kNodes; ++n) {
      const ot::spatial::LocationID at(n);
      const int64_t exits = net.world->Exits(at);
      int64_t sum = 0;
      for (int64_t i = 0; i < exits; ++i) {
        const std::optional<ot::spatial::LocationID> next = net.world->NeighbourAt(at, i);
        sum += net.world->Read(0, *next)->I;
      }
      total += sum * (n & 7);
    }
    return total;
  });
}
BENCHMARK(BM_NeighbourAtWorld)->MinTime(1.0)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string_view(argv[1]) == "--peak") return PeakOnce(argv[2], argv[3]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
