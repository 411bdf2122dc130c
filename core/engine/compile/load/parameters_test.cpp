/*
 * Checks parameter handling at three depths: the resolver alone on small YAML texts, the loaders
 * that decode the spliced text, and the check that reserves the name `param`. The resolver tests
 * compare the whole output text and each issue's code, line, column and message, so a change of
 * wording or position shows up as a failure. The loader tests share the scenario `kHerd` and add
 * root keys to it. They also pin what stops a load and what is only reported: parameter issues
 * leave no config, while a thing called `param` still yields one.
 */
#include "core/engine/compile/load/parameters.h"

#include <tuple>

#include <gtest/gtest.h>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/passes.h"
#include "core/engine/compile/load/resolve_source.h"
#include "core/engine/compile/load/source.h"

namespace ot::load {
namespace {

using testing::Compile;
using testing::Finding;
using testing::FindingsOf;

// An issue as code, line, column and message.
using Placed = std::tuple<std::string, int, int, std::string>;

// Flattens the issues for comparison and checks on the way what they all share: stage parse and an
// empty path, since they are located by line and column only. The checks are EXPECT, not ASSERT,
// because a fatal gtest assertion returns without a value and this function returns a vector.
std::vector<Placed> PlacedOf(const issue::IssueList& issues) {
  std::vector<Placed> out;
  for (const issue::ValidationIssue& i : issues) {
    EXPECT_EQ(i.Stage, issue::Stage::kParse) << i.Message;
    EXPECT_TRUE(i.Path.empty()) << i.Message;
    out.emplace_back(i.Rule->Code, i.Position.Line, i.Position.Col, i.Message);
  }
  return out;
}

// References are tried as a mapping value, a list element and a value in a nested flow mapping,
// for both types.
TEST(ResolveParameters, SplicesEveryWholePlainReferenceWithTheValueInForce) {
  // Both defaults are written as 4, so only the declared type decides the literal: `herd` becomes
  // 4 and `rate` becomes 4.0. The plain 2 in the list sits between two references and must survive
  // both splices, although the first one changes the length of the line.
  const std::string text = R"(parameters:
  herd: {type: int, default: 4, min: 0, max: 100, step: 1, description: Head of cattle}
  rate: {type: float, default: 4}
spawn_like: param.herd
list: [param.rate, 2, param.herd]
nested:
  deep: {x: param.rate}
)";
  ResolvedParameters r = ResolveParameters(text, {});
  EXPECT_TRUE(r.issues.empty()) << issue::Join(r.issues);
  EXPECT_EQ(r.text, R"(parameters:
  herd: {type: int, default: 4, min: 0, max: 100, step: 1, description: Head of cattle}
  rate: {type: float, default: 4}
spawn_like: 4
list: [4.0, 2, 4]
nested:
  deep: {x: 4.0}
)");
  ASSERT_EQ(r.parameters.size(), 2u);
  const model::Parameter& herd = r.parameters[0];
  EXPECT_EQ(herd.Name, "herd");
  EXPECT_EQ(herd.Type, "int");
  EXPECT_EQ(herd.Default, 4);
  EXPECT_EQ(herd.Value, 4);
  EXPECT_EQ(herd.Min, 0);
  EXPECT_EQ(herd.Max, 100);
  EXPECT_EQ(herd.Step, 1);
  EXPECT_EQ(herd.Description, "Head of cattle");
  EXPECT_EQ(herd.Position, (provenance::Position{2, 3}));
  EXPECT_EQ(r.parameters[1].Type, "float");
  // `rate` gives no min, and the bound must stay absent rather than read as 0, which would refuse
  // negative values.
  EXPECT_FALSE(r.parameters[1].Min.has_value());

