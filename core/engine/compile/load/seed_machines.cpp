#include "core/engine/compile/load/passes.h"

// Seeding of machines from their seed CSV files; the seedfile package does the reading.

namespace ot::load {

std::optional<Error> SeedMachines(model::Config& cfg, std::string_view folder, seedfile::SeedFiles mode,
                                  issue::Warnings& warnings) {
  return seedfile::SeedMachines(cfg, folder, mode, warnings);
}

}  // namespace ot::load
