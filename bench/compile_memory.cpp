// Peak memory of whole compiles of hostile scenario folders, against the size of what they
// give the compile. Each case is written to a scratch folder, then compiled in a child process
// of its own; the child's peak resident size, less that of a child compiling an empty scenario,
// is divided by the input's bytes (the scenario text and the named files the compile reads).
// Cases whose files are refused unread report their peak alone. Prints one line per case and
// fails when a ratio reaches kRatioLimit:
//
//   build/bench/compile_memory [--keep]   # --keep leaves the scratch folder for inspection
//   build/bench/compile_memory --compile scenario.yaml [--print]   # one compile, its peak
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "core/engine/compile/load/load_config.h"

namespace {

namespace fs = std::filesystem;

constexpr double kRatioLimit = 20;

struct Case {
  std::string name;
  std::string scenario;                                        // the text of scenario.yaml
  std::function<uint64_t(const fs::path& folder)> make_files;  // writes them; the bytes the compile reads
};

std::string Machine(const std::string& load_file) {
  return "state_machines:\n  Shop:\n    load_file: " + load_file +
         "\n    init_state: Open\n    fields:\n      counters: [{name: stock}]\n      measures: [{name: budget}]\n"
         "    states:\n      Open: {}\n      Closed: {}\n";
}

uint64_t WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
  return bytes.size();
}

uint64_t NoFiles(const fs::path&) { return 0; }