  // An override changes what is spliced, not the declaration.
  ResolvedParameters overridden = ResolveParameters(text, {{"herd", " 60 "}, {"rate", "0.25"}});
  EXPECT_TRUE(overridden.issues.empty()) << issue::Join(overridden.issues);
  // The override " 60 " is spliced as 60, without its spaces. Searching for two adjacent lines at
  // once also shows that the line feed between them was kept.
  EXPECT_NE(overridden.text.find("spawn_like: 60\nlist: [0.25, 2, 60]"), std::string::npos) << overridden.text;
  EXPECT_EQ(overridden.parameters[0].Default, 4);
  EXPECT_EQ(overridden.parameters[0].Value, 60);
}

TEST(ResolveParameters, LeavesEverythingButWholePlainValueScalarsAlone) {
  // The description is itself a whole plain `param.a`, so each case below also shows that nothing
  // inside the block is spliced.
  const std::string block = "parameters:\n  a: {type: int, default: 1, description: param.a}\n";
  // The first five cases are quoted, tagged or block scalars, the next two use the text as a
  // mapping key, and the last four are plain scalars that merely contain or resemble a reference,
  // the final one differing only in case.
  const std::string cases[] = {
      "x: \"param.a\"\n",  "x: 'param.a'\n", "x: !!str param.a\n", "x: |\n  param.a\n",
      "x: >\n  param.a\n", "param.a: 1\n",   "x: {param.a: 1}\n",  "x: param.a b\n",
      "x: xparam.a\n",     "x: param.a-b\n", "x: Param.a\n",
  };
  for (const std::string& tail : cases) {
    SCOPED_TRACE(tail);
    ResolvedParameters r = ResolveParameters(block + tail, {});
    // The whole text is compared, block included, so a splice in the wrong place fails as well.
    EXPECT_EQ(r.text, block + tail);
  }

  // JSON quotes every string, so nothing in it is a reference.
  const std::string json = R"({"parameters": {"a": {"type": "int", "default": 1}}, "x": "param.a"})";
  ResolvedParameters r = ResolveParameters(json, {});
  EXPECT_EQ(r.text, json);
  EXPECT_TRUE(r.issues.empty());
  // The one parameter shows that the JSON was parsed and its block read, so the unchanged text is
  // not just the result of giving up.
  ASSERT_EQ(r.parameters.size(), 1u);
}

TEST(ResolveParameters, UnknownReferencesAreReportedAndSplicedAsZero) {
  // `param.` with nothing after the dot still counts as a reference, to a parameter with an empty
  // name, and is reported like any other unknown one.
  ResolvedParameters r =
      ResolveParameters("parameters:\n  a: {type: int, default: 1}\nx: param.\ny: [param.nope]\n", {});
  // The 0 keeps the text decodable, so later passes can still run on it; the issue is what tells
  // the user.
  EXPECT_EQ(r.text, "parameters:\n  a: {type: int, default: 1}\nx: 0\ny: [0]\n");
  EXPECT_EQ(PlacedOf(r.issues),
            (std::vector<Placed>{
                {"A0142", 3, 4, "param. names a parameter the scenario does not declare (declared: a)"},
                {"A0142", 4, 5, "param.nope names a parameter the scenario does not declare (declared: a)"},
            }));

  // With no `parameters` block the walk still happens, and the message says "none" in place of a
  // list of names.
  ResolvedParameters none = ResolveParameters("x: param.a\n", {});
  EXPECT_EQ(none.text, "x: 0\n");
  EXPECT_EQ(PlacedOf(none.issues),
            (std::vector<Placed>{
                {"A0142", 1, 4, "param.a names a parameter the scenario does not declare (declared: none)"}}));
}

TEST(ResolveParameters, AReferenceWhosePositionDoesNotLeadToItIsNotSpliced) {
  // An anchored scalar starts at its anchor, so its text is not where the node begins; the
  // splice refuses rather than overwrite the wrong bytes.
  ResolvedParameters r = ResolveParameters("parameters:\n  a: {type: int, default: 1}\nx: &n param.a\n", {});
  EXPECT_EQ(r.text, "parameters:\n  a: {type: int, default: 1}\nx: &n param.a\n");
  EXPECT_EQ(PlacedOf(r.issues),
            (std::vector<Placed>{{"P1600", 3, 4, "parameter reference param.a could not be located in the source"}}));
}

// The walk is skipped for a text that cannot hold a reference; one in UTF-16 holds no "param."
// bytes and must still be walked, so its reference is reported and nothing is spliced.
TEST(ResolveParameters, AReferenceInAUtf16TextIsStillFound) {
  std::string text = "\xff\xfe";  // little-endian byte order mark
  // Each character becomes two bytes, low byte first. The pair is appended as a list because a
  // zero byte in a C string would end it, and the loop runs over a string_view so that the
  // literal's own terminator is not encoded. The 11 characters give 22 bytes after the 2 of the
  // mark.
  for (char c : std::string_view("x: param.a\n")) text += {c, '\0'};
  ResolvedParameters r = ResolveParameters(text, {});
  EXPECT_EQ(r.text, text);
  ASSERT_EQ(r.issues.size(), 1u);
  // P1600, not A0142, although `a` is not declared here either: being unable to locate the
  // reference is the single issue reported.
  EXPECT_EQ(std::get<0>(PlacedOf(r.issues)[0]), "P1600");
}

// A problem with one entry is placed at that entry's key or value; a missing entry, or a bound or
// step that does not fit, is placed at the parameter's name. A0140 marks a faulty declaration,
// A0141 a default that a sound declaration does not admit.
TEST(ResolveParameters, ReportsEveryProblemOfADeclarationWhereItIsWritten) {
  struct Case {
    std::string declaration;  // the entries of the block, each line indented by two
    std::vector<Placed> want;
  };
  // Shared start of the messages. The `9lives` case spells its own out because its name differs.
  const std::string p = "parameter \"n\": ";
  const Case cases[] = {
      {"  n: {type: int, default: 1}\n  n: {type: float, default: 2}\n",
       {{"A0140", 3, 3, p + "is declared more than once"}}},
      {"  9lives: {type: int, default: 1}\n",
       {{"A0140", 2, 3,
         "parameter \"9lives\": name must be letters, digits and underscores, not starting with a digit"}}},
      {"  n: 3\n", {{"A0140", 2, 6, p + "must be a mapping with a type and a default"}}},
      {"  n: {type: int, default: 1, unit: kg}\n",
       {{"A0140", 2, 30, p + "unknown key \"unit\" (want type, default, min, max, step or description)"}}},
      {"  n: {type: int, default: \"3\"}\n", {{"A0140", 2, 27, p + "default must be a number, got \"3\""}}},
      {"  n: {type: float, default: .inf}\n", {{"A0140", 2, 29, p + "default must be a finite number, got \".inf\""}}},
      // A long text is cut before it is printed.
      {"  n: {type: float, default: " + std::string(5000, 'x') + "}\n",
       {{"A0140", 2, 29, p + "default must be a number, got \"" + std::string(200, 'x') + "... (5000 bytes)\""}}},
      {"  n: {type: int, default: 1, min: [0]}\n", {{"A0140", 2, 35, p + "min must be a number, got \"\""}}},
      {"  n: {type: int, default: 1, description: [a]}\n", {{"A0140", 2, 43, p + "description must be text"}}},
      {"  n: {type: integer, default: 1}\n", {{"A0140", 2, 13, p + "unknown type \"integer\" (want int or float)"}}},
      {"  n: {default: 1}\n", {{"A0140", 2, 3, p + "type is missing (want int or float)"}}},
      {"  n: {type: int}\n", {{"A0140", 2, 3, p + "default is missing"}}},
      {"  n: {type: float, default: 1, min: 2, max: 1}\n", {{"A0140", 2, 3, p + "min 2 is greater than max 1"}}},
      {"  n: {type: float, default: 1, step: 0}\n", {{"A0140", 2, 3, p + "step must be greater than 0, got 0"}}},
      {"  n: {type: int, default: 1, min: 0.5, step: 1.5}\n",
       {{"A0140", 2, 3, p + "min 0.5 is not a whole number, but the parameter is an int"},
        {"A0140", 2, 3, p + "step 1.5 is not a whole number, but the parameter is an int"}}},
      // The range check of the default: A0141, at the default.
      {"  n: {type: int, default: 2.5}\n",
       {{"A0141", 2, 27, p + "default 2.5 is not a whole number, but the parameter is an int"}}},
      // A whole number beyond 2^53 is refused for its size, not as a fraction.
      {"  n: {type: int, default: 10000000000000000}\n",
       {{"A0141", 2, 27,
         p + "default 1e+16 is too large for an int parameter: whole numbers stay exact only up to "
             "2^53 (9007199254740992) in magnitude"}}},
      {"  n: {type: int, default: 1, max: 1e300}\n",
       {{"A0140", 2, 3,
         p + "max 1e+300 is too large for an int parameter: whole numbers stay exact only up to 2^53 "
             "(9007199254740992) in magnitude"}}},
      {"  n: {type: float, default: -1, min: 0}\n", {{"A0141", 2, 29, p + "default -1 is below min 0"}}},
      {"  n: {type: float, default: 7, max: 5}\n", {{"A0141", 2, 29, p + "default 7 is above max 5"}}},
      // The range is not checked once the declaration has a problem of its own.
      {"  n: {type: int, default: 2.5, unit: kg}\n",
       {{"A0140", 2, 32, p + "unknown key \"unit\" (want type, default, min, max, step or description)"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.declaration);
    ResolvedParameters r = ResolveParameters("parameters:\n" + c.declaration, {});
    // The full list is compared, so a case also fails when a second, follow-on issue appears
    // beside the expected one.
    EXPECT_EQ(PlacedOf(r.issues), c.want);
  }
}

// Separates the two orders involved: declarations are checked as written (b, a, c, broken),
// overrides by ascending name (a, b, broken, c, zz).
TEST(ResolveParameters, OverridesAreTakenInNameOrderAndChecked) {
  const std::string text = R"(parameters:
  b: {type: int, default: 1, max: 10}
  a: {type: float, default: 0.5}
  c: {type: int, default: 2.5}
  broken: {type: int, default: 1, min: 0.5}
)";
  // The overrides cover each outcome: "x" is no number, 11 exceeds max 10, 3 is fine for `c`
  // although its default is not, 7.5 goes to a declaration that is itself faulty, and `zz` is not
  // declared. They are listed out of name order, so the expected order cannot come from the call.
  ResolvedParameters r = ResolveParameters(text, {{"b", "11"}, {"a", "x"}, {"c", "3"}, {"broken", "7.5"}, {"zz", "1"}});
  EXPECT_EQ(
      PlacedOf(r.issues),
      (std::vector<Placed>{
          {"A0141", 4, 27, "parameter \"c\": default 2.5 is not a whole number, but the parameter is an int"},
          {"A0140", 5, 3, "parameter \"broken\": min 0.5 is not a whole number, but the parameter is an int"},
          {"A0144", 3, 3, "override of parameter \"a\": \"x\" is not a number"},
          {"A0141", 2, 3, "parameter \"b\": override 11 is above max 10"},
          {"A0143", 1, 1, "override zz=1 names a parameter the scenario does not declare (declared: b, a, c, broken)"},
      }));
  // Issues do not remove a parameter: all four stay, in declared order, including the faulty one.
  ASSERT_EQ(r.parameters.size(), 4u);
  EXPECT_EQ(r.parameters[0].Value, 1) << "a refused override leaves the default";
  EXPECT_EQ(r.parameters[1].Value, 0.5);
  EXPECT_EQ(r.parameters[2].Value, 3) << "a valid declaration with a bad default still takes a good override";
  // 7.5 is no whole number and `broken` is an int, yet there is no A0141 for it. The declaration's
  // own issue already stands, and a range check against it would only add noise.
  EXPECT_EQ(r.parameters[3].Value, 7.5) << "a broken declaration takes its override unchecked";
}

TEST(ResolveParameters, BlocksThatDeclareNothing) {
  // No block, or an empty one: an override names nothing declared.
  EXPECT_EQ(PlacedOf(ResolveParameters("name: x\n", {{"n", "1"}}).issues),
            (std::vector<Placed>{
                {"A0143", 0, 0, "override n=1 names a parameter the scenario does not declare (declared: none)"}}));
  // An empty value, `~` and `null` are all YAML null and count as an empty block, not as a block
  // of the wrong kind.
  for (const std::string text : {"name: x\nparameters:\n", "name: x\nparameters: ~\n", "name: x\nparameters: null\n"}) {
    SCOPED_TRACE(text);
    ResolvedParameters r = ResolveParameters(text, {{"n", "1"}});
    EXPECT_TRUE(r.parameters.empty());
    EXPECT_EQ(PlacedOf(r.issues),
              (std::vector<Placed>{
                  {"A0143", 2, 1, "override n=1 names a parameter the scenario does not declare (declared: none)"}}));
  }

  // What the strict decoder reports instead: the text comes back as it is, overrides unread.
  for (const std::string text : {"", "[param.a]\n", "x: [param.a\n", "parameters: [a]\nx: param.a\n"}) {
    // In turn: no document, a list at the root, an unclosed list, and a block that is a list. The
    // override `n` would be an A0143 if it were read, so the empty issue list shows that it is
    // not.
    SCOPED_TRACE(text);
    ResolvedParameters r = ResolveParameters(text, {{"n", "1"}});
    EXPECT_EQ(r.text, text);
    EXPECT_TRUE(r.parameters.empty());
    EXPECT_TRUE(r.issues.empty());
  }
}

constexpr const char* kHerd = R"(type: ostrel_scenario
parameters:
  herd: {type: int, default: 4}
  share: {type: float, default: 4}
state_machines:
  Cow:
    spawn: {seed: param.herd}
    init_state: Grazing
    states:
      Grazing: {}
)";

TEST(LoadConfig, DecodesTheSplicedTextAndKeepsTheParameters) {
  LoadResult r = LoadConfig(BytesSource{.Buf = NewSourceBuffer(kHerd, ""), .Parameters = {{"herd", "9"}}});
  EXPECT_TRUE(r.Issues.empty()) << issue::Join(r.Issues);
  ASSERT_NE(r.Config, nullptr);
  ASSERT_EQ(r.Config->Parameters.size(), 2u);
  // The decoded config carries the value after the override, not the declared default of 4.
  EXPECT_EQ(r.Config->Parameters[0].Value, 9);
  const model::StateMachine* cow = r.Config->GetStateMachine("Cow");
  ASSERT_NE(cow, nullptr);
  ASSERT_TRUE(cow->Spawn.has_value());
  // The seed was written as `param.herd`, so 9 can only come from decoding the spliced text.
  EXPECT_EQ(cow->Spawn->Seed, 9);
  // Positions come from the source text.
  EXPECT_EQ(r.SourceMap->Lookup(provenance::ConfigPath::Machine("Cow")).Line, 6);
}

TEST(LoadConfig, AFloatSplicedWhereOnlyAnIntegerFitsIsRefused) {
  // The float parameter of value 4 is spliced as 4.0, which the run seed, a whole number
  // only, refuses; the int parameter of the same value is spliced as 4 and accepted.
  EXPECT_EQ(
      FindingsOf(Compile(std::string(kHerd) + "run_seed: param.share\n")),
      (std::vector<Finding>{{"A0128", "", "run_seed must be an integer from 0 to 18446744073709551615, got \"4.0\""}}));
  // Same place and same value as above; only the declared type differs.
  LoadResult r = Compile(std::string(kHerd) + "run_seed: param.herd\n");
  EXPECT_TRUE(FindingsOf(r).empty()) << issue::Join(r.Issues);
  ASSERT_NE(r.Config, nullptr);
  EXPECT_EQ(r.Config->RunSeed, 4u);
}

TEST(LoadConfig, ParameterIssuesComeFirstAndStopTheLoad) {
  // The default 2.5 of an int gives exactly one A0141, so whatever else shows up below comes from
  // the text appended to it.
  const std::string bad_default = "parameters:\n  n: {type: int, default: 2.5}\n";
  const Finding a0141 = {"A0141", "",
                         "parameter \"n\": default 2.5 is not a whole number, but the parameter is an int"};

  // Only the parameter issues, even when the document declares another type.
  EXPECT_EQ(FindingsOf(Compile(bad_default + "type: theme\n")), (std::vector<Finding>{a0141}));
  // Then the decoder's, when the spliced text does not decode.
  EXPECT_EQ(FindingsOf(Compile(bad_default + "bogus: 1\n")),
            (std::vector<Finding>{a0141, {"A0100", "", "field bogus not found in type authoring.RawConfig"}}));
  // A block that is not a mapping is the decoder's to report, once.
  EXPECT_EQ(FindingsOf(Compile("parameters: [n]\n")),
            (std::vector<Finding>{{"A0101", "", "parameters must be a mapping of parameter name to declaration"}}));
  // An override naming nothing declared stops the load too.
  LoadResult unknown = LoadConfig(BytesSource{.Buf = NewSourceBuffer("name: x\n", ""), .Parameters = {{"n", "1"}}});
  // `name: x` refers to no parameter, so the missing config is due to the override alone.
  EXPECT_EQ(unknown.Config, nullptr);
  EXPECT_EQ(FindingsOf(unknown),
            (std::vector<Finding>{
                {"A0143", "", "override n=1 names a parameter the scenario does not declare (declared: none)"}}));
}

TEST(ResolveSource, SplicesWithoutOverridesAndDropsParameterIssues) {
  // No overrides can be passed here, so the defaults are what gets spliced.
  ResolvedSource r = ResolveSource(NewSourceBuffer(kHerd, ""));
  ASSERT_TRUE(r.Builder.has_value());
  ASSERT_EQ(r.Builder->parameters.size(), 2u);
  EXPECT_EQ(r.Builder->parameters[0].Name, "herd");
  // Build is called on the moved builder, so the parameters are read first. The seed is 4, the
  // default of `herd`.
  EXPECT_EQ(std::move(*r.Builder).Build().Config.GetStateMachine("Cow")->Spawn->Seed, 4);

  // An unknown reference, which LoadConfig refuses, still gives a builder: it reads as 0.
  std::string text = kHerd;
  // 10 is the length of `param.herd`, which occurs once in the text, as the seed. `ghost` is not
  // declared.
  text.replace(text.find("param.herd"), 10, "param.ghost");
  ResolvedSource unknown = ResolveSource(NewSourceBuffer(text, ""));
  ASSERT_TRUE(unknown.Builder.has_value());
  // The unknown reference does not cost the declared parameters, which both remain.
  EXPECT_EQ(unknown.Builder->parameters.size(), 2u);
}

// Builds the config by hand, so the check runs without the decoder and other load passes.
TEST(CheckReservedParameterName, ReportsEachThingCalledParamInOrder) {
  model::Config cfg;
  cfg.Taxonomy["param"] = model::TaxonomyDefinition{.Name = "param"};
  cfg.Catalogs = std::make_shared<const model::CatalogMap>(model::CatalogMap{{"param", model::Catalog{}}});
  cfg.PolicyTableIndex["param"] = 0;
  model::StateMachine herd{.Name = "Herd"};
  herd.Fields = {model::Field{.Name = "size"}, model::Field{.Name = "param"}};
  // Two slots with the same name must give one finding, not two.
  herd.ReferenceSlots = {{.Name = "param", .EntityIdx = -1}, {.Name = "param", .EntityIdx = -1}};
  cfg.StateMachines.push_back(std::move(herd));
  cfg.StateMachines.push_back({.Name = "param"});

  std::vector<std::string> got;
  for (const Error& err : CheckReservedParameterName(cfg)) {
    // The typed payload gives access to the rule and the path; the null check comes first because
    // the next lines dereference it.
    const issue::Violation* v = PayloadOf<issue::Violation>(err);
    ASSERT_NE(v, nullptr) << err.message();
    EXPECT_EQ(v->Rule->Code, "A0145");
    got.push_back(v->Path.String() + " | " + v->Error());
  }
  const std::string tail = " is named \"param\", which is reserved: param.<name> reads a scenario parameter; rename it";
  // Taxonomies, catalogs and policy tables come first, then the machines in their order, with
  // Herd's fields before its references. The catalog and the policy table have an empty path, so
  // only the message identifies them.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "taxonomy \"param\" | a taxonomy" + tail,
                     " | a catalog" + tail,
                     " | a policy table" + tail,
                     "machine \"Herd\" field \"param\" | a field of machine Herd" + tail,
                     "machine \"Herd\" reference \"param\" | a reference of machine Herd" + tail,
                     "machine \"param\" | a state machine" + tail,
                 }));
  EXPECT_TRUE(CheckReservedParameterName(model::Config{}).empty());
}

