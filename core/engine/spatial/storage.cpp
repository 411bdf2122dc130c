#include "core/engine/spatial/storage.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/engine/spatial/lanes.h"

namespace ot::spatialalgo {
namespace {

using spatial::BitCells;
using spatial::Cells;
using spatial::ConstCells;
using spatial::FloatCells;
using spatial::Int16Cells;
using spatial::Int32Cells;
using spatial::Int64Cells;
using spatial::Int8Cells;
using spatial::PaletteCells;

// The integer storage kinds, of each width.
template <class T>
constexpr bool kIntegerCells = std::is_same_v<T, std::shared_ptr<Int8Cells>> ||
                               std::is_same_v<T, std::shared_ptr<Int16Cells>> ||
                               std::is_same_v<T, std::shared_ptr<Int32Cells>> ||
                               std::is_same_v<T, std::shared_ptr<Int64Cells>>;

// Integer storage widths, narrowest first.
enum class Width : uint8_t { kBits, k8, k16, k32, k64 };

// The narrowest width that holds v.
Width Needed(int64_t v) {
  if (v >= 0 && v <= 1) return Width::kBits;
  if (v >= INT8_MIN && v <= INT8_MAX) return Width::k8;
  if (v >= INT16_MIN && v <= INT16_MAX) return Width::k16;
  if (v >= INT32_MIN && v <= INT32_MAX) return Width::k32;
  return Width::k64;
}

// Empty integer storage of `width` for n cells (bits cleared, integers 0).
Cells NewIntStorage(Width width, int64_t n) {
  const auto count = static_cast<size_t>(n);
  switch (width) {
    case Width::kBits:
      return std::make_shared<BitCells>(BitCells{.Values = std::vector<uint64_t>((count + 63) / 64), .Count = n});
    case Width::k8:
      return std::make_shared<Int8Cells>(Int8Cells{.Values = std::vector<int8_t>(count)});
    case Width::k16:
      return std::make_shared<Int16Cells>(Int16Cells{.Values = std::vector<int16_t>(count)});
    case Width::k32:
      return std::make_shared<Int32Cells>(Int32Cells{.Values = std::vector<int32_t>(count)});
    case Width::k64:
      return std::make_shared<Int64Cells>(Int64Cells{.Values = std::vector<int64_t>(count)});
  }
  return Cells{};  // unreachable: every width is listed above
}

// The width and cell count of integer storage; nullopt for any other kind.
struct IntShape {
  Width width;
  int64_t count;
};
std::optional<IntShape> IntShapeOf(const Cells& cells) {
  return std::visit(
      [](const auto& c) -> std::optional<IntShape> {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<BitCells>>) {
          return IntShape{Width::kBits, c->Count};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Int8Cells>>) {
          return IntShape{Width::k8, static_cast<int64_t>(c->Values.size())};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Int16Cells>>) {
          return IntShape{Width::k16, static_cast<int64_t>(c->Values.size())};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Int32Cells>>) {
          return IntShape{Width::k32, static_cast<int64_t>(c->Values.size())};
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Int64Cells>>) {
          return IntShape{Width::k64, static_cast<int64_t>(c->Values.size())};
        } else {
          return std::nullopt;
        }
      },
      cells);
}

// Stores v in cell i of integer storage wide enough for it.
void StoreInt(Cells& cells, size_t i, int64_t v) {
  std::visit(
      [&](auto& c) {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<BitCells>>) {
          const uint64_t bit = uint64_t{1} << (i % 64);
          if (v != 0) {
            c->Values[i / 64] |= bit;
          } else {
            c->Values[i / 64] &= ~bit;
          }
        } else if constexpr (kIntegerCells<T>) {
          using V = typename std::decay_t<decltype(c->Values)>::value_type;
          c->Values[i] = static_cast<V>(v);
        }
      },
      cells);
}

// Integer storage of `width` holding the n integers of `cells`.
Cells CopyInts(const Cells& cells, Width width, int64_t n) {
  Cells out = NewIntStorage(width, n);
  for (int64_t i = 0; i < n; ++i) StoreInt(out, static_cast<size_t>(i), spatial::Read(cells, i).I);
  return out;
}

