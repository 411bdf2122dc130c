/*
 * Saves a run standing between turns into a folder and rebuilds an equal run from that folder and
 * the scenario's config. Writing goes from the entity store to the environment layers and the
 * scheduling state, and ends by adding the digests of the last two to the manifest. Reading
 * assembles a new experiment around the restored store, then replaces its layers, random streams,
 * clocks and queues with the saved ones, and validates the result before handing it out. Both
 * directions work out the list of saved layers from the run itself, so they must derive it alike.
 */
#include "core/engine/runtime/checkpoint/run_checkpoint.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <new>
#include <set>
#include <stdexcept>

#include "base/files/read_file.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/runtime/actions/actions.h"
#include "core/engine/spatial/layer_encoding.h"
#include "core/engine/store/checkpoint/file_tree.h"
#include "core/engine/store/checkpoint/integrity.h"
#include "core/engine/store/checkpoint/machine_files.h"
#include "core/engine/store/checkpoint/manifest.h"

namespace ot::runtime {
namespace {

// The environment file holds whole layers; a run's layers are far below this.
constexpr uint64_t kMaxEnvironmentBytes = uint64_t{16} << 30;

// The most bytes the environment file of `saved` can hold: each layer's header and, at worst,
// a run of its own for every cell (see layer_encoding.h). A file past it is refused before it
// is read, whatever room the cap above would leave.
uint64_t environmentBound(const EnvironmentCheckpoint& saved) {
  uint64_t bound = 0;
  for (const LayerCheckpoint& layer : saved.Layers) {
    // A negative count in the file is taken as 0, as the cast to unsigned would otherwise make it
    // huge.
    const auto cells = static_cast<uint64_t>(std::max<int64_t>(layer.Cells, 0));
    // Tested by division, before the product below is formed, so 12 * cells cannot overflow.
    if (cells > (kMaxEnvironmentBytes - 9) / 12) return kMaxEnvironmentBytes;
    // A 6 by 6 grid layer has 36 cells and adds 9 + 12 * 36 = 441 bytes.
    bound += 9 + 12 * cells;
    if (bound >= kMaxEnvironmentBytes) return kMaxEnvironmentBytes;
  }
  return bound;
}

// The layers a checkpoint saves: every layer some partition writes and every rule's layer,
// ascending; the others are rebuilt from the scenario.
std::vector<int64_t> checkpointLayers(const Experiment& run) {
  // The set both sorts and removes repeats: partitions writing layers 2 and 0 with a rule on 2
  // give 0, 2. Writer and reader rely on this order to pair records with layers.
  std::set<int64_t> layers;
  for (const auto& p : run.partitions) layers.insert(p->layers.begin(), p->layers.end());
  if (run.rules) {
    for (int64_t l : run.rules->Layers()) layers.insert(l);
  }
  return {layers.begin(), layers.end()};
}

// A graph has a cell for each node, a grid rows times columns.
int64_t cellsOf(const space::World& world) {
  const spatial::Environment& env = world.Env();
  return env.Graph ? env.Graph->Nodes() : env.Rows * env.Cols;
}

// Empty for a plain grid. The reader compares this value with the saved one, so a grid checkpoint
// and a graph run differ here as well.
std::optional<TopologyCheckpoint> topologyOf(const space::World& world) {
  const spatial::Environment& env = world.Env();
  if (!env.Graph) return std::nullopt;
  return TopologyCheckpoint{.Nodes = env.Graph->Nodes(),
                            .Edges = env.Graph->Out ? static_cast<int64_t>(env.Graph->Out->Targets.size()) : 0,
                            .Files = env.Graph->Files};
}

// Returns nothing for a run without a grid. Otherwise the record describes the layers while their
// encoded cells go into one file, back to back and without offsets, so they can be decoded only in
// the same order.
Result<std::optional<EnvironmentCheckpoint>> writeEnvironmentCheckpoint(const Experiment& run, const std::string& dir) {
  if (!run.grid) return std::optional<EnvironmentCheckpoint>{};
  const space::World& world = *run.grid;
  EnvironmentCheckpoint env{.Rows = world.Env().Rows, .Cols = world.Env().Cols, .Topology = topologyOf(world)};
  const std::vector<int64_t> layers = checkpointLayers(run);
  // With no layer to save the record holds just the dimensions and topology, and no environment
  // file is written.
  if (layers.empty()) return std::optional<EnvironmentCheckpoint>{std::move(env)};
  const int64_t cells = cellsOf(world);
  std::string bytes;
  spatialalgo::StringSink sink(bytes);
  for (int64_t l : layers) {
    const spatial::Layer& layer = world.Layer(l);
    env.Layers.push_back({.Index = l, .Name = layer.Name, .Float = layer.Float, .Cells = cells});
    if (Status s = spatialalgo::Encode(layer.Cells, cells, sink); !s.ok()) {
      return Fail(printfmt::Errorf("layer %q: %w", layer.Name, s.error()));
    }
  }
  const std::string path = (std::filesystem::path(dir) / kEnvironmentFile).string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffer, so the test after it also catches a write that fails late. A file
  // that never opened is caught by the same test.
  out.close();
  if (!out) return Fail(printfmt::Sprintf("open %s: cannot write", path));
  return std::optional<EnvironmentCheckpoint>{std::move(env)};
}

// Compares all the recorded metadata with the assembled world before the layer file is opened. An
// error can leave some layers already replaced, so the caller must drop the run.
Status readEnvironmentCheckpoint(Experiment& run, const std::string& dir,
                                 const std::optional<EnvironmentCheckpoint>& saved) {
  if (!run.grid) {
    if (saved) return Fail("unexpected environment state");
    return {};
  }
  space::World& world = *run.grid;
  if (!saved || saved->Rows != world.Env().Rows || saved->Cols != world.Env().Cols) {
    return Fail("missing or mismatched environment dimensions");
  }
  if (topologyOf(world) != saved->Topology) {
    return Fail("the checkpoint was written over a different topology: its nodes or edges files have changed");
  }
  const std::vector<int64_t> layers = checkpointLayers(run);
  // Equal counts are needed before the loop below indexes the saved records by position.
  if (saved->Layers.size() != layers.size()) {
    return Fail(printfmt::Sprintf("writable layer count %d, want %d", static_cast<int64_t>(saved->Layers.size()),
                               static_cast<int64_t>(layers.size())));
  }
  const int64_t cells = cellsOf(world);
  for (size_t i = 0; i < layers.size(); ++i) {
    const LayerCheckpoint& rec = saved->Layers[i];
    const spatial::Layer& layer = world.Layer(layers[i]);
    // After this loop each record's cell count is the world's own, so the size bound used for the
    // read rests on checked numbers.
    if (rec.Index != layers[i] || rec.Name != layer.Name || rec.Float != layer.Float || rec.Cells != cells) {
      return Fail(printfmt::Sprintf("layer %d identity, kind or cell count mismatch", static_cast<int64_t>(i)));
    }
  }
  if (layers.empty()) return {};
  OT_ASSIGN_OR_RETURN(std::string bytes, files::ReadFileInFolder(dir, kEnvironmentFile, environmentBound(*saved)));
  spatialalgo::SpanSource source(bytes);
  for (size_t i = 0; i < layers.size(); ++i) {
    const spatial::Layer& layer = world.Layer(layers[i]);
    // The source keeps its position between calls: each layer starts where the previous one ended.
    Result<spatial::Cells> decoded = spatialalgo::Decode(source, cells);
    if (!decoded.ok()) return Fail(printfmt::Errorf("layer %q: %w", layer.Name, decoded.error()));
    // The encoded bytes carry a kind of their own, apart from the record checked above, so the
    // first decoded cell is compared with the layer too.
    if (spatial::Read(*decoded, 0).Float != layer.Float)
      return Fail(printfmt::Sprintf("layer %q codec kind mismatch", layer.Name));
    world.RestoreLayer(layers[i], std::move(*decoded));
  }
  if (source.Remaining() > 0) return Fail("trailing environment data");
  return {};
}

}  // namespace

std::string RestoredHandleRangeError::Error() const {
  // A negative RowCount means that the machine itself was not found, so there is no row limit to
  // report.
  if (RowCount < 0) {
    return printfmt::Sprintf("%s has machine_idx %d, store has only %d machines", Source, Handle.MachineIdx, MachineCount);
  }
  return printfmt::Sprintf("%s has row %d on machine_idx %d, which has only %d rows", Source, Handle.Row,
                        Handle.MachineIdx, RowCount);
}

std::string PartitionIdentityMismatchError::Error() const {
  return printfmt::Sprintf("partition slot %d has persisted id %d, plan id %d", Index, Got, Want);
}

// The store goes first because that step creates the manifest, which the end of this function
// reads back and extends. A failure midway returns an error and leaves the files written so far.
Status WriteCheckpoint(const Experiment* run, const std::string& dir) {
  if (run == nullptr) return Fail("checkpoint: nil experiment");
  for (const auto& p : run->partitions) {
    // The saved state has a place for delayed messages but none for the cascade queue, so anything
    // waiting there would be lost. The test runs before the first file is written.
    if (p->clock.turnOpen || !p->queues.Cascade().Empty()) {
      return Fail(
          printfmt::Sprintf("checkpoint: partition %d turn is open or cascade is not empty; not at a closed "
                         "turn boundary",
                         p->id));
    }
  }
  if (Status s = checkpoint::Write(run->Store.get(), run->Config.get(), dir); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: writing entity store: %w", s.error()));
  }
  Result<std::optional<EnvironmentCheckpoint>> env = writeEnvironmentCheckpoint(*run, dir);
  if (!env.ok()) return Fail(printfmt::Errorf("checkpoint: writing environment: %w", env.error()));

  // The stream's state is saved beside the seed, so that later draws continue the sequence and do
  // not start it again.
  SchedulingState state{.Seed = run->seed,
                        .SeedSource = EncodePcgState(run->seedCreator->Sampler().Source()),
                        .Environment = std::move(*env),
                        .Turn = run->Turn,
                        .CascadeLoopsDetected = run->CascadeLoopsDetected};
  for (const auto& p : run->partitions) {
    PartitionState ps{.ID = p->id,
                      .Turn = p->clock.turn,
                      .Loops = p->queues.loops,
                      .MessageSeq = p->queues.msgSeq,
                      .Source = EncodePcgState(p->births.sampler->Source())};
    const auto items = p->queues.FutureQueue().Items();
    ps.FutureQueue.assign(items.begin(), items.end());
    // A partition is saved with its wake queue or with its watermarks and worklist, according to
    // the clock. Validation refuses a partition that carries the other clock's data.
    if (run->eventClock) {
      if (p->queues.wake) {
        const auto wakes = p->queues.wake->Items();
        ps.WakeQueue.assign(wakes.begin(), wakes.end());
      }
    } else {
      ps.Enrolled = p->enrolled;
      for (const EntitySnap& s : p->snaps) ps.Worklist.push_back(s.Handle());
    }
    state.Partitions.push_back(std::move(ps));
  }
  if (Status s = WriteSchedulingFile(dir, state); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: writing scheduling state: %w", s.error()));
  }
  // The manifest, written with the store's files, gains the digests of the run's own files.
  checkpoint::FileHasher hasher;
  hasher.Add(dir, std::string(kSchedulingFile));
  if (std::filesystem::exists(std::filesystem::path(dir) / kEnvironmentFile))
    hasher.Add(dir, std::string(kEnvironmentFile));
  Result<std::map<std::string, std::string>> digests = hasher.Finish();
  if (!digests.ok()) return Fail(printfmt::Errorf("checkpoint: %w", digests.error()));
  Result<checkpoint::CheckpointManifest> manifest = checkpoint::ReadManifest(checkpoint::FolderTree(dir));
  if (!manifest.ok()) return Fail(printfmt::Errorf("checkpoint: sealing the manifest: %w", manifest.error()));
  // merge adds just the names the manifest lacks; digests already recorded for the store's files
  // stay as they are.
  manifest->FileSHA256.merge(*digests);
  if (Status s = checkpoint::WriteManifest(dir, *manifest); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: sealing the manifest: %w", s.error()));
  }
  return {};
}

namespace {

// The run's own files checked against the manifest's digests (see checkpoint/integrity.h).
Status verifyRunFiles(const std::string& dir, const checkpoint::CheckpointManifest& manifest,
                      const std::optional<EnvironmentCheckpoint>& environment) {
  checkpoint::DigestCheck check(&manifest.FileSHA256);
  for (std::string_view name : {kSchedulingFile, kEnvironmentFile}) {
    // No environment means that no layer file belongs to the checkpoint, so there is nothing to
    // compare.
    if (name == kEnvironmentFile && !environment) continue;
    // The files are read a second time here, under size limits as well: the layer bound for the
    // environment, a fixed one for the scheduling file.
    const uint64_t limit = name == kEnvironmentFile ? environmentBound(*environment) : kMaxSchedulingBytes;
    Result<std::string> bytes = files::ReadFileInFolder(dir, name, limit);
    if (!bytes.ok()) return Fail(printfmt::Errorf("opening %s: %w", name, bytes.error()));
    OT_RETURN_IF_ERROR(check.Start(std::string(name), std::make_shared<const std::string>(std::move(*bytes))));
  }
  return check.Finish();
}

}  // namespace

namespace {

// Builds the run in steps that depend on each other and returns it only when all have passed. On
// an error the partly restored run is dropped with its unique_ptr.
Result<std::unique_ptr<Experiment>> readCheckpoint(const std::string& dir, std::shared_ptr<const model::Config> cfg) {
  if (!cfg) return Fail("checkpoint: nil config");
  if (cfg->Partitions.empty()) return Fail("checkpoint: config has no partitions (restore needs a built config)");
  Result<checkpoint::Restored> restored = checkpoint::Read(dir, cfg.get());
  if (!restored.ok()) return Fail(printfmt::Errorf("checkpoint: reading entity store: %w", restored.error()));
  // The store's layout tells whether the run was a flushing one, so the caller need not know.
  const bool flushing = restored->Manifest.Layout == "segmented";
  Result<SchedulingState> state = ReadSchedulingFile(dir);
  if (!state.ok()) return Fail(printfmt::Errorf("checkpoint: reading scheduling state: %w", state.error()));
  const checkpoint::CheckpointManifest manifest = restored->Manifest;

  std::unique_ptr<Experiment> run = AssembleExperiment(cfg, std::move(restored->Store), flushing, state->Seed);
  if (Status s = readEnvironmentCheckpoint(*run, dir, state->Environment); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: restoring environment: %w", s.error()));
  }
  if (run->grid) {
    // Occupancy follows the restored locations: every listed entity is placed again.
    store::Frame live = run->live();
    for (size_t m = 0; m < cfg->StateMachines.size(); ++m) {
      // Finds the partition that lists this machine, or 0 if none does. The id is then used as an
      // index, which relies on partitions standing at the position of their id.
      const int64_t owner = [&] {
        for (const auto& p : run->partitions) {
          if (std::find(p->machines.begin(), p->machines.end(), static_cast<model::MachineIdx>(m)) != p->machines.end())
            return p->id;
        }
        return int64_t{0};
      }();
      live.ForEach(cfg->StateMachines[m].Name, [&](model::EntityHandle h, store::ArchetypeView v) {
        PlaceActivated(*run, *run->partitions[static_cast<size_t>(owner)], h, v);
      });
    }
  }
  // The streams are set after the entities have been placed, so the run continues from the saved
  // positions whatever the assembly did before.
  if (Status s = RestorePcgState(state->SeedSource, run->seedCreator->Sampler().Source()); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: restoring seed stream: %w", s.error()));
  }
  run->Turn = state->Turn;
  run->CascadeLoopsDetected = state->CascadeLoopsDetected;
  // Without equal counts the loops below would index partitions that the plan does not have.
  if (state->Partitions.size() != run->partitions.size()) {
    return Fail(printfmt::Sprintf("checkpoint: scheduling state has %d partitions, config plan has %d",
                               static_cast<int64_t>(state->Partitions.size()),
                               static_cast<int64_t>(run->partitions.size())));
  }
  for (size_t i = 0; i < state->Partitions.size(); ++i) {
    PartitionState& saved = state->Partitions[i];
    PartitionRuntime& p = *run->partitions[i];
    if (Status s = RestorePcgState(saved.Source, p.births.sampler->Source()); !s.ok()) {
      return Fail(printfmt::Errorf("checkpoint: restoring partition %d stream: %w", static_cast<int64_t>(i), s.error()));
    }
    p.clock.turn = saved.Turn;
    // Both clock values take the saved turn, so the partition stands at a closed turn with no step
    // pending between them.
    p.clock.prevTurn = saved.Turn;
    p.queues.loops = saved.Loops;
    p.queues.msgSeq = saved.MessageSeq;
    for (model::MachineIdx m : p.machines) {
      // Each machine's store keeps its own copy of the turn, which has to agree with the
      // partition's clock.
      if (store::Archetype* a = run->Store->Archetype(m)) a->CurrentTurn = saved.Turn;
    }
    p.queues.FutureQueue().Restore(saved.FutureQueue);
  }
  for (size_t i = 0; i < state->Partitions.size(); ++i) {
    const PartitionState& saved = state->Partitions[i];
    PartitionRuntime& p = *run->partitions[i];
    if (run->eventClock) {
      if (p.queues.wake) p.queues.wake->Restore(saved.WakeQueue);
    } else {
      p.enrolled = saved.Enrolled;
    }
  }
  // Runs after the clocks and future queues are in place, because validation reads them from the
  // run.
  if (Status s = ValidateRestoredCheckpoint(*run, *state); !s.ok()) {
    return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
  }
  // Last, so that a file that fails a check of its content says which: the digests of the
  // run's own files (the store's were checked as they were read).
  if (!manifest.FileSHA256.empty()) {
    // An environment record without layers has no file behind it, so it is passed on as no
    // environment.
    const bool layers = state->Environment && !state->Environment->Layers.empty();
    if (Status s = verifyRunFiles(dir, manifest, layers ? state->Environment : std::nullopt); !s.ok()) {
      return Fail(printfmt::Errorf("checkpoint: %w", s.error()));
    }
  }
  // The worklists are taken once validation has found every listed handle in its machine's
  // enrolled rows: an entry holds only a row of the store.
  if (!run->eventClock) {
    for (size_t i = 0; i < state->Partitions.size(); ++i) {
      // Cleared first, so that the list ends up with just the saved handles in their saved order.
      auto& snaps = run->partitions[i]->snaps;
      snaps.clear();
      for (const model::EntityHandle& h : state->Partitions[i].Worklist) snaps.emplace_back(h);
    }
  }
  return run;
}

}  // namespace

// The memory refusals are worded here, outside the function that does the work: by the time a
// handler runs, unwinding has released what was built so far.
Result<std::unique_ptr<Experiment>> ReadCheckpoint(const std::string& dir, std::shared_ptr<const model::Config> cfg) {
  // What a checkpoint declares is outside input: memory it cannot have is a refusal, not a
  // crash of the restoring task.
  try {
    return readCheckpoint(dir, std::move(cfg));
  } catch (const std::bad_alloc&) {
    return Fail(printfmt::Sprintf("checkpoint: %q needs more memory than this process can have", dir));
  } catch (const std::length_error&) {
    return Fail(printfmt::Sprintf("checkpoint: %q declares more entries than memory can hold", dir));
  }
}

// Answers from the manifest inside a zip archive, without restoring the store. The layout name
// must stay the one readCheckpoint compares with, or the two would disagree about the same
// checkpoint.
Result<bool> CheckpointFlushing(const std::string& archive) {
  Result<checkpoint::CheckpointManifest> manifest = checkpoint::ReadManifest(checkpoint::ZipTree(archive));
  if (!manifest.ok()) return Fail(printfmt::Errorf("checkpoint: %s: %w", archive, manifest.error()));
  return manifest->Layout == "segmented";
}

}  // namespace ot::runtime
