// The random sources of one entity creator: a PCG-DXSM stream and the fake-data generator
// that draws from it.
//
//   Sampler s = NewSampler(run_seed, 0);          // the seed creator's stream (seed, 0)
//   double u = random::Float64(s.Rand());
//   Result<std::string> name = s.Faker().Render("{firstname}");   // same stream
//
// The generator state sits alone in its own cache lines (a 256-byte block, the 16-byte state
// at offset 128), so the creators of different partitions never share a line. A Sampler
// belongs to one task at a time; moving it keeps the state's address, so the Faker stays bound.
#pragma once

#include <cstdint>
#include <memory>

#include "base/random/pcg.h"
#include "core/engine/faker/faker.h"

namespace ot::store {

// 128 bytes before and 112 after the generator's 16 bytes of state.
struct paddedPCG {
  char before[128];
  random::Pcg pcg;
  char after[112];

  paddedPCG(uint64_t seed, uint64_t stream) : before{}, pcg(seed, stream), after{} {}
};
static_assert(sizeof(paddedPCG) == 256);

class Sampler {
 public:
  Sampler(uint64_t seed, uint64_t stream) : source_(std::make_unique<paddedPCG>(seed, stream)), faker_(source_->pcg) {}
  Sampler(Sampler&&) noexcept = default;
  Sampler& operator=(Sampler&&) noexcept = default;

  // The generator every draw of sampling and field initialisers takes.
  random::Pcg& Rand() { return source_->pcg; }
  // The fake-data generator over the same stream.
  faker::Faker& Faker() { return faker_; }
  // The stream itself (the same generator as Rand); a checkpoint saves its state.
  random::Pcg& Source() { return source_->pcg; }

 private:
  std::unique_ptr<paddedPCG> source_;
  faker::Faker faker_;
};

// A sampler whose stream is seeded with (seed, stream).
inline Sampler NewSampler(uint64_t seed, uint64_t stream) { return Sampler(seed, stream); }

}  // namespace ot::store
