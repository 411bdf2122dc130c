// Seed files: CSV files beside a scenario whose rows are a machine's first entities.
//
//   issue::Warnings warnings;
//   Status err = SeedMachines(cfg, "/labs/town", SeedFiles::kUseSeedFiles, warnings);
//   // cfg.Seeding[shop] is SeedFromFile{...} or SeedByCount{}; warnings hold L1204 and L1205;
//   // err joins the L1209 and L1210 errors, one line each.
//
// A seed file that cannot be used never stops a compile by itself: its machine falls back to
// seeding by count with a warning. Only a non-finite number or a cell that is not a location
// is an error. Files are read one at a time in machine order, each closed before the next.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"

namespace ot::model {
struct Config;
}  // namespace ot::model

namespace ot::seedfile {

// Whether machines that name a load file are seeded from it, or by count.
enum class SeedFiles : uint8_t {
  kUseSeedFiles = 0,
  kIgnoreSeedFiles = 1,  // and any other value: no file is opened
};

// Replaces cfg.Seeding with a case per machine, in machine order: none for a machine with
// neither a spawn policy nor a load file; SeedByCount when the load file is empty or `mode`
// is not kUseSeedFiles; otherwise what its file gives (ParseLoadFile), load files resolving in
// `folder`. Warning and info violations are appended to `warnings`; the error ones come back
// joined, one line each, or ok.
Status SeedMachines(model::Config& cfg, std::string_view folder, SeedFiles mode, issue::Warnings& warnings);

}  // namespace ot::seedfile
