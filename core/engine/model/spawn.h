// A machine's seeding and spawning policy, and the seed count an experiment asks for.
//
//   SpawnPolicy p{.Seed = 25};
//   ResolveCount(NewSeedCount(0), &p, 10);    // 25: the experiment gave no count
//   ResolveCount(NewSeedCount(0), nullptr, 10);  // 10
//
// Plain records; safe to share.
#pragma once

#include <cstdint>

namespace ot::model {

// The most rows one machine may hold in a run unless the run sets a bound of its own: a seed,
// spawn count or min_active above it is refused by the compile.
inline constexpr int64_t kMaxPopulation = 100'000'000;

// How a machine keeps spawning after seeding.
enum class SpawnStrategy : uint8_t {
  kNone = 0,
  kMinActive = 1,    // keep a minimum of active entities
  kProbability = 2,  // spawn with a probability each turn
};

// JSON keys beside the members, each left out when 0; Strategy is not serialised.
struct SpawnPolicy {
  int64_t Seed = 0;  // seed: entities to seed
  SpawnStrategy Strategy = SpawnStrategy::kNone;
  int64_t MinActive = 0;   // min_active
  double Probability = 0;  // probability
  int64_t Count = 0;       // count

  bool operator==(const SpawnPolicy&) const = default;
};

// The seed count an experiment asked for; 0 or less means none was given.
class SeedCount {
 public:
  SeedCount() = default;
  explicit SeedCount(int64_t count) : count_(count) {}
  // The count as stored.
  int64_t EncodeCount() const { return count_; }

 private:
  int64_t count_ = 0;
};

SeedCount NewSeedCount(int64_t count);

// The count when positive; else the policy's Seed when `spawn` (the machine's policy, null
// when there is no machine or no policy) is given and its Seed is positive; else `fallback`.
int64_t ResolveCount(SeedCount count, const SpawnPolicy* spawn, int64_t fallback);

}  // namespace ot::model
