/*
 * Checks how a model config becomes a scenario view and how that view is written as JSON. Many of
 * the tests make a small config in memory, pass it through Build, and then look either at the
 * view's members or at the JSON that Parse reads back, often as exact text. Two others compile
 * scenario files found below the test data folder, and one fills a view by hand to pin the keys of
 * the records. The tests share helpers but no state, so they can run alone or in any order.
 */
#include "core/engine/compile/projection/projection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "core/engine/compile/compile.h"

namespace ot::projection {
namespace {

using nlohmann::ordered_json;

// ordered_json keeps the keys as they were written, where plain nlohmann::json would sort them and
// hide a wrong order. Text that does not parse throws, which fails the calling test.
ordered_json Parse(const ScenarioModel& view) { return ordered_json::parse(ToJSON(view)); }

// Returns the keys of one level in document order, so a comparison with a list checks presence,
// absence and order at once. Nested objects need a call of their own.
std::vector<std::string> Keys(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// Defaults to the authored form without positions. A failed build is recorded with EXPECT, since
// ASSERT can be used only in functions returning void, and the empty view returned then lets the
// caller go on to its own checks.
ScenarioModel Build(const model::Config& cfg, ModelForm form = ModelFormAuthored,
                    const provenance::SourceMap* map = nullptr) {
  Result<ScenarioModel> view = BuildScenarioModel(&cfg, form, map);
  EXPECT_TRUE(view.has_value());
  return view ? *view : ScenarioModel{};
}

// The null config is the one input here that gives an error, and its message is compared in full.
// An empty config is a valid one and gives a usable view.
TEST(BuildScenarioModel, FailsOnlyWithoutAConfig) {
  const Result<ScenarioModel> view = BuildScenarioModel(nullptr, ModelFormLowered, nullptr);
  ASSERT_FALSE(view.has_value());
  EXPECT_EQ(view.error().message(), "building scenario model: nil config");
  const ordered_json empty = Parse(Build(model::Config{}));
  // The full text shows what an empty config still yields: the scheduling names, the two empty
  // lists and the log settings, with the event log on and the decision log off. Metadata, timing
  // and environment leave no key.
  EXPECT_EQ(empty.dump(),
            R"({"name":"","scheduling":{"clock":"tick","work":"turn","update":"async","order":"random",)"
            R"("wake_queue":"heap"},"relations":[],"entities":[],)"
            R"("logs":{"event_log":{"on":true,"source":"default"},"decision_log":{"on":false,"source":"default"}}})");
}

// The enums are given values they have no name for. The two fallbacks differ: the clock shows its
// number, the wake queue only "unknown". Neither may make the build fail.
TEST(BuildScenarioModel, SchedulingNamesUnknownModes) {
  model::Config cfg;
  cfg.Regime.Clock = model::ClockMode{7};
  cfg.Regime.WakeQueue = model::WakeQueueKind{2};
  const ordered_json view = Parse(Build(cfg));
  EXPECT_EQ(view["scheduling"]["clock"], "ClockMode(7)");
  EXPECT_EQ(view["scheduling"]["wake_queue"], "unknown");
}

// A machine with a slot to a missing machine, no initial state, a synthetic group whose hidden
// handler still holds a column, and an authored update_reference.
model::Config Machines() {
  model::Config cfg;
  cfg.Name = "shop";
  cfg.TaxonomyNames = {"colour"};
  // The values are deliberately unsorted, so that the sorted list in the view can be told from the
  // stored order. Stored index 2 is amber, which the first condition of the tick event uses.
  cfg.Taxonomy["colour"] = {.Name = "colour", .Values = {"red", "blue", "amber"}, .WeightsKeyOrder = {"red"}};
  cfg.MessageNames = {"paid"};
  // An InitState of -1 means that the machine has none, and the view then sets
  // InitStateUnresolved.
  model::StateMachine shop{.Name = "Shop", .InitState = -1};
  // An EntityIdx of -1 leaves the slot without a machine. The inherited field and the
  // update_reference below both lead back to this slot.
  shop.ReferenceSlots = {{.Name = "owner", .EntityIdx = -1}};
  // One field per case: a taxonomy field that claims to inherit, a counter with an authored start
  // value, and a system field that the view must leave out.
  shop.Fields = {{.Name = "colour", .Func = "inherit", .TaxonomyName = "colour", .Category = "taxonomy"},
                 {.Name = "cash", .Category = "counter", .InitAuthored = int64_t{5}},
                 {.Name = "Age", .Category = "system"}};
  model::State open{.Name = "open"};
  // The compiled action is a plain send; the authored update_reference is attached to it. That
  // gives the two forms something different to show for the same action.
  model::Action update_ref{.Type = model::ActionType::kEmitMessage, .MessageIdx = 0};
  update_ref.AuthoredUpdateRef =
      model::AuthoredUpdateRef{.Target = "owner", .Field = "cash", .Operator = "add", .Value = int64_t{1}};
  model::MessagesAccepted group{.Message = "paid", .Synthetic = false};
  group.Handlers = {{.Name = "hidden", .Synthetic = true}, {.Name = "shown"}};
  // Columns follow the handlers, so column 0 belongs to "hidden" and column 1 to "shown". The
  // second row is short and has no column 1, which tests how a missing share is read.
  group.Probabilities.Rows = {{0.25, 0.75}, {1.0}};
  open.MessagesAccepted = {group, {.Message = "made", .Synthetic = true}};
  model::Event tick{.Name = "tick", .Actions = {update_ref}};
  // Both thresholds hold the integer 2, but the first condition reads the taxonomy field and the
  // second the counter. Only the field decides whether the view shows a label or a number.
  tick.Conditions = {{.Operand = model::FieldRead{.Field = 0},
                      .Operator = model::Operator::kIs,
                      .Threshold = {.Kind = model::ValueTypeEnum::kInt, .I = 2}},
                     {.Operand = model::FieldRead{.Field = 1},
                      .Operator = model::Operator::kAtLeast,
                      .Threshold = {.Kind = model::ValueTypeEnum::kInt, .I = 2}}};
  open.Events = {tick};
  open.Probabilities.Rows = {{1.0}};
  open.Probabilities.Authored = {{3.0}, {2.0}};  // counts differ: compiled rows in both forms
  shop.States = {open};
  cfg.StateMachines = {shop};
  return cfg;
}

// Builds the same config in both forms, so each difference found between the two views comes from
// the form alone.
TEST(BuildScenarioModel, Machines) {
  const model::Config cfg = Machines();
  const ScenarioModel authored = Build(cfg, ModelFormAuthored);
  const ScenarioModel lowered = Build(cfg, ModelFormLowered);
  const ModelEntity& shop = authored.Entities.at(0);
  EXPECT_EQ(shop.Kind, "child");
  EXPECT_TRUE(shop.InitStateUnresolved);
  EXPECT_EQ(shop.References, (std::vector<ModelRef>{{.Name = "owner", .Unresolved = true}}));
  ASSERT_EQ(shop.Fields.size(), 2u);  // the system field is not listed
  // The labels come out sorted, although the taxonomy stores red, blue, amber.
  EXPECT_EQ(shop.Fields[0].Values, (std::vector<std::string>{"amber", "blue", "red"}));
  EXPECT_EQ(shop.Fields[0].InheritedFrom, "");  // the slot names no machine
  EXPECT_EQ(shop.Fields[1].Init, "5");
  EXPECT_EQ(shop.Fields[1].Type, "int");
  const ModelState& open = shop.States.at(0);
  EXPECT_EQ(open.Probabilities, (std::vector<std::vector<double>>{{1.0}}));
  EXPECT_EQ(open.Events[0].Conditions[0].Value, "amber");  // a taxonomy field shows the label
  EXPECT_EQ(open.Events[0].Conditions[1].Value, "2");
  EXPECT_EQ(open.Events[0].Actions[0].Type, "update_reference");
  // The update names the slot "owner", which points to no machine, so the authored action is
  // marked as unresolved.
  EXPECT_TRUE(open.Events[0].Actions[0].Unresolved);
  // The lowered form shows the send that the update was compiled to, not the authored action.
  EXPECT_EQ(lowered.Entities[0].States[0].Events[0].Actions[0].Type, "emit_message");
  ASSERT_EQ(open.MessagesAccepted.size(), 1u);  // the synthetic group is hidden
  ASSERT_EQ(open.MessagesAccepted[0].Handlers.size(), 1u);
  // The visible handler keeps its own column 1 although "hidden" is no longer listed: 0.75 from
  // the first row, and 0 from the second, which has no such column. Renumbering columns after
  // hiding handlers would give 0.25 here.
  EXPECT_EQ(open.MessagesAccepted[0].Handlers[0].Probabilities, (std::vector<double>{0.75, 0}));
  // The lowered form hides neither the synthetic group nor the synthetic handler, so both counts
  // are 2.
  EXPECT_EQ(lowered.Entities[0].States[0].MessagesAccepted.size(), 2u);
  EXPECT_EQ(lowered.Entities[0].States[0].MessagesAccepted[0].Handlers.size(), 2u);
  // Only the weights order was set in the config, so the other orders must stay empty; comparing
  // whole records checks this too.
  EXPECT_EQ(authored.TaxonomyValueOrder.at("colour"), (TaxonomyValueOrder{.Weights = {"red"}}));

  const ordered_json json = Parse(authored);
  // The list holds more than the authored actions: the machine's one action gives emit_message,
  // and the other three names come with it although no action in the config has them.
  EXPECT_EQ(json["entities"][0]["action_types"],
            ordered_json::parse(R"(["emit_message","entity_created","handler_selected","message_delivered"])"));
  // The accepted message and the event share one sorted list. The synthetic group's message "made"
  // is not in it.
  EXPECT_EQ(json["entities"][0]["event_names"], ordered_json::parse(R"(["paid","tick"])"));
  EXPECT_EQ(json["taxonomy_value_order"].dump(), R"({"colour":{"weights":["red"]}})");
  EXPECT_FALSE(json.dump().find("position") != std::string::npos);  // no source map, no positions
}

TEST(BuildScenarioModel, PositionsComeFromTheSourceMap) {
  model::Config cfg = Machines();
  // The parameter carries its own position, 4:3, instead of taking one from the map. The checks
  // below show that it still appears only when a map is given.
  cfg.Parameters = {{.Name = "rate", .Type = "int", .Default = 2, .Value = 2, .Position = {4, 3}}};
  provenance::SourceMap map;
  const auto shop = provenance::ConfigPath::Machine("Shop");
  // Only two places are recorded, the machine and its event. Everything else in the machine has to
  // find its position through one of them.
  map.Set(shop, {2, 3});
  map.Set(shop.State("open").Event("tick"), {9, 7});
  EXPECT_TRUE(Build(cfg).Parameters.at(0).Position == std::nullopt);
  const ScenarioModel view = Build(cfg, ModelFormAuthored, &map);
  const ModelEntity& e = view.Entities.at(0);
  EXPECT_EQ(e.Position, (Position{2, 3}));
  EXPECT_EQ(e.Fields[0].Position, (Position{2, 3}));  // nearest recorded ancestor
  EXPECT_EQ(e.FieldsPosition, std::nullopt);          // only for a recorded fields block
  // The action has no entry of its own and takes that of its event, 9:7, not the machine's 2:3:
  // the closest ancestor wins.
  EXPECT_EQ(e.States[0].Events[0].Actions[0].Position, (Position{9, 7}));
  EXPECT_EQ(view.Parameters.at(0).Position, (Position{4, 3}));
  // A new entry does not touch a view that is already built, so the next line builds again. The
  // JSON below is made from the earlier view.
  map.Set(shop.Property("fields"), {5, 5});
  EXPECT_EQ(Build(cfg, ModelFormAuthored, &map).Entities[0].FieldsPosition, (Position{5, 5}));
  const ordered_json json = Parse(view);
  // Position comes last, after the parameter's inlined keys, and the bounds that were never set
  // leave no key.
  EXPECT_EQ(json["parameters"][0].dump(),
            R"({"name":"rate","type":"int","default":2,"value":2,"position":{"line":4,"col":3}})");
}

TEST(BuildScenarioModel, RelationsAndTransitions) {
  model::Config cfg;
  cfg.MessageNames = {"ping"};
  model::StateMachine a{.Name = "A", .InitState = 0};
  // Slot 0 leads to machine 1, B, and slot 1 leads nowhere, so one reference resolves and the
  // other does not.
  a.ReferenceSlots = {{.Name = "peer", .EntityIdx = 1}, {.Name = "lost", .EntityIdx = -1}};
  model::State s{.Name = "s"};
  // Action 0 sends to slot 0, and action 1 creates machine 1. The two ActionRefs below point to
  // these actions by state, event and action index.
  s.Events = {{.Name = "go",
               .Actions = {{.Type = model::ActionType::kEmitMessage, .TargetRefIdx = 0, .MessageIdx = 0},
                           {.Type = model::ActionType::kNewEntity, .EntityIdx = 1}}}};
  a.States = {s, {.Name = "t"}};
  model::StateMachine b{.Name = "B", .InitState = 0, .States = {{.Name = "idle"}}};
  cfg.StateMachines = {a, b};
  const model::ActionRef go0{.From = 0, .Trigger = model::EventTrigger{0}, .Action = 0};
  const model::ActionRef go1{.From = 0, .Trigger = model::EventTrigger{0}, .Action = 1};
  model::Connectivity& c = cfg.Connectivity;
  // The references are listed with slot 1 first, yet the expected text starts with "peer", slot 0.
  // The order of the relations must not depend on the order of the connectivity lists.
  c.References = {{.Machine = 0, .Slot = 1, .Target = -1}, {.Machine = 0, .Slot = 0, .Target = 1}};
  // Three sends go in and one message relation comes out. The second repeats the site of the
  // first, and the third, to the children of a collection at action 1, shows no relation of its
  // own.
  c.Sends = {{.Machine = 0, .At = go0, .Message = 0, .To = model::ReferencedEntity{0, 1}},
             {.Machine = 0, .At = go0, .Message = 0, .To = model::MessageSender{}},  // same site: dropped
             {.Machine = 0, .At = go1, .Message = 0, .To = model::CollectionChildren{0, 1}}};
  c.Spawns = {{.Machine = 0, .At = go1, .Target = 1, .TargetState = 0}};
  // The target is -1 and the reason has two bits set. The view turns these into an empty "to", an
  // unresolved mark and a list of two names.
  c.Transitions = {{.Machine = 0, .At = go0, .To = -1, .Mark = {.Reason = {2 | 4}}}};
  const ordered_json json = Parse(Build(cfg));
  // The unresolved reference has no target_entity, while the resolved one names B. The spawn has
  // no target_state: it creates B in state 0, which is also B's initial state.
  EXPECT_EQ(json["relations"].dump(),
            R"([{"kind":"reference","source_entity":"A","target_entity":"B","target":"peer"},)"
            R"({"kind":"reference","source_entity":"A","target":"lost","unresolved":true},)"
            R"({"kind":"message","source_entity":"A","target_entity":"B","target":"peer","source_state":"s",)"
            R"("source_event":"go","action_index":0,"message":"ping"},)"
            R"({"kind":"spawn","source_entity":"A","target_entity":"B","source_state":"s","source_event":"go",)"
            R"("action_index":1}])");
  // Action 0 made this transition, but the text has no action_index, because an index of 0 is
  // dropped from transitions. The message relation above keeps its 0.
  EXPECT_EQ(json["entities"][0]["transitions"].dump(),
            R"([{"from":"s","to":"","trigger":{"via":"event","event":"go"},"unresolved":true,)"
            R"("reason":["passive_state","unreachable_state"]}])");
  // B has a state but no events or actions, and still gets entity_created as an action type. Its
  // event list is empty but present.
  EXPECT_EQ(json["entities"][1]["action_types"].dump(), R"(["entity_created"])");
  EXPECT_EQ(json["entities"][1]["event_names"].dump(), "[]");
}

// Sets only the size. The caller adds layers, map and markers before the environment is handed to
// a config, while the pointer still gives write access.
std::shared_ptr<spatial::Environment> Grid(int64_t rows, int64_t cols) {
  auto env = std::make_shared<spatial::Environment>();
  env->Rows = rows;
  env->Cols = cols;
  return env;
}

TEST(BuildModelEnvironment, LayersAsRuns) {
  model::Config cfg;
  auto env = Grid(10, 10);
  // A hundred equal cells should fold into one run, expected below as runs [100] and values [0].
  env->Layers.push_back(
      {.Name = "zero",
       .Cells = std::make_shared<spatial::Int8Cells>(spatial::Int8Cells{.Values = std::vector<int8_t>(100, 0)})});
  // NaN is not equal to itself, so a plain comparison would never join two of them. The two NaN
  // cells below must still form one run of 2.
  const double nan = std::nan("");
  // This layer has 5 values on a grid of 100 cells. Its runs, 2+2+1, cover only the values that
  // exist, with nothing added up to the grid's size.
  env->Layers.push_back(
      {.Name = "food",
       .Float = true,
       .Cells = std::make_shared<spatial::FloatCells>(spatial::FloatCells{.Values = {1.5, 1.5, nan, nan, 2}})});
  // This layer has an authored start value but no cells. As it also has an expression in
  // LayerInits, the view is expected to show init 0 with the expression beside it, not 3.5, and no
  // values key.
  env->Layers.push_back({.Name = "grown", .Float = true, .InitAuthored = 3.5});
  // The map stores positions in this list, so 0 is "#" and 1 is ".". Only the second entry belongs
  // to a marker.
  env->Legend = {{.Char = "#", .Layers = {0}, .Values = {{.I = 1}}}, {.Char = ".", .Marker = "nest"}};
  env->MapIndex = std::make_shared<spatial::MapIndex>(spatial::MapIndex{.Values = std::vector<uint8_t>(100, 0)});
  // MapIndex is reached through a pointer to const. The object itself was created non-const, so
  // writing through the cast is defined; it has to happen before Build reads the map.
  auto& idx = const_cast<spatial::MapIndex&>(*env->MapIndex);
  idx.Values[1] = 7;   // out of the legend: a space
  // With 10 columns, cell 12 is row 1, column 2, the same cell that the nest marker names.
  idx.Values[12] = 1;  // the nest's cell
  // The row of "away", 20, lies outside the 10 rows, so this marker must not appear. "den" is
  // listed last but sits in the first cell, which tests the order.
  env->Markers = {{"nest", spatial::LocationID::FromGrid(1, 2)},
                  {"away", spatial::LocationID::FromGrid(20, 0)},
                  {"den", spatial::LocationID::FromGrid(0, 0)}};
  cfg.Environment = env;
  // The entries match the layers by index. The two null ones leave "zero" and "food" without an
  // expression, and the third belongs to "grown".
  cfg.LayerInits = {nullptr, nullptr, std::make_shared<model::ExprProgram>(model::ExprProgram{.Raw = "x + 1"})};
  const ordered_json json = Parse(Build(cfg));
  const ordered_json& e = json["environment"];
  EXPECT_EQ(e["layers"][0]["values"].dump(), R"({"runs":[100],"values":[0]})");
  EXPECT_EQ(e["layers"][1]["values"].dump(), R"({"runs":[2,2,1],"values":[1.5,"NaN",2]})");
  EXPECT_EQ(e["layers"][2]["init_expr"], "x + 1");
  EXPECT_EQ(e["layers"][2]["init"].dump(), "0");
  EXPECT_FALSE(e["layers"][2].contains("values"));
  // The blank is cell 1, whose index 7 has no legend entry. The row keeps its 10 characters, so
  // the columns still line up.
  EXPECT_EQ(e["map"][0], "# ########");
  EXPECT_EQ(e["map"][1], "##.#######");
  // The JSON lists markers by cell, so den at 0,0 comes before nest. The den has an empty char
  // although its cell shows "#", because the legend entry for "#" names no marker.
  EXPECT_EQ(e["markers"].dump(),
            R"([{"name":"den","char":"","row":0,"col":0},{"name":"nest","char":".","row":1,"col":2}])");
  EXPECT_EQ(e["cells"], 100);
  EXPECT_FALSE(e.contains("truncated"));
  // The list is complete, so it also proves that an unnamed grid has no name key and that unused
  // parts such as nodes, edges and rules stay out.
  EXPECT_EQ(Keys(e), (std::vector<std::string>{"type", "rows", "cols", "map", "boundary", "neighbourhood", "layers",
                                               "legend", "markers", "cells"}));
  const ScenarioModel view = Build(cfg);
  // MarkerNames follows a different order from the JSON: the legend's marker comes first, then the
  // markers that only the list places.
  EXPECT_EQ(view.Environment->MarkerNames(), (std::vector<std::string>{"nest", "den"}));
  // The free functions accept a null environment and answer with an empty list or no position, so
  // callers need no check of their own.
  EXPECT_EQ(MarkerNames(nullptr), std::vector<std::string>{});
  EXPECT_EQ(MarkerPosition(nullptr, "nest"), std::nullopt);
}

TEST(BuildModelEnvironment, LargeAndHostileGrids) {
  model::Config cfg;
  // 600 x 600 is 360000 cells, above the 250000 whose values the view lists.
  auto env = Grid(600, 600);
  std::vector<int8_t> values(360000);
  // Division and remainder group from the left, so the value changes every 1000 cells and cycles
  // through 0, 1 and 2. The runs are thus long, and the cut has to count cells, not runs.
  for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<int8_t>(i / 1000 % 3);
  env->Layers.push_back({.Name = "a", .Cells = std::make_shared<spatial::Int8Cells>(spatial::Int8Cells{values})});
  cfg.Environment = env;
  const ScenarioModel view = Build(cfg);
  // Cells still reports the full size. The cut shows only in the truncated flag and in the runs.
  EXPECT_EQ(view.Environment->Cells, 360000);
  EXPECT_TRUE(view.Environment->Truncated);
  int64_t sum = 0;
  for (int64_t run : view.Environment->Layers[0].Values->Runs) sum += run;
  // The runs must add up to exactly the limit. With runs of 1000 cells that is 250 whole runs.
  EXPECT_EQ(sum, 250000);

  model::Config hostile;
  // Half of INT64_MAX times 5 does not fit in 64 bits, so the cell count cannot be computed. The
  // layer is made from ConstCells without a value list, as no list of that size could be
  // allocated.
  auto huge = Grid(INT64_MAX / 2, 5);
  huge->Layers.push_back({.Name = "c", .Cells = std::make_shared<spatial::ConstCells>()});
  hostile.Environment = huge;
  const ScenarioModel shown = Build(hostile);
  EXPECT_EQ(shown.Environment->Cells, 0);  // rows x cols overflows
  // With no valid cell count the layer is shown without values, instead of looping over a wrapped
  // or huge number.
  EXPECT_FALSE(shown.Environment->Layers[0].Values.has_value());
}

TEST(BuildModelEnvironment, Topology) {
  model::Config cfg;
  auto graph = std::make_shared<spatial::Graph>();
  // The byte 0xff can never occur in UTF-8, and JSON text has to be valid Unicode. The id is
  // expected back with the replacement character, in the node and in the edge that names it alike.
  graph->IDs = {"a", "b\xff"};
  graph->X = {0, 1.5};
  // Infinity has no JSON number either, so it comes out as the string "+Inf" while the finite
  // coordinates stay numbers.
  graph->Y = {0, std::numeric_limits<double>::infinity()};
  // From and To are indexes into the node lists. The single edge runs from node 0 to node 1, and
  // the JSON shows their ids.
  graph->From = {0};
  graph->To = {1};
  auto env = std::make_shared<spatial::Environment>();
  env->Graph = graph;
  // A location in a graph is a node index. Node 1 exists and is shown as row 0, col 1; index 5 is
  // beyond the two nodes, so that marker is dropped.
  env->Markers = {{"start", spatial::LocationID(1)}, {"gone", spatial::LocationID(5)}};
  cfg.Environment = env;
  // The environment is copied out of the parsed document. Binding a reference instead would leave
  // it dangling, as the document is a temporary that ends with this statement.
  const ordered_json e = Parse(Build(cfg))["environment"];
  EXPECT_EQ(e["type"], "topology");
  EXPECT_EQ(e["cells"], 2);
  EXPECT_EQ(e["nodes"].dump(), R"([{"id":"a","x":0,"y":0},{"id":"b�","x":1.5,"y":"+Inf"}])");
  EXPECT_EQ(e["edges"].dump(), R"([{"from":"a","to":"b�"}])");
  EXPECT_EQ(e["markers"].dump(), R"([{"name":"start","char":"","row":0,"col":1}])");
}

// Scenarios of the benchmark set compile and build in both forms; both views parse back, and the
// forms agree on everything the form does not choose.
TEST(BuildScenarioModel, BenchScenariosInBothForms) {
  for (const char* name : {"messages.yaml", "grid_moves.yaml", "wolf_sheep.yaml", "spawn_churn.yaml"}) {
    // Adds the scenario's name to failures inside the loop, which would otherwise not say which
    // file they belong to.
    SCOPED_TRACE(name);
    // The package folder's testdata need not exist, so the path is cut rather than walked up.
    std::string root = OT_TESTDATA_DIR;
    // Cuts the path at the last occurrence of the package folder, leaving the root above it. If
    // the folder were not in the path, rfind would return npos and resize would throw.
    root.resize(root.rfind("/core/engine/compile/projection"));
    const std::string dir = root + "/bench/scenarios";
    std::ifstream in(dir + "/" + name);
    std::stringstream text;
    text << in.rdbuf();
    // Each form is compiled from a fresh buffer over the same text, so the second run cannot be
    // affected by the first. The folder goes along with the text.
    const Result<compile::ModelResult> authored =
        compile::Model(compile::NewSourceBuffer(text.str(), dir), ModelFormAuthored);
    ASSERT_TRUE(authored.has_value()) << authored.error().message();
    const Result<compile::ModelResult> lowered =
        compile::Model(compile::NewSourceBuffer(text.str(), dir), ModelFormLowered);
    ASSERT_TRUE(lowered.has_value());
    const ordered_json a = Parse(authored->View);
    const ordered_json l = Parse(lowered->View);
    EXPECT_EQ(a.at("relations"), l.at("relations"));
    EXPECT_EQ(a.contains("environment"), l.contains("environment"));
    // at() throws on a missing key, so the environments are compared only when there is one; the
    // line before has checked that the forms agree on that.
    if (a.contains("environment")) {
      EXPECT_EQ(a.at("environment"), l.at("environment"));
    }
    const ordered_json& ae = a.at("entities");
    const ordered_json& le = l.at("entities");
    // These two are ASSERTs because the loop indexes both arrays by the size of the first, and
    // because an empty list would let the loop pass without checking anything.
    ASSERT_EQ(ae.size(), le.size());
    ASSERT_FALSE(ae.empty());
    for (size_t i = 0; i < ae.size(); ++i) {
      // States and messages_accepted are left out of the comparison on purpose: the forms may show
      // different actions, groups and handlers there.
      for (const char* key : {"transitions", "action_types", "event_names", "fields", "references"}) {
        EXPECT_EQ(ae[i].at(key), le[i].at(key)) << key;
      }
    }
    EXPECT_EQ(Keys(a).front(), "name");
    EXPECT_EQ(Keys(a).back(), "logs");
  }
}

// The view shares nothing with the config: it stays whole once the config is gone.
TEST(BuildScenarioModel, OutlivesItsConfig) {
  // Declared outside the block so that it lives longer than the config it is built from.
  ScenarioModel view;
  {
    // The config is owned by a unique_ptr, so its memory is freed at the end of the block, before
    // the first check. A view that still pointed into it would then be reading released memory.
    auto cfg = std::make_unique<model::Config>(Machines());
    // Catalogs and assets are held through shared pointers and policy tables by value. One of each
    // is added, so both kinds of member are checked after the config is gone.
    cfg->Catalogs = std::make_shared<const model::CatalogMap>(
        model::CatalogMap{{"menu", model::Catalog{.Name = "menu", .AttrNames = {"sku"}}}});
    cfg->Assets = std::make_shared<const model::AssetMap>(model::AssetMap{{"al", model::AssetSpec{.Name = "al"}}});
    cfg->PolicyTables = {model::PolicyTable{.Name = "pt"}};
    view = Build(*cfg);
  }
  EXPECT_EQ(view.Entities.at(0).Fields.at(0).Values.size(), 3u);
  EXPECT_EQ(view.Catalogs->at("menu").AttrNames.at(0), "sku");
  EXPECT_EQ(view.Assets->at("al").Name, "al");
  EXPECT_EQ(view.PolicyTables.at(0).Name, "pt");
  // Encoding walks the whole view, so it also reaches the members that the checks above do not
  // read.
  EXPECT_FALSE(ToJSON(view).empty());
}

}  // namespace
}  // namespace ot::projection

namespace ot::projection {
namespace {

// The hostile and broken scenarios of the loader's fuzz corpus: whatever partial config each
// yields, both forms build and their JSON parses back.
TEST(BuildScenarioModel, PartialConfigsOfBrokenScenarios) {
  // The corpus lies under the same root as the benchmark scenarios and is found by cutting the
  // path in the same way.
  std::string root = OT_TESTDATA_DIR;
  root.resize(root.rfind("/core/engine/compile/projection"));
  const std::filesystem::path corpus = root + "/fuzz/corpus/load";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) files.push_back(entry.path());
  // directory_iterator gives files in no defined order. Sorting makes each run, and its list of
  // failures, come in the same order.
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty());
  int viewed = 0;
  for (const std::filesystem::path& file : files) {
    SCOPED_TRACE(file.filename().string());
    // Binary mode keeps the bytes as they are, with no newline translation, since broken input may
    // depend on them.
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    for (const ModelForm form : {ModelFormAuthored, ModelFormLowered}) {
      const Result<compile::ModelResult> view =
          compile::Model(compile::NewSourceBuffer(text.str(), corpus.string()), form);
      // A file may fail, but only with this one message. Any other error is a failure of the test,
      // and so is an exception from the build.
      if (!view) {
        EXPECT_EQ(view.error().message(), "compile model: config does not parse");
        continue;
      }
      ++viewed;
      // accept() only reports whether the text is valid JSON and does not throw, so one bad file
      // is recorded and the loop goes on to the next.
      EXPECT_TRUE(nlohmann::json::accept(ToJSON(view->View)));
    }
  }
  // Without this count, a corpus in which nothing parsed would pass without a single view having
  // been checked.
  EXPECT_GT(viewed, 0);
}

}  // namespace
}  // namespace ot::projection

