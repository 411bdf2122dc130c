// The scenario view: the JSON record every reader of a scenario's structure receives, built
// from a compiled Config even when the scenario does not validate.
//
//   Result<ScenarioModel> view = BuildScenarioModel(&cfg, ModelFormAuthored, &source_map);
//   for (const ModelEntity& e : view->Entities) std::cout << e.Name << " starts in " << e.InitState;
//   std::string json = ToJSON(*view);
//
// Every lookup tolerates a partial config: an index that is negative or out of range leaves a
// name empty and, where the record has one, raises its `Unresolved` flag. Without a source map
// the view has no positions. The view is a fresh value owned by the caller that shares nothing
// with the config (it may outlive it); building one only reads the config, so any number may be
// built at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/config.h"
#include "core/engine/model/logs.h"
#include "core/engine/model/provenance/source_map.h"
#include "core/engine/model/relations/relation.h"

namespace ot::projection {

// What the view shows: the scenario as authored (0: synthetic groups and handlers hidden,
// authored probability rows where their count matches, update_reference actions as written) or
// as compiled (any other value).
enum class ModelForm : int64_t {};
inline constexpr ModelForm ModelFormAuthored{0};
inline constexpr ModelForm ModelFormLowered{1};

using provenance::Position;
using OptPosition = std::optional<Position>;

struct ModelRef {
  std::string Name{};
  std::string Entity{};
  OptPosition Position{};
  bool Unresolved = false;
  bool operator==(const ModelRef&) const = default;
};

struct ModelField {
  std::string Name{};
  std::string Category{};
  std::string Type{};
  std::string FilterType{};
  std::vector<std::string> Values{};
  std::string Func{};
  std::string Init{};
  std::string InheritedFrom{};
  bool Tracked = false;
  OptPosition Position{};
  bool operator==(const ModelField&) const = default;
};

struct ModelCondition {
  std::string Field{};
  std::string Operator{};
  std::string Value{};
  bool operator==(const ModelCondition&) const = default;
};

struct ModelAction {
  std::string Type{};
  std::string State{};
  std::string Entity{};
  std::string Field{};
  std::string Operator{};
  std::string Value{};
  std::string Target{};
  std::string TargetEntity{};
  std::string Reference{};
  std::string Message{};
  bool Unresolved = false;
  OptPosition Position{};
  bool operator==(const ModelAction&) const = default;
};

struct ModelEvent {
  std::string Name{};
  std::vector<ModelCondition> Conditions{};
  std::vector<ModelAction> Actions{};
  OptPosition Position{};
  bool operator==(const ModelEvent&) const = default;
};

struct ModelHandler {
  std::string Name{};
  std::vector<ModelCondition> Conditions{};
  std::vector<ModelAction> Actions{};
  std::vector<double> Probabilities{};  // one per row of the group; empty without rows
  OptPosition Position{};
  bool operator==(const ModelHandler&) const = default;
};

struct ModelMessageGroup {
  std::string Message{};
  std::string Decision{};
  std::vector<int64_t> AgeKeys{};
  std::vector<ModelHandler> Handlers{};
  bool Synthetic = false;
  OptPosition Position{};
  bool operator==(const ModelMessageGroup&) const = default;
};

struct ModelState {
  std::string Name{};
  std::string Description{};
  bool Terminal = false;
  std::vector<ModelEvent> Events{};
  std::vector<ModelMessageGroup> MessagesAccepted{};
  std::vector<std::vector<double>> Probabilities{};
  std::vector<int64_t> AgeKeys{};
  std::string PolicyTable{};
  std::string PolicySelector{};
  OptPosition Position{};
  std::vector<OptPosition> ProbabilityPositions{};  // one per row, with a source map only
  bool operator==(const ModelState&) const = default;
};

struct ModelTrigger {
  std::string Via{};  // "event", "handler" or empty
  std::string Event{};
  std::string Message{};
  std::string Handler{};
  std::string Scope{};  // "state" or "machine"
  bool operator==(const ModelTrigger&) const = default;
};

struct ModelTransition {
  std::string From{};
  std::string To{};
  ModelTrigger Trigger{};
  std::optional<int64_t> ActionIndex{};  // only with a found position
  OptPosition Position{};
  bool Unresolved = false;
  std::vector<std::string> Reason{};
  bool OnlyByRequest = false;
  bool operator==(const ModelTransition&) const = default;
};

// One state machine.
struct ModelEntity {
  std::string Name{};
  std::string Kind{};  // "child" with reference slots, else "root"
  bool Passive = false;
  std::string LoadFile{};
  std::string InitState{};           // empty when the machine has none
  bool InitStateUnresolved = false;  // the machine has no initial state
  std::optional<model::SpawnPolicy> Spawn{};
  std::vector<ModelRef> References{};
  std::vector<ModelField> Fields{};
  OptPosition FieldsPosition{};
  std::vector<ModelState> States{};  // in the machine's state order
  std::vector<std::string> ActionTypes{};
  std::vector<ModelMessageGroup> MessagesAccepted{};
  std::vector<ModelTransition> Transitions{};
  std::vector<std::string> EventNames{};
  OptPosition Position{};
  bool operator==(const ModelEntity&) const = default;
};

// A cell, legend or edge value: an integer, a finite float, or the display text of anything
// else (NaN, the infinities, an authored value of another kind).
using CellValue = std::variant<int64_t, double, std::string>;

struct ModelEnvironmentValues {
  std::vector<int64_t> Runs{};
  std::vector<CellValue> Values{};  // one per run
  bool operator==(const ModelEnvironmentValues&) const = default;
};

struct ModelEnvironmentLayer {
  std::string Name{};
  std::string Type{};  // "int" or "float"
  CellValue Init{int64_t{0}};
  std::string InitExpr{};
  std::optional<ModelEnvironmentValues> Values{};
  OptPosition Position{};
  bool operator==(const ModelEnvironmentLayer&) const = default;
};

struct ModelEnvironmentLegend {
  std::string Char{};
  std::string Marker{};
  std::map<std::string, CellValue> Layers{};
  OptPosition Position{};
  bool operator==(const ModelEnvironmentLegend&) const = default;
};

struct ModelEnvironmentMarker {
  std::string Name{};
  std::string Char{};
  int64_t Row = 0;
  int64_t Col = 0;
  OptPosition Position{};
  bool operator==(const ModelEnvironmentMarker&) const = default;
};

struct ModelEnvironmentRule {
  std::string Layer{};
  std::string Kind{};
  std::string Value{};
  std::string Where{};
  int64_t Every = 0;
  bool RespectWalls = false;
  OptPosition Position{};
  bool operator==(const ModelEnvironmentRule&) const = default;
};

struct ModelEnvironmentNode {
  std::string ID{};
  double X = 0;
  double Y = 0;
  bool operator==(const ModelEnvironmentNode&) const = default;
};

struct ModelEnvironmentEdge {
  std::string From{};
  std::string To{};
  std::map<std::string, CellValue> Attributes{};
  bool operator==(const ModelEnvironmentEdge&) const = default;
};

struct ModelEnvironmentEdgeAttribute {
  std::string Name{};
  std::string Type{};
  bool operator==(const ModelEnvironmentEdgeAttribute&) const = default;
};

// The most cells whose layer values the view writes.
inline constexpr int64_t EnvironmentValueCells = 250000;

struct ModelEnvironment {
  std::string Name{};
  std::string Type{};  // "grid2d" or "topology"
  int64_t Rows = 0;
  int64_t Cols = 0;
  std::vector<std::string> Map{};
  bool Directed = false;
  bool RandomDirection = false;
  bool IndependentLinks = false;
  double LinkChance = 0;
  std::vector<ModelEnvironmentNode> Nodes{};
  std::vector<ModelEnvironmentEdge> Edges{};
  std::vector<ModelEnvironmentEdgeAttribute> EdgeAttributes{};
  std::string Weight{};
  std::string Boundary{};
  std::string Neighbourhood{};
  std::string BlockedBy{};
  std::vector<ModelEnvironmentLayer> Layers{};
  std::vector<ModelEnvironmentLegend> Legend{};
  std::vector<ModelEnvironmentMarker> Markers{};  // sorted by name
  std::vector<ModelEnvironmentRule> Rules{};
  int64_t Cells = 0;  // cells of a grid, nodes of a topology
  bool Truncated = false;
  OptPosition Position{};

