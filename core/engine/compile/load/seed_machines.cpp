#include "core/engine/compile/load/passes.h"

// Seeding of machines from their seed CSV files. Not built yet.

namespace ot::load {

std::optional<Error> SeedMachines(model::Config& /*cfg*/, std::string_view /*folder*/, seedfile::SeedFiles /*mode*/,
                                  issue::Warnings& /*warnings*/) {
  return std::nullopt;
}

}  // namespace ot::load
