// Cost of handing a 200 MB dataset to the desktop shell: "dataset.download" through the
// application facade over a real local lab (PostgreSQL from the test server, a real run's DuckDB
// file grown to 200 MB with a table of incompressible text), its reply encoded and written as one
// line by the sidecar's line writer into /dev/null; beside its limit in the same run: reading the
// same file and Base64-encoding it in a plain loop, written to /dev/null too.
//
// Each benchmark reports its time per download and "peak_MB", the most memory the process held
// above what it held before the download (the kernel's peak resident set, reset before each
// download through /proc/self/clear_refs). The ratios are the facade's figures over the loop's.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/log/log.h"
#include "core/duckdb/db.h"
#include "core/filesystem/fsutil/fsutil.h"
#include "data/pg/pg.h"
#include "data/pg/pgtest/server.h"
#include "manage/procedure/procedure.h"
#include "runtime/desktop/lines.h"
#include "runtime/desktop/sidecar.h"
#include "runtime/local/application/facade.h"
#include "runtime/local/application/registry_lab.h"
#include "runtime/local/store/store.h"

namespace {

using namespace ot;

constexpr int64_t kDatasetBytes = int64_t{200} << 20;

constexpr std::string_view kFleet = R"(type: ostrel_scenario
name: fleet
run_seed: 3
state_machines:
  Delivery Truck:
    init_state: parked
    spawn: {seed: 50}
    states:
      parked:
        events:
          - name: leave
            actions: [{type: transition, state: driving}]
        probabilities: {0: [0.5, 0.5]}
      driving:
        events:
          - name: park
            actions: [{type: transition, state: parked}]
        probabilities: {0: [0.5, 0.5]}
)";

log::Logger& Quiet() {
  static log::Logger quiet([](std::string_view) {});
  return quiet;
}

// Secrets held in memory only: the benchmark has no keychain.
class NoKeychain : public secrets::Store {
 public:
  Status Delete(const Context&, const secrets::Owner&) override { return {}; }
  Result<secrets::APIKey> Get(const Context&, const secrets::Owner&) override { return secrets::APIKey(); }
  Status Set(const Context&, const secrets::Owner&, const secrets::APIKey&) override { return {}; }
};

localstore::Examples Shipped() {
  const std::string shipped = OT_EXAMPLES_DIR;
  return localstore::Examples{.Fingerprint = "bench-examples",
                              .Install = [shipped](const std::string& to) { return fsutil::CopyTree(shipped, to); }};
}

// The local lab as the sidecar boots it, keeping the registry for the set-up.
class Boot final : public application::LabBoot {
 public:
  Result<application::OpenedLab> OpenLab(const Context& ctx, const application::Records& records) override {
    const stores::Set& set = records.Database->Stores();
    OT_ASSIGN_OR_RETURN(localstore::Opened opened,
                        localstore::OpenLab(ctx, set, records.Root, Shipped(), ostrel::NativeDataset(),
                                            secrets::LoadOnNeed{std::make_shared<NoKeychain>()}));
    lab_registry = opened.Registry;
    return application::OpenedLab{.Lab = std::make_unique<application::RegistryLab>(opened.Registry, set)};
  }
  Result<auth::Principal> Operator(const Context& ctx, application::Lab& lab) override {
    return localstore::Operator(ctx, *lab.Laboratory());
  }
  std::shared_ptr<registry::Registry> lab_registry;
};

struct Fixture {
  std::shared_ptr<backend::Database> db;
  std::unique_ptr<pg::Database> database;
  Boot boot;
  std::unique_ptr<application::Application> app;
  std::string payload;  // the request line
  std::string dataset;  // the live dataset file
};

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "download_line_bench: %s\n", what.c_str());
  std::abort();
}

// Grows the dataset with a table of random text (which DuckDB cannot compress) to the size.
void Grow(const std::string& path) {
  const Context ctx = Context::Background();
  Result<duckdb::DB> db = duckdb::Open(ctx, path, /*read_only=*/false);
  if (!db.ok()) Die(db.error().message());
  for (int round = 0; std::filesystem::file_size(path) < static_cast<uintmax_t>(kDatasetBytes); ++round) {
    Status s = db->Exec(ctx, round == 0 ? "CREATE TABLE padding AS SELECT md5(random()::VARCHAR) || "
                                          "md5(random()::VARCHAR) AS text FROM range(400000)"
                                        : "INSERT INTO padding SELECT md5(random()::VARCHAR) || "
                                          "md5(random()::VARCHAR) FROM range(400000)");
    if (!s.ok()) Die(s.error().message());
    if (Status c = db->Exec(ctx, "CHECKPOINT"); !c.ok()) Die(c.error().message());
  }
  (void)db->Close();
}

