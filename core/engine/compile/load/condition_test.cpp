/*
 * Checks condition conversion against one small compiled machine, Shop. The fixture compiles it
 * before each test and gives the test its own copy of the config; condition lists are decoded from
 * YAML and run through ConvertConditions. Tables of cases cover the successful forms and the
 * failures, and further tests cover interning, brackets, joined errors, frames and the later
 * linking of expressions. Warnings gather in the fixture over all conversions of a test, so a
 * check on them speaks for everything converted up to that point.
 */
#include "core/engine/compile/load/condition.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/yaml/decode.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"

namespace ot::load {
namespace {

using testing::FindingLines;

// Each failure of a joined error as "<code> <path>", read through its wrapping.
std::vector<std::string> CodesAndPaths(const Error& err) {
  std::vector<std::string> out;
  // An error that is not a join is treated as a list of one, so callers can compare single and
  // joined failures in the same way.
  for (const Error& member : err.is_join() ? err.causes() : std::vector<Error>{err}) {
    const issue::Violation* v = As<issue::Violation>(member);
    // A member that holds no violation appears as its plain message, so it shows up in the
    // comparison instead of being dropped.
    out.push_back(v == nullptr ? member.message() : std::string(v->Rule->Code) + " " + v->Path.String());
  }
  return out;
}

// The fields are chosen for the rules under test: `cash` has a history of 2 and `n` has none,
// `item` and `tool` draw from different catalogs while `stock` is over goods, and the region "2"
// is quoted so that a number can be matched by its text.
constexpr std::string_view kShop = R"(taxonomy:
  region: {options: [north, "2", south]}
catalog:
  goods:
    - {sku: a, price: 1}
    - {sku: b, price: 2}
  tools:
    - {sku: x, price: 3}
state_machines:
  Shop:
    reference: [{name: home, entity: Shop}]
    fields:
      taxonomy: [{name: region}]
      catalog: [{name: item, func: random, source: goods}, {name: tool, func: random, source: tools}]
      families: [{name: stock, family: goods, init: 1}]
      counters: [{name: cash, history: 2}, {name: n}]
      measures: [{name: price}]
      dimensions: [{name: colour}]
      locations: [{name: at}]
    states:
      Open: {}
)";

// The owner prints as machine "Shop".Open.e, and the converter adds the index, as in
// .condition[1]. The context below is separate text, and in these expectations it shows only at
// the front of D0402 warnings.
const provenance::ConfigPath kOwner = provenance::ConfigPath::Machine("Shop").State("Open").Event("e");
constexpr std::string_view kContext = "machine \"Shop\", state \"Open\", event \"e\"";

// The compiled Shop, and conditions decoded from flow YAML converted against a copy of it.
class Conditions : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadResult base = testing::Compile(std::string(kShop));
    // FindingsOf leaves out A0119, which this text gets because it has no `type`; any other
    // finding stops the test here, before conditions are converted against a faulty machine.
    ASSERT_TRUE(testing::FindingsOf(base).empty()) << issue::Join(base.Issues);
    cfg_ = *base.Config;
    // Copying the config copies only the pointer to its registry. A registry of its own keeps
    // texts interned by a test out of the compiled base.
    cfg_.Dimensions = std::make_shared<model::DimensionRegistry>(*base.Config->Dimensions);
  }

  model::StateMachine& Shop() { return cfg_.StateMachines.at(0); }
  model::FieldIdx FieldOf(std::string_view name) { return Shop().FieldIndex.at(std::string(name)); }

  // The reference returned is good only until the next Decode, since a growing raw_ may move its
  // vectors. Take what is needed from one list before decoding another.
  const std::vector<authoring::RawCondition>& Decode(const std::string& list) {
    // Each document is held by pointer, so its address stays the same while docs_ grows.
    docs_.push_back(std::make_unique<yaml::Document>());
    raw_.push_back({});
    Status decoded = yaml::DecodeText(list + "\n", *docs_.back(), raw_.back());
    // EXPECT is used because a gtest ASSERT returns without a value and cannot stand in a function
    // that returns one. A failed decode is recorded, and the test goes on with whatever was read.
    EXPECT_TRUE(decoded.ok()) << list;
    return raw_.back();
  }

  // The list is treated as an event's unless `handler` is set, which payload and sender brackets
  // need.
  Result<std::vector<model::Condition>> Convert(const std::string& list, bool handler = false) {
    return ConvertConditions(Decode(list), Shop(), cfg_, handler, kContext, kOwner, warnings_);
  }

  model::Config cfg_;
  issue::Warnings warnings_;
  std::vector<std::unique_ptr<yaml::Document>> docs_;
  std::vector<std::vector<authoring::RawCondition>> raw_;
};

