#include "core/engine/runtime/space/cell_words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <variant>

#include "core/engine/spatial/lanes.h"

namespace ot::space {
namespace {

// One number as a word of the wanted kind; false when it is of the other kind.
bool Word(spatial::Number v, bool as_float, uint64_t* out) {
  if (v.Float != as_float) return false;
  *out = as_float ? std::bit_cast<uint64_t>(v.F) : static_cast<uint64_t>(v.I);
  return true;
}

// Integers of one width as words: whole chunks of 64 cells, a loop of fixed length the
// compiler takes several cells at a time (64 narrow cells fill whole vector registers, where
// 16 filled half of one), then the rest one by one.
constexpr size_t kChunk = 64;

template <class V>
[[gnu::always_inline]] inline void IntWords(const V* __restrict v, size_t n, uint64_t* __restrict out) {
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kChunk; ++j) out[k + j] = static_cast<uint64_t>(int64_t{v[k + j]});
  }
  for (; k < n; ++k) out[k] = static_cast<uint64_t>(int64_t{v[k]});
}

#if defined(__x86_64__) || defined(__i386__)
template <class V>
[[gnu::target("avx2")]] void IntWordsWide(const V* v, size_t n, uint64_t* out) {
  IntWords(v, n, out);
}
#endif

// The 64 bits of each of n whole storage words as 64 words of 0 or 1: each bit's shift is a
// constant of the unrolled loop, or, built for AVX2, four bits at a time, their shifts read
// from a table.
void BitWords(const uint64_t* bits, size_t n, uint64_t* out) {
  for (size_t w = 0; w < n; ++w) {
#pragma GCC unroll 64
    for (size_t j = 0; j < 64; ++j) out[64 * w + j] = (bits[w] >> j) & 1;
  }
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] void BitWordsWide(const uint64_t* __restrict bits, size_t n, uint64_t* __restrict out) {
  for (size_t w = 0; w < n; ++w) {
    const uint64_t word = bits[w];
    // Unrolled four times over: the loop's own count and branch would cost as much as the
    // shift, mask and store of four bits.
#pragma GCC unroll 16
    for (size_t j = 0; j < 64; ++j) out[64 * w + j] = (word >> spatialalgo::kBitShifts[j]) & 1;
  }
}
#endif

void WholeBitWords(const uint64_t* bits, size_t n, uint64_t* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    BitWordsWide(bits, n, out);
    return;
  }
#endif
  BitWords(bits, n, out);
}

}  // namespace

bool ReadWords(const spatial::Cells& cells, int64_t first, int64_t n, bool as_float, uint64_t* out) {
  const auto begin = static_cast<size_t>(first);
  const auto count = static_cast<size_t>(n);
  return std::visit(
      [&](const auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<spatial::FloatCells>>) {
          if (!as_float) return false;
          const double* v = held->Values.data() + begin;
          for (size_t k = 0; k < count; ++k) out[k] = std::bit_cast<uint64_t>(v[k]);
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<spatial::BitCells>>) {
          if (as_float) return false;
          // A storage word at a time: the bits of the run that fall in it, shifted out in turn;
          // the whole storage words of the run at once.
          const uint64_t* bits = held->Values.data();
          size_t k = 0;
          while (k < count) {
            const size_t i = begin + k;
            const size_t take = std::min<size_t>(64 - i % 64, count - k);
            if (take == 64) {
              const size_t whole = (count - k) / 64;
              WholeBitWords(bits + i / 64, whole, out + k);
              k += 64 * whole;
              continue;
            }
            const uint64_t word = bits[i / 64] >> (i % 64);
            for (size_t j = 0; j < take; ++j) out[k + j] = (word >> j) & 1;
            k += take;
          }
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<spatial::Int8Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int16Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int32Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int64Cells>>) {
          if (as_float) return false;
          const auto* v = held->Values.data() + begin;
#if defined(__x86_64__) || defined(__i386__)
          if (spatialalgo::WideLanes()) {
            IntWordsWide(v, count, out);
            return true;
          }
#endif
          IntWords(v, count, out);
          return true;
        } else {
          // Constant, palette or no storage: cell by cell, each of the wanted kind.
          for (size_t k = 0; k < count; ++k) {
            if (!Word(spatial::Read(cells, static_cast<int64_t>(begin + k)), as_float, &out[k])) return false;
          }
          return true;
        }
      },
      cells);
}

}  // namespace ot::space
