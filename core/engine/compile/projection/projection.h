// The scenario view: what readers of a scenario's structure receive, built from a compiled
// Config even when the scenario does not validate.
//
//   Result<ScenarioModel> view = BuildScenarioModel(&cfg, ModelFormAuthored, &source_map);
//   for (const ModelEntity& e : view->Entities) std::cout << e.Name << " starts in " << e.InitState;
//
// The view holds, so far, the scenario's name and per machine its initial state and its states
// with their events; nothing in it depends on the form yet. Every lookup tolerates a partial
// config: a missing initial state leaves its name empty and sets InitStateUnresolved. The view
// is a fresh value owned by the caller; building one only reads the config, so any number may
// be built at once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/source_map.h"

namespace ot::projection {

// What the view shows: the scenario as authored (0) or as compiled (any other value).
enum class ModelForm : int64_t {};
inline constexpr ModelForm ModelFormAuthored{0};
inline constexpr ModelForm ModelFormLowered{1};

struct ModelEvent {
  std::string Name{};
  bool operator==(const ModelEvent&) const = default;
};

struct ModelState {
  std::string Name{};
  bool Terminal = false;
  std::vector<ModelEvent> Events{};  // in the state's event order
  bool operator==(const ModelState&) const = default;
};

// One state machine.
struct ModelEntity {
  std::string Name{};
  std::string InitState{};           // empty when the machine has none
  bool InitStateUnresolved = false;  // the machine has no initial state
  std::vector<ModelState> States{};  // in the machine's state order
  bool operator==(const ModelEntity&) const = default;
};

struct ScenarioModel {
  std::string Name{};
  std::vector<ModelEntity> Entities{};  // one per machine, in machine order
  bool operator==(const ScenarioModel&) const = default;
};

// The view of `cfg`, which may be partial; `source_map` may be null. Fails only for a null
// config, with "building scenario model: nil config".
Result<ScenarioModel> BuildScenarioModel(const model::Config* cfg, ModelForm form,
                                         const provenance::SourceMap* source_map);

}  // namespace ot::projection
