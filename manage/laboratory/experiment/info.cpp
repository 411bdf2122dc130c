/*
 * Puts together an experiment's summary and writes it as JSON. View starts from the row, then adds
 * what the resident run reports; with no resident run it takes the turn from the dataset on disk
 * instead. Fields that neither source supplies keep their defaults.
 */
#include <chrono>
#include <mutex>
#include <shared_mutex>
#include <nlohmann/json.hpp>

#include "base/timetext/time.h"
#include "manage/laboratory/experiment/lab_experiment.h"
#include "manage/laboratory/experiment/seed_count.h"

namespace ot::labexperiment {

namespace {

std::string timeText(models::Time t) {
  // Rounds down rather than towards zero so the nanoseconds stay non-negative: half a second
  // before 1970 becomes second -1 plus 500,000,000 ns.
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano(timetext::TimePoint{.Seconds = seconds, .Nanos = t - seconds});
}

}  // namespace

std::optional<int64_t> LabExperiment::committedTurn() {
  std::shared_lock files(files_);
  // Checked under files_, since a run may have become resident after View looked. The dataset is
  // then left to that run and no turn is reported.
  if (ResidentRun() != nullptr) return std::nullopt;
  auto history = datasetHistory(DatasetPath());
  if (!history.ok()) return std::nullopt;
  return history->SyncedTurn;
}

std::optional<int64_t> LabExperiment::seedsUsed() {
  auto config = ReadConfig();
  if (!config.ok()) return std::nullopt;
  return SeedsOf(**config, Record().SeedCount);
}

Info View(LabExperiment& e) {
  auto record = e.Record();
  Info info{
      .ID = record.ID.String(),
      .ScenarioID = record.ScenarioID.String(),
      .Status = record.Status,
      // Without a readable scenario, what the row asked for.
      .SeedCount = e.seedsUsed().value_or(record.SeedCount > 0 ? record.SeedCount : kDefaultSeedCount),
      .Error = record.LastError,
      .CreatedAt = record.CreatedAt,
      .NotFound = record.ContentMissing,
  };
  LabExperiment::Facade run = e.ResidentRun();
  if (run == nullptr) {
    // At rest the dataset holds what the last run committed, whether it was evicted, put to
    // rest or left by an earlier process.
    if (auto turn = e.committedTurn()) info.Turns = info.CurrentTurn = *turn;
    return info;
  }
  info.Status = e.Status();
  // During a run only the turn in runFrom_ is reported; the run itself is not asked for logs,
  // counts or progress.
  if (info.Status == "running") {
    std::shared_lock lock(e.mu_);
    info.Turns = info.CurrentTurn = e.runFrom_;
    return info;
  }
  std::tie(info.EventLog, info.DecisionLog) = run->LogsOnDisk();
  auto progress = run->Progress();
  info.Turns = progress.Turn;
  info.CurrentTurn = progress.Turn;
  info.EntityCounts = progress.Counts;
  if (auto [turn, open] = run->OpenTurn(); open) info.OpenTurn = turn;
  // The run's own error replaces the row's last error only when the status is error.
  if (auto err = e.Err(); err && info.Status == "error") info.Error = err->message();
  return info;
}

std::string ToJSON(const Info& info) {
  nlohmann::ordered_json j;
  j["id"] = info.ID;
  j["scenario_id"] = info.ScenarioID;
  j["status"] = info.Status;
  j["seed_count"] = info.SeedCount;
  j["turns"] = info.Turns;
  j["current_turn"] = info.CurrentTurn;
  // Zero, empty and false values are left out here and for the counts, error and not_found keys;
  // the remaining keys are written every time.
  if (info.OpenTurn != 0) j["open_turn"] = info.OpenTurn;
  if (!info.EntityCounts.empty()) {
    nlohmann::ordered_json counts = nlohmann::ordered_json::object();
    for (const auto& [machine, count] : info.EntityCounts) counts[machine] = count;
    j["entity_counts"] = counts;
  }
  if (!info.Error.empty()) j["error"] = info.Error;
  j["created_at"] = timeText(info.CreatedAt);
  j["event_log"] = info.EventLog;
  j["decision_log"] = info.DecisionLog;
  if (info.NotFound) j["not_found"] = true;
  return j.dump();
}

}  // namespace ot::labexperiment
