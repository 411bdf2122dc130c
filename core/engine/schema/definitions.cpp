// The 37 definitions, their adjustments and the sixteen descriptions set on them.
#include "core/engine/schema/definitions.h"

#include <algorithm>
#include <array>
#include <set>
#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/selector.h"
#include "core/engine/model/spatial/direction.h"
#include "core/engine/model/vocabulary.h"
#include "core/engine/schema/derive.h"
#include "core/engine/schema/hand_written.h"

namespace ot::schema::internal {
namespace {

// Takes a list whose elements convert to string_view and keeps its order. Each word is copied into
// the node, so the list need not outlive it.
template <class List>
Node Words(const List& words) {
  Node list = Node::array();
  for (std::string_view w : words) list.push_back(std::string(w));
  return list;
}

// A braced list gives the template above nothing to deduce List from, so calls such as
// Words({"tick", "event"}) need this overload.
Node Words(std::initializer_list<std::string_view> words) {
  Node list = Node::array();
  for (std::string_view w : words) list.push_back(std::string(w));
  return list;
}

// The derived node of a member; a missing one is a fault of the build.
Result<Node*> MemberOf(Node& definition, std::string_view key) {
  // The pointer returned below reaches into the definition itself, so writing through it changes
  // the schema. It must be used before the properties object is replaced or gains members.
  auto props = definition.find("properties");
  if (props == definition.end() || !props->contains(key)) {
    return Fail(printfmt::Errorf("adjusting the schema: the derived definition has no member %q", key));
  }
  return &(*props)[std::string(key)];
}

// Overwrites an enum already on the member and leaves its other keywords, such as type and
// description, in place. An unknown key fails instead of adding a member, so a renamed struct
// field shows up as an error.
Status SetEnum(Node& definition, std::string_view key, Node words) {
  OT_ASSIGN_OR_RETURN(Node * member, MemberOf(definition, key));
  (*member)["enum"] = std::move(words);
  return {};
}

// Replaces a member's node, keeping the derived description when the replacement has none.
Status Replace(Node& definition, std::string_view key, Node node) {
  OT_ASSIGN_OR_RETURN(Node * member, MemberOf(definition, key));
  // Only the description can survive a replacement; the derived type and other keywords are
  // dropped. A description set on the new node wins, which is why Field and LocationField write
  // theirs before they call this.
  if (!node.contains("description") && member->contains("description")) node["description"] = (*member)["description"];
  *member = std::move(node);
  return {};
}

// Adds the reference beside the keywords the member already has, whereas Replace would discard
// them.
Status GainExpression(Node& definition, std::string_view key) {
  OT_ASSIGN_OR_RETURN(Node * member, MemberOf(definition, key));
  (*member)["$ref"] = "#/$defs/expression";
  return {};
}

// The mapping form of an init, with expr required. A bare number is allowed as its expression, so
// { expr: 3 } fits as well as an expression text.
Node InitObject() {
  return HandObject({{"expr", AnyOf({TypeNode("number"), Ref("expression")})}}, {"expr"}, true);
}

Node NumberOrExpression() { return AnyOf({TypeNode("number"), Ref("expression")}); }

// A literal must lie from 0 to 1, both ends included: 0.25 fits, while 1.5 does not match the
// number branch. The value an expression yields is not bounded by this node.
Node Share() {
  return AnyOf({Node{{"type", "number"}, {"minimum", 0}, {"maximum", 1}}, Ref("expression")});
}

Node DecisionWords() {
  // The set sorts the words and drops duplicates, so the enum comes out in alphabetical order and
  // a selector whose text equals one of these two literals appears once.
  std::set<std::string> words{"first_wins", "stochastic"};
  for (auto kind : {model::SelectorKind::kFirstValidWins, model::SelectorKind::kProbabilisticWithStay,
                    model::SelectorKind::kStaylessProbabilistic}) {
    words.insert(std::string(model::String(kind)));
  }
  return Node(std::vector<std::string>(words.begin(), words.end()));
}

Status Decision(Node& d) {
  // Shared by state and messageHandlers. Unlike the other adjustments it accepts a definition
  // without the member, which then stays unchanged instead of failing.
  if (d["properties"].contains("decision")) OT_RETURN_IF_ERROR(SetEnum(d, "decision", DecisionWords()));
  return {};
}

// Only the format keyword is added; the type and description derived for start_time remain.
Status Timing(Node& d) {
  OT_ASSIGN_OR_RETURN(Node * start, MemberOf(d, "start_time"));
  (*start)["format"] = "date-time";
  return {};
}

// Each mode gets a closed word list. The first member that is missing ends the adjustment with its
// error, leaving the enums set before it in the node.
Status Scheduling(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "clock", Words({"tick", "event"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "work", Words({"turn", "frame", "event"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "update", Words({"async", "sync"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "order", Words({"random", "fixed"})));
  return SetEnum(d, "wake_queue", Words({"heap"}));
}

Status Field(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "func", Words(model::kFieldStrategies)));
  // One node covers the inits of every kind of field, so text and booleans are allowed beside
  // numbers. Null and lists match no branch, and a mapping has to take the expr form.
  Node init = AnyOf({TypeNode("number"), TypeNode("string"), TypeNode("boolean"), InitObject()});
  init["description"] =
      "The value the field starts with: a literal, or on a counter or a measure { expr: <expression> }, evaluated "
      "once for each entity as it is created (seeded or spawned). The expression reads the entity's own fields, "
      "turn, param.<name> and the builtins; random() and random_int(n) draw from the run seed. Fields are "
      "initialised counters first, then measures, then locations, each as listed, so an expression reads the "
      "fields before it (A0132). A counter needs an int result. No other mapping is an init: there is no "
      "distribution form, so draw with random().";
  return Replace(d, "init", std::move(init));
}

Status LocationField(Node& d) {
  // A scalar is not an init here, unlike in Field: only the mapping form with expr is accepted.
  Node init = InitObject();
  init["description"] =
      "Where the entity starts: { expr: <location expression> }, such as located_at(random_int(81), random_int(81)) "
      "or marker(nest), evaluated once as the entity is created, after its counters and measures, which it may "
      "read. On a tracked field it places the entity, which is in the occupancy index from the turn it activates; "
      "a cell off the grid or blocked leaves it unplaced. Without an init the entity starts unplaced.";
  return Replace(d, "init", std::move(init));
}

Status Environment(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "type", Words({"grid2d", "topology"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "boundary", Words(spatial::kBoundaryNames)));
  OT_RETURN_IF_ERROR(SetEnum(d, "neighbourhood", Words(spatial::kNeighbourhoodNames)));
  // A marker's cell is a pair of exactly two entries, each a whole number from 0 up or a parameter
  // reference. So [3, 0] fits and [3, 0, 1] is too long. The upper limits depend on the grid's
  // size, which this node does not know.
  Node cell{{"type", "array"},
            {"minItems", 2},
            {"maxItems", 2},
            {"items", AnyOf({Node{{"type", "integer"}, {"minimum", 0}}, ParamText()})}};
  // The marker names are the mapping's own keys, so they cannot be listed as properties;
  // additionalProperties applies the cell shape to whatever name is used.
  return Replace(d, "markers", Node{{"type", "object"}, {"additionalProperties", std::move(cell)}});
}

Status EnvironmentLayer(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "type", Words({"int", "float"})));
  // Cells hold int or float values, so the literal is a number only; the text and boolean branches
  // of Field are left out.
  Node init = AnyOf({TypeNode("number"), InitObject()});
  init["description"] =
      "The value every cell starts with (default 0): a number, or { expr: <expression> }, evaluated once per cell "
      "when a run's grid is created, with the operand cell bound to that cell (random() then follows the run "
      "seed). A legend value overrides it on the cells it paints.";
  return Replace(d, "init", std::move(init));
}

Status EnvironmentEdges(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "generate", Words({"lattice"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "neighbourhood", Words(spatial::kNeighbourhoodNames)));
  OT_RETURN_IF_ERROR(SetEnum(d, "direction", Words({"both", "forward", "random", "independent"})));
  // The same 0 to 1 range as Share, but the alternative to a literal is a parameter reference, not
  // an expression.
  return Replace(d, "chance", AnyOf({Node{{"type", "number"}, {"minimum", 0}, {"maximum", 1}}, ParamText()}));
}

Status EnvironmentEdgeAttribute(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "type", Words({"int", "float"})));
  // The bare number node carries no description, so Replace copies the derived one onto it.
  return Replace(d, "default", TypeNode("number"));
}

