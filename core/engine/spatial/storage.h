// Writable layer storage: making it from any storage kind, and writing a cell so that the
// storage widens by itself when the new value needs more room.
//
//   spatial::Cells cells = Materialise(layer.Cells, env.CellCount());   // narrowest plain kind
//   Write(cells, 7, model::UpdateOp::kSet, model::PayloadValue{.I = 40000});   // widens to 32 bits
//   spatial::Read(cells, 7);                                           // Number{.I = 40000}
//
// Integer widths, narrowest first: bits, 8, 16, 32 and 64 bits. A write widens to exactly the
// width its value needs and never narrows. Float storage holds 64-bit floats and refuses a
// result that is not finite. Constant and palette storage are read-only.
//
// Not locked: a storage is written only by the task that owns its layer. Write may replace the
// storage in the slot it is given, so callers always write through the layer's own slot and
// keep no other reference to the storage across writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "core/engine/model/spatial/cells.h"
#include "core/engine/model/value.h"

namespace ot::spatialalgo {

// Fresh writable storage holding the same n values as `cells` (n >= 1): float storage when
// cell 0 reads as a float, else integer storage of the narrowest width that holds every
// value. The result never shares memory with `cells`.
spatial::Cells Materialise(const spatial::Cells& cells, int64_t n);

// Applies `op` with value.I (integer storage) or value.F (float storage) to cell i of the
// storage in `slot`, 0 <= i < its cell count. Refused (false, nothing changed) for no storage,
// constant or palette storage, an operator outside set/add/subtract, an integer sum or
// difference that overflows 64 bits, or a float result that is not finite. Replaces the
// storage in `slot` by a wider copy when the new integer needs it.
bool Write(spatial::Cells& slot, int64_t i, model::UpdateOp op, const model::PayloadValue& value);

// Write's update of one cell of float storage: `op` with `operand` applied to `cell`; false,
// with the cell unchanged, when the result is not finite. Inline: a caller that holds the
// float storage already writes a cell without Write's look at the storage kind.
[[gnu::always_inline]] inline bool WriteFloat(double& cell, model::UpdateOp op, double operand) {
  const std::optional<double> next = model::ApplyFloatUpdate(op, cell, operand);
  if (!next) return false;
  cell = *next;
  return true;
}

// Write's update of cell i of bit storage, given by its words: `op` with `operand` applied to
// the cell's 0 or 1. false, with the cell unchanged, when the operator refuses the result;
// nullopt, with the cell unchanged, when the result is neither 0 nor 1, for the general write
// to widen the storage. Inline, as WriteFloat: a caller that holds the bit storage writes a
// cell without Write's look at the storage kind.
[[gnu::always_inline]] inline std::optional<bool> WriteBit(uint64_t* words, size_t i, model::UpdateOp op,
                                                           int64_t operand) {
  const uint64_t bit = uint64_t{1} << (i % 64);
  uint64_t& word = words[i / 64];
  const std::optional<int64_t> next = model::ApplyIntUpdate(op, (word & bit) != 0 ? 1 : 0, operand);
  if (!next) return false;
  if (*next != 0 && *next != 1) return std::nullopt;
  word = *next != 0 ? (word | bit) : (word & ~bit);
  return true;
}

// Write of words[k] into cell first + k for every k whose write[k] is set, as one Write per
// cell in cell order would (widening included), with one look at the storage kind for as long
// as each result fits it; written[k] is set to whether cell first + k was written (untouched
// where write[k] is 0). A word is a value's F as its IEEE-754 bits (as_float) or its I, the
// other member zero. The spans have one entry per cell of the run. Returns the number of
// cells refused (write set, written cleared), so that a caller skips the flags when it is 0.
size_t WriteRun(spatial::Cells& slot, int64_t first, std::span<const uint64_t> words, bool as_float,
                std::span<const uint8_t> write, model::UpdateOp op, std::span<uint8_t> written);

// The same for a run of integer sets, adds or subtracts of 32-bit operands into storage of
// at most 16 bits (sets only for bit storage), all or nothing: when every cell's result fits
// the storage as it is, each cell first + k takes op with values[k] and the result is true;
// otherwise (a result that would widen the storage, storage of another kind, another
// operator) nothing is written and the result false, for WriteRun to take the run. values
// holds the cells' results, wrapped to 32 bits, on return either way.
bool WriteNarrowRun(spatial::Cells& slot, int64_t first, std::span<int32_t> values, model::UpdateOp op);

// The lowest and highest integer value over cells 0 .. n-1 (n >= 1).
std::pair<int64_t, int64_t> IntegerBounds(const spatial::Cells& cells, int64_t n);

}  // namespace ot::spatialalgo
