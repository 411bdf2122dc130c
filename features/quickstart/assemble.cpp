// The scenario document of a plan. Each builder repairs or drops what it cannot use, so that
// the document compiles whatever the plan holds.
#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/text/trim.h"
#include "core/engine/faker/faker.h"
#include "features/quickstart/document.h"
#include "features/quickstart/internal.h"
#include "features/quickstart/names.h"
#include "features/quickstart/numbers.h"
#include "features/quickstart/plan_text.h"
#include "features/quickstart/quickstart.h"
#include "features/quickstart/tables.h"

namespace ot::quickstart {
namespace {

using models::QuickstartDiagramEdge;
using models::QuickstartDiagramMachine;

// The events of one state that assembly considers. Beyond some thousands of equal weights each
// share rounds to nothing and the row sums to 0, which the compiler refuses.
constexpr size_t kMaxEventsPerState = 1000;

// A plan's fields become counters, measures or dimensions. The other two kinds mark names an
// update may not write: taxonomy fields, and the reserved names that BuildMachine enters first.
enum class Category { kCounter, kMeasure, kDimension, kTaxonomy, kSystem };

// The fields of one machine as updates see them: every name a field holds, with its category.
struct FieldSet {
  // Keys are cleaned names as IdentLower gives them, or entries of kReservedFieldNames. Clean a
  // plan's name the same way before looking it up, or it will miss.
  std::map<std::string, Category> ByName;

