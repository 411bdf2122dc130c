// Seed files: CSV files beside a scenario that seed a machine's entities.
#pragma once

#include <cstdint>

namespace ot::seedfile {

// Whether machines that name a load file are seeded from it, or by count.
enum class SeedFiles : uint8_t {
  kUseSeedFiles = 0,
  kIgnoreSeedFiles = 1,
};

}  // namespace ot::seedfile
