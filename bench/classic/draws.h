// The twins' random draws: a PCG-DXSM stream of their own (base/random), a uniform float in
// [0, 1), an unbiased int below n and a shuffle; plus the data a model's two sides share.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/random/pcg.h"

namespace ot::classic {

class Draws {
 public:
  explicit Draws(uint64_t seed) : pcg_(seed, 0x5eed) {}
  double Uniform() { return static_cast<double>(pcg_.Uint64() >> 11) * 0x1.0p-53; }
  // Below n (n > 0), by the multiply-and-reject method.
  int64_t Below(int64_t n) {
    const auto bound = static_cast<uint64_t>(n);
    for (;;) {
      const unsigned __int128 m = static_cast<unsigned __int128>(pcg_.Uint64()) * bound;
      const auto low = static_cast<uint64_t>(m);
      if (low >= bound || low >= (0 - bound) % bound) return static_cast<int64_t>(m >> 64);
    }
  }
  template <class T>
  void Shuffle(std::vector<T>& v) {
    for (size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[static_cast<size_t>(Below(static_cast<int64_t>(i)))]);
  }

 private:
  random::Pcg pcg_;
};

// The cells 0 .. cells-1 in an order shuffled by `seed`: where a seed file places entities.
inline std::vector<int32_t> ShuffledCells(int64_t cells, uint64_t seed) {
  std::vector<int32_t> out(static_cast<size_t>(cells));
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int32_t>(i);
  Draws(seed).Shuffle(out);
  return out;
}

}  // namespace ot::classic