// The operand of a write: the integer that integer storage takes and the float that float
// storage takes (a PayloadValue's I and F).
struct Operand {
  int64_t I = 0;
  double F = 0;
};

// The storage kinds written in place, by their value arrays: floats, integers of each width
// and bit words.
template <class T>
constexpr bool kPlain =
    std::is_same_v<T, std::shared_ptr<FloatCells>> || std::is_same_v<T, std::shared_ptr<BitCells>> || kIntegerCells<T>;

// Updates cell i of plain storage, given by its value array (doubles, integers of its width,
// or the bit words of bit storage), when the result fits it: the common case of a rule or
// action writing a layer. nullopt when the write needs the general path (a wider integer).
// Inline: runs of writes call it per cell.
template <class V>
[[gnu::always_inline]] inline std::optional<bool> InPlace(V* values, size_t i, model::UpdateOp op, Operand value) {
  if constexpr (std::is_same_v<V, double>) {
    return WriteFloat(values[i], op, value.F);
  } else if constexpr (std::is_same_v<V, uint64_t>) {
    return WriteBit(values, i, op, value.I);
  } else {
    V& cell = values[i];
    const std::optional<int64_t> next = model::ApplyIntUpdate(op, cell, value.I);
    if (!next) return false;
    if (*next < std::numeric_limits<V>::min() || *next > std::numeric_limits<V>::max()) return std::nullopt;
    cell = static_cast<V>(*next);
    return true;
  }
}

// The general integer write: the result in storage widened as it needs. Kept out of line so
// that the in-place path stays small.
[[gnu::noinline]] bool WriteWidening(Cells& slot, int64_t i, model::UpdateOp op, int64_t operand) {
  const std::optional<IntShape> shape = IntShapeOf(slot);
  if (!shape) return false;  // no storage, palette or constant: read-only
  const std::optional<int64_t> next = model::ApplyIntUpdate(op, spatial::Read(slot, i).I, operand);
  if (!next) return false;
  const Width needed = Needed(*next);
  if (needed > shape->width) slot = CopyInts(slot, needed, shape->count);
  StoreInt(slot, static_cast<size_t>(i), *next);
  return true;
}

bool WriteOperand(Cells& slot, int64_t i, model::UpdateOp op, Operand value) {
  const auto at = static_cast<size_t>(i);
  const std::optional<bool> done = std::visit(
      [&](auto& c) -> std::optional<bool> {
        if constexpr (kPlain<std::decay_t<decltype(c)>>) {
          return InPlace(c->Values.data(), at, op, value);
        } else {
          return std::nullopt;
        }
      },
      slot);
  if (done) return *done;
  return WriteWidening(slot, i, op, value.I);
}

// The run of writes of WriteRun, with operand_of(k) the operand of cell first + k and op_of()
// the operator.
template <class OperandOf, class OpOf>
size_t WriteOperandsWith(Cells& slot, int64_t first, size_t n, OperandOf operand_of, OpOf op_of,
                         std::span<const uint8_t> write, std::span<uint8_t> written) {
  size_t refused = 0;
  size_t k = 0;
  while (k < n) {
    // In place, with one look at the storage kind, until a cell needs the general path. The
    // loop keeps everything it reads in locals: a store to the byte flags may alias any
    // memory, so nothing held in memory is read again per cell.
    std::visit(
        [&](auto& c) {
          if constexpr (kPlain<std::decay_t<decltype(c)>>) {
            auto* values = c->Values.data();
            const uint8_t* wanted = write.data();
            uint8_t* done_at = written.data();
            const auto base = static_cast<size_t>(first);
            size_t at = k;
            size_t bad = 0;
            for (; at < n; ++at) {
              if (wanted[at] == 0) continue;
              const std::optional<bool> done = InPlace(values, base + at, op_of(), operand_of(at));
              if (!done) break;
              done_at[at] = *done ? 1 : 0;
              bad += *done ? 0 : 1;
            }
            k = at;
            refused += bad;
          }
        },
        slot);
    if (k < n) {
      const bool done = WriteOperand(slot, first + static_cast<int64_t>(k), op_of(), operand_of(k));
      written[k] = done ? 1 : 0;
      refused += done ? 0 : 1;
      ++k;
    }
  }
  return refused;
}

