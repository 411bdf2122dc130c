/*
 * Compiles one small scenario and checks what folding did to it: which values became literals or
 * field reads, which stayed expressions, what was reported, and which authored texts the source
 * map kept. The fixture compiles the scenario anew for each test, and its helpers find values by
 * state name and action index, so the tests depend on the order of the actions in the YAML. The
 * last test calls ConstantLiteral directly on expressions compiled in the scope of the Cow
 * machine.
 */
#include "core/engine/compile/load/fold.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/calc/compile.h"
#include "core/engine/compile/load/compile_test_util.h"

namespace ot::load {
namespace {

using model::ValueTypeEnum;
using provenance::ConfigPath;
using testing::Finding;

// State A folds update values and a condition, B payloads and dwells, C what refuses to fold;
// the handler folds like an event.
constexpr const char* kHerd = R"yaml(parameters:
  k: {type: int, default: 3}
state_machines:
  Cow:
    init_state: A
    reference: [{name: herd, entity: Cow}]
    fields:
      counters: [{name: energy}]
      measures: [{name: weight}]
    messages_accepted:
      - {message: moo, handlers: [{name: h, actions: [{type: update, field: energy, expr: "2 * 3"}]}]}
    states:
      A:
        dwell: {dist: fixed, value: 1, value_expr: "param.k"}
        events:
          - name: e
            conditions: [{expr: energy, operator: atLeast, value: 1}]
            actions:
              - {type: update, field: energy, expr: "2 * 3"}
              - {type: update, field: weight, expr: "1.5"}
              - {type: update, field: weight, expr: "param.k * 2"}
              - {type: update, field: energy, expr: "energy + param.k"}
              - {type: update, field: energy, expr: "energy"}
              - {type: update, field: weight, expr: "random()"}
      B:
        dwell: {dist: uniform, min: 1, max: 10, min_expr: "param.k", max_expr: "energy"}
        events:
          - name: e
            actions:
              - {type: emit_message, target: herd, message: moo, payload: {a: 1, b: {expr: "param.k + 1"}}}
              - {type: emit_message, target: herd, message: moo, payload: {a: {expr: "param.k"}, b: {expr: energy}}}
              - {type: emit_message, target: herd, message: moo, payload: {a: 2, b: 3}}
              - {type: set_next_wake, dwell: {dist: fixed, value: 1, value_expr: "2"}}
      C:
        dwell: {dist: fixed, value: 1, value_expr: "param.k - 5"}
        events:
          - name: e
            actions:
              - {type: new_entity, entity: Calf, fields: {energy: {expr: energy}, size: {expr: energy}}}
  Calf:
    init_state: Young
    fields: {counters: [{name: energy}], measures: [{name: size}]}
    states: {Young: {}}
)yaml";

class FoldTest : public ::testing::Test {
 protected:
  // The scenario contains two values that are meant to be refused. The accessors below dereference
  // r.Config, so they rely on such a load still returning a config.
  void SetUp() override { r = testing::Compile(kHerd); }

  const model::StateMachine& Cow() const { return *r.Config->GetStateMachine("Cow"); }
  const model::State& State(const std::string& name) const { return *Cow().GetState(name); }
  // Each state of Cow has a single event, hence at(0); i is the position of the action in that
  // event's list.
  const model::Action& ActionOf(const std::string& state, size_t i) const {
    return State(state).Events.at(0).Actions.at(i);
  }
  std::optional<std::string> Authored(const ConfigPath& path) const { return r.SourceMap->Authored(path); }
  // Builds the same path as the pass does, machine, state, then event name; a different one would
  // find no authored text.
  static ConfigPath EventAt(const std::string& state) { return ConfigPath::Machine("Cow").State(state).Event("e"); }

