#include "core/engine/seedfile/seedfile.h"

#include <map>
#include <utility>
#include <vector>

#include "core/engine/seedfile/seed_file.h"

namespace ot::seedfile {

std::optional<Error> SeedMachines(model::Config& cfg, std::string_view folder, SeedFiles mode,
                                  issue::Warnings& warnings) {
  std::map<model::MachineIdx, model::Seeding> seeding;
  std::vector<Error> errors;
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    const model::StateMachine* machine = cfg.StateMachines[m].get();
    if (machine == nullptr || !machine->IsSeedMachine()) continue;
    const auto idx = static_cast<model::MachineIdx>(m);
    if (machine->LoadFile.empty() || mode != SeedFiles::kUseSeedFiles) {
      seeding[idx] = model::SeedByCount{};
      continue;
    }
    auto [seeded, violations] = ParseLoadFile(cfg, *machine, folder);
    seeding[idx] = std::move(seeded);
    for (issue::Violation& v : violations) {
      if (v.Rule->Severity == issue::Severity::kError) {
        errors.push_back(v.AsError());
      } else {
        warnings.push_back(std::move(v));
      }
    }
  }
  cfg.Seeding = std::move(seeding);
  if (errors.empty()) return std::nullopt;
  return Error::Join(std::move(errors));
}

}  // namespace ot::seedfile
