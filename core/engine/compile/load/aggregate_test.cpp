/*
 * Tests the linking of aggregate conditions and actions and the building of where predicates
 * against a small set of YAML machines. The fixture converts those machines and links their
 * references anew for each test; the tests then decode YAML snippets, run the function and compare
 * either the stored result or the exact error line. Expected errors are written as a
 * five-character code, a separator and the text, and Line puts the path between them. One test
 * instead takes ParseCondition and LinkExprCondition as the measure of what a predicate must
 * accept.
 */
#include "core/engine/compile/load/aggregate.h"

#include <gtest/gtest.h>

#include <functional>

#include "core/engine/compile/load/condition.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/compile/load/link_test_util.h"
#include "core/engine/model/action.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/condition.h"

namespace ot::load {
namespace {

using model::PayloadValue;
using model::ValueTypeEnum;

// Shop folds Orders (through slots a and b, or the collection orders); c holds a Person, lost
// and ghosts name no machine. Ticket has a field called state.
constexpr const char* kMachines = R"(
Shop:
  init_state: Open
  reference: [{name: a, entity: Order}, {name: b, entity: Order}, {name: c, entity: Person}, {name: lost, entity: Ghost}]
  collections: [{name: orders, entity: Order}, {name: ghosts, entity: Ghost}, {name: tickets, entity: Ticket}]
  fields:
    counters: [{name: n}]
    measures: [{name: total}]
    dimensions: [{name: label}]
  states: {Open: {}}
Order:
  init_state: Placed
  reference: [{name: shop, entity: Shop}]
  fields:
    counters: [{name: qty}]
    measures: [{name: price}]
    dimensions: [{name: colour}]
  states: {Placed: {}, Shipped: {}}
Person:
  init_state: Idle
  states: {Idle: {}}
Ticket:
  init_state: Open
  fields:
    counters: [{name: state}]
  states: {Open: {}}
)";

// The printed form of At(). The two must change together, since Line puts this text into the
// expected errors, for actions and predicates too.
constexpr const char* kAt = "machine \"Shop\".Open.e.condition[0]";

// PayloadValue is compared as a whole, so these helpers set Taxonomy to -1 as the linked
// thresholds have it. Int(3) and Float(3) differ at least in Kind, which is how a test sees that a
// threshold was widened.
PayloadValue Int(int64_t i) { return {.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = i}; }
PayloadValue Float(double f) { return {.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = f}; }

// Each test gets its own converted machines and its own warnings list. The two link helpers work
// on Shop as the owner, while the predicate tests call BuildWherePredicate with a member machine
// directly.
class AggregateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_ = testing::ConvertMachines(kMachines);
    // A failed ASSERT in SetUp keeps the test body from running, and the next line already reads
    // m_.
    ASSERT_NE(m_, nullptr);
    (void)LinkReferences(m_->raw, m_->cfg);  // lost and ghosts stay unresolved
  }

  const model::StateMachine& Machine(const std::string& name) const { return *m_->cfg.GetStateMachine(name); }
  int64_t MachineIdx(const std::string& name) const { return m_->cfg.StateMachineIndex.at(name); }
  int64_t FieldOf(const std::string& machine, const std::string& field) const {
    return Machine(machine).FieldIndex.at(field);
  }
  static provenance::ConfigPath At() {
    return provenance::ConfigPath::Machine("Shop").State("Open").Event("e").Condition(0);
  }

  // Links the aggregate condition written in `yaml` whose compiled threshold is `threshold`.
  std::vector<std::string> LinkCondition(const std::string& yaml, PayloadValue threshold, model::Condition& cond) {
    const auto raw = testing::DecodeAuthored<authoring::RawCondition>(yaml, doc_);
    // cond is replaced on each call, so it starts with no operand and a row cannot pass on what an
    // earlier one left. References into the old operand end here too.
    cond = model::Condition{.Operator = model::Operator::kAtLeast, .Threshold = threshold};
    return testing::LinkLines(LinkAggregateCondition(cond, raw, Machine("Shop"), m_->cfg, At(), m_->warnings));
  }

  // Links the aggregate action written in `yaml`, its target field resolved as the action
  // conversion does (-1 for none).
  std::vector<std::string> LinkAction(const std::string& yaml, model::Action& action) {
    const auto raw = testing::DecodeAuthored<authoring::RawAction>(yaml, doc_);
    action = model::Action{.Type = model::ActionType::kAggregate};
    // -1 stands for an action with no field key, which LinkAggregateAction reports as a required
    // target field.
    action.Field = raw.field.empty() ? -1 : model::ResolveField(Machine("Shop"), raw.field);
    return testing::LinkLines(LinkAggregateAction(action, raw, Machine("Shop"), m_->cfg, At(), m_->warnings));
  }

  std::unique_ptr<testing::Machines> m_;
  yaml::Document doc_;
};

