// A partition's message budget: the envelopes its cascade delivered in the open turn, the turns
// of the run call whose budget ran out and the envelopes dropped then, and which of the
// cascade's warnings the run call has written (each is written once; the rest are counted).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

namespace ot::runtime {

class MessageBudget {
 public:
  enum class Warning { kDepth, kCycle, kBudget };

  int64_t delivered = 0;       // by the cascade in the open turn
  int64_t exhaustedTurns = 0;  // counted until the run's fault report takes them
  int64_t dropped = 0;         // envelopes dropped by an exhausted budget, likewise

  // A new run call writes each warning again, once.
  void StartRunCall() { warned_ = {}; }
  // Whether `w` is yet to be written in this run call; it counts as written from now on.
  bool FirstWarning(Warning w) { return !std::exchange(warned_[static_cast<size_t>(w)], true); }
  // The budget of `turn` ran out and `envelopes` were dropped: the turn counts once.
  void Exhausted(int64_t turn, int64_t envelopes) {
    dropped += envelopes;
    if (lastExhausted_ != turn) {
      lastExhausted_ = turn;
      ++exhaustedTurns;
    }
  }

 private:
  int64_t lastExhausted_ = -1;
  std::array<bool, 3> warned_{};
};

}  // namespace ot::runtime