// The same with the operator fixed for the whole run, so that each cell's update is its own
// arithmetic without a look at the operator.
template <class OperandOf>
size_t WriteOperands(Cells& slot, int64_t first, size_t n, OperandOf operand_of, std::span<const uint8_t> write,
                     model::UpdateOp op, std::span<uint8_t> written) {
  using model::UpdateOp;
  switch (op) {
    case UpdateOp::kSet:
      return WriteOperandsWith(
          slot, first, n, operand_of, [] { return UpdateOp::kSet; }, write, written);
    case UpdateOp::kAdd:
      return WriteOperandsWith(
          slot, first, n, operand_of, [] { return UpdateOp::kAdd; }, write, written);
    case UpdateOp::kSubtract:
      return WriteOperandsWith(
          slot, first, n, operand_of, [] { return UpdateOp::kSubtract; }, write, written);
  }
  // Not an operator: every cell is refused as a single write refuses it.
  return WriteOperandsWith(
      slot, first, n, operand_of, [op] { return op; }, write, written);
}

// WriteRun of float words into float storage, the writes of every diffusion and decay rule:
// each written cell takes its result where it is finite and keeps its value otherwise, as
// WriteFloat decides per cell, with neither the storage kind nor the operator looked at per
// cell and no branch on a cell's outcome, so that the loop runs over several cells at a time.
// For that every cell of the run is stored, one not written with its own value back: a layer
// is written by the one task that owns it, so no other reads the cell meanwhile.
template <model::UpdateOp kOp>
size_t WriteFloatWords(double* __restrict values, const uint64_t* __restrict words, const uint8_t* __restrict write,
                       uint8_t* __restrict written, size_t n) {
  size_t refused = 0;
  for (size_t k = 0; k < n; ++k) {
    const double cell = values[k];
    const double operand = std::bit_cast<double>(words[k]);
    double next = operand;
    if constexpr (kOp == model::UpdateOp::kAdd) next = cell + operand;
    if constexpr (kOp == model::UpdateOp::kSubtract) next = cell - operand;
    const bool wanted = write[k] != 0;
    const bool finite = std::isfinite(next);
    values[k] = wanted && finite ? next : cell;
    written[k] = wanted ? static_cast<uint8_t>(finite) : written[k];
    refused += wanted && !finite ? 1 : 0;
  }
  return refused;
}

// WriteFloatWords with the run's operator, for float storage; nullopt for any other storage or
// operator, which WriteOperands takes.
std::optional<size_t> WriteFloatRun(Cells& slot, int64_t first, std::span<const uint64_t> words,
                                    std::span<const uint8_t> write, model::UpdateOp op, std::span<uint8_t> written) {
  auto* floats = std::get_if<std::shared_ptr<FloatCells>>(&slot);
  if (floats == nullptr) return std::nullopt;
  double* values = (*floats)->Values.data() + first;
  switch (op) {
    case model::UpdateOp::kSet:
      return WriteFloatWords<model::UpdateOp::kSet>(values, words.data(), write.data(), written.data(), words.size());
    case model::UpdateOp::kAdd:
      return WriteFloatWords<model::UpdateOp::kAdd>(values, words.data(), write.data(), written.data(), words.size());
    case model::UpdateOp::kSubtract:
      return WriteFloatWords<model::UpdateOp::kSubtract>(values, words.data(), write.data(), written.data(),
                                                         words.size());
  }
  return std::nullopt;
}

