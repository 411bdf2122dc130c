// The right to set up a scenario's preview: one preview of a scenario is set up at a time in
// the process, so a second save meanwhile answers "already-running" instead of racing the first
// between reading the old experiment and seeding the new one.
//
//   std::optional<scenario::PreviewSlot> slot = scenario::PreviewSlot::TryTake(id);
//   if (!slot) return false;      // another preview of the scenario is being set up
//   ...                           // delete, seed and start; the slot goes with the scope
//
// The table is the process's, shared by every face that starts previews (the REST routes, the
// sidecar). Safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "data/models/id.h"

namespace ot::scenario {

class PreviewSlot {
 public:
  // Nothing when a preview of the scenario is being set up already.
  static std::optional<PreviewSlot> TryTake(const models::ScenarioID& id);

  PreviewSlot(PreviewSlot&& other) noexcept : id_(std::move(other.id_)), held_(std::exchange(other.held_, false)) {}
  PreviewSlot& operator=(PreviewSlot&&) = delete;
  PreviewSlot(const PreviewSlot&) = delete;
  ~PreviewSlot();

 private:
  explicit PreviewSlot(std::string id) : id_(std::move(id)), held_(true) {}
  std::string id_;
  bool held_;
};

}  // namespace ot::scenario
