// The simulation's pseudo-random generator: 128-bit PCG with the DXSM output function.
//
// The sequence is a fixed contract: a given (seed, stream) yields the same numbers on every
// build and platform, so a run repeats bit for bit from its seed.
//
// Thread safety: a Pcg is a plain value with no shared state. One instance must not be used
// from two threads at once; give each thread (or each independent process) its own stream.
// Copying a Pcg copies its position, so the copy repeats the original's future draws.
#pragma once

#include <cstdint>

namespace ot::random {

class Pcg {
 public:
  // The state starts as seed in its high 64 bits and stream in its low 64 bits. Different
  // streams of one seed give unrelated sequences.
  Pcg(std::uint64_t seed, std::uint64_t stream);

  // Advances the state one step, then returns 64 bits derived from the new state.
  // Inline: it runs in the turn loop's innermost draws.
  inline std::uint64_t Uint64();
  // The high 32 bits of Uint64() (one step).
  std::uint32_t Uint32() { return static_cast<std::uint32_t>(Uint64() >> 32); }

  // The 128-bit state as its high and low halves, and its replacement: what a checkpoint
  // saves and restores so that a stream continues with the numbers it would have drawn.
  std::uint64_t StateHi() const { return hi_; }
  std::uint64_t StateLo() const { return lo_; }
  void SetState(std::uint64_t hi, std::uint64_t lo) {
    hi_ = hi;
    lo_ = lo;
  }

 private:
  // The standard 128-bit PCG multiplier and increment, as high and low halves.
  static constexpr std::uint64_t kMulHi = 2549297995355413924u;
  static constexpr std::uint64_t kMulLo = 4865540595714422341u;
  static constexpr std::uint64_t kIncHi = 6364136223846793005u;
  static constexpr std::uint64_t kIncLo = 1442695040888963407u;
  // Multiplier of the DXSM ("double xorshift multiply") output function.
  static constexpr std::uint64_t kDxsmMul = 0xda942042e4dd58b5u;

  std::uint64_t hi_;
  std::uint64_t lo_;
};

namespace internal {

// The full 128-bit product of two 64-bit numbers, as two halves.
struct Wide {
  std::uint64_t hi;
  std::uint64_t lo;
};

inline Wide MultiplyWide(std::uint64_t a, std::uint64_t b) {
  unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<std::uint64_t>(product >> 64), static_cast<std::uint64_t>(product)};
}

}  // namespace internal

std::uint64_t Pcg::Uint64() {
  // state = state * MUL + INC (mod 2^128), in the compiler's 128-bit arithmetic: it keeps
  // only the cross products for the high half and folds the carry into an add-with-carry,
  // where the same steps spelt out in halves compile to a flag read and spills.
  constexpr unsigned __int128 kMul = (static_cast<unsigned __int128>(kMulHi) << 64) | kMulLo;
  constexpr unsigned __int128 kInc = (static_cast<unsigned __int128>(kIncHi) << 64) | kIncLo;
  const unsigned __int128 state = ((static_cast<unsigned __int128>(hi_) << 64) | lo_) * kMul + kInc;
  hi_ = static_cast<std::uint64_t>(state >> 64);
  lo_ = static_cast<std::uint64_t>(state);

  std::uint64_t h = hi_;
  h ^= h >> 32;
  h *= kDxsmMul;
  h ^= h >> 48;
  h *= lo_ | 1;
  return h;
}

}  // namespace ot::random