std::string Line(std::string_view code, std::string_view text) {
  return std::string(code) + " " + kAt + " | " + std::string(text);
}

TEST_F(AggregateTest, ConditionsTypeTheirResultAgainstTheThreshold) {
  struct Case {
    std::string yaml;
    PayloadValue threshold;
    PayloadValue want;  // the threshold after linking
    std::string error;  // empty: linked
  };
  const Case cases[] = {
      {"{aggregate: count, collection: orders}", Int(2), Int(2), ""},
      // A child_field given with count is not looked at.
      {"{aggregate: count, collection: orders, child_field: nope}", Int(2), Int(2), ""},
      {"{aggregate: count, collection: orders, child_field: price}", Int(2), Int(2), ""},
      {"{aggregate: sum, collection: orders, child_field: qty}", Int(3), Int(3), ""},
      {"{aggregate: min, over: [a, b], child_field: qty}", Int(3), Int(3), ""},
      {"{aggregate: sum, collection: orders, child_field: price}", Int(3), Float(3), ""},
      {"{aggregate: max, collection: orders, child_field: price}", Float(2.5), Float(2.5), ""},
      {"{aggregate: min, over: [a], child_field: price}", Int(-4), Float(-4), ""},
      {"{aggregate: count, collection: orders}", Float(2.5), Float(2.5),
       "D0412 | machine \"Shop\": aggregate condition: float threshold 2.5 compared against an int operand would "
       "truncate; use an int threshold, or compare a float operand"},
      {"{aggregate: max, collection: orders, child_field: qty}", Float(2.5), Float(2.5),
       "D0412 | machine \"Shop\": aggregate condition: float threshold 2.5 compared against an int operand would "
       "truncate; use an int threshold, or compare a float operand"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    model::Condition cond;
    const std::vector<std::string> got = LinkCondition(c.yaml, c.threshold, cond);
    if (!c.error.empty()) {
      // The first five characters are the code, and index 8 is where the text begins after the
      // space, bar and space: "D0412 | machine" splits into "D0412" and "machine".
      EXPECT_EQ(got, std::vector<std::string>{Line(c.error.substr(0, 5), c.error.substr(8))});
      EXPECT_TRUE(std::holds_alternative<std::monostate>(cond.Operand));
      // The want value of a refused row is not compared.
      continue;
    }
    EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);
    EXPECT_EQ(cond.Threshold, c.want);
    const auto* fold = std::get_if<model::AggregateFold>(&cond.Operand);
    ASSERT_NE(fold, nullptr);
    // Every accepted row folds Orders, whether it names slots or the collection, so one expected
    // member serves them all.
    EXPECT_EQ(fold->Aggregate.Member, MachineIdx("Order"));
  }
}

