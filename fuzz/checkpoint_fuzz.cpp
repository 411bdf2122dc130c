// Fuzz target for checkpoint restore: a good checkpoint of a small run (references,
// collections, dimensions, a delayed message with a payload, two partitions) is written once per
// clock; each input replaces some of its files and the directory is restored with ReadCheckpoint
// (manifest, machine and strings files, scheduling file) and gated with ReadMeta. A restore that
// succeeds must write a checkpoint that restores again. Errors returned as values are expected;
// a crash, leak, hang, sanitizer report or a restored run that cannot be saved and read back is
// a bug.
//
// Input: a first line naming the clock ("tick" or "event"), then files, each a header line
// "==> NAME <==" followed by the file's bytes up to the next header, or "~~> NAME <~~" followed
// by an offset and bytes XORed into the good file (a mutated checkpoint folder). NAME is one of
// the checkpoint's own file names; other names are ignored, so nothing is written outside the
// scratch folder. Files not named keep the good checkpoint's bytes.
//
// A first line "archive" takes the sections the same way over the tick checkpoint, zips the
// folder and loads it through the experiment facade (extraction with its limits, the archive's
// description, the restore, the dataset's rewind); "archive-raw" takes the rest of the input as
// the archive's bytes. A refused load must leave the facade working.
//
// With OT_CHECKPOINT_FUZZ_DUMP set to a folder, the good checkpoints are written there
// (tick/ and event/), for making seed inputs.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "core/engine/checkpointzip/meta.h"
#include "core/engine/compile/compile.h"
#include "core/engine/runtime/experiment.h"
#include "core/engine/runtime/checkpoint/run_checkpoint.h"
#include "core/engine/seed/seed.h"
#include "core/engine/store/checkpoint/manifest.h"
#include "core/experiment/experiment.h"
#include "core/experiment/native_dataset.h"
#include "core/filesystem/fsutil/fsutil.h"

namespace {

namespace fs = std::filesystem;
using ot::runtime::Experiment;

constexpr const char* kKennel = R"(type: ostrel_scenario
name: Kennel
state_machines:
  Farmer:
    init_state: Working
    spawn: {seed: 2}
    reference: [{name: dog, entity: Dog}]
    collections: [{name: pack, entity: Dog}]
    fields:
      dimensions: [{name: hat}]
    states:
      Working:
        events:
          - name: call
            actions: [{type: emit_message, target: dog, message: whistle, payload: {loud: 3, tone: 0.5}}]
        probabilities: [[1, 0]]
  Dog:
    init_state: Lying
    spawn: {seed: 2}
    reference: [{name: owner, entity: Farmer}]
    fields:
      counters: [{name: energy, init: 5}]
      measures: [{name: weight}]
    messages_accepted:
      - message: whistle
        handlers: [{name: come, actions: [{type: update, field: energy, operator: add, value: 1}]}]
    states:
      Lying:
        events:
          - name: nap
            actions: [{type: update, field: energy, operator: add, value: 1}]
        probabilities: [[1, 0]]
  Hen:
    init_state: Laying
    spawn: {seed: 2}
    states:
      Laying:
        events:
          - name: lay
            actions: []
        probabilities: [[1, 0]]
)";

using Files = std::map<std::string, std::string, std::less<>>;

struct Baseline {
  std::shared_ptr<const ot::model::Config> cfg;
  Files files;
};

