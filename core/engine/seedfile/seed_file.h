// Reading one machine's seed file into its Seeding case.
//
//   auto [seeding, violations] = ParseLoadFile(cfg, shop, "/labs/town");
//   // SeedFromFile with one row per data record, and an L1205 warning per unknown column;
//   // or SeedByCount with one L1204 warning, or one L1209 or L1210 error.
//
// The file is read inside the folder (ReadLoadFile: links leading out, FIFOs, devices and files
// over 256 MiB refused), whole, and its bytes dropped once parsed. The first record is the header; every later one,
// numbered from 1, is an entity. A failure never escapes as an error: the machine is seeded by count and the failure is
// the one violation returned. Thread-safe for distinct configs; reads the file system.
#pragma once

#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/issue/rule.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/seeding.h"

namespace ot::seedfile {

// The machine's seeding from its load file in `folder`, and the violations raised, all at
// the machine's config path: on success SeedFromFile {the resolved path, the rows} and one
// L1205 per unrecognised header column in header order; on failure SeedByCount and
// exactly one of
//   - L1209 (error) when a float cell is NaN or infinite,
//   - L1210 (error) when a location cell names no location or a blocked cell,
//   - L1204 (warning) otherwise, its reason the failure's text ("it leads outside the scenario's
//     folder", "not a regular file", "the file is empty", "has no data rows", "row 2: unknown
//     state \"Gone\"", ...), echoed cells shortened and the reason cut at 512 bytes.
// At most ten unknown columns get an L1205 each; one more L1205 counts the rest.
std::pair<model::Seeding, std::vector<issue::Violation>> ParseLoadFile(const model::Config& cfg,
                                                                       const model::StateMachine& machine,
                                                                       std::string_view folder);

}  // namespace ot::seedfile
