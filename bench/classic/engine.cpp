/*
 * Writes a scenario's side files into a temporary folder, compiles its YAML from memory together
 * with that folder's path, and reads plain numbers back out of a run. The constructor must finish
 * writing before a compile, and the destructor deletes the folder. The readers share no state with
 * the folder: they look names up in the run's own config and answer an unknown machine, field or
 * layer with an empty vector.
 */
#include "bench/classic/engine.h"

#include <unistd.h>

#include <atomic>
#include <fstream>

#include "bench/twins/engine.h"
#include "core/engine/compile/compile.h"
#include "core/engine/model/spatial/location_id.h"

namespace ot::classic {

namespace {

std::filesystem::path FreshFolder() {
  static std::atomic<int> next{0};
  // The process id keeps concurrent test processes apart, and the counter keeps folders within one
  // process apart.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("ot-classic-" + std::to_string(::getpid()) + "-" + std::to_string(next++));
  // A process id can recur, so leftovers of an earlier run under the same name go first.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace

ScenarioFolder::ScenarioFolder(const Scenario& s) : dir_(FreshFolder()), yaml_(s.Yaml) {
  for (const auto& [name, content] : s.Files) {
    std::ofstream out(dir_ / name, std::ios::binary);
    out << content;
    // Flushing here brings out a failed open or write while the name is known; Compile later
    // returns it as an error.
    if (!out.flush()) writeError_ = "writing " + (dir_ / name).string();
  }
}

ScenarioFolder::~ScenarioFolder() {
  std::error_code ignored;
  // The error_code overload reports failure without throwing a filesystem error out of the
  // destructor.
  std::filesystem::remove_all(dir_, ignored);
}

Result<std::shared_ptr<const model::Config>> ScenarioFolder::Compile() const {
  if (!writeError_.empty()) return std::unexpected(Error::New(writeError_));
  compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml_, dir_)});
  if (r.HasError || r.Config == nullptr) {
    return std::unexpected(Error::New("compiling the classic scenario: " + compile::Join(r.Issues)));
  }
  return r.Config;
}

std::string ScenarioFolder::Warnings() const {
  compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml_, dir_)});
  return compile::Join(compile::WarningIssues(r.Issues));
}

std::vector<int64_t> Locations(const runtime::Experiment& run, std::string_view machine, std::string_view field) {
  std::vector<int64_t> out;
  const auto m = run.Config->StateMachineIndex.find(std::string(machine));
  if (m == run.Config->StateMachineIndex.end()) return out;
  const model::StateMachine& sm = run.Config->StateMachines[static_cast<size_t>(m->second)];
  const auto f = sm.FieldIndex.find(std::string(field));
  if (f == sm.FieldIndex.end()) return out;
  const int64_t cols = run.grid == nullptr ? 0 : run.grid->Cols();
  const bool onTopology = run.Config->Environment != nullptr && run.Config->Environment->Graph != nullptr;
  const store::Frame live = run.live();
  for (int64_t row = 0; row < run.Store->Archetype(m->second)->TotalCount; ++row) {
    const auto v = live.Access(model::EntityHandle{m->second, row});
    if (!v) continue;
    const int64_t raw = live.Int(*v, f->second);
    // Tested before decoding, or the marker would be split into a row and column.
    if (raw == spatial::LocationID::kUnplacedValue) {
      out.push_back(-1);
    } else if (!onTopology) {
      // The row sits in the high 32 bits and the column in the low 32: row 2, column 3 on 100
      // columns gives 203.
      const auto r = static_cast<int32_t>(static_cast<uint64_t>(raw) >> 32);
      const auto c = static_cast<int32_t>(static_cast<uint32_t>(raw));
      out.push_back(static_cast<int64_t>(r) * cols + c);
    } else {
      out.push_back(raw);
    }
  }
  return out;
}

int64_t InState(const runtime::Experiment& run, std::string_view machine, std::string_view state) {
  const auto counts = twins::StateCounts(run, machine);
  const auto it = counts.find(std::string(state));
  return it == counts.end() ? 0 : it->second;
}

std::vector<double> LayerCells(const runtime::Experiment& run, std::string_view layer) {
  std::vector<double> out;
  if (run.grid == nullptr || run.Config->Environment == nullptr) return out;
  const auto& index = run.Config->Environment->LayerIndex;
  const auto l = index.find(layer);
  // EngineBurnt relies on this empty result to tell the one-layer form from the layered one.
  if (l == index.end()) return out;
  out.reserve(static_cast<size_t>(run.grid->CellCount()));
  for (int64_t cell = 0; cell < run.grid->CellCount(); ++cell) {
    const auto v = run.grid->ReadCell(l->second, cell);
    // An unreadable cell still adds an entry, so index and cell number stay equal.
    out.push_back(!v ? 0.0 : v->Float ? v->F : static_cast<double>(v->I));
  }
  return out;
}

}  // namespace ot::classic