TEST_F(Conditions, EachFormGetsItsOperandAndTypedThreshold) {
  using VT = model::ValueTypeEnum;
  // The expected ring position comes from the compiled machine, so the lag case does not depend on
  // how history slots are laid out.
  const model::HistorySpec& ring = Shop().Histories.at(0);
  struct Case {
    std::string cond;
    model::ConditionOperand operand;
    model::Operator op;
    model::PayloadValue threshold;
  };
  const Case cases[] = {
      {"{field: cash, operator: atLeast, value: 3}",
       model::FieldRead{.Field = FieldOf("cash")},
       model::Operator::kAtLeast,
       {.Kind = VT::kInt, .I = 3}},
      {"{field: Age, operator: atMost, value: 10}",
       model::AgeRead{},
       model::Operator::kAtMost,
       {.Kind = VT::kInt, .I = 10}},
      {"{field: cash, lag: 2, operator: is, value: 1}",
       model::LagRead{.Field = FieldOf("cash"), .Lag = 2, .HistBase = ring.BaseIdx, .HistK = 2},
       model::Operator::kIs,
       {.Kind = VT::kInt, .I = 1}},
      {"{field: price, operator: atLeast, value: 2}",
       model::FieldRead{.Field = FieldOf("price")},
       model::Operator::kAtLeast,
       {.Kind = VT::kFloat, .F = 2}},
      // A yes/no against a number counts as 0, silently.
      {"{field: cash, operator: is, value: true}",
       model::FieldRead{.Field = FieldOf("cash")},
       model::Operator::kIs,
       {.Kind = VT::kInt, .I = 0}},
      // A taxonomy value is matched by its text, so the number 2 is the value "2".
      {"{field: region, operator: is_not, value: 2}",
       model::FieldRead{.Field = FieldOf("region")},
       model::Operator::kIsNot,
       {.Kind = VT::kInt, .Taxonomy = 0, .I = 1}},
      // Forms that other machines or expressions complete carry their operator and threshold only.
      {"{field: self.home.cash, operator: is, value: 1}", std::monostate{}, model::Operator::kIs, {}},
      {"{expr: \"cash * 2\", operator: atLeast, value: 3}",
       std::monostate{},
       model::Operator::kAtLeast,
       {.Kind = VT::kInt, .I = 3}},
      {"{expr: \"cash * 2\", operator: atLeast, value: 2.5}",
       std::monostate{},
       model::Operator::kAtLeast,
       {.Kind = VT::kFloat, .F = 2.5}},
      {"{aggregate: count, over: [home], lag: 0, operator: atLeast, value: 1}",
       std::monostate{},
       model::Operator::kAtLeast,
       {.Kind = VT::kInt, .I = 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cond);
    Result<std::vector<model::Condition>> got = Convert("[" + c.cond + "]");
    ASSERT_TRUE(got) << got.error().message();
    ASSERT_EQ(got->size(), 1u);
    const model::Condition& cond = got->front();
    // The index tells which kind of operand was made. Only direct and lagged reads are compared
    // further; for an age read or an empty operand the kind is the whole check.
    EXPECT_EQ(cond.Operand.index(), c.operand.index());
    if (const auto* want = std::get_if<model::FieldRead>(&c.operand)) {
      EXPECT_EQ(std::get<model::FieldRead>(cond.Operand).Field, want->Field);
    }
    if (const auto* want = std::get_if<model::LagRead>(&c.operand)) {
      const auto& lag = std::get<model::LagRead>(cond.Operand);
      EXPECT_EQ(lag.Field, want->Field);
      EXPECT_EQ(lag.Lag, want->Lag);
      EXPECT_EQ(lag.HistBase, want->HistBase);
      EXPECT_EQ(lag.HistK, want->HistK);
    }
    EXPECT_EQ(cond.Operator, c.op);
    EXPECT_EQ(cond.Threshold, c.threshold);
    // None of the cases authors a frame, so the default reads must come through with FrameDeclared
    // false.
    EXPECT_EQ(cond.Reads, model::kConditionDefaultReads);
    EXPECT_FALSE(cond.FrameDeclared);
  }
  // Checked once after the loop, this covers all the cases, including the yes/no value that counts
  // as 0: only texts against numbers warn.
  EXPECT_TRUE(warnings_.empty());
}

TEST_F(Conditions, DimensionValuesAreInternedAndTextsAgainstNumbersWarn) {
  const int64_t before = cfg_.Dimensions->Len();
  Result<std::vector<model::Condition>> got = Convert(
      "[{field: colour, operator: is, value: teal}, {field: price, operator: atLeast, value: high}, "
      "{field: n, operator: is, value: low}]");
  ASSERT_TRUE(got) << got.error().message();
  // Of the three values only "teal" is interned. "high" and "low" are compared with number fields,
  // so they become 0 and never reach the registry.
  EXPECT_EQ(cfg_.Dimensions->Len(), before + 1);
  EXPECT_EQ(got->at(0).Threshold,
            (model::PayloadValue{.Kind = model::ValueTypeEnum::kDimension, .D = *cfg_.Dimensions->Lookup("teal")}));
  EXPECT_EQ(got->at(1).Threshold, (model::PayloadValue{.Kind = model::ValueTypeEnum::kFloat, .F = 0}));
  EXPECT_EQ(got->at(2).Threshold, (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = 0}));
  // The warnings come in list order with the index of their own condition, so 1 and 2 appear and
  // 0, the dimension, does not.
  EXPECT_EQ(FindingLines(warnings_),
            (std::vector<std::string>{
                "D0402 machine \"Shop\".Open.e.condition[1] | machine \"Shop\", state \"Open\", event \"e\": "
                "condition on float field \"price\" (atLeast) compares against non-numeric literal high, which "
                "coerces to 0",
                "D0402 machine \"Shop\".Open.e.condition[2] | machine \"Shop\", state \"Open\", event \"e\": "
                "condition on int field \"n\" (is) compares against non-numeric literal low, which coerces to 0"}));
}