std::vector<Case> Cases() {
  std::vector<Case> cases;
  cases.push_back({"seed header of 1,000,000 unknown columns", "type: ostrel_scenario\n" + Machine("wide.csv"),
                   [](const fs::path& folder) {
                     std::string header = "stock";
                     for (int i = 0; i < 1000000; ++i) header += ",c" + std::to_string(i);
                     return WriteFile(folder / "wide.csv", header + "\n" + std::string(1000000, ',') + "\n");
                   }});
  cases.push_back(
      {"seed file of 1,000,000 rows", "type: ostrel_scenario\n" + Machine("rows.csv"), [](const fs::path& folder) {
         std::string rows = "stock,budget\n";
         for (int i = 0; i < 1000000; ++i) rows += std::to_string(i % 10) + "," + std::to_string(i % 7) + "\n";
         return WriteFile(folder / "rows.csv", rows);
       }});
  cases.push_back({"catalog whose 60,000 entries each add an attribute",
                   "type: ostrel_scenario\ncatalog:\n  wide: {file: wide.jsonl}\n", [](const fs::path& folder) {
                     std::string lines;
                     for (int i = 0; i < 60000; ++i) lines += "{\"a" + std::to_string(i) + "\":1}\n";
                     return WriteFile(folder / "wide.jsonl", lines);
                   }});
  cases.push_back({"catalog of 150,000 lines", "type: ostrel_scenario\ncatalog:\n  long: {file: long.jsonl}\n",
                   [](const fs::path& folder) {
                     std::string lines;
                     for (int i = 0; i < 150000; ++i) lines += "{\"sku\": \"s" + std::to_string(i) + "\"}\n";
                     return WriteFile(folder / "long.jsonl", lines);
                   }});
  cases.push_back({"topology of 1,000,000 nodes",
                   "type: ostrel_scenario\nenvironment:\n  type: topology\n  nodes: {layout: coordinates, file: "
                   "nodes.csv}\n  edges: {file: edges.csv}\n",
                   [](const fs::path& folder) {
                     std::string nodes = "id,x,y\n";
                     std::string edges = "from,to\n";
                     for (int i = 0; i < 1000000; ++i) {
                       nodes += "n" + std::to_string(i) + "," + std::to_string(i % 100) + ",0\n";
                       if (i > 0) edges += "n" + std::to_string(i - 1) + ",n" + std::to_string(i) + "\n";
                     }
                     return WriteFile(folder / "nodes.csv", nodes) + WriteFile(folder / "edges.csv", edges);
                   }});
  {
    std::string legend = "type: ostrel_scenario\nenvironment:\n  type: grid2d\n  map:\n    grid: \"#\"\n    legend:\n";
    legend += "      '#': {}\n";
    for (int i = 0; i < 100000; ++i) legend += "      k" + std::to_string(i) + ": {}\n";
    cases.push_back({"legend of 100,000 bad keys", legend, NoFiles});
  }
  {
    std::string map =
        "type: ostrel_scenario\nenvironment:\n  type: grid2d\n  map:\n    legend: {'.': {}}\n    grid: |\n";
    const std::string row = "      " + std::string(2000, '?') + "\n";
    for (int i = 0; i < 2000; ++i) map += row;
    cases.push_back({"map of 2000x2000 unknown characters", map, NoFiles});
  }
  {
    std::string catalog = "type: ostrel_scenario\ncatalog:\n  inline:\n";
    for (int i = 0; i < 500000; ++i) catalog += "    - {sku: s" + std::to_string(i) + ", price: 1}\n";
    cases.push_back({"scenario of 500,000 inline catalog entries (near the cap)", catalog, NoFiles});
  }
  {
    std::string machines = "type: ostrel_scenario\nstate_machines:\n";
    for (int i = 0; i < 10000; ++i) {
      machines += "  M" + std::to_string(i) +
                  ":\n    spawn: {seed: 1}\n    init_state: A\n    fields: {counters: [{name: c, init: 1}]}\n"
                  "    states:\n      A: {events: [{name: go, actions: [{type: transition, state: B}]}]}\n"
                  "      B: {}\n";
    }
    cases.push_back({"scenario of 10,000 machines", machines, NoFiles});
  }
  {
    // Independent one-state machines, as a user deploys them: about 750 KB of text whose model
    // is large beside the few lines that declare each machine.
    std::string machines = "type: ostrel_scenario\nstate_machines:\n";
    for (int i = 0; i < 10000; ++i) {
      machines += "  M" + std::to_string(i) +
                  ":\n    spawn: {seed: 1}\n    init_state: A\n    fields: {counters: [{name: c}]}\n"
                  "    states: {A: {}}\n";
    }
    cases.push_back({"scenario of 10,000 independent one-state machines", machines, NoFiles});
  }
  {
    std::string taxonomy = "type: ostrel_scenario\ntaxonomy:\n  big:\n    options:\n";
    for (int i = 0; i < 1000000; ++i) taxonomy += "      - v" + std::to_string(i) + "\n";
    cases.push_back({"taxonomy of 1,000,000 values", taxonomy, NoFiles});
  }
  {
    std::string sum = "1";
    for (int i = 1; i < 1000000; ++i) sum += " + " + std::to_string(i % 10);
    cases.push_back({"measure init summing 1,000,000 terms",
                     "type: ostrel_scenario\nstate_machines:\n  Shop:\n    spawn: {seed: 1}\n    init_state: Open\n"
                     "    fields:\n      measures: [{name: m, init: {expr: \"" +
                         sum + "\"}}]\n    states:\n      Open: {}\n",
                     NoFiles});
  }
  cases.push_back({"files refused unread: links out, FIFOs, a 1 GiB sparse file",
                   "type: ostrel_scenario\ncatalog:\n  zero: {file: zero.jsonl}\n  pipe: {file: pipe.jsonl}\n"
                   "  huge: {file: huge.jsonl}\n  secret: {file: secret.jsonl}\n" +
                       Machine("pipe.csv"),
                   [](const fs::path& folder) -> uint64_t {
                     fs::create_symlink("/dev/zero", folder / "zero.jsonl");
                     fs::create_symlink("../.env", folder / "secret.jsonl");
                     WriteFile(folder.parent_path() / ".env", "SECRET_TOKEN=abc\n");
                     ::mkfifo((folder / "pipe.jsonl").c_str(), 0600);
                     ::mkfifo((folder / "pipe.csv").c_str(), 0600);
                     std::ofstream(folder / "huge.jsonl").put('{');
                     fs::resize_file(folder / "huge.jsonl", uint64_t{1} << 30);
                     return 0;
                   }});
  return cases;
}

