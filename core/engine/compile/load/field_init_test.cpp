/*
 * Checks which written forms of a field's initial value are accepted, and which init expressions
 * compile against a machine's fields. The form tests decode YAML into raw fields and call
 * CheckInitForms alone. The link tests need more steps, since LinkFieldInits skips a machine the
 * config does not know: the fixture decodes, converts each machine and fills in the reference
 * before linking. The last tests run the whole build from scenario text. Findings are mostly
 * compared as complete lists, so an extra, missing or reordered message fails a test as surely as
 * a wrong one.
 */
#include <gtest/gtest.h>

#include <deque>

#include "base/yaml/decode.h"
#include "core/engine/compile/load/action_test_util.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/passes.h"

namespace ot::load {
namespace {

using action_testing::Lines;

// Builds one expected line: rule code, field, then the message. The machine name is fixed, so a
// test using this helper has to name its machine Cow. A0132("c", "x") gives: A0132 c | machine
// "Cow", field "c": init x.
std::string A0132(std::string_view field, std::string_view detail) {
  return "A0132 " + std::string(field) + " | machine \"Cow\", field \"" + std::string(field) + "\": init " +
         std::string(detail);
}

// These three texts repeat the details in field_init.cpp, whose constants sit in an unnamed
// namespace and cannot be reached from here. A change of wording there has to be made here too.
constexpr const char* kComputed =
    "must be a value or { expr: \"<expression>\" }; to draw one, call random() or random_int(n) in the expression, "
    "such as { expr: \"random() * 81\" }";
constexpr const char* kLiteral = "takes a literal value; only a counter, a measure or a location has a computed init";
constexpr const char* kLocation =
    "must be { expr: \"<location expression>\" }, such as { expr: \"located_at(2, 3)\" } or { expr: "
    "\"marker(nest)\" }; without one the entity starts unplaced";

// Each entry is named for its group and form. m_map gets one finding and not two, because
// NumericInitProblem passes over mappings and leaves them to the form check. d_list passes because
// a dimension refuses only mappings, and l_none passes because a location may have no init at all.
TEST(CheckInitForms, EveryFieldKindItsForms) {
  yaml::Document doc;
  authoring::RawFields fields;
  ASSERT_TRUE(yaml::DecodeText(R"y(
counters:
  - {name: c_ok, init: 3}
  - {name: c_expr, init: {expr: 5}}
  - {name: c_empty, init: {expr: ""}}
  - {name: c_two, init: {expr: "1", other: 2}}
measures:
  - {name: m_flag, init: true}
  - {name: m_map, init: {mean: 1}}
dimensions:
  - {name: d_list, init: [a, b]}
  - {name: d_expr, init: {expr: "1"}}
families:
  - {name: f_map, family: goods, init: {a: 1}}
locations:
  - {name: l_none}
  - {name: l_expr, init: {expr: "located_at(2, 3)"}}
  - {name: l_text, init: "2:3"}
  - {name: l_number, init: 4}
)y",
                               doc, fields, {.known_fields = true})
                  .ok());
  // The expected order is that of the loops in CheckInitForms: counters, measures, dimensions,
  // families, locations, each as listed. It does not depend on the order of the groups in the
  // YAML.
  EXPECT_EQ(testing::FindingLines(static_cast<std::optional<Error>>(CheckInitForms("Cow", fields))),
            (Lines{A0132("c_empty", kComputed), A0132("c_two", kComputed),
                   A0132("m_flag", "true (bool) is not a number"), A0132("m_map", kComputed), A0132("d_expr", kLiteral),
                   A0132("f_map", kLiteral), A0132("l_text", kLocation), A0132("l_number", kLocation)}));
}

// A literal init of the wrong kind gives a counter or measure no starting value: each is refused
// with the field and the value, where it once became 0, was truncated or saturated.
TEST(CheckInitForms, NumericFieldsRefuseLiteralsOfOtherKinds) {
  // The init is pasted unchanged into YAML, so its quoting counts: 12 would be a number, while
  // "12" in quotes is text and is refused.
  struct Case {
    std::string init;
    std::string counter;  // the detail for a counter; empty: accepted
    std::string measure;  // the detail for a measure; empty: accepted
  };
  // The two long integers differ by one. The one ending in 809 is below the signed 64-bit minimum,
  // yet as a double it rounds to exactly that minimum and would pass a range test, so the digits
  // as written decide. 2.0 passes on a counter because truncation leaves it unchanged, and ~ is
  // null, which counts as no init. The measure column is empty for 1.5 and for the long integers
  // because a measure may hold any finite float.
  const Case cases[] = {
      {"hello", "\"hello\" is text, not a number", "\"hello\" is text, not a number"},
      {"\"12\"", "\"12\" is text, not a number", "\"12\" is text, not a number"},
      {"true", "true (bool) is not a number", "true (bool) is not a number"},
      {"[1, 2]", "[1 2] ([]interface {}) is not a number", "[1 2] ([]interface {}) is not a number"},
      {"1.5", "1.5 is not a whole number, but the field is a counter; round it, or declare a measure", ""},
      {"-9223372036854775809", "-9223372036854775809 is out of the integer range", ""},
      {"-9223372036854775808", "", ""},
      {"2.0", "", ""},
      {"7", "", ""},
      {"~", "", ""},
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    authoring::RawFields fields;
    ASSERT_TRUE(
        yaml::DecodeText("counters: [{name: c, init: " + c.init + "}]\nmeasures: [{name: m, init: " + c.init + "}]\n",
                         doc, fields, {.known_fields = true})
            .ok())
        << c.init;
    // The same init is given to a counter c and a measure m in one document. Counters are checked
    // first, so the expected line for c precedes the one for m.
    Lines want;
    if (!c.counter.empty()) want.push_back(A0132("c", c.counter));
    if (!c.measure.empty()) want.push_back(A0132("m", c.measure));
    EXPECT_EQ(testing::FindingLines(static_cast<std::optional<Error>>(CheckInitForms("Cow", fields))), want) << c.init;
  }
}

// Machines converted from YAML and their init expressions linked, as the pipeline does once
// references are resolved.
class LinkFieldInitsTest : public action_testing::ActionFixture {
 protected:
  // Returns the findings of LinkFieldInits alone; trouble in decoding or conversion fails the test
  // through the expectations instead. The argument is pasted beneath "fields:", so its groups must
  // be indented by four spaces. A test that needs a grid calls SetEnvironment before this.
  Lines Link(std::string_view cow_fields) {
    machines_.emplace_back();
    const std::string text =
        "Herd: {fields: {counters: [{name: size}]}}\nCow:\n  reference: [herd]\n  fields:\n" + std::string(cow_fields);
    EXPECT_TRUE(yaml::DecodeText(text, docs_.emplace_back(), machines_.back(), {.known_fields = true}).ok());
    // Conversion has to come before linking, which looks machines up in cfg.StateMachineIndex and
    // walks their converted fields. A machine missing there would be passed over without a
    // finding.
    for (const auto& [name, raw] : machines_.back()) {
      Status converted = ConvertSingleMachine(name, {}, cfg, warnings, raw);
      EXPECT_TRUE(converted.ok()) << converted.error().message();
    }
    // The slot is pointed at Herd by hand, standing in for the pass that resolves references. Cow
    // declares a single reference, so slot 0 is herd, and a path such as self.herd.size can then
    // be compiled.
    Machine("Cow").ReferenceSlots[0].EntityIdx = cfg.StateMachineIndex.at("Herd");
    return testing::FindingLines(static_cast<std::optional<Error>>(LinkFieldInits(machines_.back(), cfg)));
  }
  // Names the fields in InitExprFields order, which is the order their expressions were linked in.
  // A field is listed there only once its InitExpr is set, hence the check for null.
  std::vector<std::string> Computed() {
    std::vector<std::string> names;
    for (model::FieldIdx idx : Machine("Cow").InitExprFields) {
      const model::Field& field = Machine("Cow").Fields[static_cast<size_t>(idx)];
      EXPECT_NE(field.InitExpr, nullptr) << field.Name;
      names.push_back(field.Name);
    }
    return names;
  }

