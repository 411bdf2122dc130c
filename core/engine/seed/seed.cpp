// Seeding a run: the machines to seed, the limit, counted and file-loaded entities, and the
// references between loaded rows.
#include "core/engine/seed/seed.h"

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/log/log.h"
#include "core/engine/model/entity_id.h"
#include "core/engine/model/spatial/location.h"
#include "core/engine/seed/seed_reference.h"
#include "core/engine/store/view.h"

namespace ot::seed {
namespace {

// A machine to seed and its entry of the config's Seeding.
struct seedMachine {
  const model::StateMachine* machine = nullptr;
  const model::Seeding* seeding = nullptr;
};

const model::State* stateAt(const model::StateMachine& m, model::StateIdx s) {
  return s >= 0 && s < static_cast<model::StateIdx>(m.States.size()) ? &m.States[static_cast<size_t>(s)] : nullptr;
}

const model::SpawnPolicy* spawnOf(const model::StateMachine& m) { return m.Spawn ? &*m.Spawn : nullptr; }

// The tracked location field of a machine (the one the world places the entity by), by field
// index; none or one. Other location fields are plain values and may hold any location.
std::vector<model::FieldIdx> locationFields(const model::StateMachine& m) {
  std::vector<model::FieldIdx> out;
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    if (m.Fields[f].Category == "location" && m.Fields[f].Tracked) out.push_back(static_cast<model::FieldIdx>(f));
  }
  return out;
}

// The first tracked location of the new entity that names no node of the topology or cell of
// the grid: such an entity would step every turn off the environment. Unplaced is allowed.
Status checkLocations(const model::Config& cfg, const model::StateMachine& m,
                      const std::vector<model::FieldIdx>& fields, const store::ArchetypeView& view) {
  for (const model::FieldIdx f : fields) {
    const spatial::LocationID at(view.arch->intAt(m.FieldMapping[static_cast<size_t>(f)].SliceIndex, view.row));
    if (const std::optional<std::string> why = spatial::Unplaceable(cfg.Environment.get(), at)) {
      return printfmt::Errorf("field %q: %s", m.Fields[static_cast<size_t>(f)].Name, *why);
    }
  }
  return {};
}

// n sampled entities of the machine in its initial state, pending. The first failure stops,
// and so does the first entity whose location lies outside the environment.
Status seedInstances(store::Creator& creator, const model::StateMachine& machine, int64_t n) {
  const model::State* init = stateAt(machine, machine.InitState);
  const std::vector<model::FieldIdx> locations = locationFields(machine);
  for (int64_t i = 0; i < n; ++i) {
    OT_ASSIGN_OR_RETURN(const store::Created made,
                        creator.CreateEntity(machine, init, store::Sampled{.Pending = true}));
    if (locations.empty()) continue;
    if (Status s = checkLocations(creator.Config(), machine, locations, made.View); !s.ok()) {
      return printfmt::Errorf("entity %d: %w", i + 1, s.error());
    }
  }
  return {};
}

// The rows the machine's spawn policy is expected to add over the scenario's default turns,
// at most as many as the machine was seeded with: room the columns are given with the seeded
// rows', so that a run of that length does not move them while it grows (their doubling would
// reach that much room anyway).
int64_t expectedSpawns(const model::StateMachine& m, int64_t seeded, int64_t turns) {
  if (!m.Spawn || seeded <= 0) return 0;
  const model::SpawnPolicy& policy = *m.Spawn;
  double expected = 0;
  switch (policy.Strategy) {
    case model::SpawnStrategy::kMinActive:
      expected = static_cast<double>(policy.MinActive) - static_cast<double>(seeded);
      break;
    case model::SpawnStrategy::kProbability:
      expected = static_cast<double>(turns) * policy.Probability * static_cast<double>(policy.Count);
      break;
    case model::SpawnStrategy::kNone:
      break;
  }
  if (!(expected > 0)) return 0;
  return expected >= static_cast<double>(seeded) ? seeded : static_cast<int64_t>(std::ceil(expected));
}

struct seededRows {
  std::vector<model::EntityHandle> handles;
  std::vector<seedRefCell> cells;
};

// One pending entity per row, in file order, with the row's id and values.
Result<seededRows> seedRows(store::Creator& creator, const model::StateMachine& machine,
                            const model::SeedFromFile& file) {
  seededRows out;
  out.handles.reserve(file.Rows.size());
  const model::Config& cfg = creator.Config();
  const std::vector<model::FieldIdx> locations = locationFields(machine);
  for (size_t i = 0; i < file.Rows.size(); ++i) {
    const model::SeedRow& row = file.Rows[i];
    const int64_t r = static_cast<int64_t>(i) + 1;
    if (row.ID > model::kMaxSeedID) {
      // Births take the ids above the largest in use: a higher seed id leaves them too few.
      return Fail(printfmt::Errorf("row %d: ID %d is above %d, the largest seed id that leaves room for births", r, row.ID,
                                model::kMaxSeedID));
    }
    Result<store::Created> made = creator.CreateEntity(
        machine, stateAt(machine, row.State), store::SeedRow{.Pending = true, .ID = row.ID, .Values = row.Values});
    if (!made.ok()) return Fail(printfmt::Errorf("row %d: %w", r, made.error()));
    if (!locations.empty()) {
      if (Status s = checkLocations(cfg, machine, locations, made->View); !s.ok()) {
        return Fail(printfmt::Errorf("row %d: %w", r, s.error()));
      }
    }
    for (const model::SeedReference& ref : row.Refs) {
      const model::ReferenceSlot* slot = ref.Slot >= 0 && static_cast<size_t>(ref.Slot) < machine.ReferenceSlots.size()
                                             ? &machine.ReferenceSlots[static_cast<size_t>(ref.Slot)]
                                             : nullptr;
      const bool known =
          slot != nullptr && slot->EntityIdx >= 0 && static_cast<size_t>(slot->EntityIdx) < cfg.StateMachines.size();
      out.cells.push_back({.Handle = made->Handle,
                           .SlotIdx = ref.Slot,
                           .Slot = slot != nullptr ? slot->Name : ref.Column,
                           .SlotMachine = known ? cfg.StateMachines[static_cast<size_t>(slot->EntityIdx)].Name : "",
                           .Raw = ref.Raw,
                           .File = file.File,
                           .Row = r,
                           .Col = ref.Column});
    }
    out.handles.push_back(made->Handle);
  }
  return out;
}

}  // namespace