// The integer result of op on a cell's value and an operand; false when it overflows 64 bits.
template <model::UpdateOp kOp>
[[gnu::always_inline]] inline bool IntResult(int64_t cell, int64_t operand, int64_t* r) {
  if constexpr (kOp == model::UpdateOp::kSet) {
    *r = operand;
    return true;
  } else if constexpr (kOp == model::UpdateOp::kAdd) {
    return !__builtin_add_overflow(cell, operand, r);
  } else {
    return !__builtin_sub_overflow(cell, operand, r);
  }
}

// The result of op on the value of a cell narrower than 64 bits and an operand, in wrapping
// 64-bit arithmetic. Such a cell lies so far inside the int64 range that a sum or difference
// that wraps lands outside the cell's own range, so the range check alone tells whether the
// exact result fits the cell.
template <model::UpdateOp kOp>
[[gnu::always_inline]] inline uint64_t NarrowResult(int64_t cell, uint64_t operand) {
  if constexpr (kOp == model::UpdateOp::kSet) {
    return operand;
  } else if constexpr (kOp == model::UpdateOp::kAdd) {
    return static_cast<uint64_t>(cell) + operand;
  } else {
    return static_cast<uint64_t>(cell) - operand;
  }
}

// Cells of a run written a chunk at a time by FittingChunks: a loop of fixed length without a
// branch, which the compiler takes several cells at a time.
constexpr size_t kChunk = 64;

// How many leading cells of values[0, n) take op with words[k] in place, every cell flagged,
// whole chunks only. Each chunk's results are computed aside, offset by the cell's lowest
// value and or-ed together (every result fits when that has no bit above the cell's width),
// and stored when they all fit; a chunk that does not fit is left as it was and ends the run,
// the caller going on cell by cell from there. The cells and the words never overlap: without
// that said, a store to a narrow (char) cell could change any word, and no two cells would be
// taken at once.
template <model::UpdateOp kOp, class V>
[[gnu::always_inline]] inline size_t FittingChunks(V* __restrict values, const uint64_t* __restrict word, size_t n) {
  static_assert(sizeof(V) < sizeof(int64_t), "wrapping arithmetic is exact only for narrower cells");
  constexpr uint64_t kLowest = static_cast<uint64_t>(std::numeric_limits<V>::min());
  constexpr int kBits = 8 * static_cast<int>(sizeof(V));
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
    V next[kChunk];
    uint64_t spread = 0;
    for (size_t j = 0; j < kChunk; ++j) {
      const uint64_t r = NarrowResult<kOp>(values[k + j], word[k + j]);
      spread |= r - kLowest;
      next[j] = static_cast<V>(r);
    }
    if ((spread >> kBits) != 0) break;
    std::memcpy(values + k, next, sizeof next);
  }
  return k;
}

// The bits of 64 words that are each 0 or 1, packed into one storage word, with `any`, the
// words or-ed together (above 1 when some word is not a bit). Unrolled: each bit's shift is a
// constant.
uint64_t PackedBits(const uint64_t* word, uint64_t& any) {
  uint64_t seen = 0;
  uint64_t packed = 0;
#pragma GCC unroll 64
  for (size_t i = 0; i < 64; ++i) {
    seen |= word[i];
    packed |= word[i] << i;
  }
  any = seen;
  return packed;
}

#if defined(__x86_64__) || defined(__i386__)
// The same built for processors with AVX2, as a loop the compiler takes four words at a time,
// each word's shift read from a table, unrolled four times over so that both reductions run
// in registers with no count or branch between.
[[gnu::target("avx2")]] uint64_t PackedBitsWide(const uint64_t* __restrict word, uint64_t& any) {
  uint64_t seen = 0;
  uint64_t packed = 0;
#pragma GCC unroll 16
  for (size_t i = 0; i < 64; ++i) {
    seen |= word[i];
    packed |= word[i] << kBitShifts[i];
  }
  any = seen;
  return packed;
}

// FittingChunks built for processors with AVX2: several narrow cells at a time, the same
// cells stored.
template <model::UpdateOp kOp, class V>
[[gnu::target("avx2")]] size_t FittingChunksWide(V* __restrict values, const uint64_t* __restrict word, size_t n) {
  return FittingChunks<kOp>(values, word, n);
}
#endif

