// The engine side of the classic models: a scenario written into a folder of its own and
// compiled there, and what the models read back from a run.
//
//   classic::ScenarioFolder folder(scenario);             // the YAML and its CSV files on disk
//   OT_ASSIGN_OR_RETURN(auto cfg, folder.Compile());
//   OT_ASSIGN_OR_RETURN(twins::EngineRun run, twins::StartEngine(cfg, /*logs=*/false));
//   OT_RETURN_IF_ERROR(twins::Advance(run, 20));
//   std::vector<int64_t> cells = classic::Locations(*run.Run, "Red", "pos");
//
// A ScenarioFolder owns a fresh folder under the system's temporary folder and removes it when
// it goes away; it is used from one thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "bench/classic/classic.h"
#include "core/engine/model/config.h"
#include "core/engine/runtime/experiment.h"

namespace ot::classic {

class ScenarioFolder {
 public:
  explicit ScenarioFolder(const Scenario& s);
  ~ScenarioFolder();
  ScenarioFolder(const ScenarioFolder&) = delete;
  ScenarioFolder& operator=(const ScenarioFolder&) = delete;

  // The scenario compiled from its folder; an error naming every issue of severity error, or
  // the file that could not be written.
  Result<std::shared_ptr<const model::Config>> Compile() const;
  // The compile's warnings, one per line (empty when there are none).
  std::string Warnings() const;

 private:
  std::filesystem::path dir_;
  std::string yaml_;
  std::string writeError_;
};

// The values of a machine's location field, one per entity (every row), as row * cols + col on
// a grid and the node index on a topology; -1 for an unplaced entity.
std::vector<int64_t> Locations(const runtime::Experiment& run, std::string_view machine, std::string_view field);

// The machine's entities in the named state (every row).
int64_t InState(const runtime::Experiment& run, std::string_view machine, std::string_view state);

// A layer's cells in cell order, as floats; empty when the run has no such layer.
std::vector<double> LayerCells(const runtime::Experiment& run, std::string_view layer);

}  // namespace ot::classic