int64_t RequestedTotal(const model::Config& cfg, model::SeedCount count, int64_t defaultCount) {
  int64_t total = 0;
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg.StateMachines[i];
    if (!m.Spawn && m.LoadFile.empty()) continue;
    const auto seeding = cfg.Seeding.find(static_cast<model::MachineIdx>(i));
    if (seeding == cfg.Seeding.end()) continue;
    if (const auto* file = std::get_if<model::SeedFromFile>(&seeding->second)) {
      total += static_cast<int64_t>(file->Rows.size());
    } else {
      total += model::ResolveCount(count, spawnOf(m), defaultCount);
    }
  }
  return total;
}

Status SeedAll(store::Creator& creator, model::SeedCount count, int64_t defaultCount, int64_t limit) {
  const model::Config& cfg = creator.Config();
  std::vector<seedMachine> machines;
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg.StateMachines[i];
    if (!m.Spawn && m.LoadFile.empty()) continue;
    const auto seeding = cfg.Seeding.find(static_cast<model::MachineIdx>(i));
    if (seeding == cfg.Seeding.end()) {
      return printfmt::Errorf("seed type %q has no seeding: the config was not built by the compiler", m.Name);
    }
    machines.push_back({&m, &seeding->second});
  }
  if (cfg.StateMachines.empty()) return {};
  if (machines.empty()) return Error::New("no seed types found (no machine declares spawn: or load_file)");

  if (limit > 0) {
    const int64_t total = RequestedTotal(cfg, count, defaultCount);
    if (total > limit) {
      return printfmt::Errorf("%w: %d entities requested, limit is %d", Error::From(ErrSeedLimitExceeded), total, limit);
    }
  }

  rowIndex rows;
  std::map<std::string, bool, std::less<>> fileLoaded;
  std::vector<seedRefCell> pending;
  for (const seedMachine& s : machines) {
    const model::StateMachine& m = *s.machine;
    int64_t n = 0;  // the rows seeded
    if (const auto* file = std::get_if<model::SeedFromFile>(s.seeding)) {
      Result<seededRows> seeded = seedRows(creator, m, *file);
      if (!seeded.ok()) return printfmt::Errorf("seeding %q from %s: %w", m.Name, file->File, seeded.error());
      n = static_cast<int64_t>(seeded->handles.size());
      rows[m.Name] = std::move(seeded->handles);
      fileLoaded[m.Name] = true;
      pending.insert(pending.end(), seeded->cells.begin(), seeded->cells.end());
      log::Default().Info("seeded from file", {{"machine", m.Name}, {"count", n}, {"file", m.LoadFile}});
      creator.ReserveRows(m, expectedSpawns(m, n, cfg.DefaultTurns));
    } else {
      n = model::ResolveCount(count, spawnOf(m), defaultCount);
      // Room for the seeded rows and the expected spawns at once: the columns grow once.
      creator.ReserveRows(m, n + expectedSpawns(m, n, cfg.DefaultTurns));
      if (Status st = seedInstances(creator, m, n); !st.ok())
        return printfmt::Errorf("seeding %q: %w", m.Name, st.error());
      log::Default().Info("seeded instances", {{"machine", m.Name}, {"count", n}});
    }
  }
  return resolveSeedReferences(creator.Store(), pending, rows, fileLoaded);
}

}  // namespace ot::seed
