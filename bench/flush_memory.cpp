// Peak memory of a run of 2,000,000 short-lived entities, with and without the flush pass.
// Every turn a spawn policy brings 20,000 visitors; each steps once, in the turn it arrives,
// and leaves for a terminal (passive) state. The run is the engine's own: 100 turns of Run. A flushing run writes every
// full segment of departed visitors to its outputs and drops it; a run that keeps its store holds every row to the end.
// The outputs count rows and keep no batch, as a dataset that writes through does.
//
// Each mode runs in a child process of its own, whose peak resident size (VmHWM) is read
// back; the baseline child builds the run and creates no entity. Prints one line per mode and
// the ratio of the flushing run's growth over the baseline to that of the run that keeps all:
//
//   build/bench/flush_memory                      # all three modes
//   build/bench/flush_memory --run flush|keep|base   # one mode in this process
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/engine/compile/compile.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/telemetry/run_outputs.h"

namespace {

using namespace ot;

constexpr int64_t kPerTurn = 20000;
constexpr int64_t kTurns = 100;  // 2,000,000 visitors

std::string Scenario() {
  return R"(type: ostrel_scenario
name: Turnstile
state_machines:
  Visitor:
    init_state: Inside
    spawn: {probability: 1.0, count: )" +
         std::to_string(kPerTurn) + R"(}
    fields:
      counters: [{name: tickets, init: 1}, {name: rides}]
      measures: [{name: spent, init: 2.5}]
    states:
      Inside:
        decision: first_valid_wins
        events:
          - name: leave
            actions: [{type: transition, state: Left}]
      Left:
        terminal: true
)";
}

// Counts the rows it is given and lets the batches go: everything is written at once.
class CountingSink final : public telemetry::RunSink {
 public:
  void Append(const telemetry::RunTable&, arrow::RecordBatchPtr batch) override { rows_ += batch->num_rows(); }
  Result<int64_t> Written(const telemetry::RunTable&) override { return rows_.load(); }

 private:
  std::atomic<int64_t> rows_{0};
};

// VmHWM of this process in kB.
long PeakKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Runs one mode in this process and prints "<peak kB> <seconds> <drops> <passive rows>".
int RunMode(const std::string& mode) {
  compile::CompileResult compiled =
      compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(Scenario(), "")});
  if (compiled.HasError || compiled.Config == nullptr) {
    std::fprintf(stderr, "flush_memory: the scenario does not compile: %s\n", compile::Join(compiled.Issues).c_str());
    return 1;
  }
  const bool flushing = mode == "flush";
  std::unique_ptr<runtime::Experiment> run =
      runtime::NewExperiment(compiled.Config, runtime::Options{.Flushing = flushing});
  run->ConfigureRunOutputs(telemetry::RunOutputs{.Sink = std::make_shared<CountingSink>(), .RunID = 1});
  const auto start = std::chrono::steady_clock::now();
  if (mode != "base") {
    const auto ran = run->Run(ot::Context::Background(), kTurns, std::nullopt);
    if (!ran.has_value()) {
      std::fprintf(stderr, "flush_memory: %s\n", ran.error().message().c_str());
      return 1;
    }
  }
  const store::Archetype& arch = *run->Store->Archetype(0);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld %.3f %ld %ld\n", PeakKB(), seconds, static_cast<long>(run->DropCount()),
              static_cast<long>(arch.PassiveCount));
  return 0;
}

struct Measured {
  long peakKB = -1;
  double seconds = 0;
  long drops = 0;
  long passive = 0;
};

// Runs the mode in a child process of this program and reads its line back.
Measured Child(const std::string& mode) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(fds[1], STDOUT_FILENO);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execl("/proc/self/exe", "flush_memory", "--run", mode.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Measured m;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(out.c_str(), "%ld %lf %ld %ld", &m.peakKB, &m.seconds, &m.drops, &m.passive) != 4) {
    std::fprintf(stderr, "flush_memory: mode %s failed\n", mode.c_str());
    return {};
  }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--run") == 0) return RunMode(argv[2]);
  const Measured base = Child("base");
  const Measured keep = Child("keep");
  const Measured flush = Child("flush");
  if (base.peakKB < 0 || keep.peakKB < 0 || flush.peakKB < 0) return 1;
  std::printf("%ld visitors, %ld per turn, one step each\n", static_cast<long>(kPerTurn * kTurns),
              static_cast<long>(kPerTurn));
  std::printf("%-28s peak %8.1f MiB\n", "baseline (no entities)", base.peakKB / 1024.0);
  std::printf("%-28s peak %8.1f MiB  %6.2f s  passive %ld\n", "keeping every row (flat)", keep.peakKB / 1024.0,
              keep.seconds, keep.passive);
  std::printf("%-28s peak %8.1f MiB  %6.2f s  passive %ld  segments retired %ld\n", "flushing (segmented)",
              flush.peakKB / 1024.0, flush.seconds, flush.passive, flush.drops);
  const double grown = static_cast<double>(flush.peakKB - base.peakKB);
  const double kept = static_cast<double>(keep.peakKB - base.peakKB);
  std::printf("growth over baseline: flushing %.1f MiB / keeping %.1f MiB = %.3f\n", grown / 1024.0, kept / 1024.0,
              kept > 0 ? grown / kept : 0.0);
  return 0;
}