  // Where a marker was declared: its own entry's position, else that of the first legend entry
  // placing it; absent for an empty name or an unknown marker.
  OptPosition MarkerPosition(std::string_view name) const;
  // The markers the environment knows, each once: the legend's in legend order, then the rest.
  std::vector<std::string> MarkerNames() const;
  bool operator==(const ModelEnvironment&) const = default;
};

// MarkerPosition and MarkerNames of a record that may be absent.
OptPosition MarkerPosition(const ModelEnvironment* env, std::string_view name);
std::vector<std::string> MarkerNames(const ModelEnvironment* env);

// A relation with the position of the action (or reference slot) behind it.
struct ModelRelation {
  relations::Relation Relation{};
  OptPosition Position{};
  bool operator==(const ModelRelation&) const = default;
};

struct ModelScheduling {
  std::string Clock{}, Work{}, Update{}, Order{}, WakeQueue{};
  bool operator==(const ModelScheduling&) const = default;
};

// The authored key order of one taxonomy's blocks.
struct TaxonomyValueOrder {
  std::vector<std::string> Distribution{};
  std::vector<std::string> Weights{};
  std::vector<std::string> Lookups{};
  std::vector<std::string> NestedDistributions{};
  std::map<std::string, std::vector<std::string>> NestedValues{};
  bool operator==(const TaxonomyValueOrder&) const = default;
};

struct ModelParameter {
  model::Parameter Parameter{};
  OptPosition Position{};  // the declaration, with a source map only
};

struct ScenarioModel {
  std::string Name{};
  std::optional<ModelEnvironment> Environment{};
  std::optional<model::Metadata> Metadata{};
  std::optional<model::TimingConfig> Timing{};
  std::optional<ModelScheduling> Scheduling{};
  std::map<std::string, model::TaxonomyDefinition> Taxonomy{};
  std::vector<std::string> TaxonomyOrder{};
  std::map<std::string, projection::TaxonomyValueOrder> TaxonomyValueOrder{};
  OptPosition TaxonomyPosition{};
  OptPosition CatalogPosition{};
  OptPosition PolicyTablesPosition{};
  std::map<std::string, Position> TaxonomyPositions{};
  std::map<std::string, Position> CatalogPositions{};
  // The config's catalogs and albums, shared read-only: the view keeps them alive on its own.
  std::shared_ptr<const model::CatalogMap> Catalogs{};
  std::shared_ptr<const model::AssetMap> Assets{};
  std::vector<model::PolicyTable> PolicyTables{};  // a copy, by table position
  std::vector<ModelRelation> Relations{};
  std::vector<ModelEntity> Entities{};  // one per machine, in machine order
  std::vector<ModelParameter> Parameters{};
  model::Logs Logs{};
};

// The view of `cfg`, which may be partial; `source_map` may be null. Fails only for a null
// config, with "building scenario model: nil config".
Result<ScenarioModel> BuildScenarioModel(const model::Config* cfg, ModelForm form,
                                         const provenance::SourceMap* source_map);

// The compact JSON text of the view: keys in the record's order, lists that are always written
// as [] when empty, empty optional members left out, maps with sorted keys.
std::string ToJSON(const ScenarioModel& view);

}  // namespace ot::projection
