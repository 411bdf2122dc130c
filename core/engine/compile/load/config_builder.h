// The build driver: runs every compile pass over a decoded document, in one fixed order, into
// one fresh Config.
//
//   ConfigBuilder builder{.raw = std::move(raw), .tree = tree, .order = walked.order, ...};
//   BuildResult built = std::move(builder).Build();   // always a Config, complete or with holes
//   if (built.Err) CollectLoadIssues(*built.Err, "", &built.SourceMap, issues);
//
// Failures of the structure (taxonomies, catalogs, policy tables, the environment), of machine
// conversion and of the policy binding stop the build with holes; everything else is collected
// so that one compile reports as many findings as it can. Build consumes the builder: its
// inputs move into the passes and the result (some passes rewrite the decoded document in
// place), and what the build makes comes back in the one BuildResult, owned by the caller.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "base/errors/error_list.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/authoring/raw_config.h"
#include "core/engine/model/config.h"
#include "core/engine/model/parameter.h"
#include "core/engine/model/provenance/element_index.h"
#include "core/engine/model/provenance/source_map.h"
#include "core/engine/seedfile/seedfile.h"

namespace ot::yaml {
class Document;
}  // namespace ot::yaml

namespace ot::load {

// How far the passes got.
enum class BuildStage : uint8_t {
  kStructural = 0,  // stopped before the machines were converted
  kMachines = 1,    // stopped during or right after machine conversion
  kHandlers = 2,    // every pass ran
};

// The turns of a run when the document names none, and the range a declared count is kept in.
inline constexpr int64_t kDefaultTurns = 100;
inline constexpr int64_t kMinDefaultTurns = 1;
inline constexpr int64_t kMaxDefaultTurns = 10000;
// How deep messages cascade within one turn when the document says nothing usable.
inline constexpr int64_t kDefaultMessageCascadeDepth = 10;

// What one build makes.
struct BuildResult {
  model::Config Config;             // always present, complete or with holes
  provenance::SourceMap SourceMap;  // where each element was written, as the passes left it
  issue::Warnings Warnings;         // every warning and info raised, in order
  bool Holes = false;               // the build stopped early and Config is incomplete
  std::optional<ot::Error> Err;     // every error reported, joined in pass order
};

// The inputs of one build, moved in by the caller.
struct ConfigBuilder {
  authoring::RawConfig raw;
  // Owns the YAML nodes that `raw` keeps for later passes; null when `raw` keeps none.
  std::shared_ptr<const yaml::Document> tree;
  // When set, owns the nodes of `raw`'s values (decoded under authoring::ValueCopies), and
  // `tree` is freed as soon as the catalogs, which view it, are converted.
  std::shared_ptr<const yaml::Document> values;
  sourcewalk::DeclOrder order;
  std::string configDir;  // the folder of the scenario's relative file names
  std::string filename;   // the compiled file's name, for Config::SourceFilename; empty for a buffer
  seedfile::SeedFiles seedFiles = seedfile::SeedFiles::kUseSeedFiles;
  provenance::SourceMap source;
  provenance::Index index;
  std::vector<model::Parameter> parameters;  // declared order, values after overrides

  [[nodiscard]] BuildResult Build() &&;
};

// Relates every machine that uses the environment and recomputes the partitions, so environment
// snapshots see one consistent world; for a config with an environment not yet united. Call it
// before the config is shared with a run.
void UniteEnvironment(model::Config& cfg);

}  // namespace ot::load
