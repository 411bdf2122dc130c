/*
 * Checks how actions written as YAML text become typed values: which operator, target type and
 * value alternative each one gets, and which rule code and message refuse a misfit. The fixture
 * tests go through the whole action conversion, so they see operator and path handling as well,
 * while the distribution parser is also called directly, without a fixture. The last test works in
 * two stages, because conversion leaves the value of an `expr` action empty until LinkUpdateExpr
 * fills it. Table rows are traced by their YAML text, so that a failure names its row.
 */
#include "core/engine/compile/load/update_value.h"

#include <gtest/gtest.h>

#include <limits>

#include "core/engine/compile/load/action_test_util.h"

namespace ot::load {
namespace {

using action_testing::ActionFixture;
using action_testing::Lines;
using model::UpdateOp;
using model::ValueTypeEnum;

// Adds two shorthands to ActionFixture, which supplies Convert and the Config `cfg` that the
// dimension texts are interned into. Interned indices depend on what was interned before, so tests
// turn them back into text instead of expecting fixed numbers.
class UpdateValueTest : public ActionFixture {
 protected:
  // The one action of `action` (a flow mapping); fails the test when it does not convert.
  model::Action One(const std::string& action, bool handler = false) {
    // The dash makes the mapping the single item of a YAML list, so the result is read at index 0.
    Result<std::vector<model::Action>> actions = Convert("- " + action, handler);
    // EXPECT and not ASSERT, because ASSERT returns without a value and does not compile in a
    // function that returns one. The default Action returned below lets the caller run on into its
    // own checks.
    EXPECT_TRUE(actions.ok()) << actions.error().message();
    return actions.ok() ? (*actions)[0] : model::Action{};
  }
  // The result of Resolve is dereferenced directly, so `idx` must come from an action converted
  // with this same `cfg`.
  std::string Dim(model::DimensionIdx idx) { return std::string(*cfg.Dimensions->Resolve(idx)); }
};

// The target field, not the spelling of the number, picks the slot: an authored 3 becomes I = 3
// for the int field energy and F = 3.0 for the float field weight. Rows that name no operator
// expect add, for int and float alike.
TEST_F(UpdateValueTest, OperatorsTargetTypesAndLiterals) {
  struct Case {
    std::string action;
    UpdateOp op;
    ValueTypeEnum into;
    model::PayloadValue literal;  // the Literal's value
  };
  const Case cases[] = {
      {"{type: update, field: energy, value: 3}",
       UpdateOp::kAdd,
       ValueTypeEnum::kInt,
       {.Kind = ValueTypeEnum::kInt, .I = 3}},
      {"{type: update_within_state, field: energy, operator: subtract, value: 3}",
       UpdateOp::kSubtract,
       ValueTypeEnum::kInt,
       {.Kind = ValueTypeEnum::kInt, .I = 3}},
      {"{type: update, field: weight, value: 3}",
       UpdateOp::kAdd,
       ValueTypeEnum::kFloat,
       {.Kind = ValueTypeEnum::kFloat, .F = 3.0}},
      {"{type: update, field: weight, operator: set, value: 0.25}",
       UpdateOp::kSet,
       ValueTypeEnum::kFloat,
       {.Kind = ValueTypeEnum::kFloat, .F = 0.25}},
      // A taxonomy field takes the index of its value, not checked against the taxonomy here.
      {"{type: update, field: breed, operator: set, value: 7}",
       UpdateOp::kSet,
       ValueTypeEnum::kInt,
       {.Kind = ValueTypeEnum::kInt, .I = 7}},
      // A family written whole adds by default; the value is typed against its first member.
      {"{type: update, field: stock, apply: all, value: 2}",
       UpdateOp::kAdd,
       ValueTypeEnum::kInt,
       {.Kind = ValueTypeEnum::kInt, .I = 2}},
      {"{type: update, field: \"stock[self.product]\", operator: set, value: 2}",
       UpdateOp::kSet,
       ValueTypeEnum::kInt,
       {.Kind = ValueTypeEnum::kInt, .I = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    model::Action a = One(c.action);
    EXPECT_EQ(a.Type, model::ActionType::kUpdate);
    EXPECT_EQ(a.Operator, c.op);
    EXPECT_EQ(a.Into, c.into);
    // get_if gives null for any other alternative, so the assertion below fails with the row's
    // trace where std::get would throw. An ASSERT also ends the whole test, leaving the later rows
    // unchecked.
    const auto* literal = std::get_if<model::Literal>(&a.Value);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->V, c.literal);
  }
}

// A dimension target refuses none of these values, not even a bool or a list. Numbers are interned
// by their text form: 4 stays "4", but 1.5 is written with six decimals as "1.500000", so it
// differs from an authored text "1.5".
TEST_F(UpdateValueTest, DimensionTargetsSetAndInternTheTextForm) {
  struct Case {
    std::string value;
    std::string text;
  };
  const Case cases[] = {{"calm", "calm"}, {"1.5", "1.500000"}, {"4", "4"}, {"true", ""}, {"[1, 2]", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    model::Action a = One("{type: update, field: mood, value: " + c.value + "}");
    // No row names an operator; set is the default here, where a numeric target would get add.
    EXPECT_EQ(a.Operator, UpdateOp::kSet);
    EXPECT_EQ(a.Into, ValueTypeEnum::kDimension);
    const auto& literal = std::get<model::Literal>(a.Value);
    EXPECT_EQ(literal.V.Kind, ValueTypeEnum::kDimension);
    EXPECT_EQ(literal.V.Taxonomy, -1);
    EXPECT_EQ(Dim(literal.V.D), c.text);
    // The boxed form keeps the index wrapped as a dimension, so it cannot be mistaken for a plain
    // integer with the same number.
    EXPECT_EQ(literal.Boxed(), model::PlainValue(model::PlainDimension{literal.V.D}));
  }
}

// The refused rows also pin the order of the checks. Members of stock are ints, yet a draw into
// the whole family reports E0509 (not a direct field) and not E0510 (not a float), so directness
// is judged before the type. A mapping without its `distribution` key is E0511 even on weight,
// which could take a draw.
TEST_F(UpdateValueTest, DrawsOnDirectFloatFieldsOnly) {
  model::Action a = One("{type: update, field: weight, value: {distribution: uniform, min: 1, max: 4}}");
  const auto* draw = std::get_if<model::Draw>(&a.Value);
  ASSERT_NE(draw, nullptr);
  EXPECT_EQ(draw->Dist.Kind, model::ValueDistKind::kUniform);
  EXPECT_EQ(draw->Dist.Min, 1);
  EXPECT_EQ(draw->Dist.Max, 4);
  // A draw takes the same default operator as a literal on a float field.
  EXPECT_EQ(a.Operator, UpdateOp::kAdd);

  const std::pair<std::string, std::string> refused[] = {
      {"{type: update, field: energy, value: {distribution: exponential, rate: 1}}",
       "E0510 | update action on \"energy\" (machine \"Cow\"): only float (measure) fields can draw their value "
       "from a distribution"},
      {"{type: update, field: self.herd.size, value: {distribution: exponential, rate: 1}}",
       "E0509 | update action on \"self.herd.size\" (machine \"Cow\"): value: {distribution: ...} is only "
       "supported on a direct field of this machine"},
      {"{type: update, field: stock, apply: all, value: {distribution: exponential, rate: 1}}",
       "E0509 | update action on \"stock\" (machine \"Cow\"): value: {distribution: ...} is only supported on a "
       "direct field of this machine"},
      {"{type: update, field: weight, value: {mean: 1}}",
       "E0511 | update action on \"weight\" (machine \"Cow\"): update value is a map but has no \"distribution\" "
       "key (keys: [mean]); did you misspell \"distribution\"?"},
  };
  for (const auto& [action, want] : refused) {
    SCOPED_TRACE(action);
    Lines got = Findings("- " + action);
    // One fault must give exactly one finding. The assertion also guards the access to got[0]
    // below.
    ASSERT_EQ(got.size(), 1u);
    // Keeps the five characters of the rule code and the text from " | " on, cutting out what
    // stands between them, so the expected strings need not repeat the action's path. A finding
    // without that separator makes substr throw.
    EXPECT_EQ(got[0].substr(0, 5) + got[0].substr(got[0].find(" | ")), want);
  }
}

// The type of the target decides the code. A fraction into an int is E0505, a text into a taxonomy
// field E0502, and other misfits E0503, such as a text into a float or a list into an int. The
// family row shows that `apply: all` is typed like a single field but named in the message. The
// last two rows fail on the operator: `times` is unknown, while `add` is known but not allowed on
// a dimension.
TEST_F(UpdateValueTest, LiteralsThatDoNotFitTheirTarget) {
  const std::pair<std::string, std::string> cases[] = {
      {"{type: update, field: energy, value: 2.5}",
       "E0505 | machine \"Cow\", update action on \"energy\": update writes float literal 2.5 into int field "
       "\"energy\" and would silently truncate; use an int literal or widen the field to a float measure"},
      {"{type: update, field: breed, value: high}",
       "E0502 | machine \"Cow\", update action on \"breed\": update sets taxonomy-bound field \"breed\" (taxonomy "
       "\"breed\") from string literal high; write the value's index, a number"},
      {"{type: update, field: weight, value: x}",
       "E0503 | machine \"Cow\", update action on \"weight\": update value x cannot be written into field "
       "\"weight\" (1) without coercing it"},
      {"{type: update, field: energy, value: [1, 2]}",
       "E0503 | machine \"Cow\", update action on \"energy\": update value [1 2] cannot be written into field "
       "\"energy\" (0) without coercing it"},
      {"{type: update, field: stock, apply: all, value: 0.5}",
       "E0505 | machine \"Cow\", update action on \"stock\" (apply: all): update writes float literal 0.5 into int "
       "field \"stock\" and would silently truncate; use an int literal or widen the field to a float measure"},
      {"{type: update, field: energy, operator: times, value: 1}",
       "E0518 | unknown operator \"times\" in update action on machine \"Cow\""},
      {"{type: update, field: mood, operator: add, value: x}",
       "E0500 | operator \"add\" is not valid for dimension field \"mood\" in update action on machine \"Cow\""},
  };
  for (const auto& [action, want] : cases) {
    SCOPED_TRACE(action);
    Lines got = Findings("- " + action);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].substr(0, 5) + got[0].substr(got[0].find(" | ")), want);
  }
}

// Sources that read the message are converted as handler actions, hence the `true`; the `expr`
// action is converted as an event's. Into follows the target field, so it is set even where Value
// stays empty.
TEST_F(UpdateValueTest, ValueSourcesOtherThanALiteral) {
  // value_from_sender: the literal is typed for its errors only, and the value is a sender read.
  model::Action sender = One("{type: update, field: energy, value_from_sender: energy}", true);
  EXPECT_TRUE(std::holds_alternative<model::SenderRead>(sender.Value));
  EXPECT_EQ(sender.Into, ValueTypeEnum::kInt);
  model::Action payload = One("{type: update, field: weight, value_from_payload: w}", true);
  // A payload read leaves Value empty at this stage, unlike a sender read, which has an
  // alternative of its own.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(payload.Value));
  EXPECT_EQ(payload.Into, ValueTypeEnum::kFloat);
  model::Action bracket = One("{type: update, field: \"stock[sender.sku]\", value: 1}", true);
  // The index in the brackets is read from the sender when the action runs, so the action carries
  // the key by name along with the size of the family it selects from.
  ASSERT_TRUE(bracket.Bracket.has_value());
  EXPECT_EQ(bracket.Bracket->Source, model::BracketSource::kFromSender);
  EXPECT_EQ(bracket.Bracket->SourceKey, "sku");
  EXPECT_EQ(bracket.Bracket->SourceIdx, -1);
  EXPECT_EQ(bracket.Bracket->FamilySize, 2);
  model::Action expr = One("{type: update, field: weight, expr: \"weight * 2\"}");
  EXPECT_TRUE(std::holds_alternative<std::monostate>(expr.Value));  // compiled once paths are linked
  // The default operator depends on the target alone, so it is settled before the expression is
  // compiled.
  EXPECT_EQ(expr.Operator, UpdateOp::kAdd);
}

// A delay must be whole and above 0, but need not be spelled as an integer: 3.0 gives 3, and
// 1e300, whole but beyond int64, saturates to the largest value. The message tells the failures
// apart: -2.0 is whole and shown as -2, 2.5 and NaN are called non-integer, and values that are no
// number are shown with their type.
TEST_F(UpdateValueTest, WakeDelays) {
  struct Case {
    std::string value;
    int64_t delay;      // when accepted
    std::string shown;  // the E0504 value otherwise
  };
  const Case cases[] = {
      {"3", 3, ""},
      {"3.0", 3, ""},
      {"1e300", std::numeric_limits<int64_t>::max(), ""},
      {"0", 0, "0"},
      {"-2.0", 0, "-2"},
      {"2.5", 0, "non-integer 2.5"},
      {".nan", 0, "non-integer NaN"},
      {"soon", 0, "soon (string)"},
      {"[1]", 0, "[1] ([]interface {})"},
      {"true", 0, "true (bool)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    Result<std::vector<model::Action>> actions = Convert("- {type: set_next_wake, value: " + c.value + "}");
    if (c.shown.empty()) {
      ASSERT_TRUE(actions.ok()) << actions.error().message();
      const model::Action& a = (*actions)[0];
      // The parentheses around the expected value keep the commas of its braces from splitting the
      // macro's arguments.
      EXPECT_EQ(std::get<model::Literal>(a.Value).V,
                (model::PayloadValue{.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = c.delay}));
      EXPECT_EQ(a.Into, ValueTypeEnum::kInt);
      EXPECT_EQ(a.Reads, model::Both(model::Frame::kLive));
    } else {
      // The whole line is compared here, path included, since each row converts its action at the
      // same place in the same machine.
      EXPECT_EQ(action_testing::Described(actions),
                Lines{"E0504 machine \"Cow\".Idle.tick.action[0] | set_next_wake value must be a positive integer "
                      "on machine \"Cow\", got " +
                      c.shown});
    }
  }
  // In a handler the delay may come from the message instead.
  model::Action from_payload = One("{type: set_next_wake, value_from_payload: wait}", true);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(from_payload.Value));
  // A `dwell` mapping stands in for `value`; with plain numbers as bounds it becomes a
  // StaticDwell.
  model::Action dwell = One("{type: set_next_wake, dwell: {dist: uniform, min: 2, max: 5}}");
  ASSERT_TRUE(dwell.Dwell.has_value());
  const auto& fixed = std::get<model::StaticDwell>(*dwell.Dwell);
  EXPECT_EQ(fixed.Kind, model::DwellKind::kUniform);
  EXPECT_EQ(fixed.Min, 2);
  EXPECT_EQ(fixed.Max, 5);
}

// Distribution parsing on its own, at an action's path.
TEST(ParseValueDistribution, KindsParametersAndTheirFaults) {
  struct Case {
    std::string value;
    std::string want;  // empty: accepted
    model::ValueDistribution dist{};
  };
  // The accepted rows include the limits: std may be 0 and max may equal min, whereas a rate of 0
  // is refused. In the row with two extra keys, bias is named although scale is written first,
  // because keys are visited in sorted order.
  const Case cases[] = {
      {"{distribution: normal, mean: 1, std: 0}", "", {.Kind = model::ValueDistKind::kNormal, .Mean = 1}},
      {"{distribution: uniform, min: 2, max: 2}", "", {.Kind = model::ValueDistKind::kUniform, .Min = 2, .Max = 2}},
      {"{distribution: exponential, rate: 0.5}", "", {.Kind = model::ValueDistKind::kExponential, .Rate = 0.5}},
      {"{distribution: normal, mean: 1}", "E0513 normal distribution: missing required parameter \"std\""},
      {"{distribution: normal, mean: high, std: 1}",
       "E0514 normal distribution: parameter \"mean\" must be a number, got high (string)"},
      {"{distribution: normal, mean: 1, std: -1}", "E0516 normal distribution: std -1 must be >= 0"},
      {"{distribution: normal, mean: .inf, std: 1}", "E0516 normal distribution: mean +Inf must be a finite number"},
      {"{distribution: uniform, min: 3, max: 1}", "E0516 uniform distribution: max 1 must be >= min 3"},
      {"{distribution: exponential, rate: 0}", "E0516 exponential distribution: rate 0 must be > 0"},
      {"{distribution: exponential, rate: 1, scale: 2, bias: 1}",
       "E0515 exponential distribution: unknown parameter \"bias\""},
      {"{distribution: gamma}", "E0512 unknown distribution kind \"gamma\" (expected normal, uniform or exponential)"},
      {"{distribution: 2}", "E0512 unknown distribution kind \"2\" (expected normal, uniform or exponential)"},
      {"{distrib: normal}",
       "E0511 update value is a map but has no \"distribution\" key (keys: [distrib]); did you misspell "
       "\"distribution\"?"},
  };
  // The parser only carries this path along; the test checks that it comes back unchanged in the
  // violation.
  const provenance::ConfigPath at = provenance::ConfigPath::Machine("Cow").State("Idle").Event("tick").Action(0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    yaml::Document doc;
    authoring::RawValue value;
    ASSERT_TRUE(yaml::DecodeText(c.value, doc, value).ok());
    Result<std::optional<model::ValueDistribution>> got = ParseValueDistribution(at, value);
    if (c.want.empty()) {
      ASSERT_TRUE(got.ok()) << got.error().message();
      ASSERT_TRUE(got->has_value());
      EXPECT_EQ((*got)->Kind, c.dist.Kind);
      // All five parameters are compared, not just those of the row's kind, so a number stored in
      // the wrong slot fails too.
      EXPECT_EQ(std::tie((*got)->Mean, (*got)->Std, (*got)->Min, (*got)->Max, (*got)->Rate),
                std::tie(c.dist.Mean, c.dist.Std, c.dist.Min, c.dist.Max, c.dist.Rate));
      continue;
    }
    ASSERT_FALSE(got.ok());
    // The code and the path are fields of the Violation, not part of its message, so the general
    // error is cast back to reach them.
    const issue::Violation* v = As<issue::Violation>(got.error());
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(std::string(v->Rule->Code) + " " + v->Error(), c.want);
    EXPECT_EQ(v->Path.String(), at.String());
  }
  // A value that is no mapping is no distribution.
  yaml::Document doc;
  authoring::RawValue plain;
  ASSERT_TRUE(yaml::DecodeText("3", doc, plain).ok());
  // An empty result without an error tells the caller to go on and type the 3 as a plain literal.
  Result<std::optional<model::ValueDistribution>> none = ParseValueDistribution(at, plain);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());
}

// All three actions convert; the first two are refused only at linking. The field breed stores an
// int, but as an index into a taxonomy, so even the constant "1" is turned away, though a literal
// 7 is accepted there.
TEST_F(UpdateValueTest, ExpressionsIntoCategoricalFieldsAreRefused) {
  Result<std::vector<model::Action>> a = Convert(R"y(
- {type: update, field: mood, operator: set, expr: "energy + 1"}
- {type: update, field: breed, operator: set, expr: "1"}
- {type: update, field: weight, expr: "energy + 1"}
)y");
  ASSERT_TRUE(a.ok());
  const calc::Scope scope = calc::EventScope{.Machine = &Machine("Cow"), .Config = &cfg};
  // Action, raw action and path must share the index `i`: the expression text comes from the raw
  // form, and the result is written into the converted action.
  auto link = [&](size_t i) {
    return LinkUpdateExpr((*a)[i], LastRaw()[i], scope, Owner("Cow").Action(static_cast<int>(i)));
  };
  EXPECT_EQ(link(0).error().message(),
            "machine \"Cow\": update on \"mood\" computes expr \"energy + 1\", but the target is a dimension; "
            "expressions write numeric counters and measures only");
  EXPECT_EQ(link(1).error().message(),
            "machine \"Cow\": update on \"breed\" computes expr \"1\", but the target is taxonomy \"breed\"; "
            "expressions write numeric counters and measures only");
  ASSERT_TRUE(link(2).ok());
  EXPECT_EQ((*a)[2].Into, model::ValueTypeEnum::kFloat);
  // The program keeps the int kind of `energy + 1` while Into is float: an int result may widen
  // into a float field, so this is no E-code or Q-code case.
  EXPECT_EQ(std::get<model::Expr>((*a)[2].Value).Program->Kind, model::ExprKind::kInt);
}

}  // namespace
}  // namespace ot::load