 private:
  // Raw inits refer to YAML nodes by pointer, so the documents are kept for the life of the
  // fixture. A deque does not move its elements when it grows at the end, so a further Link would
  // leave earlier ones in place.
  std::deque<yaml::Document> docs_;
  std::deque<RawMachines> machines_;
};

// What matters is whether a later field is itself computed. a reads b, which is later and
// computed, so it is refused. halves reads w, which is later but has a literal init, so it passes
// the order rule and fails only for being a float on a counter; f uses the same expression as a
// measure and is accepted.
TEST_F(LinkFieldInitsTest, KindsAndOrder) {
  SetEnvironment("type: grid2d\nsize: [4, 4]\n");
  EXPECT_EQ(
      Link(R"y(
    counters:
      - {name: a, init: {expr: "b + 1"}}
      - {name: b, init: {expr: "a * 2"}}
      - {name: whole, init: {expr: 5}}
      - {name: halves, init: {expr: "w / 2"}}
      - {name: unknown, init: {expr: "nothing + 1"}}
    measures:
      - {name: w, init: 2.5}
      - {name: f, init: {expr: "w / 2"}}
      - {name: g, init: {expr: "whole * 2"}}
    locations:
      - {name: spot, init: {expr: "located_at(1, 2)"}}
)y"),
      (Lines{A0132("a",
                   "expression \"b + 1\" reads \"b\", which is initialised after it (counters, then "
                   "measures, then locations, each as listed)"),
             A0132("halves",
                   "expression \"w / 2\" is a float, but the field is a counter; convert it with "
                   "floor(), round() or ceil(), or declare a measure"),
             "Q1701 unknown | expression \"nothing + 1\": field \"nothing\" is not declared on machine \"Cow\""}));
  // A refused expression does not stop the others, and its field is left out of the list. b stays
  // although it reads the refused a, since a comes before it.
  EXPECT_EQ(Computed(), (std::vector<std::string>{"b", "whole", "f", "g", "spot"}));
  const model::StateMachine& cow = Machine("Cow");
  // The init was the bare number 5, not a quoted text; it is still taken as an expression and kept
  // as "5".
  EXPECT_EQ(cow.Fields[static_cast<size_t>(cow.FieldIndex.at("whole"))].InitExpr->Raw, "5");
  EXPECT_EQ(cow.Fields[static_cast<size_t>(cow.FieldIndex.at("spot"))].InitExpr->Kind, model::ExprKind::kLocation);
}

TEST_F(LinkFieldInitsTest, AConstantLocationOffTheGridIsRefused) {
  // An entity created there would stand off the environment and step every turn; a location
  // that depends on a draw or on the entity is left to seeding and the run.
  SetEnvironment("type: grid2d\nsize: [4, 5]\n");
  // On a 4 by 5 grid the last cell is 3:4, so corner is accepted while row 4 and column 5 are each
  // one too far. chosen is refused because its condition is constant too. read would give 9:0 with
  // r at 9, but an expression that reads a field is not treated as constant, even when that field
  // has a literal init.
  EXPECT_EQ(
      Link(R"y(
    counters:
      - {name: r, init: 9}
    locations:
      - {name: below, init: {expr: "located_at(4, 0)"}}
      - {name: right, init: {expr: "located_at(0, 5)"}}
      - {name: negative, init: {expr: "located_at(-1, 2)"}}
      - {name: chosen, init: {expr: "if(1, located_at(7, 7), located_at(0, 0))"}}
      - {name: corner, init: {expr: "located_at(3, 4)"}}
      - {name: drawn, init: {expr: "located_at(random_int(9), 0)"}}
      - {name: read, init: {expr: "located_at(r, 0)"}}
)y"),
      (Lines{A0132("below", "expression \"located_at(4, 0)\" gives location 4:0, which names no cell of the 4x5 grid"),
             A0132("right", "expression \"located_at(0, 5)\" gives location 0:5, which names no cell of the 4x5 grid"),
             A0132("negative",
                   "expression \"located_at(-1, 2)\" gives location -1:2, which names no cell of the 4x5 grid"),
             A0132("chosen",
                   "expression \"if(1, located_at(7, 7), located_at(0, 0))\" gives location 7:7, which names no "
                   "cell of the 4x5 grid")}));
  EXPECT_EQ(Computed(), (std::vector<std::string>{"corner", "drawn", "read"}));
}

TEST_F(LinkFieldInitsTest, ReadsOfItselfAndThroughReferences) {
  // own is caught by the test for its own index, which is separate from the order rule because
  // that one looks at higher indices only. far compiles first and is then refused for the path
  // read among its operations.
  EXPECT_EQ(Link(R"y(
    counters:
      - {name: own, init: {expr: "own + 1"}}
      - {name: far, init: {expr: "self.herd.size"}}
)y"),
            (Lines{A0132("own", "expression \"own + 1\" reads its own field, which has no value yet"),
                   A0132("far",
                         "expression \"self.herd.size\" reads through a reference, which a new entity does "
                         "not have yet; set the field in an action instead")}));
  EXPECT_TRUE(Computed().empty());
}

// Through the whole pipeline: inits of every form are kept as written, and expressions compiled.
TEST(FieldInitsInTheBuild, KeptAndCompiledByTheBuild) {
  LoadResult r = testing::Compile(R"y(
environment: {type: grid2d, size: [3, 3]}
state_machines:
  Cow:
    fields:
      counters: [{name: n, init: {expr: "2 + 3"}}]
      dimensions: [{name: flag, init: true}, {name: w, init: [1, 2]}]
      locations: [{name: pos, tracked: true, init: {expr: "located_at(1, 1)"}}, {name: home}]
    init_state: Idle
    states: {Idle: {}}
)y");
  EXPECT_EQ(testing::FindingsOf(r), std::vector<testing::Finding>{});
  // An assertion and not an expectation, because the lines below dereference the config.
  ASSERT_NE(r.Config, nullptr);
  const model::StateMachine& cow = *r.Config->GetStateMachine("Cow");
  auto field = [&](std::string_view name) -> const model::Field& {
    return cow.Fields[static_cast<size_t>(cow.FieldIndex.at(std::string(name)))];
  };
  EXPECT_EQ(field("flag").InitAuthored, model::PlainValue(true));
  // A list init on a dimension is kept as compact JSON text, so the space written in [1, 2] is
  // gone.
  EXPECT_EQ(field("w").InitAuthored, model::PlainValue(model::PlainComposite{"[1,2]"}));
  ASSERT_NE(field("n").InitExpr, nullptr);
  EXPECT_EQ(field("n").InitExpr->Raw, "2 + 3");
  ASSERT_NE(field("pos").InitExpr, nullptr);
  EXPECT_EQ(field("home").InitExpr, nullptr);
  EXPECT_EQ(cow.InitExprFields, (std::vector<model::FieldIdx>{cow.FieldIndex.at("n"), cow.FieldIndex.at("pos")}));
}

// An expression of 13 KB is echoed by its first 1,024 bytes and "…" wherever a message names
// it: in the violation and in the context the pass wraps it in.
TEST(FieldInitsInTheBuild, ALongExpressionIsEchoedCut) {
  // The sum cycles through f0 to f16 for 2,400 terms, which comes to 12,984 bytes, far beyond the
  // cut.
  std::string fields;
  for (int f = 0; f < 17; ++f) fields += "{name: f" + std::to_string(f) + "}, ";
  std::string sum = "f0";
  for (int t = 1; t < 2400; ++t) sum += " + f" + std::to_string(t % 17);
  // The text is tried as a field init and as the expr of an update action. Adding total to the
  // init makes it read its own field, so it is refused even if the sum compiles.
  for (const std::string& site :
       {"counters: [" + fields + "{name: total, init: {expr: \"" + sum + " + total\"}}]\n    states: {Open: {}}\n",
        "counters: [" + fields +
            "{name: total}]\n    states:\n      Open:\n        events:\n"
            "          - {name: e, actions: [{type: update, field: total, expr: \"" +
            sum + "\"}]}\n"}) {
    LoadResult r = testing::Compile(
        "type: ostrel_scenario\nstate_machines:\n  Shop:\n    init_state: Open\n    fields:\n      " + site);
    // Without this, a build that reported nothing would skip the loop and pass.
    ASSERT_FALSE(r.Issues.empty());
    for (const auto& issue : r.Issues) {
      // Together the two checks fix the cut exactly: 1,024 bytes followed by the ellipsis must
      // appear, and 1,025 bytes of the expression must not.
      EXPECT_NE(issue.Message.find(sum.substr(0, 1024) + "\u2026"), std::string::npos) << issue.Message.substr(0, 200);
      EXPECT_EQ(issue.Message.find(sum.substr(0, 1025)), std::string::npos) << issue.Message.substr(0, 200);
    }
  }
}

// The same machine is built with and without an environment. With one, c and d are each refused in
// favour of a, the first tracked field. Without one, all three tracked fields are refused for that
// reason alone, and the limit of one is not reported as well. b is untracked and never named.
TEST(FieldInitsInTheBuild, TrackedLocationFieldsAgainstTheEnvironment) {
  const std::string machine = R"y(
state_machines:
  Cow:
    fields:
      locations: [{name: a, tracked: true}, {name: b}, {name: c, tracked: true}, {name: d, tracked: true}]
    states: {Idle: {}}
)y";
  std::vector<std::string> with, without;
  for (const testing::Finding& f :
       testing::FindingsOf(testing::Compile("environment: {type: grid2d, size: [2, 2]}\n" + machine))) {
    with.push_back(std::get<0>(f) + " [" + std::get<1>(f) + "] " + std::get<2>(f));
  }
  for (const testing::Finding& f : testing::FindingsOf(testing::Compile(machine))) {
    without.push_back(std::get<0>(f) + " [" + std::get<1>(f) + "] " + std::get<2>(f));
  }
  EXPECT_EQ(with, (std::vector<std::string>{
                      "R1804 [] machine \"Cow\", location field \"c\": a machine has at most one tracked field, and "
                      "\"a\" is tracked too",
                      "R1804 [] machine \"Cow\", location field \"d\": a machine has at most one tracked field, and "
                      "\"a\" is tracked too"}));
  const std::string none = "a tracked field needs an environment: block, where its occupancy is kept";
  EXPECT_EQ(without, (std::vector<std::string>{"R1804 [] machine \"Cow\", location field \"a\": " + none,
                                               "R1804 [] machine \"Cow\", location field \"c\": " + none,
                                               "R1804 [] machine \"Cow\", location field \"d\": " + none}));
}

}  // namespace
}  // namespace ot::load