template <model::UpdateOp kOp, class V>
size_t FittingChunksOf(V* values, const uint64_t* word, size_t n) {
#if defined(__x86_64__) || defined(__i386__)
  if (WideLanes()) return FittingChunksWide<kOp>(values, word, n);
#endif
  return FittingChunks<kOp>(values, word, n);
}

uint64_t PackedBitsOf(const uint64_t* word, uint64_t& any) {
#if defined(__x86_64__) || defined(__i386__)
  if (WideLanes()) return PackedBitsWide(word, any);
#endif
  return PackedBits(word, any);
}

// A run of integer sets, adds or subtracts into integer storage, or of sets into bit storage,
// while the flagged results fit it: the common case of a rule's block, each result stored
// straight with no look at the operator. Returns how many leading cells of the run it took,
// the rest left to the general path: with every cell flagged (kAll, no flag looked at), a run
// stops at the first result that does not fit, as the cells before it are written alike
// either way; otherwise it takes the whole run when every result fits, else none (and none for
// storage of another kind).
template <model::UpdateOp kOp, bool kAll>
size_t FittingIntegers(Cells& slot, size_t first, std::span<const uint64_t> words, std::span<const uint8_t> write,
                       std::span<uint8_t> written) {
  const size_t n = words.size();
  const uint64_t* word = words.data();
  const uint8_t* wanted = write.data();
  uint8_t* done = written.data();
  const auto flagged = [wanted](size_t k) { return kAll || wanted[k] != 0; };
  return std::visit(
      [&](auto& c) -> size_t {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<BitCells>> && kOp == model::UpdateOp::kSet) {
          if constexpr (!kAll) {
            bool fits = true;
            for (size_t k = 0; k < n; ++k) fits &= !flagged(k) || word[k] <= 1;
            if (!fits) return 0;
          }
          // A storage word at a time: the flagged bits of the run that fall in it (with every
          // cell flagged, up to the first value that is not a bit), then one masked store.
          uint64_t* bits = c->Values.data();
          size_t k = 0;
          while (k < n) {
            const size_t at = (first + k) % 64;
            const size_t take = std::min<size_t>(64 - at, n - k);
            uint64_t mask = 0;
            uint64_t value = 0;
            size_t j = 0;
            if constexpr (kAll) {
              // Every cell flagged, a whole storage word: when no value is above 1, the bits
              // pack with no look at each value or flag.
              if (take == 64) {
                uint64_t any = 0;
                const uint64_t packed = PackedBitsOf(word + k, any);
                if (any <= 1) {
                  mask = ~uint64_t{0};
                  value = packed;
                  j = take;
                  std::fill_n(done + k, take, uint8_t{1});
                }
              }
            }
            for (; j < take; ++j) {
              if (kAll && word[k + j] > 1) break;
              const uint64_t on = flagged(k + j) ? 1 : 0;
              mask |= on << (at + j);
              value |= (word[k + j] & on) << (at + j);
              done[k + j] = on != 0 ? uint8_t{1} : done[k + j];
            }
            uint64_t& stored = bits[(first + k) / 64];
            stored = (stored & ~mask) | value;
            k += j;
            if (j < take) break;
          }
          return k;
        } else if constexpr (kIntegerCells<T> && kAll) {
          using V = typename std::decay_t<decltype(c->Values)>::value_type;
          V* values = c->Values.data() + first;
          size_t k = 0;
          if constexpr (sizeof(V) < sizeof(int64_t)) k = FittingChunksOf<kOp>(values, word, n);
          for (; k < n; ++k) {
            int64_t r = 0;
            if (!IntResult<kOp>(values[k], static_cast<int64_t>(word[k]), &r) || r < std::numeric_limits<V>::min() ||
                r > std::numeric_limits<V>::max()) {
              break;
            }
            values[k] = static_cast<V>(r);
          }
          std::fill_n(done, k, uint8_t{1});
          return k;
        } else if constexpr (kIntegerCells<T>) {
          using V = typename std::decay_t<decltype(c->Values)>::value_type;
          V* values = c->Values.data() + first;
          bool fits = true;
          for (size_t k = 0; k < n; ++k) {
            int64_t r = 0;
            const bool exact = IntResult<kOp>(values[k], static_cast<int64_t>(word[k]), &r);
            fits &= !flagged(k) || (exact && r >= std::numeric_limits<V>::min() && r <= std::numeric_limits<V>::max());
          }
          if (!fits) return 0;
          for (size_t k = 0; k < n; ++k) {
            if (!flagged(k)) continue;
            int64_t r = 0;
            IntResult<kOp>(values[k], static_cast<int64_t>(word[k]), &r);
            values[k] = static_cast<V>(r);
            done[k] = 1;
          }
          return n;
        } else {
          return 0;
        }
      },
      slot);
}

