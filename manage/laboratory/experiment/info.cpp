#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "base/timetext/time.h"
#include "manage/laboratory/experiment/lab_experiment.h"

namespace ot::labexperiment {

namespace {

// A row without a seed count was seeded with the scenario's default population.
constexpr int64_t kDefaultSeedCount = 100;

std::string timeText(models::Time t) {
  auto seconds = std::chrono::floor<std::chrono::seconds>(t);
  return timetext::FormatRFC3339Nano(timetext::TimePoint{.Seconds = seconds, .Nanos = t - seconds});
}

}  // namespace

Info View(LabExperiment& e) {
  auto record = e.Record();
  Info info{
      .ID = record.ID.String(),
      .ScenarioID = record.ScenarioID.String(),
      .Status = record.Status,
      .SeedCount = record.SeedCount > 0 ? record.SeedCount : kDefaultSeedCount,
      .Error = record.LastError,
      .CreatedAt = record.CreatedAt,
      .NotFound = record.ContentMissing,
  };
  LabExperiment::Facade run = e.ResidentRun();
  if (run == nullptr) return info;
  info.Status = e.Status();
  if (info.Status == "running") return info;
  std::tie(info.EventLog, info.DecisionLog) = run->LogsOnDisk();
  auto progress = run->Progress();
  info.Turns = progress.Turn;
  info.CurrentTurn = progress.Turn;
  info.EntityCounts = progress.Counts;
  if (auto [turn, open] = run->OpenTurn(); open) info.OpenTurn = turn;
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
