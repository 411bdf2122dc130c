// `RawConfig`: the scenario document's root as authored.
//
// Every block decodes strictly into its record, with readers of their own for the blocks whose
// shapes vary (machines' references, dwells and probabilities, actions, taxonomies, catalogs,
// policy tables, the environment). Values whose meaning a later pass decides keep their YAML
// nodes (`RawValue`), which belong to the yaml::Document the root was decoded from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/blocks.h"
#include "core/engine/model/authoring/catalog.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/authoring/machine.h"
#include "core/engine/model/authoring/parameters.h"
#include "core/engine/model/authoring/policy_table.h"
#include "core/engine/model/authoring/run_seed.h"
#include "core/engine/model/authoring/taxonomy.h"

namespace ot::authoring {

struct RawConfig {
  std::string type;  // the document discriminator, empty when absent
  std::string name;
  std::map<std::string, TaxonomyDefinition> taxonomy;   // by taxonomy name
  std::map<std::string, RawCatalogDef> catalog;         // by catalog name
  std::map<std::string, RawPolicyTable> policy_tables;  // by table name
  std::optional<RawScheduling> scheduling;
  std::optional<RawTimingConfig> timing;
  std::optional<Metadata> metadata;
  RawStateMachines state_machines;             // by machine name
  std::map<std::string, RawAssetSpec> assets;  // by album name
  std::optional<RawEnvironment> environment;   // absent (or written empty): no environment
  yaml::Int message_cascade_depth = 0;         // 0 when absent
  yaml::Int default_turns = 0;                 // 0 when absent
  std::optional<RawRunSeed> run_seed;          // empty when absent, so that 0 stays a seed
  RawParameters parameters;
  std::optional<RawExport> export_;  // YAML key "export"
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawConfig> {
  using T = ot::authoring::RawConfig;
  static constexpr std::string_view kName = "authoring.RawConfig";
  static constexpr auto kFields = std::tuple{Field("type", &T::type),
                                             Field("name", &T::name),
                                             Field("taxonomy", &T::taxonomy),
                                             Field("catalog", &T::catalog),
                                             Field("policy_tables", &T::policy_tables),
                                             Field("scheduling", &T::scheduling),
                                             Field("timing", &T::timing),
                                             Field("metadata", &T::metadata),
                                             Field("state_machines", &T::state_machines),
                                             Field("assets", &T::assets),
                                             Field("environment", &T::environment),
                                             Field("message_cascade_depth", &T::message_cascade_depth),
                                             Field("default_turns", &T::default_turns),
                                             Field("run_seed", &T::run_seed),
                                             Field("parameters", &T::parameters),
                                             Field("export", &T::export_)};
};