Files readFolder(const fs::path& dir) {
  Files files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::ifstream in(e.path(), std::ios::binary);
    files[e.path().filename().string()] = {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  return files;
}

void writeFolder(const fs::path& dir, const Files& files) {
  fs::remove_all(dir);
  fs::create_directories(dir);
  for (const auto& [name, content] : files) {
    std::ofstream out(dir / name, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
}

// The process's scratch folder, removed when the process exits normally.
struct Scratch {
  fs::path dir = fs::temp_directory_path() / ("ot-checkpoint-fuzz-" + std::to_string(::getpid()));
  Scratch() {
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Scratch() {
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

const fs::path& scratch() {
  static const Scratch s;
  return s.dir;
}

// A seeded kennel at turn 3 with its references wired and a whistle on its way, saved.
Baseline makeBaseline(bool event) {
  ot::compile::CompileResult r =
      ot::compile::Compile(ot::compile::BytesSource{.Buf = ot::compile::NewSourceBuffer(kKennel, "fuzz")});
  if (r.HasError || r.Config == nullptr) std::abort();
  auto cfg = std::make_shared<ot::model::Config>(*r.Config);
  if (event) cfg->Regime.Clock = ot::model::ClockMode::kEvent;
  std::unique_ptr<Experiment> run = ot::runtime::NewExperiment(cfg, {.Seed = ot::runtime::FixedSeed{.Value = 5}});
  if (!ot::seed::SeedAll(run->SeedCreator(), ot::model::SeedCount(0), 2, 0).ok()) std::abort();
  run->Store->ActivatePending();
  const ot::model::MachineIdx farmer = cfg->StateMachineIndex.at("Farmer");
  const ot::model::MachineIdx dog = cfg->StateMachineIndex.at("Dog");
  ot::store::Archetype& f = *run->Store->Archetype(farmer);
  ot::store::Archetype& d = *run->Store->Archetype(dog);
  run->Store->SetDimensionRegistry(farmer, std::make_shared<ot::model::DimensionRegistry>());
  f.dimensionAt(0, 1) = run->Store->DimensionRegistryOf(farmer)->Intern("straw");
  f.refAt(0, 0) = {dog, 1};
  f.collAt(0, 0) = {{dog, 1}, {dog, 0}};
  d.refAt(0, 0) = {farmer, 0};
  size_t farm = 0;
  for (size_t p = 0; p < run->partitions.size(); ++p) {
    auto& part = *run->partitions[p];
    part.clock.turn = part.clock.prevTurn = 3;
    for (ot::model::MachineIdx m : part.machines) {
      run->Store->Archetype(m)->CurrentTurn = 3;
      if (m == farmer) farm = p;
    }
    if (event) {
      part.queues.wake = std::make_unique<ot::queue::WakeHeap>();
      for (ot::model::MachineIdx m : part.stepMachines) {
        ot::store::Archetype& a = *run->Store->Archetype(m);
        for (int64_t row = 0; row < a.ActiveCount; ++row) {
          a.nextWakeAt(row) = 4 + row;
          part.queues.wake->Push({m, row}, 4 + row);
        }
      }
    } else {
      for (size_t k = 0; k < part.stepMachines.size(); ++k) {
        ot::store::Archetype& a = *run->Store->Archetype(part.stepMachines[k]);
        part.enrolled[k] = a.ActiveCount;
        for (int64_t row = 0; row < a.ActiveCount; ++row) {
          part.snaps.emplace_back(ot::model::EntityHandle{part.stepMachines[k], row});
        }
      }
    }
  }
  run->Turn = 3;
  auto msg = std::make_shared<const ot::model::Message>(
      ot::model::Message{.ID = 41,
                         .NameIdx = 0,
                         .Sender = {farmer, 0},
                         .Payload = {{.Kind = ot::model::ValueTypeEnum::kInt, .I = 3},
                                     {.Kind = ot::model::ValueTypeEnum::kFloat, .F = 0.5}}});
  run->partitions[farm]->queues.FutureQueue().Schedule({.Recipient = {dog, 1}, .Depth = 1, .When = 5, .Msg = msg});
  const fs::path dir = scratch() / (event ? "base-event" : "base-tick");
  if (!ot::runtime::WriteCheckpoint(run.get(), dir.string()).ok()) std::abort();
  if (!ot::checkpointzip::WriteMeta(
           dir.string(), {.ZipFormatVersion = 1, .ScenarioName = "Kennel", .Turn = 3, .ConfigFile = "config.yaml"})
           .ok()) {
    std::abort();
  }
  if (!ot::runtime::ReadCheckpoint(dir.string(), cfg).ok()) std::abort();  // the baseline restores
  return {cfg, readFolder(dir)};
}

const Baseline& baseline(bool event) {
  static const Baseline tick = makeBaseline(false);
  static const Baseline events = makeBaseline(true);
  return event ? events : tick;
}

// A seeded kennel experiment with its dataset, made once; every archive input is loaded into it.
// Never destroyed: the process's other statics (the baseline, the scratch folder) may be gone
// at exit before it would be.
ot::experiment::Experiment& facade() {
  static ot::experiment::Experiment* const e = [] {
    static ot::log::Logger quiet([](std::string_view) {}, ot::log::Level::kError);
    auto made = ot::experiment::New({.Config = baseline(false).cfg,
                                     .Population = ot::experiment::Seeded{},
                                     .Root = (scratch() / "lab").string(),
                                     .ScenarioID = "s",
                                     .ExperimentID = "e",
                                     .ScenarioName = "Kennel",
                                     .Logger = &quiet},
                                    ot::experiment::NativeDataset());
    if (!made.ok()) std::abort();
    return made->release();
  }();
  return *e;
}

void loadArchive(const std::string& bytes) {
  ot::experiment::Experiment& e = facade();
  const std::string id = "20260101-000000-t0000003-0123456789ab";
  const fs::path archive = fs::path(e.Dir()) / "checkpoints" / (id + ".zip");
  fs::create_directories(archive.parent_path());
  {
    std::ofstream out(archive, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  const ot::Status loaded = e.LoadCheckpoint(id);
  if (!loaded.ok() && ot::Is(loaded.error(), ot::experiment::ErrExperimentClosed)) std::abort();
  // Loaded or refused, the facade runs on.
  if (!e.Run(ot::Context::Background(), 1, std::nullopt, 0).ok()) std::abort();
  (void)e.Wait(ot::Context::Background());
}

std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* dump = std::getenv("OT_CHECKPOINT_FUZZ_DUMP")) {
    writeFolder(fs::path(dump) / "tick", baseline(false).files);
    writeFolder(fs::path(dump) / "event", baseline(true).files);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const size_t eol = in.find('\n');
  const std::string_view mode = in.substr(0, eol);
  if (mode == "archive-raw") {
    loadArchive(std::string(eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1)));
    return 0;
  }
  const bool event = mode == "event";
  const Baseline& base = baseline(event);
  Files files = base.files;
  in = eol == std::string_view::npos ? std::string_view() : in.substr(eol + 1);
  // "==> NAME <==" replaces a file; "~~> NAME <~~" mutates the good file instead: the section's
  // first four bytes (low byte first) give an offset, the rest are XORed into the file from there
  // on, wrapping at its end, so that small inputs flip bits anywhere in a large file.
  constexpr std::string_view kOpen = "==> ", kClose = " <==\n", kFlipOpen = "~~> ", kFlipClose = " <~~\n";
  auto nextSection = [&](std::string_view rest) {
    const size_t a = rest.find(std::string("\n") + std::string(kOpen));
    const size_t b = rest.find(std::string("\n") + std::string(kFlipOpen));
    return std::min(a, b);
  };
  while (in.starts_with(kOpen) || in.starts_with(kFlipOpen)) {
    const bool flip = in.starts_with(kFlipOpen);
    const std::string_view close_mark = flip ? kFlipClose : kClose;
    const size_t close = in.find(close_mark);
    if (close == std::string_view::npos) break;
    const std::string_view name = in.substr(kOpen.size(), close - kOpen.size());
    in.remove_prefix(close + close_mark.size());
    const size_t next = nextSection(in);
    const std::string_view content = in.substr(0, next);
    in = next == std::string_view::npos ? std::string_view() : in.substr(next + 1);
    auto it = files.find(name);
    if (it == files.end()) continue;
    if (!flip) {
      it->second = std::string(content);
      continue;
    }
    std::string& bytes = it->second;
    if (bytes.empty() || content.size() <= 4) continue;
    uint32_t offset = 0;
    for (size_t k = 0; k < 4; ++k) offset |= static_cast<uint32_t>(static_cast<uint8_t>(content[k])) << (8 * k);
    for (size_t k = 4; k < content.size(); ++k) bytes[(offset + k - 4) % bytes.size()] ^= content[k];
  }
  const fs::path dir = scratch() / "in";
  writeFolder(dir, files);
  if (mode == "archive") {
    const fs::path zip = scratch() / "in.zip";
    fs::remove(zip);
    if (!ot::fsutil::ZipDir(dir.string(), zip.string()).ok()) std::abort();
    loadArchive(readBytes(zip));
    return 0;
  }
  (void)ot::checkpoint::ReadManifest(ot::checkpoint::FolderTree(dir.string()));
  (void)ot::checkpointzip::ReadMeta(dir.string());
  ot::Result<std::unique_ptr<Experiment>> run = ot::runtime::ReadCheckpoint(dir.string(), base.cfg);
  if (!run.ok()) return 0;
  // What restores must save again, and restore again when the assembled run keeps its wake
  // queues (a run's assembly makes them for the event clock; without them the saved wakes
  // have no entries).
  const fs::path again = scratch() / "again";
  fs::remove_all(again);
  if (!ot::runtime::WriteCheckpoint(run->get(), again.string()).ok()) std::abort();
  bool queues = true;
  for (const auto& p : (*run)->partitions) queues = queues && (!(*run)->eventClock || p->queues.wake != nullptr);
  if (queues && !ot::runtime::ReadCheckpoint(again.string(), base.cfg).ok()) std::abort();
  return 0;
}
