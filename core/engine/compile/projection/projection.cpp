// The view record and its assembly: scheduling, taxonomy orders and positions, parameters, logs.
#include "core/engine/compile/projection/projection.h"

#include "core/engine/compile/projection/build.h"
#include "core/engine/model/regime.h"

namespace ot::projection {
namespace {

using provenance::ConfigPath;

// Taxonomies with no recorded key order are left out, so a reader must treat a missing name as
// having no authored order.
std::map<std::string, TaxonomyValueOrder> BuildTaxonomyValueOrders(const model::Config& cfg) {
  std::map<std::string, TaxonomyValueOrder> orders;
  for (const auto& [name, def] : cfg.Taxonomy) {
    TaxonomyValueOrder order{.Distribution = def.DistributionKeyOrder,
                             .Weights = def.WeightsKeyOrder,
                             .Lookups = def.LookupKeyOrder,
                             .NestedDistributions = def.CondKeyOrder,
                             .NestedValues = def.NestedValueOrder};
    // A default-constructed record stands for nothing authored. The comparison has to come before
    // the move below, which empties order.
    if (order == TaxonomyValueOrder{}) continue;
    orders.emplace(name, std::move(order));
  }
  return orders;
}

// Works for any map keyed by name; path_of turns a name into the config path to look up. Names
// whose path has no position are skipped, so each entry in the result is a real position and an
// absent name means unknown.
template <class Declarations, class PathOf>
std::map<std::string, Position> DeclarationPositions(const provenance::SourceMap* source_map,
                                                     const Declarations& declarations, PathOf path_of) {
  std::map<std::string, Position> out;
  for (const auto& [name, declaration] : declarations) {
    if (const OptPosition pos = PositionAt(source_map, path_of(name))) out.emplace(name, *pos);
  }
  return out;
}

}  // namespace

Result<ScenarioModel> BuildScenarioModel(const model::Config* cfg, ModelForm form,
                                         const provenance::SourceMap* source_map) {
  if (cfg == nullptr) return Fail(Error::New("building scenario model: nil config"));
  ScenarioModel view{.Name = cfg->Name,
                     .Environment = BuildModelEnvironment(*cfg, source_map),
                     .Metadata = cfg->Metadata,
                     .Timing = cfg->Timing};
  const model::Regime& regime = cfg->Regime;
  view.Scheduling = ModelScheduling{.Clock = model::String(regime.Clock),
                                    .Work = model::String(regime.Work),
                                    .Update = model::String(regime.Update),
                                    .Order = model::String(regime.Order),
                                    .WakeQueue = model::String(regime.WakeQueue)};
  view.Taxonomy = cfg->Taxonomy;
  view.TaxonomyOrder = cfg->TaxonomyNames;
  view.TaxonomyValueOrder = BuildTaxonomyValueOrders(*cfg);
  view.TaxonomyPosition = PositionAt(source_map, ConfigPath().Property("taxonomy"));
  view.CatalogPosition = PositionAt(source_map, ConfigPath().Property("catalog"));
  view.PolicyTablesPosition = PositionAt(source_map, ConfigPath().Property("policy_tables"));
  view.TaxonomyPositions = DeclarationPositions(source_map, cfg->Taxonomy, ConfigPath::Taxonomy);
  // Catalogs may be null in a partial config, and the call below dereferences it; the positions
  // then stay empty.
  if (cfg->Catalogs != nullptr) {
    view.CatalogPositions = DeclarationPositions(source_map, *cfg->Catalogs, ConfigPath::Catalog);
  }
  // Catalogs and assets are shared by pointer, while the taxonomy above and the policy tables
  // below are copied into the view.
  view.Catalogs = cfg->Catalogs;
  view.Assets = cfg->Assets;
  view.PolicyTables = cfg->PolicyTables;
  view.Relations = BuildModelRelationsWithPositions(*cfg, source_map);
  view.Parameters.reserve(cfg->Parameters.size());
  for (const model::Parameter& p : cfg->Parameters) {
    OptPosition pos;
    // A parameter carries its own position, so the source map is not searched and only decides
    // whether positions are shown. Lines count from 1, so a Line of 0 means none was recorded and
    // pos stays absent.
    if (source_map != nullptr && p.Position.Line >= 1) pos = p.Position;
    view.Parameters.push_back({.Parameter = p, .Position = pos});
  }
  // A default RunLogChoice is passed, so the view's logs are resolved without choices made for a
  // particular run.
  view.Logs = model::ResolveLogs(cfg, model::RunLogChoice{});
  // One pass over the connectivity tables for all machines, rather than one per machine.
  const std::vector<MachineRows> rows = RowsByMachine(*cfg);
  view.Entities.reserve(cfg->StateMachines.size());
  for (size_t m = 0; m < cfg->StateMachines.size(); ++m) {
    // The machine's index selects both its definition and its row group, so rows must stay in
    // StateMachines order, with an entry for each machine. Entities keeps that order too.
    view.Entities.push_back(BuildModelEntity(*cfg, static_cast<int64_t>(m), form, source_map, rows[m]));
  }
  return view;
}

}  // namespace ot::projection
