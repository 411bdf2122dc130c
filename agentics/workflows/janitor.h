// The janitor: in the background, fails running sessions whose lease expired (the process
// holding it stopped renewing) and deletes sessions finished more than 30 days ago with their
// logs.
//
//   workflows::Janitor janitor(engine, {.Every = 60s, .Batch = 100});
//   std::jthread task([&](std::stop_token) { janitor.Run(ctx); });   // until ctx ends
//
// A reclaim takes the session's lease first (an expired one can be taken) and re-reads it, so a
// holder that came back and renewed late keeps its session. Failures of one session are
// logged and the others go on; what a tick throws is logged and the loop goes on.
// Sweep may be called from any thread, but ticks of one janitor never overlap.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "agentics/workflows/engine.h"

namespace ot::workflows {

inline constexpr std::chrono::hours kRetention{720};
inline constexpr std::string_view kLeaseExpiredError = "the process running this session stopped renewing its lease";

struct JanitorOptions {
  std::chrono::nanoseconds Every = std::chrono::seconds(60);  // zero or less: 60 s
  int64_t Batch = 100;                                        // zero or less: 100
  std::function<models::Time()> Now{};                        // empty: the system clock
};

class Janitor {
 public:
  // The engine must outlive the janitor.
  Janitor(Engine& engine, JanitorOptions options = {});

  // Sweeps once a period until the context ends; the first sweep comes one period after the start.
  void Run(const Context& ctx);
  // One tick: reclaims expired sessions, then deletes those finished before `before`.
  Status Sweep(const Context& ctx, models::Time before);

 private:
  Status Reclaim(const Context& ctx);

  Engine& engine_;
  JanitorOptions options_;
};

}  // namespace ot::workflows
