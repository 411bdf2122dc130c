/*
 * Finds the first level of a comparison chain that holds by computing the maxima of the later
 * reads from the back, then scanning forward.
 */
#include "core/engine/calc/run_eval.h"

namespace ot::calc::run_detail {

int LevelByMaxes(ExprOpCode code, const double* v, int count) {
  double most[kMostCellReads];
  // Nothing follows the last read, so the maxima start at count - 2 and count must be at least 2.
  // Reads 3, 5, 4 give maxima 5, 4.
  most[count - 2] = v[count - 1];
  for (int k = count - 3; k >= 0; --k) most[k] = most[k + 1] < v[k + 1] ? v[k + 1] : most[k + 1];
  for (int k = 0; k + 1 < count; ++k) {
    if (Holds(code, v[k], most[k])) return k;
  }
  return count - 1;
}

}  // namespace ot::calc::run_detail