TEST_F(Conditions, BracketsNameAFamilyMemberBySource) {
  Result<std::vector<model::Condition>> own = Convert("[{field: \"stock[self.item]\", operator: atLeast, value: 1}]");
  ASSERT_TRUE(own) << own.error().message();
  // This refers into `own`, so the result has to stay alive for the checks that follow.
  const model::BracketExpr& bracket = std::get<model::BracketRead>(own->at(0).Operand).Bracket;
  const model::FieldFamily& stock = Shop().Families.at(0);
  EXPECT_EQ(bracket.FamilyBaseIdx, stock.BaseIdx);
  // The goods catalog has two entries, a and b, so the family has two members.
  EXPECT_EQ(bracket.FamilySize, 2);
  EXPECT_EQ(bracket.Source, model::BracketSource::kFromSelf);
  EXPECT_EQ(bracket.SourceKey, "item");
  EXPECT_EQ(bracket.SourceIdx, FieldOf("item"));
  EXPECT_EQ(bracket.CatalogName, "goods");
  EXPECT_EQ(own->at(0).Threshold, (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = 1}));

  // The same form with a payload source converts only for a handler; the failure table below
  // expects D0404 for it in an event. Shop has no field "product", which does not matter, since a
  // payload key is not looked up on the machine.
  Result<std::vector<model::Condition>> payload =
      Convert("[{field: \"stock[payload.product]\", operator: atLeast, value: 1}]", /*handler=*/true);
  ASSERT_TRUE(payload) << payload.error().message();
  const model::BracketExpr& from_payload = std::get<model::BracketRead>(payload->at(0).Operand).Bracket;
  EXPECT_EQ(from_payload.Source, model::BracketSource::kFromPayload);
  EXPECT_EQ(from_payload.SourceKey, "product");
  EXPECT_EQ(from_payload.SourceIdx, -1);
}