  bool Has(const std::string& name) const { return ByName.contains(name); }
  bool Numeric(const std::string& name) const {
    const auto it = ByName.find(name);
    return it != ByName.end() && (it->second == Category::kCounter || it->second == Category::kMeasure);
  }
};

template <class List>
bool Contains(const List& list, std::string_view name) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

// The value an update or `init` writes, in the type of its field.
Scalar Converted(const canonjson::Value& value, Category category) {
  switch (category) {
    case Category::kCounter:
      return IntScalar(ToInt(value));
    case Category::kMeasure:
      return FloatScalar(ToFloat(value));
    case Category::kDimension:
    case Category::kTaxonomy:
    case Category::kSystem:
      return TextScalar(ToStr(value));
  }
  return TextScalar("");  // unreachable: every category is handled above
}

// Zero and negative seeds count as unset and give 60, while small positive ones are raised to the
// floor: 0 gives 60, 3 gives 10, 42 stays and 1000 gives 250.
int64_t ClampSeed(int64_t seed) {
  if (seed <= 0) return 60;
  if (seed < 10) return 10;
  return std::min<int64_t>(seed, 250);
}

// The match is exact, so an operator such as "multiply" turns into "add" with its value kept.
// BuildEventActions can still drop the update afterwards if the field is not numeric.
std::string PickOp(const std::string& op) {
  return op == "add" || op == "set" || op == "subtract" ? op : "add";
}

// `scenario_name` must already be cleaned, because it stands in for a blank display name. Type and
// family go through Pick, which falls back to the last argument when the table has no match.
MetadataDoc BuildMetadata(const models::QuickstartPlan& plan, const std::string& scenario_name) {
  return MetadataDoc{
      .DisplayName = FirstNonEmpty(plan.DisplayName, scenario_name),
      .Tagline = Truncate(plan.Summary, 120),
      .Description = plan.Summary,
      .Category = Pick(plan.Type, kClassificationTypes, "Business Process"),
      .Domain = Pick(plan.Family, kFamilyOptions, "Operations"),
  };
}

// The first usable plan for a key wins. A key is taken only once its taxonomy has passed the
// checks, so a dropped plan leaves its name free for a later one.
std::map<std::string, TaxonomyDoc> BuildTaxonomies(const std::vector<models::QuickstartTaxonomyPlan>& plans) {
  std::map<std::string, TaxonomyDoc> out;
  for (const models::QuickstartTaxonomyPlan& plan : plans) {
    const std::string key = IdentLower(plan.Name);
    // "param" names the parameters in expressions, so no taxonomy may take it.
    if (key.empty() || key == "param" || out.contains(key)) continue;
    TaxonomyDoc taxonomy;
    // A distribution takes precedence over options. If it normalises to nothing the whole taxonomy
    // goes, even when the plan also lists options.
    if (!plan.Distribution.empty()) {
      taxonomy.Distribution = NormalizeDist(plan.Distribution);
      if (taxonomy.Distribution.empty()) continue;
    } else {
      taxonomy.Options = DedupeStrings(plan.Options);
      // The count is taken after duplicates are merged: "A", " A " and "" leave one option, so
      // that taxonomy is dropped.
      if (taxonomy.Options.size() < 2) continue;
    }
    out.emplace(key, std::move(taxonomy));
  }
  return out;
}

// The kind travels with the field because it can differ from the category the plan asked for, as
// it does for assets.
struct BuiltField {
  FieldDoc Field;
  Category Kind;
};

BuiltField BuildField(const models::QuickstartFieldPlan& plan, const std::string& key) {
  // A missing or unknown category leaves the field a counter.
  Category kind = Category::kCounter;
  if (plan.Category == "dimension") kind = Category::kDimension;
  if (plan.Category == "measure") kind = Category::kMeasure;
  // This test comes before those that look at the kind, so an asset field is a dimension whatever
  // category the plan gives it.
  if (plan.Func == "asset") {
    return {{.Name = key, .Func = "asset", .Album = Pick(plan.Album, kAssetAlbumNames, "avatars")},
            Category::kDimension};
  }
  if (plan.Func == "faker" && kind == Category::kMeasure) {
    // A measure needs a template that yields numbers, hence the stricter validator: "{name}" is
    // replaced by "{number:0,100}", while "{number:1,5}" is kept.
    const bool usable = !text::TrimSpace(plan.Template).empty() && faker::ValidateNumeric(plan.Template).ok();
    return {{.Name = key, .Func = "faker", .Template = usable ? plan.Template : "{number:0,100}"}, kind};
  }
  if (plan.Func == "faker" && kind == Category::kDimension) {
    const bool usable = !text::TrimSpace(plan.Template).empty() && faker::Validate(plan.Template).ok();
    return {{.Name = key, .Func = "faker", .Template = usable ? plan.Template : "{word}"}, kind};
  }
  // A faker counter also ends here: its template is ignored and its init is converted, so "4.7"
  // starts the counter at 4.
  return {{.Name = key, .Func = "default", .Init = Converted(plan.Init, kind)}, kind};
}

// The fields of a machine; `fields` learns every name they take.
void BuildFields(const std::vector<models::QuickstartFieldPlan>& plans, MachineDoc& machine, FieldSet& fields) {
  for (const models::QuickstartFieldPlan& plan : plans) {
    const std::string key = IdentLower(plan.Name);
    // `fields` must already hold the reserved names when this runs, since Has is what keeps a plan
    // from taking one. Among fields with the same cleaned name, the first is kept.
    if (key.empty() || Contains(kRefusedFieldNames, key) || fields.Has(key)) continue;
    BuiltField built = BuildField(plan, key);
    fields.ByName.emplace(key, built.Kind);
    switch (built.Kind) {
      case Category::kCounter:
        machine.Counters.push_back(std::move(built.Field));
        break;
      case Category::kMeasure:
        machine.Measures.push_back(std::move(built.Field));
        break;
      case Category::kDimension:
        machine.Dimensions.push_back(std::move(built.Field));
        break;
      case Category::kTaxonomy:
      case Category::kSystem:
        break;  // BuildField makes neither
    }
  }
}

// The actions of an event, and its edge when it moves to another state of the machine.
std::vector<ActionDoc> BuildEventActions(const std::string& state_key, const std::string& event_key,
                                         const models::QuickstartEventPlan& plan,
                                         const std::set<std::string>& state_names, const FieldSet& fields,
                                         std::vector<QuickstartDiagramEdge>& edges) {
  // Updates keep the plan's order and the transition, if there is one, comes last. An empty result
  // tells BuildState to drop the event.
  std::vector<ActionDoc> actions;
  for (const models::QuickstartUpdatePlan& update : plan.Updates) {
    const std::string field = IdentLower(update.Field);
    const auto it = fields.ByName.find(field);
    if (field.empty() || it == fields.ByName.end()) continue;
    // System fields and taxonomy fields are not the plan's to write, and a taxonomy value must
    // be one of the taxonomy's own.
    if (it->second == Category::kSystem || it->second == Category::kTaxonomy) continue;
    const std::string op = PickOp(update.Operator);
    // Only "set" makes sense on text. The check looks at the operator after PickOp, so an unknown
    // operator on a dimension has become "add" and is dropped here too.
    if (op != "set" && !fields.Numeric(field)) continue;
    // An update without a value counts as 1, so naming just a counter adds one to it. The
    // conditional yields a temporary, which the reference keeps alive until the end of the
    // iteration.
    const canonjson::Value& value =
        std::holds_alternative<std::monostate>(update.Value.V) ? canonjson::Value{1} : update.Value;
    actions.push_back({.Type = "update", .Field = field, .Operator = op, .Value = Converted(value, it->second)});
  }
  const std::string target = IdentLower(plan.Target);
  // A move to the state itself or to an unknown state gives no transition. The event survives only
  // if it has updates.
  if (!target.empty() && target != state_key && state_names.contains(target)) {
    actions.push_back({.Type = "transition", .State = target});
    // The edge is recorded together with its transition, so an event that BuildState drops for
    // having no actions never leaves an edge in the diagram.
    edges.push_back({.From = state_key, .To = target, .Event = event_key});
  }
  return actions;
}

StateDoc BuildState(const std::string& key, const models::QuickstartStatePlan& plan,
                    const std::set<std::string>& state_names, const FieldSet& fields,
                    std::vector<QuickstartDiagramEdge>& edges) {
  // `weights` runs parallel to state.Events: both grow in the same iteration, and NormalizeRow
  // relies on that to line each share up with its event.
  StateDoc state{.Description = plan.Description};
  std::vector<double> weights;
  std::set<std::string> event_names;
  // The cap counts the plan's events before filtering, so duplicates and events without actions
  // use up places as well.
  const size_t considered = std::min(plan.Events.size(), kMaxEventsPerState);
  for (size_t i = 0; i < considered; ++i) {
    const models::QuickstartEventPlan& event = plan.Events[i];
    const std::string event_key = IdentLower(event.Name);
    if (event_key.empty() || event_names.contains(event_key)) continue;
    std::vector<ActionDoc> actions = BuildEventActions(key, event_key, event, state_names, fields, edges);
    if (actions.empty()) continue;
    // The name is taken only now, so an event dropped for having no actions does not block a later
    // one with the same name.
    event_names.insert(event_key);
    state.Events.push_back({.Name = event_key, .Actions = std::move(actions)});
    // Zero and negative weights count as 1. With a stay of 1 and weights 0 and 2, the total is 1 +
    // 1 + 2 = 4 and the row is 0.25, 0.25, 0.5.
    weights.push_back(event.Weight > 0 ? event.Weight : 1);
  }
  // A state without events has nowhere to go, so it is terminal and its row stays empty.
  if (state.Events.empty()) {
    state.Terminal = true;
    return state;
  }
  state.Row = NormalizeRow(plan.Stay, weights);
  return state;
}

// Names are settled in a fixed order: reserved names, the entity's fields, then taxonomy
// references. An earlier one wins a clash. All of them must be in `fields` before a state is
// built, because updates are checked against it.
std::pair<MachineDoc, QuickstartDiagramMachine> BuildMachine(const std::string& name,
                                                             const models::QuickstartEntityPlan& entity,
                                                             const std::map<std::string, TaxonomyDoc>& taxonomies) {
  MachineDoc machine;
  FieldSet fields;
  for (std::string_view reserved : kReservedFieldNames) fields.ByName.emplace(reserved, Category::kSystem);
  BuildFields(entity.Fields, machine, fields);
  for (const std::string& ref : entity.TaxonomyRefs) {
    const std::string key = IdentLower(ref);
    // The reference must name a taxonomy that BuildTaxonomies kept. A repeated reference is
    // skipped by Has, since the first one has entered the key.
    if (!taxonomies.contains(key) || fields.Has(key) || Contains(kRefusedFieldNames, key)) continue;
    machine.Taxonomy.push_back({.Name = key, .Func = "random"});
    fields.ByName.emplace(key, Category::kTaxonomy);
  }

  // State names are collected in a pass of their own, because an event may target a state that the
  // plan lists later. `order` keeps the plan's order for the diagram and for the default initial
  // state.
  std::vector<std::string> order;
  std::set<std::string> state_names;
  for (const models::QuickstartStatePlan& plan : entity.States) {
    std::string key = IdentLower(plan.Name);
    if (key.empty() || !state_names.insert(key).second) continue;
    order.push_back(std::move(key));
  }
  if (order.empty()) {
    order.push_back("active");
    state_names.insert("active");
  }

  QuickstartDiagramMachine diagram;
  diagram.Name = name;
  diagram.States = order;
  for (const models::QuickstartStatePlan& plan : entity.States) {
    const std::string key = IdentLower(plan.Name);
    // The first plan of a repeated name is the one built, matching the one that set its place in
    // `order`.
    if (key.empty() || machine.States.contains(key)) continue;
    machine.States.emplace(key, BuildState(key, plan, state_names, fields, diagram.Edges));
  }
  // This fills in the "active" fallback, which has no plan behind it. Names that came from the
  // plan were built by the loop above.
  for (const std::string& key : order) {
    if (!machine.States.contains(key)) machine.States.emplace(key, StateDoc{.Terminal = true});
  }
  const std::string init = IdentLower(entity.InitState);
  // An empty or unknown initial state falls back to the first state. `order` cannot be empty here,
  // thanks to the fallback above.
  machine.InitState = state_names.contains(init) ? init : order.front();
  machine.Seed = ClampSeed(entity.Seed);
  return {std::move(machine), std::move(diagram)};
}

// A two-state loop that keeps running: each row gives staying 0 and the single event 1, so the
// machine alternates between idle and working, and "steps" counts the ticks.
std::pair<MachineDoc, QuickstartDiagramMachine> DefaultMachine(const std::string& name) {
  MachineDoc machine{.Seed = 60, .InitState = "idle"};
  machine.Counters.push_back({.Name = "steps", .Func = "default", .Init = IntScalar(0)});
  machine.States.emplace("idle", StateDoc{.Events = {{.Name = "start", .Actions = {{.Type = "transition", .State = "working"}}}},
                                          .Row = {0, 1}});
  machine.States.emplace(
      "working",
      StateDoc{.Events = {{.Name = "tick",
                           .Actions = {{.Type = "update", .Field = "steps", .Operator = "add", .Value = IntScalar(1)},
                                       {.Type = "transition", .State = "idle"}}}},
               .Row = {0, 1}});
  QuickstartDiagramMachine diagram;
  diagram.Name = name;
  diagram.States = {"idle", "working"};
  diagram.Edges = {{.From = "idle", .To = "working", .Event = "start"}, {.From = "working", .To = "idle", .Event = "tick"}};
  return {std::move(machine), std::move(diagram)};
}

// The albums the asset fields of every machine draw from, in table order.
std::vector<const AssetAlbum*> UsedAssetAlbums(const std::map<std::string, MachineDoc>& machines) {
  // Scanning the dimensions is enough, because BuildField makes every asset field a dimension. The
  // result points into kDefaultAssetSpecs and owns nothing.
  std::set<std::string> used;
  for (const auto& [name, machine] : machines) {
    for (const FieldDoc& field : machine.Dimensions) {
      if (field.Func == "asset") used.insert(field.Album);
    }
  }
  std::vector<const AssetAlbum*> out;
  for (const AssetAlbum& album : kDefaultAssetSpecs) {
    if (used.contains(std::string(album.Name))) out.push_back(&album);
  }
  return out;
}

}  // namespace

// AssembleConfig skips an entity whose name cleans to nothing. The reserved table name is compared
// without regard to case and gets a prefix: "environment" becomes "XEnvironment".
std::string MachineName(std::string_view entity_name) {
  std::string name = IdentName(entity_name, "");
  if (LowerASCII(name) == kReservedMachineTable) return "X" + name;
  return name;
}

// The name must match exactly, case and spaces included; otherwise the first palette is used. Only
// the brand ramp is filled in, and the rest of the theme keeps its defaults.
ostrel::Theme ThemeFor(std::string_view palette) {
  const Palette* chosen = &kPalettes[0];
  for (const Palette& p : kPalettes) {
    if (p.Name == palette) chosen = &p;
  }
  const auto& s = chosen->Shades;
  ostrel::Theme theme;
  theme.Brand = {std::string(s[0]), std::string(s[1]), std::string(s[2]), std::string(s[3]), std::string(s[4]),
                 std::string(s[5]), std::string(s[6]), std::string(s[7]), std::string(s[8]), std::string(s[9])};
  return theme;
}

Result<models::QuickstartPackage> AssembleConfig(const models::QuickstartPlan& raw_plan) {
  // The later steps read this cleaned copy and not `raw_plan`. It must outlive `built`, which
  // holds pointers to its entities.
  const models::QuickstartPlan plan = CleanPlan(raw_plan);
  ScenarioDoc doc{.Name = IdentName(plan.Name, "Sandbox")};
  // Taxonomies come before the machines, because BuildMachine checks each reference against them.
  doc.Taxonomy = BuildTaxonomies(plan.Taxonomies);
  doc.Metadata = BuildMetadata(plan, doc.Name);

  models::QuickstartDiagram diagram;
  BuiltEntities built;
  std::set<std::string> used;  // machine names in lower case: the compiler compares table names so
  for (const models::QuickstartEntityPlan& entity : plan.Entities) {
    const std::string name = MachineName(entity.Name);
    // The first entity to claim a name wins. A later one is skipped whole, with its states, its
    // diagram and its place in `built`.
    if (name.empty() || !used.insert(LowerASCII(name)).second) continue;
    auto [machine, machine_diagram] = BuildMachine(name, entity, doc.Taxonomy);
    doc.Machines.emplace(name, std::move(machine));
    diagram.Machines.push_back(std::move(machine_diagram));
    built.emplace(name, &entity);
  }
  // The default machine is not entered in `built`, since no entity stands behind it for BuildDocs
  // to describe.
  if (doc.Machines.empty()) {
    auto [machine, machine_diagram] = DefaultMachine("Entity");
    doc.Machines.emplace("Entity", std::move(machine));
    diagram.Machines.push_back(std::move(machine_diagram));
  }
  // This has to wait until the machines are all in, the default one included, because the albums
  // are collected from their fields.
  doc.Assets = UsedAssetAlbums(doc.Machines);

  Result<std::string> config = WriteDocument(doc);
  if (!config) return Fail(printfmt::Errorf("marshal config: %w", config.error()));

  // A theme that cannot be written does not fail the package, unlike the config above. The S500
  // shade is also passed to the docs.
  const ostrel::Theme theme = ThemeFor(plan.Palette);
  models::QuickstartPackage package;
  package.Name = doc.Name;
  package.DisplayName = FirstNonEmpty(plan.DisplayName, doc.Name);
  package.Summary = plan.Summary;
  package.ConfigYAML = std::move(*config);
  package.ThemeYAML = ThemeYAML(theme).value_or("");
  package.Docs = BuildDocs(plan, built, theme.Brand.S500);
  package.Diagram = std::move(diagram);
  return package;
}

}  // namespace ot::quickstart