// The members are adjusted one by one, and these nodes do not express that a rule takes exactly
// one of diffuse, decay, set and add; the definition's description tells the reader that.
Status EnvironmentRule(Node& d) {
  OT_RETURN_IF_ERROR(Replace(d, "diffuse", Share()));
  OT_RETURN_IF_ERROR(Replace(d, "decay", Share()));
  for (std::string_view key : {"set", "add", "where"}) OT_RETURN_IF_ERROR(Replace(d, key, NumberOrExpression()));
  // A period starts at 1 because a rule cannot run every 0 turns, while the offset below may be 0.
  // Both take a whole number or a parameter reference.
  OT_RETURN_IF_ERROR(Replace(d, "every", AnyOf({Node{{"type", "integer"}, {"minimum", 1}}, ParamText()})));
  return Replace(d, "offset", AnyOf({Node{{"type", "integer"}, {"minimum", 0}}, ParamText()}));
}

Status Asset(Node& d) {
  std::vector<std::string> names;
  for (const authoring::AssetFormat& format : authoring::kAssetFormats) names.emplace_back(format.Name);
  // Sorting makes the enum independent of the order in which the format table lists its entries.
  std::sort(names.begin(), names.end());
  return SetEnum(d, "format", Node(names));
}

Status Condition(Node& d) {
  OT_RETURN_IF_ERROR(SetEnum(d, "operator", Words(model::kConditionOperators)));
  // Null is a branch of its own, so a condition can compare with value: null. Lists and mappings
  // match no branch.
  OT_RETURN_IF_ERROR(
      Replace(d, "value", AnyOf({TypeNode("string"), TypeNode("number"), TypeNode("boolean"), TypeNode("null")})));
  OT_RETURN_IF_ERROR(SetEnum(d, "frame", Words(model::kFrames)));
  OT_RETURN_IF_ERROR(GainExpression(d, "expr"));
  // GainExpression keeps the derived description, so the text for this use of an expression is set
  // here explicitly.
  OT_ASSIGN_OR_RETURN(Node * expr, MemberOf(d, "expr"));
  (*expr)["description"] =
      "Expression used instead of field: numbers, own fields, self.ref.field, payload.key (handlers), + - * / %, "
      "comparisons (1 or 0: test with operator is, value 1) and the builtin signatures in expression.";
  return {};
}