// Checks the parts of the stored aggregate that differ by source: a fold over slots fills Slots
// and SlotPaths and leaves CollectionIdx at -1, while a fold over a collection does the reverse.
TEST_F(AggregateTest, MembersComeFromSlotsOfOneMachineOrFromOneCollection) {
  model::Condition cond;
  ASSERT_TRUE(LinkCondition("{aggregate: sum, over: [b, a], child_field: price}", Int(0), cond).empty());
  // This refers into cond.Operand, which the second LinkCondition below replaces, so all checks on
  // it must come before that call.
  const model::Aggregate& over = std::get<model::AggregateFold>(cond.Operand).Aggregate;
  EXPECT_EQ(over.Op, model::AggregateOp::kSum);
  // Shop declares a at index 0 and b at 1. The list follows the written order b, a, not the
  // declaration order.
  EXPECT_EQ(over.Slots, (std::vector<int64_t>{1, 0}));
  EXPECT_EQ(over.CollectionIdx, -1);
  EXPECT_EQ(over.Member, MachineIdx("Order"));
  EXPECT_EQ(over.ChildField, FieldOf("Order", "price"));
  EXPECT_TRUE(over.ChildFloat);
  ASSERT_EQ(over.SlotPaths.size(), 2u);
  // The path has one hop, through slot 1 to Order, and ends at the entity itself, so FieldIdx and
  // RefSlotIdx stay -1.
  const model::PathExpr want_b{.Raw = "self.b",
                               .Hops = {{.RefSlotIdx = 1, .TargetMachineIdx = MachineIdx("Order")}},
                               .FieldIdx = -1,
                               .RefSlotIdx = -1,
                               .ValueType = ValueTypeEnum::kInt};
  ASSERT_TRUE(over.SlotPaths[0].has_value());
  EXPECT_EQ(over.SlotPaths[0]->Raw, want_b.Raw);
  EXPECT_EQ(over.SlotPaths[0]->Hops, want_b.Hops);
  EXPECT_EQ(over.SlotPaths[0]->FieldIdx, -1);
  EXPECT_EQ(over.SlotPaths[0]->RefSlotIdx, -1);

  ASSERT_TRUE(LinkCondition("{aggregate: count, collection: tickets}", Int(0), cond).empty());
  const model::Aggregate& children = std::get<model::AggregateFold>(cond.Operand).Aggregate;
  EXPECT_EQ(children.Op, model::AggregateOp::kCount);
  EXPECT_TRUE(children.Slots.empty());
  EXPECT_TRUE(children.SlotPaths.empty());
  // orders is 0, ghosts 1 and tickets 2: a collection whose child is unresolved still keeps its
  // index.
  EXPECT_EQ(children.CollectionIdx, 2);
  EXPECT_EQ(children.Member, MachineIdx("Ticket"));
  // Count reads no member field, so neither the index nor the float flag is set.
  EXPECT_EQ(children.ChildField, -1);
  EXPECT_FALSE(children.ChildFloat);
}

// The rows follow the order of the checks in BuildAggregate: operator, one source, the names in
// that source, then child_field. Moving a check there can change which message a YAML text with
// several problems gives. A list whose first slot is good, such as [a, nope], shows that the
// message names the failing slot.
TEST_F(AggregateTest, EveryNameIsCheckedAndTheFirstProblemIsReturned) {
  const std::pair<std::string, std::string> cases[] = {
      {"{aggregate: median, collection: orders}",
       "G0723 | aggregate on machine \"Shop\": unknown operator \"median\" (expected sum, count, max or min)"},
      {"{collection: orders}",
       "G0723 | aggregate on machine \"Shop\": unknown operator \"\" (expected sum, count, max or min)"},
      {"{aggregate: count, over: [a], collection: orders}",
       "Q1717 | machine \"Shop\": an aggregate needs exactly one of over: (reference slots) or collection:"},
      {"{aggregate: count}",
       "Q1717 | machine \"Shop\": an aggregate needs exactly one of over: (reference slots) or collection:"},
      {"{aggregate: count, over: [a, nope]}",
       "Q1718 | machine \"Shop\": over: slot \"nope\" is not a reference slot of the machine"},
      {"{aggregate: count, over: [lost]}",
       "Q1718 | machine \"Shop\": over: slot \"lost\" references no resolved machine"},
      {"{aggregate: count, over: [a, c]}",
       "Q1718 | machine \"Shop\": over: slot \"c\" references Person, but the other slots reference Order"},
      {"{aggregate: count, collection: nope}",
       "G0709 | aggregate references unknown collection \"nope\" on machine \"Shop\""},
      {"{aggregate: count, collection: ghosts}",
       "G0736 | collection \"ghosts\" on machine \"Shop\" has unresolved child type"},
      {"{aggregate: sum, collection: orders}", "G0722 | aggregate sum on machine \"Shop\" requires a child_field"},
      {"{aggregate: max, collection: orders, child_field: nope}",
       "G0724 | aggregate child_field \"nope\" not found on child type \"Order\""},
      {"{aggregate: min, collection: orders, child_field: colour}",
       "G0725 | aggregate min requires a numeric child_field, but \"colour\" on \"Order\" is not numeric (a "
       "dimension)"},
  };
  for (const auto& [yaml, error] : cases) {
    SCOPED_TRACE(yaml);
    model::Condition cond;
    // The threshold of Int(1) plays no part, since each row fails before the threshold is looked
    // at.
    EXPECT_EQ(LinkCondition(yaml, Int(1), cond), std::vector<std::string>{Line(error.substr(0, 5), error.substr(8))});
    EXPECT_TRUE(std::holds_alternative<std::monostate>(cond.Operand));
  }
}

