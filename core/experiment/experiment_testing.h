// Helpers of the package's tests: compiling a scenario of testdata, a scratch workbench, reading
// a dataset file back, and a backend over the native one whose sink can be held or made to fail.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "core/duckdb/db.h"
#include "core/engine/compile/compile.h"
#include "core/experiment/experiment.h"
#include "core/experiment/native_dataset.h"

namespace ot::experiment::testing {

inline std::shared_ptr<const model::Config> CompileTestdata(const std::string& file) {
  compile::CompileResult r = compile::Compile(compile::FileSource{.Path = std::string(OT_TESTDATA_DIR) + "/" + file});
  EXPECT_FALSE(r.HasError) << compile::Join(r.Issues);
  EXPECT_NE(r.Config, nullptr);
  return r.Config;
}

// Every row of a query on the (closed) dataset file, each value as its JSON text, joined by "|".
inline std::vector<std::string> QueryFile(const std::string& path, const std::string& sql) {
  auto db = duckdb::Open(Context::Background(), path, /*read_only=*/true);
  EXPECT_TRUE(db.ok()) << db.error().message();
  if (!db) return {};
  auto rows = db->Query(Context::Background(), duckdb::QueryMode::kAsWritten, sql);
  EXPECT_TRUE(rows.ok()) << rows.error().message();
  std::vector<std::string> out;
  if (!rows) return out;
  for (const auto& row : rows->rows) {
    std::string line;
    for (size_t i = 0; i < row.size(); ++i) {
      if (i > 0) line += "|";
      line += duckdb::ValueJSON(row[i]);
    }
    out.push_back(line);
  }
  (void)db->Close();
  return out;
}

// A gate that holds the callers of Wait until Open.
class Gate {
 public:
  void Arm() {
    std::lock_guard l(mu_);
    armed_ = true;
    open_ = false;
  }
  void Open() {
    std::lock_guard l(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Blocks while armed and not open; tells Reached.
  void Wait() {
    std::unique_lock l(mu_);
    reached_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return !armed_ || open_; });
  }
  void AwaitReached() {
    std::unique_lock l(mu_);
    cv_.wait(l, [&] { return reached_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool armed_ = false, open_ = false, reached_ = false;
};

// What the test backend's sinks do besides passing calls on.
struct Hooks {
  Gate drainGate;                                 // holds Drain while armed
  std::function<ot::Status()> drainFailure{};     // when set, Drain fails with it
  std::function<ot::Status()> commitFailure{};    // when set, Commit fails with it
  std::function<void()> onRead{};                 // called inside Read, before the reader
  std::function<ot::Status()> truncateFailure{};  // when set, Truncate fails with it
};

class hookedSink final : public DatasetSink {
 public:
  hookedSink(std::shared_ptr<DatasetSink> inner, std::shared_ptr<Hooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {}
  void Append(const dataset::Table& t, arrow::RecordBatchPtr b) override { inner_->Append(t, std::move(b)); }
  ot::Status Close() override { return inner_->Close(); }
  ot::Status Commit(std::vector<dataset::Change> c) override {
    if (hooks_->commitFailure) return hooks_->commitFailure();
    return inner_->Commit(std::move(c));
  }
  Result<dataset::FileStamp> CopyTo(const std::string& d) override { return inner_->CopyTo(d); }
  ot::Status Drain() override {
    hooks_->drainGate.Wait();
    ot::Status s = inner_->Drain();
    if (hooks_->drainFailure) return hooks_->drainFailure();
    return s;
  }
  Result<std::vector<std::string>> Export(const DatasetExportSource& s, const dataset::ExportFormat& f,
                                          const std::string& d) override {
    return inner_->Export(s, f, d);
  }
  Result<int32_t> NextRunID() override { return inner_->NextRunID(); }
  ot::Status Read(const DatasetReader& r) override {
    if (hooks_->onRead) hooks_->onRead();
    return inner_->Read(r);
  }
  ot::Status Truncate(int64_t t) override {
    if (hooks_->truncateFailure) return hooks_->truncateFailure();
    return inner_->Truncate(t);
  }
  Result<int64_t> Written(const dataset::Table& t) override { return inner_->Written(t); }

 private:
  std::shared_ptr<DatasetSink> inner_;
  std::shared_ptr<Hooks> hooks_;
};

inline DatasetBackend HookedBackend(std::shared_ptr<Hooks> hooks) {
  DatasetBackend b = NativeDataset();
  auto open = b.Open;
  b.Open = [open, hooks](const std::string& path, const model::Config& cfg,
                         const dataset::Options& options) -> Result<std::shared_ptr<DatasetSink>> {
    OT_ASSIGN_OR_RETURN(std::shared_ptr<DatasetSink> inner, open(path, cfg, options));
    return std::shared_ptr<DatasetSink>(std::make_shared<hookedSink>(std::move(inner), hooks));
  };
  return b;
}

// Log lines captured for a test.
struct CapturedLog {
  std::mutex mu;
  std::vector<std::string> lines;
  log::Logger logger{[this](std::string_view line) {
                       std::lock_guard l(mu);
                       lines.emplace_back(line);
                     },
                     log::Level::kDebug};
  std::vector<std::string> Matching(std::string_view text) {
    std::lock_guard l(mu);
    std::vector<std::string> out;
    for (const auto& line : lines) {
      if (line.find(text) != std::string::npos) out.push_back(line);
    }
    return out;
  }
};

// A scratch workbench and the options of an experiment "e1" of scenario "s1" in it.
struct Workbench {
  ot::testing::ScratchDir dir{"ot-experiment"};
  Options Of(std::shared_ptr<const model::Config> cfg, Population population = Seeded{}) const {
    return Options{.Config = std::move(cfg),
                   .Population = std::move(population),
                   .Root = dir.path().string(),
                   .ScenarioID = "s1",
                   .ExperimentID = "e1",
                   .ScenarioName = "scenario",
                   .EventLog = true,
                   .DecisionLog = true};
  }
};

inline std::unique_ptr<Experiment> MustNew(Options options, DatasetBackend backend = NativeDataset()) {
  auto e = New(std::move(options), std::move(backend));
  EXPECT_TRUE(e.ok()) << (e ? "" : e.error().message());
  return e ? std::move(*e) : nullptr;
}

}  // namespace ot::experiment::testing
