// Seeding: the first population of a new run, before its first turn.
//
//   auto [seeding, partitions] = st->NewCreators(&cfg, run_seed, n);
//   Status s = seed::SeedAll(seeding, model::NewSeedCount(0), 100, tier_limit);
//   if (!s.ok() && ot::Is(s.error(), seed::ErrSeedLimitExceeded)) { ... }
//
// Every machine that declares a spawn policy or a load file gets its entities, in config
// order: a number of sampled instances, or one entity per row of its seed file. Then the
// "Entity[row]" references of the seed files are resolved between the loaded rows. Every
// entity is created pending; the first turn's activation makes it active. All draws come
// from the seed creator's stream in this fixed order, so one config, count and run seed give
// one population. Runs on the caller's task while nothing else uses the run.
#pragma once

#include <cstdint>

#include "base/errors/error.h"
#include "core/engine/model/spawn.h"
#include "core/engine/store/creator.h"

namespace ot::seed {

// The total a request would create is above the caller's limit.
inline constexpr Sentinel ErrSeedLimitExceeded{"seed count exceeds tier limit"};

// Seeds the run of `creator` (its store and config). `count` is the requested number per
// machine seeded by count (0 for none: then the machine's spawn seed count, else
// `defaultCount`); `limit` caps the total, 0 or less for none. Fails before creating anything
// when a machine to seed has no seeding entry, when machines exist but none is to be seeded,
// or when the total is above the limit ("<ErrSeedLimitExceeded>: %d entities requested,
// limit is %d"). A failed creation stops seeding with its error, leaving earlier entities in
// the store. Reference failures (L1200 to L1203, each wrapped with its file, row and column)
// are collected and returned joined, one per line, after every reference has been tried; the
// references that resolved are set.
Status SeedAll(store::Creator& creator, model::SeedCount count, int64_t defaultCount, int64_t limit);

// The entities SeedAll would create for `cfg`: per machine seeded by count `count`, else its
// spawn seed count, else `defaultCount`; plus every seed file's rows. The limit check of
// SeedAll and the checks made before an experiment is replaced both count through this.
int64_t RequestedTotal(const model::Config& cfg, model::SeedCount count, int64_t defaultCount);

}  // namespace ot::seed
