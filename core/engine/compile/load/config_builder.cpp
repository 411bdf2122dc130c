#include "core/engine/compile/load/config_builder.h"

#include <algorithm>
#include <utility>

#include "base/errors/error_list.h"
#include "base/printfmt/printfmt.h"
#include "core/engine/compile/connectivity/connectivity.h"
#include "core/engine/compile/load/asset.h"
#include "core/engine/compile/load/catalog.h"
#include "core/engine/compile/load/declared_order.h"
#include "core/engine/compile/load/deep_analysis.h"
#include "core/engine/compile/load/document_type.h"
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/machine.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/payload.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/scheduling.h"
#include "core/engine/compile/load/taxonomy.h"
#include "core/engine/compile/plan/plan.h"
#include "core/engine/model/timing.h"
#include "core/engine/seedfile/seedfile.h"

namespace ot::load {
namespace {

// Adds the error wrapped with the pass's context, so every issue made from it carries the
// context in front.
void AddWrapped(ErrorList& errors, std::string_view context, std::optional<Error> err) {
  if (err) errors.Add(printfmt::Errorf("%s: %w", std::string(context), *err));
}

model::Metadata CopyMetadata(const authoring::Metadata& block) {
  return model::Metadata{
      .DisplayName = block.display_name,
      .Tagline = block.tagline,
      .Description = block.description,
      .Context = block.context,
      .Category = block.category,
      .Tags = block.tags,
      .Domain = block.domain,
      .Author = block.author,
      .Version = block.version,
  };
}

// Step 1: the settings that need no pass of their own.
void ApplyDefaults(const authoring::RawConfig& raw, model::Config& cfg, issue::Warnings& warnings) {
  if (raw.metadata.has_value()) cfg.Metadata = CopyMetadata(*raw.metadata);
  const int64_t cascade_depth = raw.message_cascade_depth;
  cfg.MessageCascadeDepth = cascade_depth > 0 ? cascade_depth : kDefaultMessageCascadeDepth;
  cfg.DefaultTurns = kDefaultTurns;
  if (raw.default_turns != 0) {
    const int64_t declared = raw.default_turns;
    cfg.DefaultTurnsDeclared = true;
    cfg.DefaultTurns = std::clamp(declared, kMinDefaultTurns, kMaxDefaultTurns);
    if (cfg.DefaultTurns != declared) {
      warnings.push_back(issue::Violation{
          ruleDefaultTurnsClamped, {}, {declared, kMinDefaultTurns, kMaxDefaultTurns, cfg.DefaultTurns}});
    }
  }
  if (raw.run_seed.has_value()) cfg.RunSeed = raw.run_seed->value;
}

std::optional<Error> ConvertTiming(const authoring::RawConfig& raw, model::Config& cfg) {
  if (!raw.timing.has_value()) return std::nullopt;
  Result<model::TimingConfig> timing = model::ParseTimingConfig(raw.timing->turn_duration, raw.timing->start_time);
  if (!timing) return issue::Violation{ruleTimingInvalid, {}, {timing.error().message()}}.AsError();
  cfg.Timing = *timing;
  return std::nullopt;
}

bool HasTimestampField(const model::Config& cfg) {
  for (const auto& machine : cfg.StateMachines) {
    for (const model::Field& field : machine.Fields) {
      if (field.IsTimestamp) return true;
    }
  }
  return false;
}

// Step 24: a key is total when every emit site of its message carries it; a key whose
// taxonomy is still undecided has none.
void SettlePayloadKeys(model::Config& cfg) {
  for (model::MessageSchema& schema : cfg.MessageSchemas) {
    for (model::PayloadKey& key : schema.Keys) {
      key.Total = !key.Sites.empty() && key.Sites.size() == schema.Sites.size();
      if (key.Dim == kDimUnset) key.Dim = -1;
    }
  }
}

// The passes from the defaults to the event-clock state defaults, in order. Sets out.Holes when a
// failure stops the build, and returns how far it got.
BuildStage ConvertAndLink(ConfigBuilder& in, BuildResult& out, ErrorList& errors) {
  authoring::RawConfig& raw = in.raw;
  const sourcewalk::DeclOrder& order = in.order;
  model::Config& cfg = out.Config;
  issue::Warnings& warnings = out.Warnings;

  ApplyDefaults(raw, cfg, warnings);
  errors.Add(ConvertExport(raw, cfg));
  errors.Add(ConvertTiming(raw, cfg));

  // The structure every machine is compiled against: a failure here stops the build.
  ErrorList hard;
  hard.Add(FinalizeTaxonomy(cfg, order.Taxonomy, warnings));
  hard.Add(ValidateTaxonomyCompleteness(cfg.Taxonomy));
  {
    auto [drawing_order, err] = TaxonomyOrder(cfg.Taxonomy);
    cfg.TaxonomyOrder = std::move(drawing_order);
    hard.Add(err);
  }
  if (!raw.catalog.empty()) {
    auto [converted, err] = ConvertCatalogs(std::move(raw.catalog), in.configDir);
    if (err) {
      hard.Add(err);
    } else {
      cfg.Catalogs = std::make_shared<const model::CatalogMap>(std::move(converted.Catalogs));
      cfg.CatalogFingerprints = std::move(converted.Fingerprints);
    }
  }
  // Past the catalogs nothing reads the tree but through the values, which have copies of
  // their own: a large scenario's tree goes before the machines are compiled.
  if (in.values) in.tree.reset();
  if (!raw.assets.empty()) {
    auto [albums, err] = ConvertAssets(raw.assets);
    cfg.Assets = std::make_shared<const model::AssetMap>(std::move(albums));
    errors.Add(err);
  }
  if (!raw.policy_tables.empty()) hard.Add(ConvertPolicyTables(raw.policy_tables, order.PolicyTables, cfg, warnings));
  if (raw.environment.has_value()) {
    const authoring::RawEnvironment& block = *raw.environment;
    std::vector<std::string> layers = DeclaredOrder(block.LayerOrder(), SortedKeys(block.Layers));
    auto [environment, err] = environment::Convert(block, layers, in.configDir);
    cfg.Environment = std::move(environment);
    hard.Add(err);
  }
  {
    auto [synthetic, err] = DesugarUpdateReference(raw.state_machines, order);
    AppendSynthetic(cfg.DeepAnalysis->Elements, synthetic);
    errors.Add(err);
  }
  if (!hard.empty()) {
    out.Holes = true;
    errors.Add(hard.Join());
    return BuildStage::kStructural;
  }

  DesugarRawProbabilities(raw.state_machines);
  if (Status err = ConvertStateMachines(raw.state_machines, order, cfg, warnings); !err.ok()) {
    out.Holes = true;
    errors.Add(err);
    return BuildStage::kMachines;
  }
  for (Error& err : CheckReservedParameterName(cfg)) errors.Add(std::move(err));
  if (!cfg.Timing.has_value() && HasTimestampField(cfg)) cfg.Timing = model::DefaultTimingConfig();
  if (Status err = LinkPolicyTables(raw.state_machines, cfg); !err.ok()) {
    out.Holes = true;
    errors.Add(err);
    return BuildStage::kMachines;
  }
  AddWrapped(errors, "linking references", LinkReferences(raw.state_machines, cfg));
  std::vector<EmittedCell> cells;
  AddWrapped(errors, "linking path expressions", LinkPathExpressions(raw.state_machines, cfg, cells, warnings));
  if (raw.environment.has_value()) errors.Add(environment::LinkRules(*raw.environment, cfg));
  errors.Add(LinkFieldInits(raw.state_machines, cfg));
  cfg.DeepAnalysis->Basis = model::AnalysisBasis::kPartial;

  AddWrapped(errors, "converting handlers", ConvertAllHandlers(raw.state_machines, order, cfg, warnings));
  CollectHandlerPayloadCells(raw.state_machines, cfg, cells);
  errors.Add(InferPayloadKinds(cfg, cells));
  SettlePayloadKeys(cfg);
  AddWrapped(errors, "linking handlers", LinkHandlers(raw.state_machines, cfg, warnings));
  errors.Add(ValidateHandlerOnlyFields(raw.state_machines));
  errors.Add(LinkSenderReads(raw.state_machines, cfg));
  errors.Add(ValidateBindings(raw.state_machines, cfg));
  errors.Add(FoldValues(raw.state_machines, cfg, out.SourceMap));

  AddWrapped(errors, "converting scheduling", ConvertScheduling(raw.scheduling, cfg, warnings));
  errors.Add(ValidateRegime(cfg));
  errors.Add(CheckEventClockHistory(cfg));
  errors.Add(ApplyEventClockStateDefaults(cfg, warnings));
  return BuildStage::kHandlers;
}

}  // namespace

BuildResult ConfigBuilder::Build() && {
  BuildResult out{.Config = {}, .SourceMap = std::move(source), .Warnings = {}, .Holes = false, .Err = std::nullopt};
  model::Config& cfg = out.Config;
  cfg.SourceFilename = std::move(filename);
  cfg.Taxonomy = LowerTaxonomy(raw.taxonomy);
  cfg.Dimensions = model::NewDimensionRegistry();
  cfg.Name = raw.name;
  cfg.Parameters = std::move(parameters);
  // The elements are listed before any pass rewrites the document, so they exist however far
  // the build gets.
  cfg.DeepAnalysis = std::make_shared<model::DeepAnalysis>();
  cfg.DeepAnalysis->Elements = EnumerateElements(raw.state_machines, order);
  cfg.DeepAnalysis->Divergences = LocateElements(cfg.DeepAnalysis->Elements, index);
  // Nothing reads the element index once the rows are placed: freed now, its memory serves the
  // passes instead of growing the heap under them.
  index = {};

  ErrorList errors;
  const BuildStage stage = ConvertAndLink(*this, out, errors);
  // Every pass that reads the authored document has run: the decoded document and the trees
  // its values point into go now, so that the seeding and the analyses below do not stack
  // their memory on them.
  raw = {};
  tree.reset();
  values.reset();

  errors.Add(seedfile::SeedMachines(cfg, configDir, seedFiles, out.Warnings));
  AnalyseCompiled(cfg, stage);
  connectivity::BuildConnectivity(cfg);
  if (!out.Holes) {
    errors.Add(plan::FinalizeSchedule(cfg));
    cfg.DeepAnalysis->Basis = model::AnalysisBasis::kComplete;
  }
  out.Err = errors.Join();
  return out;
}

void UniteEnvironment(model::Config& cfg) {
  if (!cfg.Environment || cfg.Connectivity.EnvironmentUnited) return;
  connectivity::UniteEnvironment(cfg);
  cfg.Partitions = plan::Partition(cfg);
}

}  // namespace ot::load
