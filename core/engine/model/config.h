// The compiled scenario: the machine graph, vocabularies, messages and run settings that one
// compile produces and every later stage reads.
//
//   Config cfg;
//   cfg.Dimensions = std::make_shared<DimensionRegistry>();
//   cfg.TaxonomyNames = {"colour"};
//   cfg.Taxonomy["colour"] = TaxonomyDefinition{.Name = "colour", .Values = {"red", "blue"}};
//   const StateMachine* shop = cfg.GetStateMachine("Shop");   // null when there is none
//
// Built by one compile and read-only afterwards; any number of readers may share it. Every
// list is addressed by its index type; every name lookup goes through the table beside it.
// Machines, states and policy tables are held by value and refer to each other by index, so a
// copy is a deep copy that can be changed (a run's clock override) without touching the
// original. What copies share is immutable (catalogs, assets, the environment, compiled
// expressions), apart from the dimension registry, which is one per compile by design. Where
// each element was written is kept apart, in the source map of the load that made the Config.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/engine/model/asset.h"
#include "core/engine/model/catalog.h"
#include "core/engine/model/connectivity.h"
#include "core/engine/model/deep_analysis.h"
#include "core/engine/model/dimension.h"
#include "core/engine/model/environment_rule.h"
#include "core/engine/model/export.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/field.h"
#include "core/engine/model/index.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/message.h"
#include "core/engine/model/metadata.h"
#include "core/engine/model/parameter.h"
#include "core/engine/model/policy.h"
#include "core/engine/model/regime.h"
#include "core/engine/model/seeding.h"
#include "core/engine/model/spatial/environment.h"
#include "core/engine/model/taxonomy.h"
#include "core/engine/model/timing.h"
#include "core/engine/model/value.h"

namespace ot::model {

// The deepest message_cascade_depth a scenario may set: a depth above it is refused by the
// compile, and a run never cascades deeper.
inline constexpr int64_t kMaxMessageCascadeDepth = 1000;

struct Config {
  // Identity and provenance.
  std::string SourceFilename{};  // the compiled file's name; empty for a text buffer
  std::string Name{};
  std::optional<model::Metadata> Metadata{};                 // the descriptive block, copied unchanged
  std::string ConfigFingerprint{};                           // 16 hex digits of the fingerprint input
  std::map<std::string, std::string> CatalogFingerprints{};  // by catalog name

  // Taxonomies and dimension values.
  std::map<std::string, TaxonomyDefinition> Taxonomy{};  // by taxonomy name
  std::vector<std::string> TaxonomyOrder{};              // drawing order: every taxonomy after its parent
  std::vector<std::string> TaxonomyNames{};              // by TaxonomyIdx
  std::map<std::string, TaxonomyIdx, std::less<>> TaxonomyIdxByName{};
  std::shared_ptr<DimensionRegistry> Dimensions{};  // null when the scenario has none

  // Machines and their analysis.
  std::vector<std::vector<MachineIdx>> Partitions{};  // machines of one partition run together
  std::map<MachineIdx, model::Seeding> Seeding{};     // by seeded machine
  // How the machines interact; filled by the connectivity analysis.
  model::Connectivity Connectivity{};
  // The authored elements and what they became; shared by copies of the config.
  std::shared_ptr<model::DeepAnalysis> DeepAnalysis{};
  std::vector<StateMachine> StateMachines{};  // by MachineIdx
  std::map<std::string, MachineIdx, std::less<>> StateMachineIndex{};

  // Messages.
  std::vector<std::string> MessageNames{};  // by MessageIdx, in the order the compiler met them
  std::map<std::string, MessageIdx, std::less<>> MessageNameIndex{};
  std::vector<MessageSchema> MessageSchemas{};  // by MessageIdx
  int64_t MessageCascadeDepth = 0;              // how deep messages cascade within one turn

  // Run settings.
  model::Regime Regime{};
  std::optional<TimingConfig> Timing{};          // absent: no timing declared
  int64_t DefaultTurns = 0;                      // turns of a run when the caller names none
  std::optional<uint64_t> RunSeed{};             // the declared run seed
  std::shared_ptr<const CatalogMap> Catalogs{};  // by catalog name; null when none
  std::shared_ptr<const AssetMap> Assets{};      // by album name; null when none
  std::vector<PolicyTable> PolicyTables{};       // by PolicyTableIdx
  std::map<std::string, PolicyTableIdx, std::less<>> PolicyTableIndex{};
  // Null when the scenario declares no environment. Its caches fill lazily under their own
  // guards, so a shared const environment may be read from any number of threads.
  std::shared_ptr<const spatial::Environment> Environment{};
  std::vector<EnvironmentRule> EnvironmentRules{};               // authored order
  std::vector<std::shared_ptr<const ExprProgram>> LayerInits{};  // by layer index; null for none
  std::vector<Parameter> Parameters{};                           // declared order
  model::Export Export{};
  bool DefaultTurnsDeclared = false;

  // The machine of that name through StateMachineIndex; null for none.
  const StateMachine* GetStateMachine(std::string_view name) const;
};

}  // namespace ot::model
