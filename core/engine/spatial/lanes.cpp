/*
 * Answers from a function-local static, so concurrent first callers wait for one initialisation.
 */
#include "core/engine/spatial/lanes.h"

namespace ot::spatialalgo {

bool WideLanes() {
#if defined(__x86_64__) || defined(__i386__)
  static const bool wide = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return wide;
#else
  return false;
#endif
}

}  // namespace ot::spatialalgo
