// The reused buffers of a partition's entity steps and message deliveries.
#pragma once

#include <algorithm>
#include <cstddef>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/message.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/run_setup.h"
#include "core/engine/store/sampler.h"

namespace ot::runtime {

// Flags kept side by side in memory (std::vector<bool> packs them into bits), so that a
// selector can read them as a span of bool. The storage only grows.
class FlagBuffer {
 public:
  // `n` flags, all false.
  std::span<bool> Reset(size_t n) {
    const std::span<bool> flags = Take(n);
    std::fill(flags.begin(), flags.end(), false);
    return flags;
  }
  // `n` flags left as they were, for a caller that sets every one.
  std::span<bool> Take(size_t n) {
    if (n > cap_) {
      data_ = std::make_unique<bool[]>(n);
      cap_ = n;
    }
    len_ = n;
    return {data_.get(), n};
  }
  std::span<const bool> Flags() const { return {data_.get(), len_}; }

 private:
  std::unique_ptr<bool[]> data_{};
  size_t cap_ = 0;
  size_t len_ = 0;
};

// Reused buffers of entity steps and of message delivery. The lists keep their capacity from
// use to use and are cut to length 0 or resized as each use needs.
struct Scratch {
  FlagBuffer condMask{};
  std::map<std::string, model::EntityHandle, std::less<>> bindings{};
  std::vector<const model::Action*> executed{};
  std::vector<model::EntityHandle> spawned{};
  std::vector<std::vector<model::ResolvedUpdate>> updates{};
  std::vector<double> probRow{};
  std::vector<model::EntityHandle> refCandidates{};
  bool selfWakeArmed = false;
  store::Sampled spawnInput{};  // a new_entity's creation input: its references and overrides
  model::PayloadValue value{};
  StateStepFacts unlistedFacts{};  // a step's state that the partition's table does not hold
};

// The partition's two sets of buffers: the entity steps' and those of the cascade's deliveries,
// which run inside a step.
struct PartitionScratch {
  Scratch step{};
  Scratch cascade{};
};

}  // namespace ot::runtime