namespace ot::projection {
namespace {

using Lines = std::vector<std::string>;

// Every record with every member set: the keys come in the documented order, nothing is left
// out, and a second copy with every member empty keeps only the keys that are always written.
TEST(ToJSON, KeysOfEveryRecordInOrder) {
  // One position is shared by all the records. Only the presence of the keys matters here, not
  // where they point.
  const Position at{1, 2};
  // These records are filled by position, so the values follow the order in which the members are
  // declared. Inserting a member in the middle shifts the rest and breaks these lines, or quietly
  // fills the wrong member where the types match.
  ModelAction action{"update", "s", "e", "f", "add", "1", "t", "te", "r", "m", true, at};
  ModelHandler handler{"h", {{"f", "is", "1"}}, {action}, {0.5}, at};
  ModelMessageGroup group{"m", "first_wins", {1}, {handler}, true, at};
  // The second probability position is left unset, so that the JSON must show a null in the list
  // instead of a shorter list.
  ModelState state{"s",  "d",  true, {{"ev", {}, {action}, at}}, {group}, {{1.0}}, {0},
                   "pt", "ps", at,   {at, std::nullopt}};
  ModelTransition transition{"a", "b", {"handler", "e", "m", "h", "state"}, 2, at, true, {"shadowed"}, true};
  ModelEntity entity{"E",
                     "child",
                     true,
                     "f.csv",
                     "s",
                     true,
                     model::SpawnPolicy{.Seed = 1, .MinActive = 2, .Probability = 0.5, .Count = 3},
                     {{"r", "E", at, true}},
                     {{"x", "measure", "float", "float", {"v"}, "fn", "0", "P", true, at}},
                     at,
                     {state},
                     {"update"},
                     {group},
                     {transition},
                     {"ev"},
                     at};
  // Grid parts and graph parts are set together, which no real environment needs, so that one
  // record can show all its keys.
  ModelEnvironment env{.Name = "n",
                       .Type = "topology",
                       .Rows = 1,
                       .Cols = 1,
                       .Map = {"."},
                       .Directed = true,
                       .RandomDirection = true,
                       .IndependentLinks = true,
                       .LinkChance = 0.5,
                       .Nodes = {{"a", 1, 2}},
                       .Edges = {{"a", "a", {{"w", int64_t{1}}}}},
                       .EdgeAttributes = {{"w", "int"}},
                       .Weight = "w",
                       .Boundary = "bounded",
                       .Neighbourhood = "moore",
                       .BlockedBy = "l",
                       .Layers = {{"l", "int", int64_t{1}, "x", ModelEnvironmentValues{{1}, {int64_t{1}}}, at}},
                       .Legend = {{".", "m", {{"l", 1.5}}, at}},
                       .Markers = {{"m", ".", 0, 1, at}},
                       .Rules = {{"l", "set", "1", "w", 2, true, at}},
                       .Cells = 1,
                       .Truncated = true,
                       .Position = at};
  relations::Relation relation{"message", "E",  "T",   "t", "s",   "e", "m",  "h",
                               0,         "ts", "msg", "f", "add", "1", true, true};
  // Filled by hand, without BuildScenarioModel, so the test depends on the encoder alone and can
  // set combinations that a build might not produce. Logs is not set and takes its defaults, as
  // its key is always written.
  ScenarioModel view{
      .Name = "v",
      .Environment = env,
      .Metadata = model::Metadata{.DisplayName = "d"},
      .Timing = model::DefaultTimingConfig(),
      .Scheduling = ModelScheduling{"a", "b", "c", "d", "e"},
      .Taxonomy = {{"t", {.Type = "x"}}},
      .TaxonomyOrder = {"t"},
      .TaxonomyValueOrder = {{"t", {{"a"}, {"b"}, {"c"}, {"d"}, {{"p", {"q"}}}}}},
      .TaxonomyPosition = at,
      .CatalogPosition = at,
      .PolicyTablesPosition = at,
      .TaxonomyPositions = {{"t", at}},
      .CatalogPositions = {{"c", at}},
      .Catalogs = std::make_shared<const model::CatalogMap>(model::CatalogMap{
          {"c", model::Catalog{.Name = "c",
                               .Entries = {model::CatalogEntry::FromSlots({std::monostate{}, std::string("k"), 2.5}),
                                           model::CatalogEntry::FromSlots({int64_t{1}})},
                               .AttrNames = {"a", "sku", "w"}}}}),
      .Assets = std::make_shared<const model::AssetMap>(model::AssetMap{{"al", model::AssetSpec{.Name = "al"}}}),
      .PolicyTables = {model::PolicyTable{
          .Name = "pt",
          .Policies = {model::AgeMatrix{.Rows = {{0.5, 0.5}}}, model::AgeMatrix{.Rows = {{1}}, .AgeKeys = {{0}}}},
          .PolicyNames = {"lo", "hi"}}},
      .Relations = {{relation, at}},
      .Entities = {entity},
      .Parameters = {
          {model::Parameter{.Name = "p", .Type = "int", .Min = 0, .Max = 1, .Step = 1, .Description = "d"}, at}}};
  const ordered_json full = Parse(view);
  // Comparing the complete list catches a missing, an extra or a moved key alike. A key added to
  // the view has to be added here at the same place.
  EXPECT_EQ(Keys(full), (Lines{"name",
                               "environment",
                               "metadata",
                               "timing",
                               "scheduling",
                               "taxonomy",
                               "catalogs",
                               "taxonomy_order",
                               "taxonomy_value_order",
                               "taxonomy_position",
                               "catalog_position",
                               "policy_tables_position",
                               "taxonomy_positions",
                               "catalog_positions",
                               "assets",
                               "policy_tables",
                               "relations",
                               "entities",
                               "parameters",
                               "logs"}));
  // Catalog entries hold one slot per attribute, null where the entry has no value.
  EXPECT_EQ(full["catalogs"].dump(), R"({"c":{"name":"c","entries":[{"attrs":[null,"k",2.5]},{"attrs":[1,null,null]}],)"
                                     R"("attr_names":["a","sku","w"]}})");
  // These names keep their capitals. Only Name was set, so the list also shows that the other keys
  // are written for empty members.
  EXPECT_EQ(Keys(full["assets"]["al"]),
            (Lines{"Name", "Prefix", "Format", "Width", "Height", "Duration", "Count", "BaseURL"}));
  // The first matrix has no age keys and drops the key; the second has [0], which is kept although
  // its only element is zero.
  EXPECT_EQ(full["policy_tables"].dump(),
            R"([{"name":"pt","policies":[{"rows":[[0.5,0.5]]},{"rows":[[1]],"age_keys":[0]}],)"
            R"("policy_names":["lo","hi"]}])");
  EXPECT_EQ(Keys(full["environment"]), (Lines{"name",
                                              "type",
                                              "rows",
                                              "cols",
                                              "map",
                                              "directed",
                                              "random_direction",
                                              "independent_links",
                                              "link_chance",
                                              "nodes",
                                              "edges",
                                              "edge_attributes",
                                              "weight",
                                              "boundary",
                                              "neighbourhood",
                                              "blocked_by",
                                              "layers",
                                              "legend",
                                              "markers",
                                              "rules",
                                              "cells",
                                              "truncated",
                                              "position"}));
  EXPECT_EQ(Keys(full["environment"]["layers"][0]), (Lines{"name", "type", "init", "init_expr", "values", "position"}));
  EXPECT_EQ(Keys(full["environment"]["legend"][0]), (Lines{"char", "marker", "layers", "position"}));
  EXPECT_EQ(Keys(full["environment"]["markers"][0]), (Lines{"name", "char", "row", "col", "position"}));
  EXPECT_EQ(Keys(full["environment"]["rules"][0]),
            (Lines{"layer", "kind", "value", "where", "every", "respect_walls", "position"}));
  EXPECT_EQ(Keys(full["environment"]["edges"][0]), (Lines{"from", "to", "attributes"}));
  // The relation's own keys come first and position last, with no nested "relation" object: this
  // is the inlined layout.
  EXPECT_EQ(Keys(full["relations"][0]),
            (Lines{"kind", "source_entity", "target_entity", "target", "source_state", "source_event", "source_message",
                   "source_handler", "action_index", "target_state", "message", "field", "operator", "value",
                   "unresolved", "synthetic", "position"}));
  const ordered_json& e = full["entities"][0];
  EXPECT_EQ(Keys(e), (Lines{"name", "kind", "passive", "load_file", "init_state", "init_state_unresolved", "spawn",
                            "references", "fields", "fields_position", "states", "action_types", "messages_accepted",
                            "transitions", "event_names", "position"}));
  EXPECT_EQ(Keys(e["spawn"]), (Lines{"seed", "min_active", "probability", "count"}));
  EXPECT_EQ(Keys(e["references"][0]), (Lines{"name", "entity", "position", "unresolved"}));
  EXPECT_EQ(Keys(e["fields"][0]), (Lines{"name", "category", "type", "filter_type", "values", "func", "init",
                                         "inherited_from", "tracked", "position"}));
  EXPECT_EQ(Keys(e["states"][0]),
            (Lines{"name", "description", "terminal", "events", "messages_accepted", "probabilities", "age_keys",
                   "policy_table", "policy_selector", "position", "probability_positions"}));
  // The unset position is null, so the second entry still belongs to the second row.
  EXPECT_EQ(e["states"][0]["probability_positions"].dump(), R"([{"line":1,"col":2},null])");
  EXPECT_EQ(Keys(e["states"][0]["events"][0]), (Lines{"name", "conditions", "actions", "position"}));
  EXPECT_EQ(Keys(e["states"][0]["events"][0]["actions"][0]),
            (Lines{"type", "state", "entity", "field", "operator", "value", "target", "target_entity", "reference",
                   "message", "unresolved", "position"}));
  EXPECT_EQ(Keys(e["messages_accepted"][0]),
            (Lines{"message", "decision", "age_keys", "handlers", "synthetic", "position"}));
  EXPECT_EQ(Keys(e["messages_accepted"][0]["handlers"][0]),
            (Lines{"name", "conditions", "actions", "probabilities", "position"}));
  EXPECT_EQ(Keys(e["messages_accepted"][0]["handlers"][0]["conditions"][0]), (Lines{"field", "operator", "value"}));
  EXPECT_EQ(Keys(e["transitions"][0]),
            (Lines{"from", "to", "trigger", "action_index", "position", "unresolved", "reason", "only_by_request"}));
  EXPECT_EQ(Keys(e["transitions"][0]["trigger"]), (Lines{"via", "event", "message", "handler", "scope"}));
  EXPECT_EQ(Keys(full["taxonomy_value_order"]["t"]),
            (Lines{"distribution", "weights", "lookups", "nested_distributions", "nested_values"}));
  EXPECT_EQ(Keys(full["parameters"][0]),
            (Lines{"name", "type", "default", "min", "max", "step", "description", "value", "position"}));
  // Timing comes from DefaultTimingConfig. Its two keys are never omitted, so the check does not
  // depend on what the defaults are.
  EXPECT_EQ(Keys(full["timing"]), (Lines{"turn_duration", "start_time"}));

  // Empty members: only the keys that are always written stay.
  ScenarioModel bare{
      .Environment = ModelEnvironment{},
      .Relations = {ModelRelation{}},
      .Entities = {ModelEntity{.States = {ModelState{.Events = {ModelEvent{.Actions = {ModelAction{}}}}}},
                               .MessagesAccepted = {ModelMessageGroup{.Handlers = {ModelHandler{}}}},
                               .Transitions = {ModelTransition{}}}}};
  // The second half sets just enough structure to reach each nested record and leaves their
  // members at their defaults.
  const ordered_json empty = Parse(bare);
  // Scheduling is missing here, while Build always fills it: this view was made by hand and never
  // got one. Environment is present because it was set, even though its members are empty.
  EXPECT_EQ(Keys(empty), (Lines{"name", "environment", "relations", "entities", "logs"}));
  // Zero sizes and empty strings are written for these seven keys, so a reader can rely on them
  // for any environment.
  EXPECT_EQ(Keys(empty["environment"]),
            (Lines{"type", "rows", "cols", "boundary", "neighbourhood", "layers", "cells"}));
  EXPECT_EQ(Keys(empty["relations"][0]), (Lines{"kind", "source_entity"}));
  // messages_accepted is in the list because one group was added. It would be omitted if the list
  // were empty, unlike the others here.
  EXPECT_EQ(Keys(empty["entities"][0]), (Lines{"name", "kind", "init_state", "references", "fields", "states",
                                               "action_types", "messages_accepted", "transitions", "event_names"}));
  EXPECT_EQ(Keys(empty["entities"][0]["states"][0]), (Lines{"name", "terminal", "events", "probabilities"}));
  // An action's type is written even when it is an empty string, and nothing else is.
  EXPECT_EQ(Keys(empty["entities"][0]["states"][0]["events"][0]["actions"][0]), (Lines{"type"}));
  EXPECT_EQ(Keys(empty["entities"][0]["messages_accepted"][0]), (Lines{"message", "decision", "handlers"}));
  EXPECT_EQ(Keys(empty["entities"][0]["messages_accepted"][0]["handlers"][0]),
            (Lines{"name", "conditions", "actions"}));
  EXPECT_EQ(Keys(empty["entities"][0]["transitions"][0]), (Lines{"from", "to", "trigger"}));
}

}  // namespace
}  // namespace ot::projection

