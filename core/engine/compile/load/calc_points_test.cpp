#include "core/engine/compile/load/calc_points.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/link_test_util.h"

namespace ot::load {
namespace {

using testing::Finding;

// A cow whose Grazing state carries `dwell` and whose calve event runs `action`, beside the calf
// it creates.
std::string Herd(const std::string& dwell, const std::string& action) {
  return R"(taxonomy:
  breed: {options: [angus, jersey]}
state_machines:
  Cow:
    init_state: Grazing
    reference: [{name: herd, entity: Cow}]
    fields:
      counters: [{name: energy}]
      measures: [{name: weight}]
      dimensions: [{name: colour}]
    states:
      Grazing:
        dwell: )" +
         dwell + R"(
        events:
          - name: calve
            actions:
              - )" +
         action + R"(
    messages_accepted:
      - {message: moo, handlers: [{name: hear}]}
  Calf:
    init_state: Young
    fields:
      taxonomy: [{name: breed}]
      counters: [{name: energy}]
      measures: [{name: size}]
      dimensions: [{name: shade}]
    states: {Young: {}}
)";
}

const model::State& Grazing(const LoadResult& r) { return r.Config->GetStateMachine("Cow")->States.at(0); }
const model::Action& Calve(const LoadResult& r) { return Grazing(r).Events.at(0).Actions.at(0); }

TEST(CalculatedPoints, ExpressionsCompileInTheirActionsScope) {
  const LoadResult r = testing::Compile(Herd(
      "{dist: uniform, min: 1, max: 10, max_expr: \"energy + 1\"}",
      "{type: new_entity, entity: Calf, fields: {energy: {from: energy}, size: {expr: \"weight * 2\"}}}\n"
      "              - {type: emit_message, target: herd, message: moo, payload: {b: {expr: \"energy * 2\", fallback: "
      "0}, a: 1}}"));
  ASSERT_EQ(testing::FindingsOf(r), std::vector<Finding>{});

  // The state's dwell: the expression parameter with its static value as the fallback, every
  // other parameter a literal of its static value.
  const auto* dwell = std::get_if<model::ComputedDwell>(&*Grazing(r).Dwell);
  ASSERT_NE(dwell, nullptr);
  EXPECT_EQ(dwell->Kind, model::DwellKind::kUniform);
  EXPECT_EQ(std::get<model::Literal>(*dwell->Min).V.I, 1);
  const auto& max = std::get<model::ExprOrElse>(*dwell->Max);
  EXPECT_EQ(max.Program->Raw, "energy + 1");
  EXPECT_EQ(max.Fallback, (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = 10}));
  EXPECT_EQ(dwell->Reads, model::kDwellDefaultReads);

  // The spawn fields in name order: a copy of the parent's field, then the computed size.
  const model::Action& calve = Calve(r);
  ASSERT_EQ(calve.SpawnFields.size(), 2u);
  const model::StateMachine& calf = *r.Config->GetStateMachine("Calf");
  const model::StateMachine& cow = *r.Config->GetStateMachine("Cow");
  EXPECT_EQ(calve.SpawnFields[0].Field, calf.FieldIndex.at("energy"));
  EXPECT_EQ(std::get<model::FieldRead>(calve.SpawnFields[0].Value).Field, cow.FieldIndex.at("energy"));
  EXPECT_EQ(calve.SpawnFields[1].Field, calf.FieldIndex.at("size"));
  EXPECT_EQ(std::get<model::Expr>(calve.SpawnFields[1].Value).Program->Raw, "weight * 2");

  // The payload expression's program is stored in its cell; the literal stays.
  const model::Action& emit = Grazing(r).Events.at(0).Actions.at(1);
  const model::MessageSchema& moo = r.Config->MessageSchemas.at(static_cast<size_t>(emit.MessageIdx));
  const auto& b = std::get<model::ExprOrElse>(emit.Cells.at(static_cast<size_t>(moo.KeyIndex("b"))));
  ASSERT_NE(b.Program, nullptr);
  EXPECT_EQ(b.Program->Raw, "energy * 2");
  EXPECT_TRUE(std::holds_alternative<model::Literal>(emit.Cells.at(static_cast<size_t>(moo.KeyIndex("a")))));
}

TEST(CalculatedPoints, PayloadCellsOneForEachGivenKeyInNameOrder) {
  std::unique_ptr<testing::Machines> m = testing::ConvertMachines(R"(
Cow:
  init_state: S
  reference: [{name: herd, entity: Cow}]
  fields: {counters: [{name: energy}], measures: [{name: weight}]}
  states:
    S:
      events:
        - name: e
          actions:
            - type: emit_message
              target: herd
              message: moo
              payload: {d: self.weight, b: {expr: energy}, a: 2.5, c: {expr: weight, fallback: 1}, e: {expr: nope + 1}}
)");
  ASSERT_NE(m, nullptr);
  const model::StateMachine& cow = m->cfg.StateMachines.at(0);
  const model::Action& emit = cow.States.at(0).Events.at(0).Actions.at(0);
  const authoring::RawAction& raw = m->raw.at("Cow").states.at("S").events.at(0).actions.at(0);
  const auto at = provenance::ConfigPath::Machine("Cow").State("S").Event("e").Action(0);
  const PassResult<std::vector<EmittedCell>> got =
      PayloadCells(emit, calc::EventScope{.Machine = &cow, .Config = &m->cfg}, at, raw);

  // The schema keeps the authored order (d b a c e); the cells come by name, each with its slot.
  struct Want {
    int64_t slot;
    model::ValueTypeEnum kind;
    const char* program;  // null: none
    bool fallback;
  };
  using enum model::ValueTypeEnum;
  const Want want[] = {
      {2, kFloat, nullptr, false}, {1, kInt, "energy", false}, {3, kInt, "weight", true}, {0, kFloat, nullptr, false}};
  ASSERT_EQ(got.value.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(i);
    const EmittedCell& cell = got.value[i];
    EXPECT_EQ(cell.Message, emit.MessageIdx);
    EXPECT_EQ(cell.Slot, want[i].slot);
    EXPECT_EQ(cell.Kind, want[i].kind);
    EXPECT_EQ(cell.HasFallback, want[i].fallback);
    EXPECT_EQ(cell.Site.String(), at.String());
    if (want[i].program == nullptr) {
      EXPECT_EQ(cell.Expr, nullptr);
    } else {
      ASSERT_NE(cell.Expr, nullptr);
      EXPECT_EQ(cell.Expr->Raw, want[i].program);
      EXPECT_TRUE(std::holds_alternative<calc::EventScope>(cell.Scope));
    }
  }
  // The key whose expression does not compile gives no cell and one error naming it.
  const std::vector<std::string> errors = testing::LinkLines(got.status());
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("| payload key \"e\": "), std::string::npos) << errors[0];
}

}  // namespace
}  // namespace ot::load