  LoadResult r;
};

// Sets the same members as ConstantLiteral, including the Taxonomy of -1, so that whole values can
// be compared with ==.
model::PayloadValue Int(int64_t i) { return {.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = i}; }
model::PayloadValue Float(double f) { return {.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = f}; }

TEST_F(FoldTest, OnlyTheRefoldedDwellAndTheIncompatibleCopyAreReported) {
  // The list must match exactly, so everything else in the scenario has to compile without a
  // finding. The -2 is param.k - 5 with k = 3. In the second finding energy is an int counter and
  // size a float measure.
  EXPECT_EQ(testing::FindingsOf(r),
            (std::vector<Finding>{
                {"W2302", "machine \"Cow\".C", "machine \"Cow\", state \"C\": dwell value must be >= 1, got -2"},
                {"Q1723", "machine \"Cow\".C.e.action[0]",
                 "new_entity fields.size: from: \"energy\" has a different type or taxonomy"},
            }));
}

TEST_F(FoldTest, ConstantUpdateValuesBecomeLiteralsOfTheTargetType) {
  struct Case {
    size_t action;
    std::optional<model::PayloadValue> literal;  // nullopt: stays an expression
    const char* authored;                        // kept at the value's path when folded
  };
  // Action 2 shows the conversion to the target: param.k * 2 is the int 6, but weight is a
  // measure, so the literal is the float 6.
  const Case cases[] = {
      {0, Int(6), "2 * 3"},         {1, Float(1.5), "1.5"},
      {2, Float(6), "param.k * 2"}, {3, std::nullopt, nullptr},  // reads a field
      {4, std::nullopt, nullptr},                                // a single field read stays an expression in an update
      {5, std::nullopt, nullptr},                                // draws
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action);
    const model::Action& action = ActionOf("A", c.action);
    const ConfigPath value = EventAt("A").Action(static_cast<int>(c.action)).Value();
    if (!c.literal) {
      EXPECT_TRUE(std::holds_alternative<model::Expr>(action.Value));
      // A value that was not folded must leave no entry in the source map.
      EXPECT_EQ(Authored(value), std::nullopt);
      continue;
    }
    const auto* literal = std::get_if<model::Literal>(&action.Value);
    ASSERT_NE(literal, nullptr);
    EXPECT_EQ(literal->V, *c.literal);
    // The boxed form of the literal has to agree with its typed value.
    EXPECT_EQ(literal->Boxed(), model::AsInterface(*c.literal));
    EXPECT_EQ(Authored(value), c.authored);
  }
  // Handlers fold like events.
  const model::Handler& h = Cow().MessagesAccepted.at(0).Handlers.at(0);
  // The handler's path runs through the message and the handler name where an event's runs through
  // the state.
  EXPECT_EQ(std::get<model::Literal>(h.Actions.at(0).Value).V, Int(6));
  EXPECT_EQ(Authored(ConfigPath::Machine("Cow").Message("moo").Handler("h").Action(0).Value()), "2 * 3");
}

TEST_F(FoldTest, AConditionOnOneFieldReadsItDirectly) {
  const model::Condition& cond = State("A").Events.at(0).Conditions.at(0);
  const auto* read = std::get_if<model::FieldRead>(&cond.Operand);
  ASSERT_NE(read, nullptr);
  // The index is that of energy in Cow, the machine that owns the condition.
  EXPECT_EQ(read->Field, Cow().FieldIndex.at("energy"));
  EXPECT_EQ(Authored(EventAt("A").Condition(0).Value()), "energy");
}

TEST_F(FoldTest, PayloadCellsAndTheReadyMadePayload) {
  // Constant cells become literals and the whole payload is ready-made.
  const model::Action& constant = ActionOf("B", 0);
  // param.k + 1 with k = 3.
  EXPECT_EQ(std::get<model::Literal>(constant.Cells.at(1)).V, Int(4));
  // The authored literal 1 and the folded 4 together, in key order.
  EXPECT_EQ(constant.StaticPayload, (std::vector<model::PayloadValue>{Int(1), Int(4)}));
  EXPECT_EQ(Authored(EventAt("B").Action(0).Payload("b")), "param.k + 1");

  // A cell that reads one field leaves nothing to make ahead.
  const model::Action& read = ActionOf("B", 1);
  EXPECT_EQ(std::get<model::Literal>(read.Cells.at(0)).V, Int(3));
  EXPECT_EQ(std::get<model::FieldRead>(read.Cells.at(1)).Field, Cow().FieldIndex.at("energy"));
  // The first cell is a literal, but energy is known only at run time, so no payload is prepared.
  EXPECT_TRUE(read.StaticPayload.empty());
  EXPECT_EQ(Authored(EventAt("B").Action(1).Payload("a")), "param.k");
  EXPECT_EQ(Authored(EventAt("B").Action(1).Payload("b")), "energy");

  // Literal cells were ready-made when converted and are left alone.
  EXPECT_EQ(ActionOf("B", 2).StaticPayload, (std::vector<model::PayloadValue>{Int(2), Int(3)}));
  // The action has no expression, so the pass skips it: its payload dates from conversion and no
  // authored text is recorded.
  EXPECT_EQ(Authored(EventAt("B").Action(2).Payload("a")), std::nullopt);
}