// The target must be numeric and able to hold the result: a float sum of price fits the measure
// total but not the counter n, while int results go into either.
TEST_F(AggregateTest, ActionsWriteIntoANumericTargetThatHoldsTheResult) {
  struct Case {
    std::string yaml;
    std::string error;  // empty: linked
    // The default also serves the refused rows, where into is not compared.
    ValueTypeEnum into = ValueTypeEnum::kInt;
  };
  const Case cases[] = {
      {"{type: aggregate, field: total, operator: sum, collection: orders, child_field: price}", "",
       ValueTypeEnum::kFloat},
      {"{type: aggregate, field: total, operator: sum, collection: orders, child_field: qty}", "",
       ValueTypeEnum::kFloat},
      {"{type: aggregate, field: n, operator: max, over: [a], child_field: qty}", "", ValueTypeEnum::kInt},
      // A count is an int whatever the child field.
      {"{type: aggregate, field: n, operator: count, collection: orders, child_field: price}", "", ValueTypeEnum::kInt},
      {"{type: aggregate, field: n, operator: sum, collection: orders, child_field: price}",
       "E0506 | aggregate sum folds float child_field \"price\" on \"Order\" into int target field \"n\" on \"Shop\"; "
       "widen the target to a float measure to avoid silent truncation"},
      {"{type: aggregate, operator: count, collection: orders}",
       "G0722 | aggregate count on machine \"Shop\" requires a target field"},
      {"{type: aggregate, field: label, operator: count, collection: orders}",
       "G0725 | aggregate count requires a numeric target field, but \"label\" on \"Shop\" is not numeric (a "
       "dimension)"},
      {"{type: aggregate, field: n, collection: orders}",
       "G0723 | aggregate on machine \"Shop\": unknown operator \"\" (expected sum, count, max or min)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    model::Action action;
    const std::vector<std::string> got = LinkAction(c.yaml, action);
    if (!c.error.empty()) {
      EXPECT_EQ(got, std::vector<std::string>{Line(c.error.substr(0, 5), c.error.substr(8))});
      EXPECT_TRUE(std::holds_alternative<std::monostate>(action.Value));
      continue;
    }
    EXPECT_TRUE(got.empty()) << ::testing::PrintToString(got);
    // Into follows the target field and not the fold: the int sum of qty into total expects
    // kFloat.
    EXPECT_EQ(action.Into, c.into);
    EXPECT_TRUE(std::holds_alternative<model::AggregateFold>(action.Value));
  }
}

// Each row builds one predicate against a member machine, Order unless the row says otherwise.
// Accepted rows check which kind of read became the operand, and most also what the threshold
// turned into; refused rows compare the whole error line.
TEST_F(AggregateTest, WherePredicatesReadTheMembersOwnStateFieldsAgeOrExpressions) {
  const model::StateMachine& order = Machine("Order");
  struct Case {
    std::string yaml;
    std::string error;  // empty: built
    // A row that builds must set this, as calling an empty std::function throws.
    std::function<void(const model::WherePredicate&)> check{};
    const model::StateMachine* member = nullptr;  // Order when null
  };
  // state is captured by value because it is a parameter that ends with the outer call, while the
  // check runs later from the table. order lives in the test body and can be captured by
  // reference.
  const auto state_read = [&](const std::string& state) {
    return [&, state](const model::WherePredicate& p) {
      EXPECT_TRUE(std::holds_alternative<model::StateRead>(p.Operand));
      // A state name is compared as its index in the machine, held as an int threshold.
      EXPECT_EQ(p.Threshold, Int(order.StateIndex.at(state)));
    };
  };
  // Checks a read of one of Order's fields. The threshold is expected in the field's type: 3
  // written against price is Float(3), 2 against qty stays Int(2).
  const auto field_read = [&](const std::string& field, PayloadValue threshold) {
    return [&, field, threshold](const model::WherePredicate& p) {
      const auto* read = std::get_if<model::FieldRead>(&p.Operand);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(read->Field, FieldOf("Order", field));
      EXPECT_EQ(p.Threshold, threshold);
    };
  };
  // The kind of the compiled program decides the threshold's type. qty * 2 is int and keeps
  // Int(3), price + 1 is float and widens 3 to Float(3), and qty / 2 is float although qty is int,
  // so 1.5 is accepted.
  const auto expr_read = [](model::ExprKind kind, PayloadValue threshold) {
    return [kind, threshold](const model::WherePredicate& p) {
      const auto* expr = std::get_if<model::Expr>(&p.Operand);
      ASSERT_NE(expr, nullptr);
      ASSERT_NE(expr->Program, nullptr);
      EXPECT_EQ(expr->Program->Kind, kind);
      EXPECT_EQ(p.Threshold, threshold);
    };
  };
  const Case cases[] = {
      {"{field: state, operator: is_not, value: Shipped}", "", state_read("Shipped")},
      {"{field: state, operator: atLeast, value: Shipped}",
       "Q1719 | aggregate where on member machine \"Order\": field: state compares with is or is_not, not \"atLeast\""},
      {"{field: state, operator: is, value: Lost}",
       "Q1719 | aggregate where on member machine \"Order\": state \"Lost\" is not declared"},
      // A member with a field called state compares that field.
      {"{field: state, operator: atLeast, value: 2}", "",
       [&](const model::WherePredicate& p) {
         // std::get would throw on a StateRead, so this line also proves that the field won over
         // the machine's state.
         EXPECT_EQ(std::get<model::FieldRead>(p.Operand).Field, Machine("Ticket").FieldIndex.at("state"));
         EXPECT_EQ(p.Threshold, Int(2));
       },
       &Machine("Ticket")},
      {"{field: qty, operator: atLeast, value: 2}", "", field_read("qty", Int(2))},
      {"{field: price, operator: atMost, value: 3}", "", field_read("price", Float(3))},
      {"{field: Age, operator: atLeast, value: 3}", "",
       [](const model::WherePredicate& p) { EXPECT_TRUE(std::holds_alternative<model::AgeRead>(p.Operand)); }},
      {"{field: colour, operator: is, value: red}", "",
       [&](const model::WherePredicate& p) {
         EXPECT_EQ(p.Threshold.Kind, ValueTypeEnum::kDimension);
         // This relies on Intern giving the same id for the same text, here the one the predicate
         // stored.
         EXPECT_EQ(p.Threshold.D, m_->cfg.Dimensions->Intern("red"));
       }},
      {"{field: qty, operator: atLeast, value: 2.5}",
       "D0412 | condition on \"qty\": float threshold 2.5 compared against an int operand would truncate; use an int "
       "threshold, or compare a float operand"},
      {"{field: colour, operator: atLeast, value: red}",
       "D0400 | unsupported operator \"atLeast\" for dimension field \"colour\" (only is/is_not)"},
      {"{field: qty, operator: bigger, value: 1}", "D0400 | unsupported operator \"bigger\" for condition on \"qty\""},
      {"{field: nope, operator: is, value: 1}",
       "D0410 | unknown field \"nope\": machine \"Order\" declares no such field"},
      {"{field: self.shop.n, operator: is, value: 1}",
       "Q1719 | aggregate where on member machine \"Order\": path \"self.shop.n\": a predicate reads only the member's "
       "own fields"},
      {"{field: \"stock[self.qty]\", operator: is, value: 1}",
       "Q1719 | aggregate where on member machine \"Order\": bracket \"stock[self.qty]\": a predicate reads only the "
       "member's own fields"},
      {"{expr: qty * 2, operator: atLeast, value: 3}", "", expr_read(model::ExprKind::kInt, Int(3))},
      {"{expr: price + 1, operator: atLeast, value: 3}", "", expr_read(model::ExprKind::kFloat, Float(3))},
      {"{expr: qty / 2, operator: atLeast, value: 1.5}", "", expr_read(model::ExprKind::kFloat, Float(1.5))},
      {"{expr: qty, operator: atLeast, value: 2.5}",
       "D0412 | condition on expression \"qty\": float threshold 2.5 compared against an int operand would truncate; "
       "use "
       "an int threshold, or compare a float operand"},
      {"{expr: random() + qty, operator: atLeast, value: 1}",
       "Q1733 | aggregate where on member machine \"Order\": expression \"random() + qty\" calls random() or "
       "random_int(), but it is evaluated outside the step of the entity it reads, so it has no seeded stream to draw "
       "from; draw in an update or a condition of that entity and compare the stored value here"},
      // The path test runs over every operation before the draw test.
      {"{expr: random() + self.shop.n, operator: atLeast, value: 1}",
       "Q1719 | aggregate where on member machine \"Order\": expression \"random() + self.shop.n\" reads through a "
       "path: a predicate reads only the member's own fields"},
      {"{expr: qty, field: qty, operator: atLeast, value: 1}",
       "Q1709 | condition on expression \"qty\": the expression is the condition's operand, so it cannot be combined "
       "with field:, value_from_payload: or lag:"},
      {"{expr: qty, operator: atLeast, value: high}",
       "Q1710 | condition on expression \"qty\": value high must be a number (expressions and aggregates are numeric; "
       "compare categorical values with a field: condition)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    const auto raw = testing::DecodeAuthored<authoring::RawPredicate>(c.yaml, doc_);
    const model::StateMachine& member = c.member != nullptr ? *c.member : order;
    Result<model::WherePredicate> got = BuildWherePredicate(raw, member, m_->cfg, At(), m_->warnings);
    if (!c.error.empty()) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(testing::LinkLines(Status(got.error())),
                std::vector<std::string>{Line(c.error.substr(0, 5), c.error.substr(8))});
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    c.check(*got);
  }
  // The rows share one warnings list, and no row, accepted or refused, may leave a warning in it.
  EXPECT_TRUE(m_->warnings.empty());
}

// A predicate on the member's own row is the condition with the same keys: it accepts what that
// condition accepts, with the same operator and threshold, and refuses what it refuses, with the
// same message.
TEST_F(AggregateTest, APredicateAcceptsAndRefusesWhatTheSameConditionDoes) {
  // No expected messages are listed here; each row's verdict comes from the condition code. The
  // int field qty is tried with an int, a bool, a list, no value, a float and an unknown operator.
  // The other rows cover the float, dimension and Age reads, an unknown field, and expressions,
  // one of which breaks off after its plus sign.
  const char* const cases[] = {
      "{field: qty, operator: atLeast, value: 2}",      "{field: qty, operator: atLeast, value: true}",
      "{field: qty, operator: atLeast, value: [1, 2]}", "{field: qty, operator: atLeast}",
      "{field: qty, operator: atLeast, value: 2.5}",    "{field: qty, operator: bigger, value: 1}",
      "{field: price, operator: atMost, value: 3}",     "{field: price, operator: atMost, value: cheap}",
      "{field: colour, operator: is, value: 3}",        "{field: colour, operator: atLeast, value: red}",
      "{field: Age, operator: atLeast, value: 1}",      "{field: nope, operator: is, value: 1}",
      "{expr: qty * 2, operator: atLeast, value: 3}",   "{expr: qty, operator: bigger, value: 3}",
      "{expr: qty, operator: atLeast, value: 2.5}",     "{expr: qty +, operator: atLeast, value: 1}",
      "{expr: qty, operator: atLeast, value: high}",    "{expr: qty, field: qty, operator: atLeast, value: 1}",
  };
  const model::StateMachine& order = Machine("Order");
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const auto predicate = testing::DecodeAuthored<authoring::RawPredicate>(text, doc_);
    const authoring::RawCondition raw = predicate.Condition();
    issue::Warnings condition_warnings;
    Result<model::Condition> cond = ParseCondition(raw, order, m_->cfg, false, "where", At(), condition_warnings);
    // An expression row needs a second step after ParseCondition: LinkExprCondition, which runs
    // only if the first step succeeded.
    if (cond.ok() && !raw.expr.empty()) {
      Result<model::Expr> expr =
          LinkExprCondition(*cond, raw, calc::EventScope{.Machine = &order, .Config = &m_->cfg}, At());
      // A failure of the second step replaces the parsed condition, so cond holds the verdict of
      // both steps together.
      if (!expr.ok()) cond = std::unexpected(expr.error());
    }
    // m_->warnings lives for the whole test while condition_warnings is new for each row; without
    // the clear, findings of earlier rows would be counted again.
    m_->warnings.clear();
    Result<model::WherePredicate> got = BuildWherePredicate(predicate, order, m_->cfg, At(), m_->warnings);
    // If the two verdicts differ, exactly one side failed, and the conditional prints the error of
    // that side. After this line cond.ok() is the same as got.ok(), so the code below needs to
    // test only one of them.
    ASSERT_EQ(got.ok(), cond.ok()) << (got.ok() ? cond.error().message() : got.error().message());
    // Compared ahead of the early continue, so refused rows must agree in their warnings too.
    EXPECT_EQ(testing::FindingLines(m_->warnings), testing::FindingLines(condition_warnings));
    if (!got.ok()) {
      EXPECT_EQ(got.error().message(), cond.error().message());
      continue;
    }
    EXPECT_EQ(got->Operator, cond->Operator);
    EXPECT_EQ(got->Threshold, cond->Threshold);
  }
}

// Text against a numeric field is not refused: lots becomes a threshold of 0 and leaves one
// warning, so the predicate still has a number to compare with.
TEST_F(AggregateTest, ATextThresholdWarnsAndComparesWithZero) {
  const auto raw = testing::DecodeAuthored<authoring::RawPredicate>("{field: qty, operator: is, value: lots}", doc_);
  Result<model::WherePredicate> got = BuildWherePredicate(raw, Machine("Order"), m_->cfg, At(), m_->warnings);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->Threshold, Int(0));
  ASSERT_EQ(m_->warnings.size(), 1u);
  EXPECT_EQ(m_->warnings[0].Rule->Code, "D0402");
  EXPECT_EQ(m_->warnings[0].Error(),
            "where: condition on int field \"qty\" (is) compares against non-numeric literal lots, which coerces to 0");
}

