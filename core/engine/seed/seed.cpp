// Seeding a run: the machines to seed, the limit, counted and file-loaded entities, and the
// references between loaded rows.
#include "core/engine/seed/seed.h"

#include <cmath>
#include <map>
#include <variant>

#include "base/gofmt/gofmt.h"
#include "base/log/log.h"
#include "core/engine/seed/seed_reference.h"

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

// n sampled entities of the machine in its initial state, pending. The first failure stops.
Status seedInstances(store::Creator& creator, const model::StateMachine& machine, int64_t n) {
  const model::State* init = stateAt(machine, machine.InitState);
  for (int64_t i = 0; i < n; ++i) {
    OT_RETURN_IF_ERROR(creator.CreateEntity(machine, init, store::Sampled{.Pending = true}));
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
  for (size_t i = 0; i < file.Rows.size(); ++i) {
    const model::SeedRow& row = file.Rows[i];
    const int64_t r = static_cast<int64_t>(i) + 1;
    Result<store::Created> made = creator.CreateEntity(
        machine, stateAt(machine, row.State), store::SeedRow{.Pending = true, .ID = row.ID, .Values = row.Values});
    if (!made.ok()) return Fail(gofmt::Errorf("row %d: %w", r, made.error()));
    for (const model::SeedReference& ref : row.Refs) {
      out.cells.push_back({.Handle = made->Handle,
                           .SlotIdx = ref.Slot,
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

Status SeedAll(store::Creator& creator, model::SeedCount count, int64_t defaultCount, int64_t limit) {
  const model::Config& cfg = creator.Config();
  std::vector<seedMachine> machines;
  for (size_t i = 0; i < cfg.StateMachines.size(); ++i) {
    const model::StateMachine& m = cfg.StateMachines[i];
    if (!m.Spawn && m.LoadFile.empty()) continue;
    const auto seeding = cfg.Seeding.find(static_cast<model::MachineIdx>(i));
    if (seeding == cfg.Seeding.end()) {
      return gofmt::Errorf("seed type %q has no seeding: the config was not built by the compiler", m.Name);
    }
    machines.push_back({&m, &seeding->second});
  }
  if (cfg.StateMachines.empty()) return {};
  if (machines.empty()) return Error::New("no seed types found (no machine declares spawn: or load_file)");

  if (limit > 0) {
    int64_t total = 0;
    for (const seedMachine& s : machines) {
      if (const auto* file = std::get_if<model::SeedFromFile>(s.seeding)) {
        total += static_cast<int64_t>(file->Rows.size());
      } else {
        total += model::ResolveCount(count, spawnOf(*s.machine), defaultCount);
      }
    }
    if (total > limit) {
      return gofmt::Errorf("%w: %d entities requested, limit is %d", Error::From(ErrSeedLimitExceeded), total, limit);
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
      if (!seeded.ok()) return gofmt::Errorf("seeding %q from %s: %w", m.Name, file->File, seeded.error());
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
        return gofmt::Errorf("seeding %q: %w", m.Name, st.error());
      log::Default().Info("seeded instances", {{"machine", m.Name}, {"count", n}});
    }
  }
  return resolveSeedReferences(creator.Store(), pending, rows, fileLoaded);
}

}  // namespace ot::seed