struct Measured {
  long peak_kib = 0;
  double seconds = 0;
  size_t issues = 0;
};

// Compiles the scenario in a fresh process (this program run with --compile), so that nothing
// of this one's heap is counted or reused; its peak resident size and the time.
Measured CompileInChild(const fs::path& scenario) {
  const auto start = std::chrono::steady_clock::now();
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_fds[0]);
    ::dup2(pipe_fds[1], STDOUT_FILENO);
    ::execl("/proc/self/exe", "compile_memory", "--compile", scenario.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(pipe_fds[1]);
  Measured out;
  char text[64] = {};
  (void)!::read(pipe_fds[0], text, sizeof text - 1);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (std::sscanf(text, "%ld %zu", &out.peak_kib, &out.issues) != 2) out.peak_kib = -1;
  out.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return out;
}

// The --compile mode: one compile, then "<peak KiB> <issues>" on standard output; with
// --print, each issue on standard error first.
int CompileOnce(const char* path, bool print_issues) {
  const ot::load::LoadResult result = ot::load::LoadConfig(ot::load::FileSource{.Path = path});
  if (print_issues) {
    for (const auto& issue : result.Issues)
      std::fprintf(stderr, "%s %s\n", std::string(issue.Rule->Code).c_str(), issue.String().c_str());
  }
  // The high-water mark of this image (ru_maxrss would keep the forking parent's).
  long peak_kib = -1;
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmHWM:")) peak_kib = std::stol(line.substr(6));
  }
  std::printf("%ld %zu\n", peak_kib, result.Issues.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 && std::string(argv[1]) == "--compile")
    return CompileOnce(argv[2], argc > 3 && std::string(argv[3]) == "--print");
  const bool keep = argc > 1 && std::string(argv[1]) == "--keep";
  const fs::path root = fs::temp_directory_path() / ("ot-compile-memory-" + std::to_string(::getpid()));
  fs::create_directories(root / "empty");
  WriteFile(root / "empty" / "scenario.yaml", "type: ostrel_scenario\n");
  const Measured baseline = CompileInChild(root / "empty" / "scenario.yaml");
  std::printf("baseline (empty scenario): peak %ld KiB\n", baseline.peak_kib);
  std::printf("%-62s %12s %12s %8s %8s %7s\n", "case", "input", "peak-base", "ratio", "seconds", "issues");

  bool over = false;
  int number = 0;
  for (const Case& c : Cases()) {
    const fs::path folder = root / ("case" + std::to_string(number++)) / "scenario";
    fs::create_directories(folder);
    const uint64_t file_bytes = c.make_files(folder);
    const uint64_t input = WriteFile(folder / "scenario.yaml", c.scenario) + file_bytes;
    const Measured m = CompileInChild(folder / "scenario.yaml");
    const double grown = static_cast<double>(std::max(0L, m.peak_kib - baseline.peak_kib)) * 1024;
    const double ratio = grown / static_cast<double>(input);
    // Below half a MiB of text the allocator's slack over the empty compile outweighs the input.
    const bool counts = file_bytes > 0 || c.make_files == nullptr || input > (1 << 19);
    over = over || (counts && ratio >= kRatioLimit);
    std::printf("%-62s %12llu %12.0f %8.2f %8.2f %7zu\n", c.name.c_str(), static_cast<unsigned long long>(input), grown,
                ratio, m.seconds, m.issues);
  }
  if (!keep) fs::remove_all(root);
  std::printf(over ? "a ratio reached %.0f\n" : "every ratio is below %.0f\n", kRatioLimit);
  return over ? 1 : 0;
}