TEST_F(Conditions, EveryFailureIsReportedAtItsConditionBehindItsSubject) {
  struct Case {
    std::string cond;
    std::string code;
    std::string message;  // the whole text, wrapping included
  };
  // Most messages have two parts: the prefix ConvertConditions adds and the rule's own text. Where
  // the rule's text also begins with the subject, the expected message names it twice, as for
  // expression conflicts. For aggregates the prefix shows an empty field.
  const Case cases[] = {
      {"{operator: is, value: 1}", "D0410",
       "condition on field \"\": unknown field \"\": machine \"Shop\" declares no such field"},
      {"{field: cash, lag: 3, operator: is, value: 1}", "D0409",
       "condition on field \"cash\": lag 3 on field \"cash\" exceeds its declared history depth 2"},
      {"{field: n, lag: 1, operator: is, value: 1}", "D0408",
       "condition on field \"n\": lag condition on field \"n\" requires the field to declare history: K (machine "
       "\"Shop\")"},
      {"{field: cash, lag: -1, operator: is, value: 1}", "D0406",
       "condition on field \"cash\": lag -1 on field \"cash\" must be positive"},
      {"{field: \"stock[self.item]\", lag: 1, operator: is, value: 1}", "D0407",
       "condition on field \"stock[self.item]\": lag is only supported on a direct field of this machine, not on "
       "payload, bracket, or indirect-path conditions (field \"stock[self.item]\")"},
      {"{field: \"[x]\", lag: 1, operator: is, value: 1}", "D0407",
       "condition on field \"[x]\": lag is only supported on a direct field of this machine, not on payload, "
       "bracket, or indirect-path conditions (field \"[x]\")"},
      {"{field: self.home.cash, lag: 1, operator: is, value: 1}", "D0407",
       "condition on field \"self.home.cash\": lag is only supported on a direct field of this machine, not on "
       "payload, bracket, or indirect-path conditions (field \"self.home.cash\")"},
      {"{field: cash, operator: above, value: 1}", "D0400",
       "condition on field \"cash\": unsupported operator \"above\" for condition on \"cash\""},
      {"{value_from_payload: qty, operator: above}", "D0400",
       "condition on field \"\": unsupported operator \"above\" for condition on \"payload.qty\""},
      {"{field: cash, operator: is, value: 1.5}", "D0412",
       "condition on field \"cash\": condition on \"cash\": float threshold 1.5 compared against an int operand "
       "would truncate; use an int threshold, or compare a float operand"},
      {"{field: colour, operator: atLeast, value: red}", "D0400",
       "condition on field \"colour\": unsupported operator \"atLeast\" for dimension field \"colour\" (only "
       "is/is_not)"},
      {"{field: region, operator: is, value: west}", "D0401",
       "condition on field \"region\": taxonomy \"region\" has no value \"west\""},
      {"{field: at, operator: is, value: 1}", "Q1732",
       "condition on field \"at\": condition on \"at\": a location field is opaque and cannot be compared as a "
       "number; compare it in an expression, such as expr: \"manhattan(pos, home)\" with atMost 0"},
      {"{field: \"shelf[self.item]\", operator: is, value: 1}", "J1016",
       "condition on field \"shelf[self.item]\": bracket expression \"shelf[self.item]\": \"shelf\" is not a field "
       "family on machine \"Shop\""},
      {"{field: \"stock[item]\", operator: is, value: 1}", "J1017",
       "condition on field \"stock[item]\": bracket expression \"stock[item]\": source \"item\" must be prefix.key "
       "(e.g., payload.product)"},
      {"{field: \"stock[self.sku]\", operator: is, value: 1}", "J1018",
       "condition on field \"stock[self.sku]\": bracket expression \"stock[self.sku]\": field \"sku\" not found on "
       "machine \"Shop\""},
      {"{field: \"stock[self.tool]\", operator: is, value: 1}", "J1019",
       "condition on field \"stock[self.tool]\": bracket expression \"stock[self.tool]\": source field \"tool\" is "
       "from catalog \"tools\" but family \"stock\" is from catalog \"goods\""},
      {"{field: \"stock[payload.k]\", operator: is, value: 1}", "D0404",
       "condition on field \"stock[payload.k]\": bracket expression \"stock[payload.k]\": payload.* is only valid in "
       "handler conditions"},
      {"{field: \"stock[other.k]\", operator: is, value: 1}", "J1020",
       "condition on field \"stock[other.k]\": bracket expression \"stock[other.k]\": unknown source prefix "
       "\"other\" (expected payload, self, or sender)"},
      {"{expr: cash, field: cash, operator: is, value: 1}", "Q1709",
       "condition on expression \"cash\": condition on expression \"cash\": the expression is the condition's "
       "operand, so it cannot be combined with field:, value_from_payload: or lag:"},
      {"{aggregate: count, over: [home], lag: 1, operator: is, value: 1}", "Q1709",
       "condition on field \"\": machine \"Shop\": aggregate condition: the aggregate's fold is the condition's "
       "operand, so it cannot be combined with field:, expr:, value_from_payload: or lag:"},
      {"{expr: cash, operator: is, value: high}", "Q1710",
       "condition on expression \"cash\": condition on expression \"cash\": value high must be a number "
       "(expressions and aggregates are numeric; compare categorical values with a field: condition)"},
      {"{expr: cash, operator: is}", "Q1710",
       "condition on expression \"cash\": condition on expression \"cash\": value <nil> must be a number "
       "(expressions and aggregates are numeric; compare categorical values with a field: condition)"},
      {"{expr: cash, operator: most, value: 1}", "D0400",
       "condition on expression \"cash\": unsupported operator \"most\" for condition on expression \"cash\""},
      // A frame problem is the condition's own, not its operand's.
      {"{field: cash, operator: is, value: 1, frame: Live}", "I0912",
       "condition: frame: unknown value \"Live\" (valid: snapshot, live)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cond);
    // A valid condition goes in front of the failing one, so the expected path ends in
    // condition[1]. A converter that reported index 0, or blamed the valid entry, would fail here.
    Result<std::vector<model::Condition>> got = Convert("[{field: cash, operator: is, value: 1}, " + c.cond + "]");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), c.message);
    // Comparing the whole list also proves that a bad condition yields exactly one failure, with
    // no follow-up from a later check.
    EXPECT_EQ(CodesAndPaths(got.error()), (std::vector<std::string>{c.code + " machine \"Shop\".Open.e.condition[1]"}));
  }
}

