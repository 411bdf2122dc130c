#include "core/osi/generate.h"

#include <gtest/gtest.h>

#include <string>

#include "base/testing/golden.h"
#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "core/osi/osi_testing.h"

namespace ot::osi {
namespace {

using testing::CompileText;
using testing::Must;

// A grid scenario with every kind of machine field, a reference, a taxonomy of 20 values, a
// catalog and names that YAML would read as other types.
constexpr const char* kGridShop = R"(type: ostrel_scenario
name: Corner Shop
timing: {turn_duration: 1h, start_time: "2024-05-01T00:00:00Z"}
taxonomy:
  colour:
    options: [t, s, r, q, p, o, n, m, l, k, j, i, h, g, f, e, d, c, b, a]
catalog:
  goods:
    - {sku: apple, price: 3, weight: 0.5}
    - {sku: pear, price: 4, weight: 0.25}
environment:
  type: grid2d
  size: [2, 3]
  layers:
    heat: {type: float, init: 0}
    stock: {type: int, init: 0}
state_machines:
  Order Line:
    spawn: {seed: 2}
    init_state: Open
    fields:
      taxonomy: [{name: colour}]
      catalog:
        - {name: favourite, func: random, source: goods}
        - {name: unit_price, func: from_catalog, source: goods, field: price}
      counters: [{name: "true", init: 1}]
      measures: [{name: wait time (min), init: 0.5}, {name: "null"}]
      dimensions: [{name: "2024-05-01"}]
      timestamp: [{name: opened_at, on: create}]
      locations: [{name: spot, tracked: true}]
    states:
      Open: {}
      Shipped: {terminal: true}
  order:
    spawn: {seed: 1}
    init_state: Waiting
    reference: [{name: line, entity: Order Line}]
    fields:
      measures: [{name: wait_time}]
      counters: [{name: "0x10"}, {name: ".inf"}, {name: "yes"}, {name: "1"}]
    states:
      Waiting: {}
)";

constexpr const char* kTopology = R"(type: ostrel_scenario
name: Rail
environment:
  type: topology
  nodes: {layout: grid, size: [2, 2]}
  edges: {generate: lattice}
  layers:
    footfall: {type: int}
state_machines:
  Train:
    spawn: {seed: 1}
    init_state: Moving
    fields:
      locations: [{name: at, tracked: true}]
    states:
      Moving: {}
)";

constexpr const char* kNoEnvironment = R"(type: ostrel_scenario
name: Clinic
state_machines:
  Patient:
    spawn: {seed: 1}
    init_state: Waiting
    reference: [{name: doctor, entity: Doctor}]
    fields:
      counters: [{name: visits}]
    states:
      Waiting: {}
      Seen: {terminal: true}
  Doctor:
    spawn: {seed: 1}
    init_state: Free
    states:
      Free: {}
)";

Tables BothLogs(bool snapshots, bool system = false) {
  Tables t;
  t.Logs.EventLog.On = true;
  t.Logs.DecisionLog.On = true;
  t.Snapshots.Entities = snapshots;
  t.Snapshots.Environment = snapshots;
  t.Snapshots.IncludeSystem = system;
  return t;
}

TEST(GenerateModel, GoldenFilesRepeatByteForByte) {
  struct Case {
    const char* name;
    const char* scenario;
    bool snapshots;
    bool system = false;
  };
  for (const Case& c :
       {Case{"grid", kGridShop, false}, Case{"grid_snapshots", kGridShop, true}, Case{"topology", kTopology, false},
        Case{"topology_snapshots", kTopology, true}, Case{"no_environment_system", kNoEnvironment, true, true}}) {
    SCOPED_TRACE(c.name);
    auto cfg = CompileText(c.scenario);
    ASSERT_NE(cfg, nullptr);
    std::string first = Must(GenerateModel(*cfg, NoOverlay{}, BothLogs(c.snapshots, c.system)));
    std::string second = Must(GenerateModel(*cfg, NoOverlay{}, BothLogs(c.snapshots, c.system)));
    EXPECT_EQ(first, second);
    ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/golden/" + c.name + ".osi.yaml", first);
  }
}

const OSIDataset* FindDataset(const OSISemanticModel& m, std::string_view name) {
  for (const OSIDataset& d : m.Datasets)
    if (d.Name == name) return &d;
  return nullptr;
}
const OSIField* FindField(const OSIDataset& d, std::string_view name) {
  for (const OSIField& f : d.Fields)
    if (f.Name == name) return &f;
  return nullptr;
}
const OSIMetric* FindMetric(const OSISemanticModel& m, std::string_view name) {
  for (const OSIMetric& x : m.Metrics)
    if (x.Name == name) return &x;
  return nullptr;
}
std::string Expr(const OSIExpression& e) { return e.Dialects.empty() ? "" : e.Dialects[0].Expression; }

