// The messaging twin: hosts make their peers on the first turn; from the next turn on every
// peer pings its host and the host answers, each message handled before the next step.
#include "bench/twins/draws.h"
#include "bench/twins/twins.h"

namespace ot::twins {

MessagesTwin::MessagesTwin(int64_t population, uint64_t seed) : rng_(seed, 1), hosts_(population) {
  entities_.resize(static_cast<size_t>(population));
  entities_.reserve(static_cast<size_t>(population) * 2);
}

void MessagesTwin::Run(int64_t turns) {
  for (int64_t t = 0; t < turns; ++t) {
    // Activation: the hosts on the first turn; after it, the peers made the turn before
    // (hosts' machine first, then peers').
    for (size_t i = active_; i < entities_.size(); ++i) worklist_.push_back(static_cast<int32_t>(i));
    active_ = entities_.size();
    Shuffle(worklist_, rng_);
    for (int32_t w : worklist_) {
      ++steps_;
      Entity& e = entities_[static_cast<size_t>(w)];
      if (!e.peer) {
        if (e.serving) continue;  // nothing to do but answer
        entities_.push_back({.peer = true, .other = w});
        entities_[static_cast<size_t>(w)].serving = true;
        continue;
      }
      Entity& host = entities_[static_cast<size_t>(e.other)];
      ++host.count;  // ping delivered
      ++e.count;     // pong delivered
      delivered_ += 2;
    }
  }
}

int64_t MessagesTwin::Pongs() const {
  int64_t n = 0;
  for (const Entity& e : entities_) {
    if (e.peer) n += e.count;
  }
  return n;
}

}  // namespace ot::twins
