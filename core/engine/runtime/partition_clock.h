// Where a partition is in its run: the turn it is at, the one before, and how far it has
// stepped the open turn.
#pragma once

#include <cassert>
#include <cstdint>

namespace ot::runtime {

struct PartitionClock {
  int64_t turn = 0;  // 0 before the first turn
  int64_t prevTurn = 0;
  int64_t gap = 1;  // turn - prevTurn, at least 1: the turns a spawn policy draws for
  bool turnOpen = false;
  int64_t stepped = 0;  // worklist position of the next entity to consider
  bool lastTurn = false;
  int64_t turnsDone = 0;  // the turns the last loop closed

  // Moves on to turn `next`, later than the one the partition is at.
  void Advance(int64_t next) {
    assert(next > turn);
    prevTurn = turn;
    turn = next;
    gap = turn - prevTurn;
  }
};

}  // namespace ot::runtime
