// What the parts of the scenario generator share: its own draws and the fields a machine's
// conditions, updates and expressions are generated against.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/random/bounded.h"
#include "base/random/pcg.h"

namespace ot::testgen {

// The generator's own draws; the scenario's run seed is the test's business.
class Dice {
 public:
  explicit Dice(uint64_t seed, uint64_t stream = 0x7e57) : rng_(seed, stream) {}
  // A whole number in [lo, hi].
  int64_t In(int64_t lo, int64_t hi) { return lo + random::Int64n(rng_, hi - lo + 1); }
  bool Chance(int64_t percent) { return In(1, 100) <= percent; }
  template <typename T>
  const T& Pick(const std::vector<T>& from) {
    return from[static_cast<size_t>(In(0, static_cast<int64_t>(from.size()) - 1))];
  }

  // What the expressions of the machine being generated may read besides its own fields and
  // literals: its reads of the environment. Empty for none.
  std::vector<std::string> Reads{};

 private:
  random::Pcg rng_;
};

// An own field a condition or an update names.
struct FieldSpec {
  std::string Name{};
  bool Float = false;
  int64_t History = 0;  // the length of its history ring; 0 for none
};

}  // namespace ot::testgen