// FittingIntegers for the run's operator; none for one outside set, add and subtract.
template <bool kAll>
size_t FittingIntegers(Cells& slot, size_t first, std::span<const uint64_t> words, std::span<const uint8_t> write,
                       model::UpdateOp op, std::span<uint8_t> written) {
  using model::UpdateOp;
  switch (op) {
    case UpdateOp::kSet:
      return FittingIntegers<UpdateOp::kSet, kAll>(slot, first, words, write, written);
    case UpdateOp::kAdd:
      return FittingIntegers<UpdateOp::kAdd, kAll>(slot, first, words, write, written);
    case UpdateOp::kSubtract:
      return FittingIntegers<UpdateOp::kSubtract, kAll>(slot, first, words, write, written);
  }
  return 0;
}

// The same, with the flags looked at only when some cell of the run is not flagged (a whole
// block of a rule without a filter flags every cell).
size_t FittingIntegers(Cells& slot, size_t first, std::span<const uint64_t> words, std::span<const uint8_t> write,
                       model::UpdateOp op, std::span<uint8_t> written) {
  if (write.empty() || std::memchr(write.data(), 0, write.size()) == nullptr) {
    return FittingIntegers<true>(slot, first, words, write, op, written);
  }
  return FittingIntegers<false>(slot, first, words, write, op, written);
}

// The results of op on narrow cells and their operands into r, then stored when every one
// fits the cells' width (offset by the lowest value and or-ed together, they have no bit
// above it): one pass the compiler takes several cells at a time, then one narrowing store.
// In wrapping 32-bit arithmetic: a result that wraps lands far outside the cells' range.
template <model::UpdateOp kOp, class V>
[[gnu::always_inline]] inline bool NarrowInts(V* __restrict cells, int32_t* __restrict r, size_t n) {
  static_assert(sizeof(V) <= sizeof(int16_t), "a wrapped 32-bit result leaves the range only of such cells");
  constexpr uint32_t kLowest = static_cast<uint32_t>(int32_t{std::numeric_limits<V>::min()});
  constexpr int kBits = 8 * static_cast<int>(sizeof(V));
  // The result of cell k with its operand r[k].
  const auto result = [](V cell, int32_t operand) {
    const auto c = static_cast<uint32_t>(int32_t{cell});
    const auto o = static_cast<uint32_t>(operand);
    if constexpr (kOp == model::UpdateOp::kAdd) return static_cast<int32_t>(c + o);
    if constexpr (kOp == model::UpdateOp::kSubtract) return static_cast<int32_t>(c - o);
    return operand;
  };
  // Whole chunks, loops of fixed length, then the rest one by one.
  uint32_t spread = 0;
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kChunk; ++j) {
      r[k + j] = result(cells[k + j], r[k + j]);
      spread |= static_cast<uint32_t>(r[k + j]) - kLowest;
    }
  }
  for (; k < n; ++k) {
    r[k] = result(cells[k], r[k]);
    spread |= static_cast<uint32_t>(r[k]) - kLowest;
  }
  if ((spread >> kBits) != 0) return false;
  for (k = 0; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kChunk; ++j) cells[k + j] = static_cast<V>(r[k + j]);
  }
  for (; k < n; ++k) cells[k] = static_cast<V>(r[k]);
  return true;
}