TEST(LoadConfig, ThingsCalledParamAreReportedAtTheirPlace) {
  LoadResult r = Compile(R"(state_machines:
  Herd:
    reference: [param]
    fields:
      counters: [{name: param}]
    init_state: A
    states: {A: {}}
)");
  std::vector<std::tuple<std::string, std::string, std::string, int>> got;
  for (const issue::ValidationIssue& i : r.Issues) {
    // Other issues that this small scenario may raise are left out, so the test depends on A0145
    // alone.
    if (i.Rule->Code == "A0145")
      got.emplace_back(i.Path, std::string(issue::String(i.Stage)), i.Message, i.Position.Line);
  }
  const std::string tail = " is named \"param\", which is reserved: param.<name> reads a scenario parameter; rename it";
  EXPECT_EQ(got, (std::vector<std::tuple<std::string, std::string, std::string, int>>{
                     {"sm=Herd|field=param", "reference", "a field of machine Herd" + tail, 5},
                     {"sm=Herd|reference=param", "reference", "a reference of machine Herd" + tail, 3},
                 }));
  // Unlike parameter issues, these do not stop the load: the config is there, and only its
  // fingerprint is withheld.
  EXPECT_TRUE(r.Config->ConfigFingerprint.empty()) << "no fingerprint for a load with errors";
}

}  // namespace
}  // namespace ot::load
