#include "core/engine/runtime/space/cell_words.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <type_traits>
#include <variant>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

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

template <class Out, class V>
[[gnu::always_inline]] inline void IntWords(const V* __restrict v, size_t n, Out* __restrict out) {
  size_t k = 0;
  for (; k + kChunk <= n; k += kChunk) {
#pragma GCC unroll 16
    for (size_t j = 0; j < kChunk; ++j) out[k + j] = static_cast<Out>(int64_t{v[k + j]});
  }
  for (; k < n; ++k) out[k] = static_cast<Out>(int64_t{v[k]});
}

#if defined(__x86_64__) || defined(__i386__)
template <class Out, class V>
[[gnu::target("avx2")]] void IntWordsWide(const V* v, size_t n, Out* out) {
  IntWords(v, n, out);
}
#endif

template <class Out, class V>
void IntWordsOf(const V* v, size_t n, Out* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    IntWordsWide(v, n, out);
    return;
  }
#endif
  IntWords(v, n, out);
}

// The 64 bits of each of n whole storage words as 64 words or ints of 0 or 1, each bit's
// shift a constant of the unrolled loop: the plain build of WholeBitWords and WholeBitInts.
template <class Out>
void BitValues(const uint64_t* bits, size_t n, Out* out) {
  for (size_t w = 0; w < n; ++w) {
#pragma GCC unroll 64
    for (size_t j = 0; j < 64; ++j) out[64 * w + j] = static_cast<Out>((bits[w] >> j) & 1);
  }
}

#if defined(__x86_64__) || defined(__i386__)
// The same as 64-bit words, built for AVX2: four bits at a time, their shifts read from a
// table.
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
  BitValues(bits, n, out);
}

#if defined(__x86_64__) || defined(__i386__)
// The same as 32-bit ints, built for AVX2: each half word broadcast to eight lanes, lane j of
// the g-th eight cells keeping bit 8g + j, and a kept bit (any non-zero lane) made 1 by an
// unsigned min with 1.
[[gnu::target("avx2")]] void BitIntsWide(const uint64_t* __restrict bits, size_t n, int32_t* __restrict out) {
  const __m256i one = _mm256_set1_epi32(1);
  const __m256i lane_bits = _mm256_setr_epi32(1, 2, 4, 8, 16, 32, 64, 128);
  const __m256i masks[4] = {lane_bits, _mm256_slli_epi32(lane_bits, 8), _mm256_slli_epi32(lane_bits, 16),
                            _mm256_slli_epi32(lane_bits, 24)};
  for (size_t w = 0; w < n; ++w) {
#pragma GCC unroll 2
    for (size_t half = 0; half < 2; ++half) {
      const __m256i word = _mm256_set1_epi32(static_cast<int32_t>(static_cast<uint32_t>(bits[w] >> (32 * half))));
      auto* to = reinterpret_cast<__m256i*>(out + 64 * w + 32 * half);
#pragma GCC unroll 4
      for (size_t g = 0; g < 4; ++g) {
        _mm256_storeu_si256(to + g, _mm256_min_epu32(_mm256_and_si256(word, masks[g]), one));
      }
    }
  }
}
#endif

void WholeBitInts(const uint64_t* bits, size_t n, int32_t* out) {
#if defined(__x86_64__) || defined(__i386__)
  if (spatialalgo::WideLanes()) {
    BitIntsWide(bits, n, out);
    return;
  }
#endif
  BitValues(bits, n, out);
}

// Bits first .. first + count - 1 of bit storage into out, 0 or 1 each: a storage word at a
// time, the bits of the run that fall in it shifted out in turn, and the whole storage words
// of the run at once by whole(bits, words, out).
template <class Out, class Whole>
void SpreadBits(const uint64_t* bits, size_t first, size_t count, Out* out, Whole whole) {
  size_t k = 0;
  while (k < count) {
    const size_t i = first + k;
    const size_t take = std::min<size_t>(64 - i % 64, count - k);
    if (take == 64) {
      const size_t words = (count - k) / 64;
      whole(bits + i / 64, words, out + k);
      k += 64 * words;
      continue;
    }
    const uint64_t word = bits[i / 64] >> (i % 64);
    for (size_t j = 0; j < take; ++j) out[k + j] = static_cast<Out>((word >> j) & 1);
    k += take;
  }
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
          SpreadBits(held->Values.data(), begin, count, out, &WholeBitWords);
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<spatial::Int8Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int16Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int32Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int64Cells>>) {
          if (as_float) return false;
          IntWordsOf(held->Values.data() + begin, count, out);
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

bool ReadNarrowInts(const spatial::Cells& cells, int64_t first, int64_t n, int32_t* out) {
  const auto begin = static_cast<size_t>(first);
  const auto count = static_cast<size_t>(n);
  return std::visit(
      [&](const auto& held) -> bool {
        using T = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<T, std::shared_ptr<spatial::BitCells>>) {
          SpreadBits(held->Values.data(), begin, count, out, &WholeBitInts);
          return true;
        } else if constexpr (std::is_same_v<T, std::shared_ptr<spatial::Int8Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int16Cells>>) {
          IntWordsOf(held->Values.data() + begin, count, out);
          return true;
        } else {
          return false;
        }
      },
      cells);
}

}  // namespace ot::space
