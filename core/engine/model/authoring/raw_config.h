// `RawConfig`: the scenario document's root as authored.
//
// The small blocks are decoded here. The large blocks (`taxonomy`, `catalog`, `policy_tables`,
// `state_machines`, `environment`) are kept as their YAML nodes, whatever they hold, for the
// passes that read them; each is null when the key is absent (a key with an empty value keeps
// its null scalar node). The nodes belong to the yaml::Document the root was decoded from.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/yaml/node.h"
#include "base/yaml/record.h"
#include "core/engine/model/authoring/blocks.h"
#include "core/engine/model/authoring/parameters.h"
#include "core/engine/model/authoring/run_seed.h"

namespace ot::authoring {

struct RawConfig {
  std::string type;  // the document discriminator, empty when absent
  std::string name;
  const yaml::Node* taxonomy = nullptr;
  const yaml::Node* catalog = nullptr;
  const yaml::Node* policy_tables = nullptr;
  std::optional<RawScheduling> scheduling;
  std::optional<RawTimingConfig> timing;
  std::optional<Metadata> metadata;
  const yaml::Node* state_machines = nullptr;
  std::map<std::string, RawAssetSpec> assets;  // by album name
  const yaml::Node* environment = nullptr;
  int message_cascade_depth = 0;  // 0 when absent
  int default_turns = 0;          // 0 when absent
  std::optional<RawRunSeed> run_seed;  // empty when absent, so that 0 stays a seed
  RawParameters parameters;
  std::optional<RawExport> export_;  // YAML key "export"
};

}  // namespace ot::authoring

template <>
struct ot::yaml::Record<ot::authoring::RawConfig> {
  using T = ot::authoring::RawConfig;
  static constexpr std::string_view kName = "authoring.RawConfig";
  static constexpr auto kFields = std::tuple{
      Field("type", &T::type),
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