// The ints of 0 or 1 of n whole storage words packed into them, 64 ints to a word: a half word
// at a time, each bit's shift a constant of the unrolled loop. The plain build of PackBits.
void PackBitWords(const int32_t* __restrict r, size_t n, uint64_t* __restrict bits) {
  for (size_t w = 0; w < n; ++w) {
    uint64_t packed = 0;
    for (size_t half = 0; half < 2; ++half) {
      const int32_t* from = r + 64 * w + 32 * half;
      uint32_t part = 0;
#pragma GCC unroll 32
      for (size_t j = 0; j < 32; ++j) part |= static_cast<uint32_t>(from[j]) << j;
      packed |= uint64_t{part} << (32 * half);
    }
    bits[w] = packed;
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same built for AVX2: eight ints at a time, each int's bit 0 moved to its lane's sign bit
// and the eight signs taken as eight bits by one mask move.
[[gnu::target("avx2")]] void PackBitWordsWide(const int32_t* __restrict r, size_t n, uint64_t* __restrict bits) {
  for (size_t w = 0; w < n; ++w) {
    uint64_t packed = 0;
#pragma GCC unroll 8
    for (size_t g = 0; g < 8; ++g) {
      const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r + 64 * w + 8 * g));
      const auto signs = static_cast<uint32_t>(_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_slli_epi32(v, 31))));
      packed |= uint64_t{signs} << (8 * g);
    }
    bits[w] = packed;
  }
}
#endif

// Ints of 0 or 1 set into bits first .. first + n - 1 of bit storage, when every one is: the
// whole storage words of the run at once by pack(r, words, bits), the bits of the others in
// turn.
template <class Pack>
[[gnu::always_inline]] inline bool NarrowBits(uint64_t* __restrict bits, size_t first, const int32_t* __restrict r,
                                              size_t n, Pack pack) {
  uint32_t seen = 0;
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kChunk; ++j) seen |= static_cast<uint32_t>(r[k + j]);
  }
  for (; k < n; ++k) seen |= static_cast<uint32_t>(r[k]);
  if (seen > 1) return false;
  k = 0;
  while (k < n) {
    const size_t at = (first + k) % 64;
    const size_t take = std::min<size_t>(64 - at, n - k);
    if (take == 64) {
      const size_t words = (n - k) / 64;
      pack(r + k, words, bits + (first + k) / 64);
      k += 64 * words;
      continue;
    }
    uint64_t mask = 0;
    uint64_t packed = 0;
    for (size_t j = 0; j < take; ++j) {
      mask |= uint64_t{1} << (at + j);
      packed |= static_cast<uint64_t>(r[k + j]) << (at + j);
    }
    uint64_t& stored = bits[(first + k) / 64];
    stored = (stored & ~mask) | packed;
    k += take;
  }
  return true;
}

#if defined(__x86_64__) || defined(__i386__)
// The same built for processors with AVX2: eight cells at a time, the same cells stored.
template <model::UpdateOp kOp, class V>
[[gnu::target("avx2")]] bool NarrowIntsWide(V* __restrict cells, int32_t* __restrict r, size_t n) {
  return NarrowInts<kOp>(cells, r, n);
}

[[gnu::target("avx2")]] bool NarrowBitsWide(uint64_t* __restrict bits, size_t first, const int32_t* __restrict r,
                                            size_t n) {
  return NarrowBits(bits, first, r, n, &PackBitWordsWide);
}
#endif