TEST(BuildOSIModel, WorkedExamples) {
  auto grid = CompileText(kGridShop);
  auto topo = CompileText(kTopology);
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(topo, nullptr);
  OSIDocument g = Must(BuildOSIModel(*grid, {.DatabaseName = "dataset", .Tables = BothLogs(true)}));
  OSIDocument t = Must(BuildOSIModel(*topo, {.DatabaseName = "dataset", .Tables = BothLogs(true)}));
  const OSISemanticModel& gm = g.SemanticModel.at(0);
  const OSISemanticModel& tm = t.SemanticModel.at(0);

  const OSIDataset* line = FindDataset(gm, "order_line");
  ASSERT_NE(line, nullptr);
  EXPECT_EQ(line->Source, "dataset.main.order_line");
  EXPECT_EQ(line->Description, "Order Line entities \xE2\x80\x94 one row per simulated Order Line instance.");
  EXPECT_EQ(FindField(*line, "ID")->Description,
            "Numeric entity identifier, unique per Order Line (rendered elsewhere as OrderLine-<sequence>).");
  ASSERT_NE(FindMetric(gm, "order_line_count"), nullptr);
  EXPECT_EQ(Expr(FindMetric(gm, "order_line_count")->Expression), "COUNT(order_line.ID)");
  EXPECT_EQ(FindMetric(gm, "order_line_count")->Description, "Number of Order Line entities.");

  // A reserved table name is quoted inside expressions, never in names.
  EXPECT_EQ(Expr(FindMetric(gm, "order_total_wait_time")->Expression), "SUM(\"order\".wait_time)");
  EXPECT_EQ(Expr(FindMetric(gm, "order_avg_wait_time")->Expression), "AVG(\"order\".wait_time)");
  EXPECT_NE(FindMetric(gm, "order_line_total_wait_time_min"), nullptr);
  EXPECT_NE(FindMetric(gm, "order_line_avg_wait_time_min"), nullptr);
  // Taxonomy and catalog fields, and integers, give no average.
  EXPECT_EQ(FindMetric(gm, "order_line_total_unit_price"), nullptr);
  EXPECT_EQ(FindMetric(gm, "order_avg_0x10"), nullptr);

  // Grid cells: a two-column key, the reserved "row" quoted, float layer totals and averages.
  const OSIMetric* cells = FindMetric(gm, "environment_count");
  ASSERT_NE(cells, nullptr);
  EXPECT_EQ(Expr(cells->Expression), "COUNT(environment.\"row\")");
  EXPECT_EQ(cells->Description, "Number of cells in the environment.");
  EXPECT_EQ(FindDataset(gm, "environment")->PrimaryKey, (std::vector<std::string>{"row", "col"}));
  EXPECT_EQ(Expr(FindMetric(gm, "environment_total_heat")->Expression), "SUM(environment.heat)");
  EXPECT_EQ(FindMetric(gm, "environment_total_heat")->Description, "Total heat across all cells.");
  EXPECT_EQ(FindMetric(gm, "environment_avg_heat")->Description, "Average heat per cell.");
  EXPECT_NE(FindMetric(gm, "environment_total_stock"), nullptr);
  EXPECT_EQ(FindMetric(gm, "environment_avg_stock"), nullptr);

  // Twenty taxonomy values give the first sixteen in byte order.
  const OSIField* colour = FindField(*line, "colour");
  ASSERT_TRUE(colour->AIContext.has_value());
  ASSERT_EQ(colour->AIContext->Examples.size(), 16u);
  EXPECT_EQ(colour->AIContext->Examples.front(), "a");
  EXPECT_EQ(colour->AIContext->Examples.back(), "p");

  // The log column "partition" is reserved, and the event log counts its turns.
  const OSIDataset* log = FindDataset(gm, "event_log");
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(Expr(FindField(*log, "partition")->Expression), "\"partition\"");
  EXPECT_EQ(FindMetric(gm, "event_log_count")->Description, "Number of rows in event_log.");

  // Topology: node key, the edges dataset and its relationships, the snapshot of the cells.
  EXPECT_EQ(Expr(FindMetric(tm, "environment_count")->Expression), "COUNT(environment.node)");
  const OSIDataset* edges = FindDataset(tm, "environment_edges");
  ASSERT_NE(edges, nullptr);
  EXPECT_EQ(edges->PrimaryKey, (std::vector<std::string>{"from", "to"}));
  const OSIDataset* snap = FindDataset(tm, "snapshot_environment");
  ASSERT_NE(snap, nullptr);
  EXPECT_EQ(snap->PrimaryKey, (std::vector<std::string>{"turn", "node"}));
  std::vector<std::string> rels;
  for (const OSIRelationship& r : tm.Relationships) rels.push_back(r.Name);
  EXPECT_EQ(rels, (std::vector<std::string>{"environment_edges_from", "environment_edges_to", "snapshot_train_to_train",
                                            "snapshot_environment_to_environment"}));
  EXPECT_EQ(tm.Relationships.back().FromColumns, (std::vector<std::string>{"node"}));
}

