// A run of a layer's cells as evaluator register words, for rules evaluated over blocks of
// cells: a float as its IEEE-754 bits, an integer as its 64-bit value.
//
//   uint64_t words[256];
//   if (ReadWords(world.Layer(food).Cells, first, 256, /*as_float=*/true, words)) ...
//
// Plain storage is read by one loop of its own width. False when some cell of the run holds a
// value of the other kind (constant or palette storage of a mixed layer, no storage): the
// caller then reads those cells one by one. The caller guarantees 0 <= first and
// first + n <= the cell count. Allocation-free.
#pragma once

#include <cstdint>

#include "core/engine/model/spatial/cells.h"

namespace ot::space {

bool ReadWords(const spatial::Cells& cells, int64_t first, int64_t n, bool as_float, uint64_t* out);

// The same run as 32-bit integers, for storage of at most 16 bits (bits, 8 or 16): values so
// narrow that one int operation on two of them, and its result added to such a cell, stay
// exact in 32 bits. False, with nothing read, for storage of any other kind.
bool ReadNarrowInts(const spatial::Cells& cells, int64_t first, int64_t n, int32_t* out);

}  // namespace ot::space