TEST_F(Conditions, AFailedListReportsEveryFailureAndKeepsItsWarnings) {
  // The three entries fail in parsing, only warn, and fail in the frame step, in that order, so
  // both ways of adding an error meet in one list.
  Result<std::vector<model::Condition>> got = Convert(
      "[{field: nope, operator: is, value: 1}, {field: price, operator: is, value: x}, "
      "{field: cash, operator: is, value: 1, frame: sometimes}]");
  ASSERT_FALSE(got);
  // Index 1 is absent because a text against the float field is a warning and not a failure. Index
  // 2 shows that conversion went on after the first error.
  EXPECT_EQ(CodesAndPaths(got.error()), (std::vector<std::string>{"D0410 machine \"Shop\".Open.e.condition[0]",
                                                                  "I0912 machine \"Shop\".Open.e.condition[2]"}));
  // The warning was written straight to the caller's list during conversion, so it outlives the
  // failed result.
  ASSERT_EQ(warnings_.size(), 1u);
  EXPECT_EQ(warnings_[0].Rule->Code, "D0402");
}

TEST_F(Conditions, FramesOverrideTheDefaultsAndWarnWhereNothingIsRead) {
  // The first condition reads the store and the second only compares a payload key, so the same
  // call shows a frame that takes effect and one that does not.
  Result<std::vector<model::Condition>> got = Convert(
      "[{field: cash, operator: is, value: 1, frame: live}, {value_from_payload: qty, operator: is, frame: "
      "snapshot}]",
      /*handler=*/true);
  ASSERT_TRUE(got) << got.error().message();
  const model::Condition& live = got->at(0);
  // The declared frame replaces both default reads, not just one of them.
  EXPECT_EQ(live.Reads, model::Both(model::Frame::kLive));
  EXPECT_EQ(live.Frame, model::Frame::kLive);
  EXPECT_TRUE(live.FrameDeclared);
  // A payload comparison reads nothing from the store: its frame is kept, with a warning.
  const model::Condition& payload = got->at(1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(payload.Operand));
  EXPECT_TRUE(payload.FrameDeclared);
  // There is a single warning: the live frame on `cash` has something to act on and stays silent.
  EXPECT_EQ(FindingLines(warnings_),
            (std::vector<std::string>{"I0914 machine \"Shop\".Open.e.condition[1] | a payload condition reads nothing "
                                      "from the store, so frame: snapshot has no effect"}));
}

