// Number: the value of a cell, legend entry or edge attribute, an integer or a float.
//
//   Number{.I = 3}.NonZero();                    // true
//   Number{.F = 0.0, .Float = true}.NonZero();   // false
//
// A plain value type; thread-safe.
#pragma once

#include <cstdint>

namespace ot::spatial {

struct Number {
  int64_t I = 0;
  double F = 0;
  bool Float = false;  // F holds the value; otherwise I does

  // F != 0 for a float (a NaN counts as non-zero), I != 0 otherwise.
  bool NonZero() const { return Float ? !(F == 0) : I != 0; }

  bool operator==(const Number&) const = default;
};

}  // namespace ot::spatial