TEST_F(FoldTest, DwellsRefoldedFromTheirConstants) {
  // Only constant expressions: converted again as a static dwell.
  const auto* fixed = std::get_if<model::StaticDwell>(&*State("A").Dwell);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(fixed->Kind, model::DwellKind::kFixed);
  // The 3 comes from param.k and replaces the 1 written beside it as value.
  EXPECT_EQ(fixed->Value, 3);
  EXPECT_EQ(Authored(ConfigPath::Machine("Cow").State("A").Dwell("value")), "param.k");

  // One expression left: still computed, with the constant one a literal.
  const auto* computed = std::get_if<model::ComputedDwell>(&*State("B").Dwell);
  ASSERT_NE(computed, nullptr);
  // Min is 3 from param.k and not the authored 1; max_expr reads energy, which keeps the whole
  // dwell computed.
  EXPECT_EQ(std::get<model::Literal>(*computed->Min).V, Int(3));
  EXPECT_EQ(std::get<model::ExprOrElse>(*computed->Max).Program->Raw, "energy");
  EXPECT_EQ(Authored(ConfigPath::Machine("Cow").State("B").Dwell("min")), "param.k");
  EXPECT_EQ(Authored(ConfigPath::Machine("Cow").State("B").Dwell("max")), std::nullopt);

  // A set_next_wake dwell folds too.
  const auto* wake = std::get_if<model::StaticDwell>(&*ActionOf("B", 3).Dwell);
  ASSERT_NE(wake, nullptr);
  // The constant expression "2" wins over the authored value 1.
  EXPECT_EQ(wake->Value, 2);
  EXPECT_EQ(Authored(EventAt("B").Action(3).Dwell("value")), "2");

  // A constant that breaks a static dwell's limit is reported, and the dwell stays as it was.
  const auto* refused = std::get_if<model::ComputedDwell>(&*State("C").Dwell);
  ASSERT_NE(refused, nullptr);
  // param.k - 5 gives -2, below the minimum of 1. The conversion fails before any result is
  // stored, so the expression is still there and the source map has no entry for it.
  EXPECT_TRUE(std::holds_alternative<model::ExprOrElse>(*refused->Value));
  EXPECT_EQ(Authored(ConfigPath::Machine("Cow").State("C").Dwell("value")), std::nullopt);
}

TEST_F(FoldTest, ASpawnFieldReadingOneParentFieldBecomesACopy) {
  const model::Action& calve = ActionOf("C", 0);
  const model::StateMachine& calf = *r.Config->GetStateMachine("Calf");
  ASSERT_EQ(calve.SpawnFields.size(), 2u);
  // The target index is looked up in Calf and the source index below in Cow, since each machine
  // numbers its own fields.
  EXPECT_EQ(calve.SpawnFields[0].Field, calf.FieldIndex.at("energy"));
  EXPECT_EQ(std::get<model::FieldRead>(calve.SpawnFields[0].Value).Field, Cow().FieldIndex.at("energy"));
  EXPECT_EQ(Authored(EventAt("C").Action(0).SpawnField("energy")), "energy");
  // The int parent field into the float child field stays an expression (and is reported).
  EXPECT_TRUE(std::holds_alternative<model::Expr>(calve.SpawnFields[1].Value));
  EXPECT_EQ(Authored(EventAt("C").Action(0).SpawnField("size")), std::nullopt);
}

TEST(ConstantLiteral, FoldsOnlyWhatTheTargetHoldsExactly) {
  const LoadResult r = testing::Compile(kHerd);
  // The scope lets the texts refer to Cow's fields and to param.k, whose default of 3 makes "2 *
  // param.k" equal 6.
  const calc::Scope scope = calc::EventScope{.Machine = r.Config->GetStateMachine("Cow"), .Config = r.Config.get()};
  struct Case {
    const char* text;
    ValueTypeEnum target;
    std::optional<model::PayloadValue> want;
  };
  // A field read in the branch not taken does not prevent folding, as in "if(1, 5, energy)", but a
  // random() there does. "energy * 0" is refused as well: reading a field makes it non-constant
  // although the product would not depend on it.
  const Case cases[] = {
      {"2 * param.k", ValueTypeEnum::kInt, Int(6)},
      {"2 * param.k", ValueTypeEnum::kFloat, Float(6)},
      {"1.5", ValueTypeEnum::kFloat, Float(1.5)},
      {"1.5", ValueTypeEnum::kInt, std::nullopt},  // would truncate
      {"2", ValueTypeEnum::kDimension, std::nullopt},
      {"if(1, 5, energy)", ValueTypeEnum::kInt, Int(5)},
      {"energy * 0", ValueTypeEnum::kInt, std::nullopt},
      {"1 / 0", ValueTypeEnum::kFloat, std::nullopt},  // faults when evaluated
      {"if(0, random(), 1)", ValueTypeEnum::kFloat, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<model::ExprProgram> program =
        calc::CompileExpression(c.text, scope, calc::Want::kWantNumber, ConfigPath::Machine("Cow"));
    // Each text has to compile, "1 / 0" included, so a nullopt below comes from ConstantLiteral
    // and not from a rejected expression.
    ASSERT_TRUE(program.ok()) << program.error().message();
    std::optional<model::Literal> got = ConstantLiteral(&*program, c.target);
    // Asserted and not just expected, because c.want is dereferenced below whenever got holds a
    // value.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(got->V, *c.want);
    }
  }
  EXPECT_EQ(ConstantLiteral(nullptr, ValueTypeEnum::kInt), std::nullopt);
}

}  // namespace
}  // namespace ot::load