template <model::UpdateOp kOp>
bool WriteNarrow(Cells& slot, size_t first, std::span<int32_t> values) {
  int32_t* r = values.data();
  const size_t n = values.size();
  return std::visit(
      [&](auto& c) -> bool {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<BitCells>> && kOp == model::UpdateOp::kSet) {
#if defined(__x86_64__) || defined(__i386__)
          if (WideLanes()) return NarrowBitsWide(c->Values.data(), first, r, n);
#endif
          return NarrowBits(c->Values.data(), first, r, n, &PackBitWords);
        } else if constexpr (std::is_same_v<T, std::shared_ptr<Int8Cells>> ||
                             std::is_same_v<T, std::shared_ptr<Int16Cells>>) {
          auto* cells = c->Values.data() + first;
#if defined(__x86_64__) || defined(__i386__)
          if (WideLanes()) return NarrowIntsWide<kOp>(cells, r, n);
#endif
          return NarrowInts<kOp>(cells, r, n);
        } else {
          return false;
        }
      },
      slot);
}

}  // namespace

std::pair<int64_t, int64_t> IntegerBounds(const Cells& cells, int64_t n) {
  int64_t lo = spatial::Read(cells, 0).I;
  int64_t hi = lo;
  for (int64_t i = 1; i < n; ++i) {
    const int64_t v = spatial::Read(cells, i).I;
    if (v < lo) lo = v;
    if (v > hi) hi = v;
  }
  return {lo, hi};
}

Cells Materialise(const Cells& cells, int64_t n) {
  if (spatial::Read(cells, 0).Float) {
    auto out = std::make_shared<FloatCells>();
    out->Values.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) {
      const spatial::Number v = spatial::Read(cells, i);
      out->Values[static_cast<size_t>(i)] = v.Float ? v.F : static_cast<double>(v.I);
    }
    return out;
  }
  const auto [lo, hi] = IntegerBounds(cells, n);
  const Width width = std::max(Needed(lo), Needed(hi));
  return CopyInts(cells, width, n);
}

bool Write(Cells& slot, int64_t i, model::UpdateOp op, const model::PayloadValue& value) {
  // Bit storage, the kind of a layer of flags such as grass grazed and grown back, without the
  // visit while the result stays 0 or 1.
  if (auto* bits = std::get_if<std::shared_ptr<BitCells>>(&slot)) {
    if (const std::optional<bool> done = WriteBit((*bits)->Values.data(), static_cast<size_t>(i), op, value.I)) {
      return *done;
    }
  }
  return WriteOperand(slot, i, op, Operand{.I = value.I, .F = value.F});
}

bool WriteNarrowRun(Cells& slot, int64_t first, std::span<int32_t> values, model::UpdateOp op) {
  using model::UpdateOp;
  const auto at = static_cast<size_t>(first);
  switch (op) {
    case UpdateOp::kSet:
      return WriteNarrow<UpdateOp::kSet>(slot, at, values);
    case UpdateOp::kAdd:
      return WriteNarrow<UpdateOp::kAdd>(slot, at, values);
    case UpdateOp::kSubtract:
      return WriteNarrow<UpdateOp::kSubtract>(slot, at, values);
  }
  return false;
}

size_t WriteRun(Cells& slot, int64_t first, std::span<const uint64_t> words, bool as_float,
                std::span<const uint8_t> write, model::UpdateOp op, std::span<uint8_t> written) {
  // The leading cells whose integer results fit in place (never refused), then the rest cell
  // by cell.
  const size_t ahead = as_float ? 0 : FittingIntegers(slot, static_cast<size_t>(first), words, write, op, written);
  if (ahead == words.size()) return 0;
  const size_t n = words.size() - ahead;
  const int64_t at = first + static_cast<int64_t>(ahead);
  const uint64_t* word = words.data() + ahead;
  if (as_float) {
    if (const std::optional<size_t> refused = WriteFloatRun(slot, at, std::span(word, n), write.subspan(ahead), op,
                                                            written.subspan(ahead))) {
      return *refused;
    }
    return WriteOperands(
        slot, at, n, [word](size_t k) { return Operand{.F = std::bit_cast<double>(word[k])}; }, write.subspan(ahead),
        op, written.subspan(ahead));
  } else {
    return WriteOperands(
        slot, at, n, [word](size_t k) { return Operand{.I = static_cast<int64_t>(word[k])}; }, write.subspan(ahead), op,
        written.subspan(ahead));
  }
}

}  // namespace ot::spatialalgo
