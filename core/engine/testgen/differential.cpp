/*
 * Runs one scenario through the engine and through the reference and reports where they part, or
 * an empty text when they agree. Differ compiles the scenario and calls DifferOnce for each
 * variant of log switches and partition plan, stopping at the first that differs. DifferOnce seeds
 * the engine, copies its rows as the reference's start, runs both with the same seed and turns,
 * and compares them as lists of text lines. The rows must be copied before the engine steps, or
 * the two would not start from the same state.
 */
#include "core/engine/testgen/differential.h"

#include <fmt/format.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"
#include "base/context/context.h"
#include "core/engine/compile/compile.h"
#include "core/engine/model/config.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/reference/reference.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/logs/fault_report.h"
#include "core/engine/runtime/logs/snapshots.h"
#include "core/engine/runtime/space/world.h"
#include "core/engine/seed/seed.h"
#include "core/engine/store/frame.h"
#include "core/engine/telemetry/memory_sink.h"

namespace ot::testgen {
namespace {

// One way to run the scenario. Both sides get the same log switches, so each variant must give no
// difference; a default Variant has both logs off and the planned partitions.
struct Variant {
  bool Events = false;
  bool Decisions = false;
  bool OnePartition = false;
  std::string Name() const {
    return fmt::format("event log {}, decision log {}, {}", Events ? "on" : "off", Decisions ? "on" : "off",
                       OnePartition ? "one partition" : "planned partitions");
  }
};

// One cell of a log batch as text, floats to the last bit.
std::string Cell(const arrow::ArrayPtr& a, int64_t row) {
  // A null prints without quotes, so it stays apart from the text "null", which the cases below
  // print quoted.
  if (!a->IsValid(row)) return "null";
  switch (a->type->id()) {
    case arrow::TypeId::kBool:
      return arrow::BoolArray(a).Value(row) ? "true" : "false";
    case arrow::TypeId::kInt8:
      return std::to_string(arrow::Int8Array(a).Value(row));
    case arrow::TypeId::kInt16:
      return std::to_string(arrow::Int16Array(a).Value(row));
    case arrow::TypeId::kInt32:
      return std::to_string(arrow::Int32Array(a).Value(row));
    case arrow::TypeId::kInt64:
      return std::to_string(arrow::Int64Array(a).Value(row));
    case arrow::TypeId::kUInt64:
      return std::to_string(arrow::UInt64Array(a).Value(row));
    case arrow::TypeId::kFloat64:
      // fmt prints the shortest text that reads back as the same double, so 0.1 + 0.2 shows as
      // 0.30000000000000004 and does not pass for 0.3.
      return fmt::format("{}", arrow::Float64Array(a).Value(row));
    case arrow::TypeId::kTimestamp:
      return "t" + std::to_string(arrow::TimestampArray(a).Value(row));
    case arrow::TypeId::kUtf8:
      // The debug format quotes the text and escapes line breaks, so a cell cannot break its row
      // over two lines.
      return fmt::format("{:?}", std::string(arrow::StringArray(a).Value(row)));
    case arrow::TypeId::kDictionary:
      // Reads through the dictionary to the text itself, so the cell does not depend on the index
      // a value happens to have.
      return fmt::format("{:?}", std::string(arrow::DictionaryArray(a).Value(row)));
    case arrow::TypeId::kList: {
      arrow::ListArray list(a);
      std::string out = "[";
      for (int32_t i = 0; i < list.value_length(row); ++i) {
        // value_offset leads to the row's first element in the child array shared by all rows;
        // nested lists and structs recurse from there.
        out += (i > 0 ? ", " : "") + Cell(list.values(), list.value_offset(row) + i);
      }
      return out + "]";
    }
    case arrow::TypeId::kStruct: {
      std::string out = "{";
      for (size_t i = 0; i < a->children.size(); ++i) {
        out += (i > 0 ? ", " : "") + a->type->children()[i].name() + ": " + Cell(a->children[i], row);
      }
      return out + "}";
    }
    case arrow::TypeId::kMap: {
      arrow::MapArray map(a);
      std::string out = "{";
      for (int32_t i = 0; i < map.value_length(row); ++i) {
        const int64_t at = map.value_offset(row) + i;
        out += (i > 0 ? ", " : "") + Cell(map.keys().data(), at) + ": " + Cell(map.items().data(), at);
      }
      return out + "}";
    }
  }
  return "?";
}

// Every row of a table, partition by partition in the order each wrote them: the batches of
// several partitions reach the sink in any interleaving.
std::vector<std::string> Rows(const telemetry::MemorySink& sink, const telemetry::RunTable& table) {
  // An ordered map, so both sides list their partitions by ascending number, whichever partition's
  // batch came first.
  std::map<int64_t, std::vector<std::string>> byPartition;
  for (const arrow::RecordBatchPtr& b : sink.Batches(table)) {
    // The column is looked up by name because its position depends on the table. A table without
    // it keeps all rows in one group, -1, in the order they arrived.
    std::optional<size_t> partition;
    for (size_t c = 0; c < b->num_columns(); ++c) {
      if (b->schema()->field(c).name() == "partition") partition = c;
    }
    for (int64_t r = 0; r < b->num_rows(); ++r) {
      std::string line;
      for (size_t c = 0; c < b->num_columns(); ++c) {
        line += (c > 0 ? " " : "") + b->schema()->field(c).name() + "=" + Cell(b->column(c), r);
      }
      const int64_t p = partition ? arrow::Int32Array(b->column(*partition)).Value(r) : -1;
      byPartition[p].push_back(std::move(line));
    }
  }
  std::vector<std::string> out;
  for (auto& [p, rows] : byPartition) out.insert(out.end(), rows.begin(), rows.end());
  return out;
}

// One entity as text: its state, passive flag, age in its state and every field.
std::string EntityLine(const model::StateMachine& m, size_t row, const reference::Entity& e, int64_t derivedAge) {
  std::string line =
      fmt::format("{}#{} state={} passive={} derived_age={}", m.Name, row,
                  e.State >= 0 ? m.States[static_cast<size_t>(e.State)].Name : "<none>", e.Passive, derivedAge);
  for (size_t f = 0; f < m.Fields.size(); ++f) {
    // A cell keeps floats in F and all other types in I, and Read fills just one of them, so the
    // declared type decides which to print.
    if (m.Fields[f].ValueType == model::ValueTypeEnum::kFloat) {
      line += fmt::format(" {}={}", m.Fields[f].Name, e.Fields[f].F);
    } else {
      line += fmt::format(" {}={}", m.Fields[f].Name, e.Fields[f].I);
    }
  }
  for (size_t slot = 0; slot < m.ReferenceSlots.size(); ++slot) {
    const reference::Handle& r = e.Refs[slot];
    // A negative machine means no target. The row is then printed as 0, so a leftover row number
    // cannot count as a difference.
    line += fmt::format(" {}={}#{}", m.ReferenceSlots[slot].Name, r.Machine, r.Machine >= 0 ? r.Row : 0);
  }
  return line;
}

// The engine's rows as the reference holds them, read through the live frame.
reference::Population Read(runtime::Experiment& run, std::vector<std::vector<int64_t>>* derivedAges) {
  // DifferOnce calls this twice: after seeding, without ages, for the reference's starting rows,
  // and after the run, with ages, for the comparison.
  const model::Config& cfg = *run.Config;
  const store::Frame live = run.Store->Frame(model::Frame::kLive);
  reference::Population pop(cfg.StateMachines.size());
  // Sized for all machines up front, so a machine without rows still has its own empty list.
  if (derivedAges != nullptr) derivedAges->assign(cfg.StateMachines.size(), {});
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    const model::StateMachine& sm = cfg.StateMachines[m];
    const store::Archetype* a = run.Store->Archetype(static_cast<model::MachineIdx>(m));
    // A machine without an archetype gives no rows, but keeps its place in pop, which is indexed
    // by machine.
    for (int64_t row = 0; a != nullptr && row < a->TotalCount; ++row) {
      const model::EntityHandle h{static_cast<model::MachineIdx>(m), row};
      const std::optional<store::ArchetypeView> v = live.Access(h);
      reference::Entity e;
      if (v) {
        const model::State* state = live.State(h);
        e.State = state != nullptr ? state->Index : -1;
        e.Passive = v->GetPassive();
        // Not part of the text EntityLine makes; it is carried for the population the reference
        // starts from.
        e.NextWake = live.NextWake(*v);
        for (size_t f = 0; f < sm.Fields.size(); ++f) {
          reference::Cell cell;
          if (sm.Fields[f].ValueType == model::ValueTypeEnum::kFloat) {
            cell.F = live.Float(*v, static_cast<model::FieldIdx>(f));
          } else if (sm.Fields[f].ValueType == model::ValueTypeEnum::kDimension) {
            // A dimension cell is an index into the machine's registry, not the value, so it means
            // the same on both sides only if their registries have the same order.
            cell.I = live.Dimension(*v, static_cast<model::FieldIdx>(f));
          } else {
            cell.I = live.Int(*v, static_cast<model::FieldIdx>(f));
          }
          e.Fields.push_back(cell);
        }
        for (size_t slot = 0; slot < sm.ReferenceSlots.size(); ++slot) {
          const std::optional<model::EntityHandle> target = live.Reference(h, static_cast<int64_t>(slot));
          e.Refs.push_back(target ? reference::Handle{target->MachineIdx, target->Row} : reference::Handle{});
        }
        if (derivedAges != nullptr) (*derivedAges)[m].push_back(live.DerivedAge(*v));
      }
      pop[m].push_back(std::move(e));
    }
  }
  return pop;
}

// Every layer's value in every cell, then every occupied cell of each tracked machine, as read
// by `layer` and `occupants` (nullopt where a cell cannot be read).
template <class LayerRead, class OccupantsRead>
std::vector<std::string> EnvironmentLines(const model::Config& cfg, LayerRead layer, OccupantsRead occupants) {
  // The two readers are parameters so that one loop lists both the engine's world and the
  // reference's, with the same cell order and wording. The config must have an environment, as it
  // is dereferenced here.
  std::vector<std::string> out;
  const spatial::Environment& env = *cfg.Environment;
  for (size_t l = 0; l < env.Layers.size(); ++l) {
    for (int64_t c = 0; c < env.CellCount(); ++c) {
      const std::optional<spatial::Number> n = layer(static_cast<int64_t>(l), c);
      // The number's own Float flag picks the member to print, so an integer 2 and a float 2.5
      // each keep their form.
      const std::string value = !n ? "none" : n->Float ? fmt::format("{}", n->F) : std::to_string(n->I);
      out.push_back(fmt::format("{} {}={}", env.Layers[l].Name, spatial::Format(&env, env.Location(c)), value));
    }
  }
  for (size_t m = 0; m < cfg.StateMachines.size(); ++m) {
    if (!cfg.StateMachines[m].TrackedField().second) continue;
    for (int64_t c = 0; c < env.CellCount(); ++c) {
      const int64_t n = occupants(static_cast<int64_t>(m), c);
      // Empty cells are left out to keep the listing short. The engine's reader gives -1 for a
      // cell it cannot read, which is listed because it is not 0.
      if (n != 0)
        out.push_back(
            fmt::format("{} on {}: {}", cfg.StateMachines[m].Name, spatial::Format(&env, env.Location(c)), n));
    }
  }
  return out;
}

// Each counted fault as the run's fault report names it.
std::vector<std::string> FaultLines(const model::Config& cfg, const reference::FaultCounts& counts) {
  // A fault key without a machine prints "-" in its place. The count is part of the line, so the
  // same fault counted 2 and 3 times is a difference.
  std::vector<std::string> out;
  for (const auto& [key, count] : counts) {
    const std::string machine = key.Machine >= 0 ? cfg.StateMachines[static_cast<size_t>(key.Machine)].Name : "-";
    out.push_back(fmt::format("{} {} {:?} {}: {}", machine, eval::String(key.Surface), runtime::FaultSite(cfg, key),
                              calc::String(key.Outcome), count));
  }
  // Sorting by text makes the listing independent of the order in which the counts are kept.
  std::sort(out.begin(), out.end());
  return out;
}

// The first line where two listings differ, with its neighbours for context; empty when equal.
std::string FirstDifference(const std::string& what, const std::vector<std::string>& engine,
                            const std::vector<std::string>& reference) {
  const size_t n = std::max(engine.size(), reference.size());
  for (size_t i = 0; i < n; ++i) {
    const std::string* a = i < engine.size() ? &engine[i] : nullptr;
    const std::string* b = i < reference.size() ? &reference[i] : nullptr;
    if (a != nullptr && b != nullptr && *a == *b) continue;
    std::string out = fmt::format("{} differs at line {} ({} lines from the engine, {} from the reference)\n", what,
                                  i + 1, engine.size(), reference.size());
    // All earlier lines were equal, so the engine's previous line stands for both sides.
    if (i > 0 && i - 1 < engine.size()) out += "  before:    " + engine[i - 1] + "\n";
    out += "  engine:    " + (a != nullptr ? *a : std::string("<none>")) + "\n";
    out += "  reference: " + (b != nullptr ? *b : std::string("<none>")) + "\n";
    return out;
  }
  return "";
}

Result<std::string> DifferOnce(std::shared_ptr<const model::Config> cfg, int64_t turns, uint64_t seed,
                               const Variant& variant) {
  auto engineSink = std::make_shared<telemetry::MemorySink>();
  auto referenceSink = std::make_shared<telemetry::MemorySink>();
  // Both sides get the same run id and switches, so those cannot cause a difference in the rows;
  // only the sink is their own.
  auto outputs = [&](const std::shared_ptr<telemetry::MemorySink>& sink) {
    return telemetry::RunOutputs{.Sink = sink, .RunID = 1, .Event = variant.Events, .Decision = variant.Decisions};
  };

  auto run = runtime::NewExperiment(cfg, runtime::Options{.Seed = runtime::FixedSeed{.Value = seed}});
  OT_RETURN_IF_ERROR(seed::SeedAll(run->SeedCreator(), model::SeedCount(0), 1, 0));
  // Must come before Run, which moves the engine's rows on.
  const reference::Population seeded = Read(*run, nullptr);
  // The seed creator's faults (its rows' computed fields) are the engine's alone: both sides
  // start from its rows.
  reference::FaultCounts engineFaults = run->initFaults.Drain();
  reference::FaultCounts seedingFaults;
  // Only the seeding faults of computed fields are credited to the reference further down. Any
  // other fault drained here stays in the engine's count alone, so the reference has to count it
  // itself to match.
  for (const auto& [key, count] : engineFaults) {
    if (key.Surface == eval::Surface::kFieldInit) seedingFaults[key] += count;
  }
  reference::RunSpec spec{.Seed = seed, .Turns = turns};
  // The seeded rows' dimension cells index the registries the seed creator interned into.
  for (size_t m = 0; m < cfg->StateMachines.size(); ++m) {
    // A machine without a registry still gets an empty entry, which keeps spec.Dimensions indexed
    // by machine.
    const model::DimensionRegistry* dims = run->Store->DimensionRegistryOf(static_cast<model::MachineIdx>(m));
    spec.Dimensions.emplace_back();
    if (dims != nullptr) spec.Dimensions.back().assign(dims->Values().begin(), dims->Values().end());
  }
  // With both logs off neither side is given outputs, and the log and snapshot comparisons below
  // work on empty sinks.
  if (variant.Events || variant.Decisions) {
    run->ConfigureRunOutputs(outputs(engineSink));
    spec.Outputs = outputs(referenceSink);
    // A partition plan that splits the machines changing the environment takes no snapshots.
    if (runtime::ConfigureSnapshots(*run, cfg->Export.Snapshots).ok()) spec.Snapshots = cfg->Export.Snapshots;
  }
  OT_ASSIGN_OR_RETURN(auto stepped, run->Run(Context::Background(), turns, std::nullopt));
  (void)stepped;

  const reference::Outcome outcome = reference::Run(*cfg, seeded, spec);
  const reference::Population& expected = outcome.Pop;

  std::vector<std::vector<int64_t>> ages;
  const reference::Population got = Read(*run, &ages);
  // Adds to the faults drained after seeding, so a key that occurs in both phases ends with the
  // sum.
  for (const auto& [key, count] : run->reportedFaults) engineFaults[key] += count;
  reference::FaultCounts referenceFaults = outcome.Faults;
  for (const auto& [key, count] : seedingFaults) referenceFaults[key] += count;
  std::vector<std::string> engineRows;
  std::vector<std::string> referenceRows;
  for (size_t m = 0; m < cfg->StateMachines.size(); ++m) {
    const model::StateMachine& sm = cfg->StateMachines[m];
    for (size_t row = 0; row < got[m].size(); ++row)
      engineRows.push_back(EntityLine(sm, row, got[m][row], ages[m][row]));
    for (size_t row = 0; row < expected[m].size(); ++row) {
      const int64_t entry = expected[m][row].EntryTurn;
      const int64_t turn = outcome.MachineTurn[m];
      // The reference's age is its machine's turn minus the entry turn, and not below 0: turn 7
      // with entry 4 gives 3, entry 7 or later gives 0.
      referenceRows.push_back(EntityLine(sm, row, expected[m][row], turn > entry ? turn - entry : 0));
    }
  }
  std::string diff = FirstDifference("the entities", engineRows, referenceRows);
  // Compared only when the reference returns an environment; the engine's world is fetched inside,
  // so scenarios without one do not touch it.
  if (outcome.Env) {
    const space::World* world = run->EnvironmentAccess().World;
    const reference::World& want = *outcome.Env;
    diff +=
        FirstDifference("the environment",
                        EnvironmentLines(
                            *cfg, [&](int64_t l, int64_t c) { return world->ReadCell(l, c); },
                            [&](int64_t m, int64_t c) { return world->Occupants(m, world->Location(c)).value_or(-1); }),
                        EnvironmentLines(
                            *cfg, [&](int64_t l, int64_t c) { return std::optional<spatial::Number>(want.Read(l, c)); },
                            [&](int64_t m, int64_t c) { return want.Occupants(m, c); }));
  }
  // Differences are appended, not returned at once, so a report can hold the first differing line
  // of several listings, and a wrong entity can be read next to its log rows.
  diff += FirstDifference("the event log", Rows(*engineSink, telemetry::EventLog{}),
                          Rows(*referenceSink, telemetry::EventLog{}));
  diff += FirstDifference("the decision log", Rows(*engineSink, telemetry::DecisionLog{}),
                          Rows(*referenceSink, telemetry::DecisionLog{}));
  diff += FirstDifference("the evaluation faults", FaultLines(*cfg, engineFaults), FaultLines(*cfg, referenceFaults));
  diff += FirstDifference("the environment snapshots", Rows(*engineSink, telemetry::EnvironmentSnapshot{}),
                          Rows(*referenceSink, telemetry::EnvironmentSnapshot{}));
  // The variant's name goes in front only when something differs, because the caller takes an
  // empty text as agreement.
  if (diff.empty()) return diff;
  return variant.Name() + ": " + diff;
}

// A folder of the scenario's own files, removed with it.
class ScenarioFolder {
 public:
  static Result<std::unique_ptr<ScenarioFolder>> Write(const std::map<std::string, std::string>& files) {
    std::string dir = (std::filesystem::temp_directory_path() / "ot-testgen-XXXXXX").string();
    // mkdtemp writes the unique name over the six X characters in place, so dir holds the real
    // path only after this call and must be a mutable string.
    if (mkdtemp(dir.data()) == nullptr) return std::unexpected(Error::New("the scenario's folder cannot be made"));
    // The owner is made before any file is written, so an early return below removes the folder
    // and what is already in it.
    auto folder = std::unique_ptr<ScenarioFolder>(new ScenarioFolder(dir));
    for (const auto& [name, bytes] : files) {
      std::ofstream out(std::filesystem::path(dir) / name, std::ios::binary);
      out << bytes;
      // A failed open or write shows up here; without the flush a late write error would be lost
      // when the stream closes in its destructor.
      if (!out.flush()) return std::unexpected(Error::New("the scenario's file " + name + " cannot be written"));
    }
    return folder;
  }
  ~ScenarioFolder() {
    // The overload with an error code reports a failed removal there instead of throwing, since an
    // exception leaving a destructor ends the program.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  // Not copyable: the first copy to be destroyed would delete the folder under the other.
  ScenarioFolder(const ScenarioFolder&) = delete;
  ScenarioFolder& operator=(const ScenarioFolder&) = delete;
  const std::string& Dir() const { return dir_; }

 private:
  explicit ScenarioFolder(std::string dir) : dir_(std::move(dir)) {}
  std::string dir_;
};

}  // namespace

// Returns an error when the scenario cannot be compared at all, and a text when it was compared:
// empty if all variants agree, else the report of the first that does not.
Result<std::string> Differ(const std::string& yaml, int64_t turns, uint64_t seed,
                           const std::map<std::string, std::string>& files) {
  // Declared outside the if so that the files exist until the last variant has run.
  std::unique_ptr<ScenarioFolder> folder;
  if (!files.empty()) {
    OT_ASSIGN_OR_RETURN(folder, ScenarioFolder::Write(files));
  }
  compile::CompileResult compiled = compile::Compile(
      compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml, folder != nullptr ? folder->Dir() : "")});
  const issue::IssueList errors = compile::ErrorIssues(compiled.Issues);
  if (compiled.Config == nullptr || !errors.empty()) {
    return std::unexpected(Error::New("the scenario does not compile: " + compile::Join(errors)));
  }
  // Checked once, before any run, so a scenario the reference does not support comes back as an
  // error and not as a difference.
  OT_RETURN_IF_ERROR(reference::Supports(*compiled.Config));

  // Works on a copy because the compiled config is shared with the other variants. Its plan
  // becomes one partition of all machines in index order: three machines give {{0, 1, 2}}.
  auto single = std::make_shared<model::Config>(*compiled.Config);
  single->Partitions = {{}};
  for (size_t m = 0; m < single->StateMachines.size(); ++m)
    single->Partitions[0].push_back(static_cast<model::MachineIdx>(m));

  // Each variant builds and seeds a fresh experiment in DifferOnce, so none sees the state another
  // left behind.
  for (const Variant& v :
       {Variant{.Events = true, .Decisions = true}, Variant{}, Variant{.Events = true},
        Variant{.Events = true, .Decisions = true, .OnePartition = true}, Variant{.OnePartition = true}}) {
    OT_ASSIGN_OR_RETURN(std::string diff, DifferOnce(v.OnePartition ? single : compiled.Config, turns, seed, v));
    if (!diff.empty()) return diff;
  }
  return std::string();
}

}  // namespace ot::testgen
