// Gates for the concurrency tests: a step arrives (Arrived completes) and then waits until the
// test opens it. No sleeps: every order the tests assert is made by these signals.
#pragma once

#include <atomic>
#include <memory>

#include "base/sync/signal.h"

namespace ot::registry {

struct Gate {
  std::shared_ptr<sync::Signal> arrived = std::make_shared<sync::Signal>();
  std::shared_ptr<sync::Signal> open = std::make_shared<sync::Signal>();
  std::atomic<int> passes{0};

  // Called by the step: reports arrival, waits for the test.
  void Pass() {
    passes.fetch_add(1);
    arrived->Complete();
    open->Wait();
  }
};

}  // namespace ot::registry
