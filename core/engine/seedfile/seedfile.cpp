/*
 * Gathers one seeding per seed machine in a local map while sorting violations into returned
 * errors and the caller's warnings. The map replaces cfg.Seeding after the loop, even when errors
 * are returned.
 */
#include "core/engine/seedfile/seedfile.h"

#include <map>
#include <utility>
#include <vector>

#include "base/errors/error_list.h"
#include "core/engine/model/config.h"
#include "core/engine/seedfile/seed_file.h"

namespace ot::seedfile {

Status SeedMachines(model::Config& cfg, std::string_view folder, SeedFiles mode, issue::Warnings& warnings) {
  std::map<model::MachineIdx, model::Seeding> seeding;
  ErrorList errors;
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    const model::StateMachine& machine = cfg.StateMachines[m];
    if (!machine.IsSeedMachine()) continue;
    const auto idx = static_cast<model::MachineIdx>(m);
    if (machine.LoadFile.empty() || mode != SeedFiles::kUseSeedFiles) {
      seeding[idx] = model::SeedByCount{};
      continue;
    }
    auto [seeded, violations] = ParseLoadFile(cfg, machine, folder);
    // Stored before the violations are looked at, so a machine whose file has errors still gets an
    // entry and later machines are still processed.
    seeding[idx] = std::move(seeded);
    for (issue::Violation& v : violations) {
      if (v.Rule->Severity == issue::Severity::kError) {
        errors.Add(v.AsError());
      } else {
        warnings.push_back(std::move(v));
      }
    }
  }
  cfg.Seeding = std::move(seeding);
  return errors.Join();
}

}  // namespace ot::seedfile