TEST_F(Conditions, ExpressionConditionsCompileAndMatchTheirThreshold) {
  // The scope points at the fixture's own machine and config, so expressions resolve names such as
  // `cash` and `price` in the same copy the conditions are parsed against.
  const calc::Scope scope = calc::EventScope{.Machine = &Shop(), .Config = &cfg_};
  const provenance::ConfigPath at = kOwner.Condition(0);
  struct Case {
    std::string cond;
    model::ExprKind kind;
    model::PayloadValue threshold;  // after linking
  };
  using VT = model::ValueTypeEnum;
  // `cash` is a counter, yet "cash / 2" is expected to be a float expression, which is why its
  // threshold of 2.5 is accepted. "cash * 2" stays int and keeps the int 3.
  const Case cases[] = {
      {"{expr: \"cash * 2\", operator: atLeast, value: 3}", model::ExprKind::kInt, {.Kind = VT::kInt, .I = 3}},
      // An int threshold widens against a float expression.
      {"{expr: \"price + cash\", operator: atLeast, value: 3}", model::ExprKind::kFloat, {.Kind = VT::kFloat, .F = 3}},
      {"{expr: \"cash / 2\", operator: atMost, value: 2.5}", model::ExprKind::kFloat, {.Kind = VT::kFloat, .F = 2.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cond);
    const authoring::RawCondition& raw = Decode("[" + c.cond + "]").at(0);
    // The two steps are called directly, in the order they need: parsing sets the numeric
    // threshold, and linking then fits it to the kind of the compiled program. "subject" would
    // show only in a parse error.
    Result<model::Condition> cond = ParseComputedCondition(raw, "subject", at);
    ASSERT_TRUE(cond);
    Result<model::Expr> expr = LinkExprCondition(*cond, raw, scope, at);
    ASSERT_TRUE(expr) << expr.error().message();
    EXPECT_EQ(expr->Program->Kind, c.kind);
    // Equal pointers show that the condition and the returned expression share one program instead
    // of holding two copies.
    EXPECT_EQ(std::get<model::Expr>(cond->Operand).Program, expr->Program);
    EXPECT_EQ(cond->Threshold, c.threshold);
  }

  // `line` is only the beginning of the expected finding, so a case may give a whole message or
  // just the start of a code.
  struct Bad {
    std::string cond;
    std::string line;
  };
  const Bad bad[] = {
      {"{expr: cash, operator: is, value: 2.5}",
       "D0412 machine \"Shop\".Open.e.condition[0] | condition on expression \"cash\": float threshold 2.5 compared "
       "against an int operand would truncate; use an int threshold, or compare a float operand"},
      // The compiler's own findings come back unchanged.
      {"{expr: \"cash +\", operator: is, value: 1}", "Q1700"},
      {"{expr: \"colour\", operator: is, value: 1}", "Q17"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.cond);
    const authoring::RawCondition& raw = Decode("[" + b.cond + "]").at(0);
    Result<model::Condition> cond = ParseComputedCondition(raw, "subject", at);
    // Parsing must succeed even for these cases: their thresholds are plain numbers, and the
    // trouble appears only once the expression is compiled.
    ASSERT_TRUE(cond);
    Result<model::Expr> expr = LinkExprCondition(*cond, raw, scope, at);
    ASSERT_FALSE(expr);
    const std::vector<std::string> lines = FindingLines(expr.error());
    ASSERT_EQ(lines.size(), 1u);
    // The finding is cut to the length of the expectation before comparing, so "Q17" accepts any
    // code that starts that way, while the D0412 case pins down its path and text.
    EXPECT_EQ(lines[0].substr(0, b.line.size()), b.line);
    // Linking sets the operand as its last step, so after a failure the condition still has none.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(cond->Operand));
  }
}

}  // namespace
}  // namespace ot::load
