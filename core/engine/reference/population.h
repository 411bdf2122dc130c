// The entities the reference interpreter steps: plain records, one per row of a machine, with
// every field's cell by field index and the system cells a turn reads and writes.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/model/index.h"

namespace ot::reference {

// An entity by machine index and row; machine -1 for none.
struct Handle {
  model::MachineIdx Machine = -1;
  int64_t Row = 0;
  bool operator==(const Handle&) const = default;
  auto operator<=>(const Handle&) const = default;
};

// One field's cell: an int field keeps `I`, a float field `F`, a dimension field its text's
// index in the scenario's registry in `I`.
struct Cell {
  int64_t I = 0;
  double F = 0;
  bool operator==(const Cell&) const = default;
};

struct Entity {
  model::StateIdx State = -1;                   // -1: no state
  std::vector<Cell> Fields{};                   // by field index of the machine
  int64_t EntryTurn = 0;                        // the turn from which the entity's age in its state counts
  bool Passive = false;                         // never steps again
  int64_t NextWake = 0;                         // under a wake-gated regime, the first turn it steps again
  std::vector<Handle> Refs{};                   // by reference slot
  std::vector<std::vector<Handle>> Children{};  // by collection slot, in append order
  bool operator==(const Entity&) const = default;
};

// Rows by machine index, in row order.
using Population = std::vector<std::vector<Entity>>;

}  // namespace ot::reference