namespace ot::projection {
namespace {

// A send compiled from an authored update_reference shows as that relation, and its message is
// no event name of the machine; a spawn naming a start state shows it.
TEST(BuildScenarioModel, UpdateReferenceSendsAndSpawnStates) {
  model::Config cfg;
  // This message exists only to carry the compiled update. The machine's event names are expected
  // to be just "pay", without it.
  cfg.MessageNames = {"__set_cash"};
  model::StateMachine a{.Name = "A", .InitState = 0};
  a.ReferenceSlots = {{.Name = "bank", .EntityIdx = 1}};
  // Maps the slot's name back to its index, so the authored target "bank" can be resolved to slot
  // 0 and from there to machine B.
  a.ReferenceIndex = {{"bank", 0}};
  model::Action send{.Type = model::ActionType::kEmitMessage, .TargetRefIdx = 0, .MessageIdx = 0};
  // The value is a double here and an integer in the Machines test; the view shows it as the text
  // "2.5".
  send.AuthoredUpdateRef = model::AuthoredUpdateRef{.Target = "bank", .Field = "cash", .Operator = "add", .Value = 2.5};
  // StateIdx 1 is "busy", while B starts in state 0, "idle". As the spawn departs from the initial
  // state, the relation below has to name its state.
  model::Action spawn{.Type = model::ActionType::kNewEntity, .StateIdx = 1, .EntityIdx = 1};
  a.States = {{.Name = "s", .Events = {{.Name = "pay", .Actions = {send, spawn}}}}};
  model::StateMachine b{.Name = "B", .InitState = 0, .States = {{.Name = "idle"}, {.Name = "busy"}}};
  cfg.StateMachines = {a, b};
  const model::ActionRef pay0{.From = 0, .Trigger = model::EventTrigger{0}, .Action = 0};
  const model::ActionRef pay1{.From = 0, .Trigger = model::EventTrigger{0}, .Action = 1};
  cfg.Connectivity.Sends = {{.Machine = 0, .At = pay0, .Message = 0, .To = model::ReferencedEntity{0, 1}}};
  cfg.Connectivity.Spawns = {{.Machine = 0, .At = pay1, .Target = 1, .TargetState = 1}};
  const ordered_json json = Parse(Build(cfg));
  // The send keeps its site and its message but takes the kind, field, operator and value of the
  // authored update. Without the attached update it would be listed as a "message" relation.
  EXPECT_EQ(
      json["relations"].dump(),
      R"([{"kind":"update_reference","source_entity":"A","target_entity":"B","target":"bank","source_state":"s",)"
      R"("source_event":"pay","action_index":0,"message":"__set_cash","field":"cash","operator":"add","value":"2.5"},)"
      R"({"kind":"spawn","source_entity":"A","target_entity":"B","source_state":"s","source_event":"pay",)"
      R"("action_index":1,"target_state":"busy"}])");
  // Besides the two actions of the state, the list has message_sent and entity_created. Unlike in
  // the Machines test, there is no message_delivered or handler_selected, since this machine
  // accepts no message.
  EXPECT_EQ(json["entities"][0]["action_types"].dump(),
            R"(["emit_message","entity_created","message_sent","new_entity"])");
  EXPECT_EQ(json["entities"][0]["event_names"].dump(), R"(["pay"])");
  // The target resolves, so target_entity is B and there is no unresolved mark. With no source map
  // there is no position either.
  EXPECT_EQ(
      json["entities"][0]["states"][0]["events"][0]["actions"][0].dump(),
      R"({"type":"update_reference","field":"cash","operator":"add","value":"2.5","target":"bank","target_entity":"B"})");
  // Index 1 is the spawn, which has no authored variant; the lowered form shows it with its state
  // and entity names.
  EXPECT_EQ(Parse(Build(cfg, ModelFormLowered))["entities"][0]["states"][0]["events"][0]["actions"][1].dump(),
            R"({"type":"new_entity","state":"busy","entity":"B"})");
}

// Checks the order in which a marker's position is looked up when the legend, the markers block or
// both could supply it.
TEST(ModelEnvironment, MarkerPositions) {
  model::Config cfg;
  auto env = std::make_shared<spatial::Environment>();
  env->Rows = 2;
  env->Cols = 2;
  env->Legend = {{.Char = "N", .Marker = "nest"}, {.Char = "H", .Marker = "hill"}};
  // On the 2 x 2 grid, cell 0 holds "N" and the other three hold "H". The well at 1,1 is cell 3
  // and thus stands on an "H".
  env->MapIndex = std::make_shared<spatial::MapIndex>(spatial::MapIndex{.Values = {0, 1, 1, 1}});
  env->Markers = {{"nest", spatial::LocationID::FromGrid(0, 0)}, {"well", spatial::LocationID::FromGrid(1, 1)}};
  cfg.Environment = env;
  provenance::SourceMap map;
  const auto env_path = provenance::ConfigPath::Environment();
  // The three entries differ in depth: N has its marker key recorded, H only its legend entry, and
  // the markers list only as a block. Each lookup below has to settle on a different one.
  map.Set(env_path.Map().Legend("N").Property("marker"), {7, 12});
  map.Set(env_path.Map().Legend("H"), {8, 7});
  map.Set(env_path.Property("markers"), {10, 3});
  const ScenarioModel view = Build(cfg, ModelFormAuthored, &map);
  const ModelEnvironment& e = *view.Environment;
  // The nest is both in the legend and in the markers list. The legend's marker key wins over the
  // block at 10:3.
  EXPECT_EQ(e.MarkerPosition("nest"), (Position{7, 12}));  // its legend marker key
  EXPECT_EQ(e.MarkerPosition("well"), (Position{10, 3}));  // the markers block
  // The hill has no marker key recorded, so the lookup falls back to its legend entry at 8:7.
  EXPECT_EQ(e.MarkerPosition("hill"), (Position{8, 7}));   // only a legend entry places it
  // An empty or unknown name gives no position, rather than the position of the markers block.
  EXPECT_EQ(e.MarkerPosition(""), std::nullopt);
  EXPECT_EQ(e.MarkerPosition("none"), std::nullopt);
  // Legend names come first in legend order, and the list then adds only those not yet named, so
  // "nest" appears once.
  EXPECT_EQ(e.MarkerNames(), (std::vector<std::string>{"nest", "hill", "well"}));
  EXPECT_EQ(e.Markers[1].Char, "");  // the well's cell holds the hill's character
}

}  // namespace
}  // namespace ot::projection