// Of the three predicates, the one at index 0 is good and those at 1 and 2 would both fail. Only
// where[1] may be reported, which shows that the loop stops at the first failure and counts from
// 0.
TEST_F(AggregateTest, AFailingPredicateIsNamedByItsPosition) {
  model::Condition cond;
  const std::vector<std::string> got = LinkCondition(
      "{aggregate: count, collection: orders, where: [{field: qty, operator: is, value: 1}, "
      "{field: state, operator: is, value: Lost}, {field: nope, operator: is, value: 1}]}",
      Int(1), cond);
  // The prefix is added by wrapping the error, and the finding keeps its code Q1719 and its path.
  EXPECT_EQ(
      got, std::vector<std::string>{
               Line("Q1719", "where[1]: aggregate where on member machine \"Order\": state \"Lost\" is not declared")});

  ASSERT_TRUE(LinkCondition("{aggregate: count, collection: orders, where: [{field: qty, operator: is, value: 1}, "
                            "{field: state, operator: is, value: Shipped}]}",
                            Int(1), cond)
                  .empty());
  // Both predicates are kept, not just the last.
  EXPECT_EQ(std::get<model::AggregateFold>(cond.Operand).Aggregate.Where.size(), 2u);
}

}  // namespace
}  // namespace ot::load