// Builds one closed choice of distribution: const pins the distribution word, and every parameter
// passed in becomes required. For normal the required list is distribution, mean, std, so {
// distribution: normal, mean: 1 } is refused, while adding std: 0 makes it fit.
Node ValueDistribution(std::string_view name, std::initializer_list<std::pair<std::string_view, Node>> parameters) {
  std::map<std::string, Node> members{{"distribution", Node{{"type", "string"}, {"const", name}}}};
  std::vector<std::string> required{"distribution"};
  for (const auto& [param, node] : parameters) {
    members[std::string(param)] = node;
    required.emplace_back(param);
  }
  return HandObject(members, required, true);
}

Node ActionValue() {
  // The const words differ, so a mapping can match at most one of the three distribution branches.
  // A std of 0 is allowed but a rate must be above 0. For uniform, min and max are each checked as
  // numbers, with no comparison between them.
  return AnyOf({AnyOf({TypeNode("string"), TypeNode("number"), TypeNode("boolean"), TypeNode("null")}),
                ValueDistribution("normal", {{"mean", TypeNode("number")}, {"std", Node{{"type", "number"}, {"minimum", 0}}}}),
                ValueDistribution("uniform", {{"min", TypeNode("number")}, {"max", TypeNode("number")}}),
                ValueDistribution("exponential", {{"rate", Node{{"type", "number"}, {"exclusiveMinimum", 0}}}})});
}