Fixture& Shared() {
  static Fixture* fixture = [] {
    auto* f = new Fixture;
    backend::OpenOptions options;
    options.logger = &Quiet();
    const Context ctx = Context::Background();
    auto db = backend::Database::OpenWithDial(ctx, pgtest::Shared().FreshDatabase(), "local", options);
    if (!db.ok()) Die(db.error().message());
    f->db = *db;
    f->database = std::make_unique<pg::Database>(f->db);
    const std::string root = (std::filesystem::temp_directory_path() / "ot-download-line-bench").string();
    std::filesystem::remove_all(root);
    f->app = std::make_unique<application::Application>(nullptr, f->boot);
    Result<std::string> owner =
        f->app->Open(ctx, application::Records{.Database = f->database.get(), .Root = root, .Version = "bench"});
    if (!owner.ok()) Die(owner.error().message());
    Result<application::Resolved> home = f->app->Objects(ctx, application::Target{application::HomeWorkbench{}});
    if (!home.ok()) Die(home.error().message());
    Result<procedure::Saved> saved = procedure::SaveScenario(
        ctx, f->boot.lab_registry, home->Actor, procedure::Deploy{procedure::Validated{.YAML = std::string(kFleet)}});
    if (!saved.ok()) Die(saved.error().message());
    procedure::Ran ran = procedure::RunExperiment(ctx, f->boot.lab_registry, saved->Actor, procedure::Run{.Turns = 2});
    if (!ran.ok()) Die(ran.Err->message());
    // At rest, the file is the dataset's alone while it grows.
    ran.Experiment->DropRuntime(labexperiment::Drop::kAtRest);
    f->dataset = ran.Experiment->DatasetPath();
    Grow(f->dataset);
    f->payload = R"({"id":"1","operation":"dataset.download","identity":{"scenarioId":")" +
                 saved->Scenario.ID().String() + R"("}})";
    return f;
  }();
  return *fixture;
}

// Kilobytes of a line of /proc/self/status ("VmRSS:", "VmHWM:").
int64_t StatusKB(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key)) return std::atoll(line.c_str() + key.size());
  }
  return 0;
}

// Runs `download` once per iteration and reports the largest rise of the peak resident set
// above the resident set before it.
template <class F>
void Measure(benchmark::State& state, F download) {
  int64_t peak_kb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::ofstream("/proc/self/clear_refs") << "5";
    const int64_t before = StatusKB("VmRSS:");
    state.ResumeTiming();
    download();
    state.PauseTiming();
    peak_kb = std::max(peak_kb, StatusKB("VmHWM:") - before);
    state.ResumeTiming();
  }
  state.counters["peak_MB"] = static_cast<double>(peak_kb) / 1024.0;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::filesystem::file_size(Shared().dataset)));
}

int NullFd() {
  static int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return fd;
}

void BM_FacadeDownloadLine(benchmark::State& state) {
  Fixture& f = Shared();
  desktop::Lines out(NullFd(), "/dev/null");
  Measure(state, [&] {
    const Context ctx = Context::Background();
    Result<canonjson::Value> result = f.app->Execute(ctx, "dataset.download", f.payload);
    if (!result.ok()) Die(result.error().message());
    out.WriteLine(desktop::Sidecar::EncodeReply(desktop::Sidecar::Handled{.ID = "1", .Result = std::move(*result)}));
  });
  if (out.WriteError()) state.SkipWithError(out.WriteError()->message().c_str());
}

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The limit: the file read whole into a buffer of its size, encoded by hand into a buffer of
// the encoded size, and written out with its line feed.
void BM_ReadAndBase64Loop(benchmark::State& state) {
  Fixture& f = Shared();
  Measure(state, [&] {
    const int fd = ::open(f.dataset.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) Die("opening the dataset");
    std::string bytes(std::filesystem::file_size(f.dataset), '\0');
    for (size_t at = 0; at < bytes.size();) {
      const ssize_t n = ::read(fd, bytes.data() + at, bytes.size() - at);
      if (n <= 0) Die("reading the dataset");
      at += static_cast<size_t>(n);
    }
    ::close(fd);
    std::string line((bytes.size() + 2) / 3 * 4 + 1, '=');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* out = line.data();
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3, out += 4) {
      const uint32_t v = uint32_t{in[i]} << 16 | uint32_t{in[i + 1]} << 8 | in[i + 2];
      out[0] = kAlphabet[v >> 18];
      out[1] = kAlphabet[(v >> 12) & 63];
      out[2] = kAlphabet[(v >> 6) & 63];
      out[3] = kAlphabet[v & 63];
    }
    if (const size_t rest = bytes.size() - i; rest > 0) {
      const uint32_t v = uint32_t{in[i]} << 16 | (rest == 2 ? uint32_t{in[i + 1]} << 8 : 0);
      out[0] = kAlphabet[v >> 18];
      out[1] = kAlphabet[(v >> 12) & 63];
      if (rest == 2) out[2] = kAlphabet[(v >> 6) & 63];
    }
    line.back() = '\n';
    for (size_t at = 0; at < line.size();) {
      const ssize_t n = ::write(NullFd(), line.data() + at, line.size() - at);
      if (n <= 0) Die("writing the line");
      at += static_cast<size_t>(n);
    }
  });
}

BENCHMARK(BM_ReadAndBase64Loop)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FacadeDownloadLine)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
