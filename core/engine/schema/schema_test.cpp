/*
 * Tests the generated schema against the key lists of the readers and the member table, and the
 * writer against exact text. Most checks walk one shared tree, built by Schema() on first use and
 * reached through Def and PropertyNames. The comparisons run both ways, so a key added on one side
 * alone makes a test fail. The serialisation tests look at the order of members and at the short
 * forms true and false.
 */
#include "core/engine/schema/schema.h"

#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/engine/model/authoring/known_keys.h"
#include "core/engine/schema/members.h"

namespace ot::schema {
namespace {

using Node = nlohmann::ordered_json;
using ::testing::ElementsAreArray;

// The tree is built once and lives until the process ends, so tests may keep pointers and
// references into it. If the build fails, the failure is reported here and an empty object stands
// in for the tree.
const Node& Schema() {
  static const Node root = [] {
    Result<Node> r = ConfigJSONSchema();
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Node::object();
  }();
  return root;
}

// The name must exist under $defs. The tree is const, so operator[] does not insert a missing key,
// and looking one up breaks the library's precondition.
const Node& Def(std::string_view name) { return Schema()["$defs"][std::string(name)]; }

// Names come back in the order the tree holds them, because ordered_json keeps insertion order.
// That lets callers check the order as well as the set. A node without properties gives an empty
// list.
std::vector<std::string> PropertyNames(const Node& node) {
  std::vector<std::string> names;
  if (!node.contains("properties")) return names;
  for (const auto& [key, value] : node["properties"].items()) names.push_back(key);
  return names;
}

// Every $ref in the tree.
void CollectRefs(const Node& node, std::vector<std::string>& out) {
  if (node.is_object()) {
    for (const auto& [key, value] : node.items()) {
      // Each use is added, so a definition referred to twice appears twice; the caller reduces the
      // list to a set of names.
      if (key == "$ref") out.push_back(value.get<std::string>());
      CollectRefs(value, out);
    }
  } else if (node.is_array()) {
    for (const Node& value : node) CollectRefs(value, out);
  }
}

TEST(ConfigJSONSchemaTest, DefinitionsInOrderAndEveryRefResolves) {
  // An assertion rather than an expectation, because front() and back() below need a list that is
  // not empty.
  ASSERT_EQ(AuthoredSchemaDefinitions().size(), 37u);
  EXPECT_EQ(AuthoredSchemaDefinitions().front(), "taxonomy");
  EXPECT_EQ(AuthoredSchemaDefinitions().back(), "parameter");
  for (std::string_view name : AuthoredSchemaDefinitions()) EXPECT_TRUE(Schema()["$defs"].contains(name)) << name;
  std::vector<std::string> refs;
  CollectRefs(Schema(), refs);
  std::set<std::string> used;
  for (const std::string& ref : refs) {
    // The prefix "#/$defs/" is eight characters long, so substr(8) leaves the bare name:
    // "#/$defs/dwell" gives "dwell". The assertion comes first because the cut would be
    // meaningless for a reference of another form.
    ASSERT_TRUE(ref.starts_with("#/$defs/")) << ref;
    const std::string name = ref.substr(8);
    EXPECT_TRUE(Schema()["$defs"].contains(name)) << ref;
    used.insert(name);
  }
  // The two definitions of no authored type are still reached.
  EXPECT_TRUE(used.contains("expression"));
  EXPECT_TRUE(used.contains("payloadValue"));
}

TEST(ConfigJSONSchemaTest, NullableReferencesAreAnyOfWithNull) {
  const Node& environment = Schema()["properties"]["environment"];
  EXPECT_EQ(environment, Node::parse(R"({"anyOf":[{"$ref":"#/$defs/environment"},{"type":"null"}]})"));
  // The first case sits directly under the root and this one inside a definition, which shows that
  // the rewrite also reaches the nodes under $defs.
  EXPECT_EQ(Def("state")["properties"]["dwell"],
            Node::parse(R"({"anyOf":[{"$ref":"#/$defs/dwell"},{"type":"null"}]})"));
  // No reference anywhere keeps a "null" type beside it.
  std::function<void(const Node&)> check = [&](const Node& node) {
    if (node.is_object()) {
      // A string type may stay beside a reference, where it narrows the target to its text form. A
      // list such as ["null"] or ["null", "string"] fails the comparison.
      if (node.contains("$ref") && node.contains("type")) {
        EXPECT_EQ(node["type"], "string") << node.dump();  // an expression text
      }
      for (const auto& [key, value] : node.items()) check(value);
    } else if (node.is_array()) {
      for (const Node& value : node) check(value);
    }
  };
  check(Schema());
}

// The blocks whose readers check their own keys: the schema's properties are exactly the
// keys the reader accepts (in the record's declared order, which a key list need not keep).
TEST(ConfigJSONSchemaTest, ReaderBlocksNameTheKeysTheirReadersAccept) {
  struct Case {
    std::string_view definition;
    std::span<const std::string_view> keys;
  };
  using namespace authoring;
  // The matcher ignores order but not number, so a key missing on either side fails, and so does
  // one listed twice in a reader's list. The definition name is printed to tell the cases apart.
  for (const Case& c : {Case{"taxonomy", kTaxonomyKeys}, Case{"action", kActionKeys},
                        Case{"policyTable", kPolicyTableKeys}, Case{"environment", kEnvironmentKeys},
                        Case{"environmentNodes", kNodesKeys}, Case{"environmentEdges", kEdgesKeys},
                        Case{"environmentEdgeAttribute", kEdgeAttributeKeys},
                        Case{"environmentRule", kEnvironmentRuleKeys}, Case{"environmentLayer", kLayerKeys},
                        Case{"environmentMap", kMapKeys}}) {
    std::vector<std::string> want(c.keys.begin(), c.keys.end());
    EXPECT_THAT(PropertyNames(Def(c.definition)), ::testing::UnorderedElementsAreArray(want)) << c.definition;
  }
  // Hand-written blocks list their members sorted.
  auto sorted = [](std::span<const std::string_view> keys) {
    // HandObject takes its properties in a std::map, which iterates by key, so the reader's list
    // has to be sorted before an ordered comparison can match.
    std::vector<std::string> out(keys.begin(), keys.end());
    std::sort(out.begin(), out.end());
    return out;
  };
  // In these three blocks the object form is the second alternative, hence index 1. Reordering the
  // alternatives in a builder means changing the index here.
  EXPECT_THAT(PropertyNames(Def("referenceSpec")["anyOf"][1]), ElementsAreArray(sorted(kReferenceSpecKeys)));
  EXPECT_THAT(PropertyNames(Def("references")["items"]["anyOf"][1]), ElementsAreArray(sorted(kReferenceKeys)));
  EXPECT_THAT(PropertyNames(Def("catalog")["anyOf"][1]), ElementsAreArray(sorted(kCatalogKeys)));
  // A dwell spreads its keys over several alternatives, and one key may occur in more than one of
  // them. Sets merge the repeats, so the check is that the alternatives together cover the
  // reader's keys and add no others.
  std::set<std::string> dwell_keys;
  for (const Node& alternative : Def("dwell")["oneOf"]) {
    for (const std::string& key : PropertyNames(alternative)) dwell_keys.insert(key);
  }
  std::set<std::string> want(kDwellKeys.begin(), kDwellKeys.end());
  EXPECT_EQ(dwell_keys, want);
  // where items and new-entity values, derived inline.
  EXPECT_THAT(PropertyNames(Def("action")["properties"]["where"]["items"]),
              ElementsAreArray(std::vector<std::string>(kWhereKeys.begin(), kWhereKeys.end())));
  // The members of fields have free names, so the shape of their values is found under
  // additionalProperties. Unlike the definitions in the loop above, this check and the one before
  // it also compare the order of the keys.
  EXPECT_THAT(PropertyNames(Def("action")["properties"]["fields"]["additionalProperties"]),
              ElementsAreArray(std::vector<std::string>(kFieldValueKeys.begin(), kFieldValueKeys.end())));
}

// Every row of the member table is used by the derivation, once: a row for a key no record has
// would be a description no model ever sees.
TEST(ConfigJSONSchemaTest, MemberTableRowsMatchTheDerivedMembers) {
  std::set<std::pair<std::string, std::string>> rows;
  for (const MemberRow& row : MemberRows()) {
    // insert reports false when the pair is already there, which catches a repeated row that the
    // set would otherwise hide.
    EXPECT_TRUE(rows.insert({std::string(row.Record), std::string(row.Key)}).second)
        << row.Record << " " << row.Key << " listed twice";
  }
  // Each record's rows name exactly its derived properties.
  struct Case {
    std::string_view record;
    const Node* node;
  };
  const Node& root = Schema();
  // Ties each record's printed name to the node derived from it. Records without a definition of
  // their own, such as the export block and the items of where, are reached by their path in the
  // tree. A new record with rows in the member table needs an entry here, or its rows have no
  // counterpart in the final comparison.
  const std::vector<Case> cases = {
      {"authoring.RawConfig", &root},
      {"authoring.Metadata", &Def("metadata")},
      {"authoring.RawTimingConfig", &Def("timing")},
      {"authoring.RawScheduling", &Def("scheduling")},
      {"authoring.RawExport", &root["properties"]["export"]},
      {"authoring.RawSnapshots", &root["properties"]["export"]["properties"]["snapshots"]},
      {"authoring.RawAssetSpec", &Def("asset")},
      {"authoring.TaxonomyDefinition", &Def("taxonomy")},
      {"authoring.RawPolicyTable", &Def("policyTable")},
      {"authoring.RawParameter", &Def("parameter")},
      {"authoring.RawSpawnPolicy", &Def("spawn")},
      {"authoring.RawCollectionSlot", &Def("collection")},
      {"authoring.RawStateMachine", &Def("stateMachine")},
      {"authoring.RawFields", &Def("fields")},
      {"authoring.RawTaxonomyField", &Def("taxonomyField")},
      {"authoring.RawCatalogField", &Def("catalogField")},
      {"authoring.RawFamilyField", &Def("familyField")},
      {"authoring.RawField", &Def("field")},
      {"authoring.RawTimestampField", &Def("timestampField")},
      {"authoring.RawLocationField", &Def("locationField")},
      {"authoring.RawEvent", &Def("event")},
      {"authoring.RawState", &Def("state")},
      {"authoring.RawCondition", &Def("condition")},
      {"authoring.RawPredicate", &Def("condition")["properties"]["where"]["items"]},
      {"authoring.RawSpawnField", &Def("action")["properties"]["fields"]["additionalProperties"]},
      {"authoring.RawHandler", &Def("handler")},
      {"authoring.RawMessagesAccepted", &Def("messageHandlers")},
      {"authoring.RawEnvironment", &Def("environment")},
      {"authoring.RawEnvLayer", &Def("environmentLayer")},
      {"authoring.RawEnvMap", &Def("environmentMap")},
      {"authoring.RawEnvNodes", &Def("environmentNodes")},
      {"authoring.RawEnvEdges", &Def("environmentEdges")},
      {"authoring.RawEnvEdgeAttr", &Def("environmentEdgeAttribute")},
      {"authoring.RawEnvRule", &Def("environmentRule")},
  };
  std::set<std::pair<std::string, std::string>> derived;
  for (const Case& c : cases) {
    for (const std::string& key : PropertyNames(*c.node)) derived.insert({std::string(c.record), key});
  }
  // The action's `references` is read by its reader, not its field list, so it has no row.
  derived.erase({"authoring.RawAction", "references"});
  // The action is handled apart from the list of cases so that references can be left out of the
  // expected rows.
  for (const std::string& key : PropertyNames(Def("action"))) {
    if (key != "references") derived.insert({"authoring.RawAction", key});
  }
  // Equality covers both directions: a row for a key that no record has is found in rows alone,
  // and a derived property without a row is found in derived alone.
  EXPECT_EQ(rows, derived);
}

TEST(ConfigJSONSchemaTest, RootShape) {
  const Node& root = Schema();
  EXPECT_EQ(root["$schema"], "https://json-schema.org/draft/2020-12/schema");
  EXPECT_EQ(root["title"], "Ostrel authored scenario");
  EXPECT_EQ(root["properties"]["type"]["const"], "ostrel_scenario");
  EXPECT_EQ(root["additionalProperties"], false);
  // Name is the one member required outright. The need for state_machines or for an environment
  // with rules is expressed by the root's anyOf instead.
  EXPECT_EQ(root["required"], Node::array({"name"}));
  const std::string example = root["x-yaml-example"];
  EXPECT_EQ(std::count(example.begin(), example.end(), '\n'), 13);  // fourteen lines, no final line feed
  EXPECT_FALSE(example.ends_with("\n"));
}

TEST(ConfigJSONSchemaBytesTest, SerialisationRules) {
  const Result<std::string>& bytes = ConfigJSONSchemaBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();
  // Equal addresses show that both calls return the same stored object, not two equal strings.
  EXPECT_EQ(&ConfigJSONSchemaBytes(), &bytes);  // computed once
  const std::string& text = *bytes;
  EXPECT_TRUE(text.starts_with("{\n  \"$schema\": "));
  // Four spaces place the definition at depth two, below the root and $defs. Its description comes
  // first because the keywords ahead of it in the writer's order are absent from this node.
  EXPECT_NE(text.find("\n    \"action\": {\n      \"description\": "), std::string::npos);
  EXPECT_NE(text.find("\"additionalProperties\": false"), std::string::npos);
  // An unconstrained member (a field's family init, any value) is written `true`.
  EXPECT_NE(text.find("\"value\": true"), std::string::npos);
  // $defs sorted; properties in declared order.
  EXPECT_LT(text.find("\n    \"action\": {"), text.find("\n    \"asset\": {"));
  // By alphabet name would come before type, so this order can hold only if properties are left
  // unsorted.
  EXPECT_LT(text.find("\n    \"type\": {"), text.find("\n    \"name\": {"));
  // It reads back as JSON with the same definitions.
  const nlohmann::json back = nlohmann::json::parse(text);
  EXPECT_EQ(back["$defs"].size(), 37u);
}

TEST(WriteSchemaTest, TrueFalseAndOrder) {
  // The members are given out of order on purpose. The writer moves description to the front and
  // x-z, which is no listed keyword, to the end. It keeps b before a under properties but sorts z
  // and y under $defs.
  Node node{{"type", "object"}, {"properties", {{"b", Node::object()}, {"a", {{"not", Node::object()}}}}},
            {"x-z", 1}, {"$defs", {{"z", Node::object()}, {"y", Node::object()}}}, {"description", "d"}};
  EXPECT_EQ(WriteSchema(node),
            "{\n  \"description\": \"d\",\n  \"type\": \"object\",\n  \"properties\": {\n    \"b\": true,\n"
            "    \"a\": false\n  },\n  \"$defs\": {\n    \"y\": true,\n    \"z\": true\n  },\n  \"x-z\": 1\n}");
}

}  // namespace
}  // namespace ot::schema
