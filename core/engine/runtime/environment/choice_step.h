// The direction of a move that only picks a constant by comparing the float layer cells around
// the location it moves (calc::CellChoice), read and picked here without the evaluator.
//
//   const int64_t direction = ChosenDirection(world.Frame(move.Reads.Other), choice, from);
//   if (direction != 0) world.StepOccupant(machine, from, direction, reading, to);
//
// Inline: the quiet move by a choice (env_actions.cpp) picks one per step.
#pragma once

#include <cmath>
#include <cstdint>
#include <optional>

#include "core/engine/calc/cell_choice.h"
#include "core/engine/calc/run_eval.h"
#include "core/engine/model/spatial/location_id.h"
#include "core/engine/model/spatial/number.h"
#include "core/engine/runtime/space/world.h"

namespace ot::runtime {

// The direction `choice` picks from its reads `cells`, floats in program order; 0 when some is
// not finite, where the program answers through its chain.
[[gnu::always_inline]] inline int64_t PickedDirection(const calc::CellChoice& choice, const double* cells) {
  if (choice.Count == 4) {
    // The four neighbours of a von Neumann neighbourhood, the commonest choice, tested at once:
    // v - v is zero for a finite v and NaN for an infinity or NaN, and a NaN in the sum makes
    // it unequal to zero.
    const double spread = (cells[0] - cells[0]) + (cells[1] - cells[1]) + (cells[2] - cells[2]) + (cells[3] - cells[3]);
    if (!(spread == 0)) return 0;
  } else {
    for (int k = 0; k < choice.Count; ++k) {
      if (!std::isfinite(cells[k])) return 0;
    }
  }
  return choice.Picks[static_cast<size_t>(calc::CellChoiceLevel(choice, cells))];
}

// The direction `choice` picks around `at`, read in `reading`; 0 when some read is not a finite
// float, where the program answers through its chain.
[[gnu::always_inline]] inline int64_t ChosenDirection(const space::World& reading, const calc::CellChoice& choice,
                                                      spatial::LocationID at) {
  double cells[calc::kMostCellReads];
  // Whether every read is a float, and then whether all are finite: tested once for all reads.
  bool floats = true;
  reading.NeighbourReads(
      choice.Layer, at, choice.Directions,
      choice.Count, [&](int k, const std::optional<spatial::Number>& v) __attribute__((always_inline)) {
        const bool isFloat = v.has_value() && v->Float;
        floats = floats && isFloat;
        cells[k] = isFloat ? v->F : 0;
      });
  if (!floats) return 0;
  return PickedDirection(choice, cells);
}

}  // namespace ot::runtime