Status Action(Node& d) {
  // The reader reads `references` itself, after the other keys; it sits after `dwell` in the
  // action's declared members.
  Node properties = Node::object();
  for (auto& [key, member] : d["properties"].items()) {
    properties[key] = member;
    // The new member depends on dwell being met in the walk; without a dwell key no references
    // member is added.
    if (key == "dwell") properties["references"] = Node{{"type", "object"}, {"additionalProperties", Ref("referenceSpec")}};
  }
  d["properties"] = std::move(properties);
  // The model's action types come first, then two more words that the authored text may use.
  Node types = Words(model::kActionTypes);
  types.push_back("update_reference");
  types.push_back("update_within_state");
  OT_RETURN_IF_ERROR(SetEnum(d, "type", std::move(types)));
  Node operators = Words(model::kUpdateOperators);
  // One operator key serves both updates and aggregates, so the four fold words join the update
  // operators. The enum does not tie a word to the action's type.
  for (const char* fold : {"sum", "count", "max", "min"}) operators.push_back(fold);
  OT_RETURN_IF_ERROR(SetEnum(d, "operator", std::move(operators)));
  OT_RETURN_IF_ERROR(SetEnum(d, "visibility", Words({"deferred", "instant"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "apply", Words({"all"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "source", Words({"sender"})));
  OT_RETURN_IF_ERROR(SetEnum(d, "frame", Words(model::kFrames)));
  OT_RETURN_IF_ERROR(Replace(d, "value", ActionValue()));
  // Only the shape of the payload's values is added, in place; the keys are free names and the
  // derived description stays.
  OT_ASSIGN_OR_RETURN(Node * payload, MemberOf(d, "payload"));
  (*payload)["additionalProperties"] = Ref("payloadValue");
  for (std::string_view key : {"expr", "to", "direction", "at"}) OT_RETURN_IF_ERROR(GainExpression(d, key));
  return {};
}

// Wraps the derivation for later: nothing is derived, and no error can arise, until the returned
// function is called. The name is captured as a view, so it must outlive that function; the table
// below passes string literals.
template <class T>
std::function<Result<Node>()> Derived(std::string_view name) {
  return [name] { return DeriveDefinition<T>(name); };
}

// Hand-written builders cannot fail, so their node is wrapped in a Result to give them the same
// signature as Derived.
std::function<Result<Node>()> ByHand(Node (*build)()) {
  return [build]() -> Result<Node> { return build(); };
}

// For definitions whose whole adjustment is one enum. The words are built once, when the table is
// made, and copied on each call, so the function can be run again with the same outcome. The key
// is held as a view and must stay alive.
std::function<Status(Node&)> SetEnumOn(std::string_view key, Node words) {
  return [key, words](Node& d) { return SetEnum(d, key, words); };
}

// Each row holds a definition's name, the function that builds its node and the adjustment to run
// on that node afterwards; an empty third entry means it is used as built. The names are also the
// targets of references, such as the #/$defs/expression written by GainExpression, so a rename has
// to be carried through to those texts and to kDescriptions.
std::vector<SchemaDefinition> MakeDefinitions() {
  using namespace authoring;
  return {
      {"taxonomy", Derived<TaxonomyDefinition>("taxonomy"), {}},
      {"timing", Derived<RawTimingConfig>("timing"), Timing},
      {"catalog", ByHand(Catalog), {}},
      {"probabilityMatrix", ByHand(ProbabilityMatrix), {}},
      {"references", ByHand(References), {}},
      {"referenceSpec", ByHand(ReferenceSpec), {}},
      {"dwell", ByHand(Dwell), {}},
      {"scheduling", Derived<RawScheduling>("scheduling"), Scheduling},
      {"spawn", Derived<RawSpawnPolicy>("spawn"), {}},
      {"collection", Derived<RawCollectionSlot>("collection"), {}},
      {"fields", Derived<RawFields>("fields"), {}},
      {"taxonomyField", Derived<RawTaxonomyField>("taxonomyField"), SetEnumOn("func", Words(model::kFieldStrategies))},
      {"catalogField", Derived<RawCatalogField>("catalogField"), SetEnumOn("func", Words({"random", "from_catalog"}))},
      {"familyField", Derived<RawFamilyField>("familyField"), {}},
      {"field", Derived<RawField>("field"), Field},
      {"timestampField", Derived<RawTimestampField>("timestampField"), SetEnumOn("on", Words(model::kTimestampTriggers))},
      {"locationField", Derived<RawLocationField>("locationField"), LocationField},
      {"environment", Derived<RawEnvironment>("environment"), Environment},
      {"environmentLayer", Derived<RawEnvLayer>("environmentLayer"), EnvironmentLayer},
      {"environmentMap", Derived<RawEnvMap>("environmentMap"), {}},
      {"environmentNodes", Derived<RawEnvNodes>("environmentNodes"), SetEnumOn("layout", Words({"coordinates", "grid"}))},
      {"environmentEdges", Derived<RawEnvEdges>("environmentEdges"), EnvironmentEdges},
      {"environmentEdgeAttribute", Derived<RawEnvEdgeAttr>("environmentEdgeAttribute"), EnvironmentEdgeAttribute},
      {"environmentRule", Derived<RawEnvRule>("environmentRule"), EnvironmentRule},
      {"asset", Derived<RawAssetSpec>("asset"), Asset},
      {"stateMachine", Derived<RawStateMachine>("stateMachine"), {}},
      {"state", Derived<RawState>("state"), Decision},
      {"event", Derived<RawEvent>("event"), {}},
      {"expression", ByHand(Expression), {}},
      {"condition", Derived<RawCondition>("condition"), Condition},
      {"action", Derived<RawAction>("action"), Action},
      {"payloadValue", ByHand(PayloadValue), {}},
      {"handler", Derived<RawHandler>("handler"), {}},
      {"messageHandlers", Derived<RawMessagesAccepted>("messageHandlers"), Decision},
      {"policyTable", Derived<RawPolicyTable>("policyTable"), {}},
      {"metadata", Derived<Metadata>("metadata"), {}},
      {"parameter", Derived<RawParameter>("parameter"), SetEnumOn("type", Words(model::kParameterTypes))},
  };
}

// Each entry is matched to a definition by the name used in MakeDefinitions. The array takes its
// length from the entries, so adding one needs no count changed here.
constexpr auto kDescriptions = std::to_array<DefinitionDescription>({
    {"action", "One state-machine operation. Its type selects which optional fields are semantically required."},
    {"catalogField",
     "A catalog-backed field sampled with random or derived with from_catalog. It cannot be the source of another "
     "machine's func: inherit field (K1110)."},
    {"condition", "A field comparison, or a handler payload comparison using value_from_payload instead of field."},
    {"environmentRule",
     "One rule of environment.rules: the layer it writes and exactly one of diffuse, decay, set and add (R1812)."},
    {"dwell", "Time before an event-clock entity next acts: scalar forever or a distribution-specific object."},
    {"fields", "Authored fields grouped by storage and sampling category."},
    {"locationField",
     "A location seeded as a marker name or row:col, or started by init: { expr: <location expression> }. A tracked "
     "position changes only through move; an untracked location accepts only update with operator: set and a "
     "location-valued expr."},
    {"messageHandlers", "Handlers for one accepted message and their optional selection probabilities."},
    {"probabilityMatrix", "Dense age-ordered probability rows or sparse non-negative age breakpoints beginning at zero."},
    {"referenceSpec", "A new entity's reference binding, as source shorthand or an explicit lookup/bound specification."},
    {"references", "Reference slots declared by scalar name or by an object with an explicit entity type."},
    {"scheduling", "Optional simulation clock, work, update, ordering and wake-queue modes."},
    {"state", "One named lifecycle state with events, handlers, probabilities, policy selection or terminal behavior."},
    {"stateMachine", "One entity type: its initial state, optional fields/relationships and map of named states."},
    {"taxonomy", "One named categorical domain. Its map key is its name; an authored name property is invalid."},
    {"timing", "Optional mapping from simulation turns to wall-clock timestamps."},
});

}  // namespace

const std::vector<SchemaDefinition>& Definitions() {
  // The table is made on the first call, and the language guarantees that this happens once even
  // when threads call together. Later calls return the same vector, so references to it stay
  // valid.
  static const std::vector<SchemaDefinition> definitions = MakeDefinitions();
  return definitions;
}

// The span views a constant array with static storage, so callers may keep it without copying.
std::span<const DefinitionDescription> DefinitionDescriptions() { return kDescriptions; }

}  // namespace ot::schema::internal
