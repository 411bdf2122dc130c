// The preview runs of scenarios in flight: a deletion or a shutdown waits for them, and a
// second preview of a scenario whose preview is still being set up is turned away.
//
//   std::optional<scenario::PreviewSlot> slot = runs->TryPreview(id);
//   if (!slot) return false;                       // another preview is being set up
//   scenario::RunMark mark = runs->Track(id);      // held by the task that waits for the run
//   ...
//   OT_RETURN_IF_ERROR(runs->Drain(ctx, id));      // before the scenario is deleted
//
// This is the process's own table until the registry keeps it. Safe from any thread; marks
// and slots may outlive the request that took them but hold the table alive.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/context/context.h"
#include "base/errors/status.h"
#include "data/models/id.h"

namespace ot::scenario {

class Runs;

// One tracked run; ends when destroyed or on End, exactly once.
class RunMark {
 public:
  RunMark(RunMark&& other) noexcept : runs_(std::move(other.runs_)), id_(std::move(other.id_)) {}
  RunMark& operator=(RunMark&&) = delete;
  RunMark(const RunMark&) = delete;
  ~RunMark() { End(); }
  void End();

 private:
  friend class Runs;
  RunMark(std::shared_ptr<Runs> runs, std::string id) : runs_(std::move(runs)), id_(std::move(id)) {}
  std::shared_ptr<Runs> runs_;
  std::string id_;
};

// The right to set up a scenario's preview; released when destroyed.
class PreviewSlot {
 public:
  PreviewSlot(PreviewSlot&& other) noexcept : runs_(std::move(other.runs_)), id_(std::move(other.id_)) {}
  PreviewSlot& operator=(PreviewSlot&&) = delete;
  PreviewSlot(const PreviewSlot&) = delete;
  ~PreviewSlot();

 private:
  friend class Runs;
  PreviewSlot(std::shared_ptr<Runs> runs, std::string id) : runs_(std::move(runs)), id_(std::move(id)) {}
  std::shared_ptr<Runs> runs_;
  std::string id_;
};

class Runs : public std::enable_shared_from_this<Runs> {
 public:
  static std::shared_ptr<Runs> New() { return std::shared_ptr<Runs>(new Runs()); }

  RunMark Track(const models::ScenarioID& id);
  // Waits until no run of the scenario is tracked; the context's error when it ends first.
  Status Drain(const Context& ctx, const models::ScenarioID& id);
  // Waits until no run at all is tracked (shutdown, tests).
  void DrainAll();
  // Nothing when a preview of the scenario is being set up already.
  std::optional<PreviewSlot> TryPreview(const models::ScenarioID& id);

 private:
  friend class RunMark;
  friend class PreviewSlot;
  Runs() = default;
  void end(const std::string& id);
  void release(const std::string& id);

  std::mutex mu_;
  std::condition_variable changed_;
  std::map<std::string, int> tracked_;
  int total_ = 0;
  std::set<std::string> previewing_;
};

}  // namespace ot::scenario