TEST(BuildOSIModel, MachineWithoutStatesAndSystemFields) {
  model::Config cfg;
  cfg.Name = "Bare";
  model::StateMachine m{.Name = "Ghost"};
  m.Fields.push_back(model::Field{.Name = "ID", .IsSystem = true});
  m.Fields.push_back(model::Field{.Name = "Age", .IsSystem = true});
  m.Fields.push_back(model::Field{.Name = "TurnNumber", .IsSystem = true});
  cfg.StateMachines.push_back(m);
  OSIDocument plain = Must(BuildOSIModel(cfg, {}));
  const OSIDataset& ghost = plain.SemanticModel[0].Datasets.at(0);
  ASSERT_EQ(ghost.Fields.size(), 2u);  // ID and current_state: other system fields only on request
  EXPECT_EQ(ghost.Fields[1].Name, "current_state");
  EXPECT_FALSE(ghost.Fields[1].AIContext.has_value());
  EXPECT_EQ(ghost.Source, "bare.main.ghost");  // no database name: the scenario's table name

  Tables system;
  system.Snapshots.IncludeSystem = true;
  OSIDocument with = Must(BuildOSIModel(cfg, {.Tables = system}));
  const OSIDataset& full = with.SemanticModel[0].Datasets.at(0);
  ASSERT_EQ(full.Fields.size(), 4u);
  EXPECT_EQ(full.Fields[1].Description,
            "Turns since the entity entered its current state (age resets on every state transition).");
  // System fields never give totals.
  EXPECT_EQ(with.SemanticModel[0].Metrics.size(), 1u);
}

TEST(BuildOSIModel, ScenarioWithoutTablesHasNoDatasets) {
  model::Config cfg;
  cfg.Name = "Empty";
  std::string text = Must(MarshalOSIModel(Must(BuildOSIModel(cfg, {}))));
  EXPECT_NE(text.find("datasets: []"), std::string::npos) << text;
}

TEST(ModelFile, NamesTheModelAfterTheScenarioFile) {
  model::Config cfg;
  cfg.Name = "Whatever";
  cfg.SourceFilename = "model.yml";
  EXPECT_EQ(ModelFile(cfg).value_or(""), "model.osi.yaml");
  cfg.SourceFilename.clear();
  EXPECT_EQ(ModelFile(cfg).value_or(""), "Whatever.osi.yaml");
  cfg.SourceFilename = "a/b.yaml";
  EXPECT_FALSE(ModelFile(cfg).ok());
}

TEST(LoadModel, ReadsLenientlyAndRefusesAnEmptyModel) {
  ot::testing::ScratchDir dir{"ot-osi-load"};
  model::Config cfg;
  cfg.Name = "shop";
  EXPECT_THAT(LoadModel(cfg, dir.path().string()),
              ot::testing::StatusIs(::testing::StartsWith("load OSI model: open ")));
  dir.Write("shop.osi.yaml", "version: 0.1.1\nsemantic_model: []\n");
  EXPECT_THAT(LoadModel(cfg, dir.path().string()),
              ot::testing::StatusIs("load OSI model shop.osi.yaml: it holds no semantic model"));
  dir.Write("shop.osi.yaml",
            "version: 0.1.1\nextra: 1\nsemantic_model:\n  - name: shop\n    datasets: []\n    later: x\n");
  OSIDocument doc = Must(LoadModel(cfg, dir.path().string()));
  EXPECT_EQ(doc.SemanticModel.at(0).Name, "shop");
  dir.Write("shop.osi.yaml", "version: [\n");
  EXPECT_THAT(LoadModel(cfg, dir.path().string()),
              ot::testing::StatusIs(::testing::StartsWith("load OSI model shop.osi.yaml: yaml: line")));
}

}  // namespace
}  // namespace ot::osi
