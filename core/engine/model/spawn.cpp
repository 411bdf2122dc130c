/*
 * Only ResolveCount treats a count of 0 or less as absent; its fallback is returned unchecked,
 * even when not positive.
 */
#include "core/engine/model/spawn.h"

namespace ot::model {

SeedCount NewSeedCount(int64_t count) { return SeedCount(count); }

int64_t ResolveCount(SeedCount count, const SpawnPolicy* spawn, int64_t fallback) {
  if (count.EncodeCount() > 0) return count.EncodeCount();
  if (spawn != nullptr && spawn->Seed > 0) return spawn->Seed;
  return fallback;
}

}  // namespace ot::model
