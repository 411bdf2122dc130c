/*
 * Checks how expressions in payloads, spawned fields and dwell parameters are compiled, by two
 * routes. Some tests load a complete YAML config through testing::Compile and look at the findings
 * or the resulting model. Others convert machines or build a dwell by hand and call single passes
 * directly, which means they must supply the scope, the config path and the authored data matching
 * the converted action. Scopes and the references taken from a model point into the loaded config,
 * so a test that uses them keeps its load result or machines alive until its end.
 */
#include "core/engine/compile/load/calc_points.h"

#include <gtest/gtest.h>

#include <iterator>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/link_test_util.h"
#include "core/engine/compile/sourcewalk/decl_order.h"
#include "core/engine/model/authoring/dwell.h"

namespace ot::load {
namespace {

using testing::Finding;

// A cow whose Grazing state carries `dwell` and whose calve event runs `action`, beside the calf
// it creates.
std::string Herd(const std::string& dwell, const std::string& action) {
  // Both arguments are pasted in unchanged, so they must be YAML that fits where they land, in
  // flow style. The action follows a dash, so a caller can add a second action by starting a new
  // line with fourteen spaces and another dash. Cow and Calf share the field name energy, while
  // weight is on Cow alone and breed, size and shade are on Calf alone; the refusal cases depend
  // on this.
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

// The reference points into r.Config, so r must outlive it. Index 0 is Grazing because Cow
// declares no other state.
const model::State& Grazing(const LoadResult& r) { return r.Config->GetStateMachine("Cow")->States.at(0); }
// Action 0 is the first item of the text given to Herd; an appended second item is at index 1.
const model::Action& Calve(const LoadResult& r) { return Grazing(r).Events.at(0).Actions.at(0); }

TEST(CalculatedPoints, ExpressionsCompileInTheirActionsScope) {
  // One load covers the three kinds of calculated point: a dwell bound, a spawned field and a
  // payload key. The spawn takes one value by from and one by expr, and the payload mixes an
  // expression with a literal, so the neighbours of each expression are checked too.
  const LoadResult r = testing::Compile(Herd(
      "{dist: uniform, min: 1, max: 10, max_expr: \"energy + 1\"}",
      "{type: new_entity, entity: Calf, fields: {energy: {from: energy}, size: {expr: \"weight * 2\"}}}\n"
      "              - {type: emit_message, target: herd, message: moo, payload: {b: {expr: \"energy * 2\", fallback: "
      "0}, a: 1}}"));
  // Comes before the model is read, so that a refused config is reported by its findings and not
  // by a failed lookup further down.
  ASSERT_EQ(testing::FindingsOf(r), std::vector<Finding>{});

  // The state's dwell: the expression parameter with its static value as the fallback, every
  // other parameter a literal of its static value.
  const auto* dwell = std::get_if<model::ComputedDwell>(&*Grazing(r).Dwell);
  ASSERT_NE(dwell, nullptr);
  EXPECT_EQ(dwell->Kind, model::DwellKind::kUniform);
  EXPECT_EQ(std::get<model::Literal>(*dwell->Min).V.I, 1);
  const auto& max = std::get<model::ExprOrElse>(*dwell->Max);
  EXPECT_EQ(max.Program->Raw, "energy + 1");
  // The authored max of 10 is not lost when max_expr is given: it becomes the integer used when
  // energy + 1 does not evaluate.
  EXPECT_EQ(max.Fallback, (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = 10}));
  EXPECT_EQ(dwell->Reads, model::kDwellDefaultReads);

  // The spawn fields in name order: a copy of the parent's field, then the computed size.
  const model::Action& calve = Calve(r);
  ASSERT_EQ(calve.SpawnFields.size(), 2u);
  const model::StateMachine& calf = *r.Config->GetStateMachine("Calf");
  const model::StateMachine& cow = *r.Config->GetStateMachine("Cow");
  EXPECT_EQ(calve.SpawnFields[0].Field, calf.FieldIndex.at("energy"));
  // The two indexes belong to different machines: Field of the spawn entry counts in Calf, while
  // the FieldRead inside it counts in Cow, the parent. Mixing them up could pass unnoticed when
  // both machines happen to give energy the same index.
  EXPECT_EQ(std::get<model::FieldRead>(calve.SpawnFields[0].Value).Field, cow.FieldIndex.at("energy"));
  EXPECT_EQ(calve.SpawnFields[1].Field, calf.FieldIndex.at("size"));
  EXPECT_EQ(std::get<model::Expr>(calve.SpawnFields[1].Value).Program->Raw, "weight * 2");

  // The payload expression's program is stored in its cell; the literal stays.
  const model::Action& emit = Grazing(r).Events.at(0).Actions.at(1);
  const model::MessageSchema& moo = r.Config->MessageSchemas.at(static_cast<size_t>(emit.MessageIdx));
  // Cells are stored by the schema's slot, so the slot is looked up by key name. The variant is
  // ExprOrElse because the key gives a fallback; an expression without one is held as model::Expr.
  const auto& b = std::get<model::ExprOrElse>(emit.Cells.at(static_cast<size_t>(moo.KeyIndex("b"))));
  ASSERT_NE(b.Program, nullptr);
  EXPECT_EQ(b.Program->Raw, "energy * 2");
  EXPECT_TRUE(std::holds_alternative<model::Literal>(emit.Cells.at(static_cast<size_t>(moo.KeyIndex("a")))));
}

TEST(CalculatedPoints, PayloadCellsOneForEachGivenKeyInNameOrder) {
  // Five keys out of name order cover a field read (d), a plain expression (b), a literal (a), an
  // expression with a fallback (c) and one that names an undeclared field (e). Their slots are d
  // 0, b 1, a 2, c 3 and e 4.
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
  // The same action in its authored form. PayloadCells takes both forms, so this path through the
  // raw tree must lead to the action that emit refers to.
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
  // Rows stand for a, b, c and d. The key c is expected to be an integer, as its fallback 1 is,
  // although the same field read directly by d gives a float.
  const Want want[] = {
      {2, kFloat, nullptr, false}, {1, kInt, "energy", false}, {3, kInt, "weight", true}, {0, kFloat, nullptr, false}};
  // Four cells for five keys, since e gives none. The size is asserted first because the loop
  // indexes got.value by the length of want.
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

TEST(CalculatedPoints, OnlyAStaticDwellWithAnExpressionBecomesComputed) {
  // This load serves to provide a Cow with an energy field for the scope. The dwell under test is
  // the local one below, not the dwell in this config.
  const LoadResult r = testing::Compile(Herd("{dist: fixed, value: 1}", "{type: transition, state: Grazing}"));
  const calc::Scope scope = calc::EventScope{.Machine = r.Config->GetStateMachine("Cow"), .Config = r.Config.get()};
  const auto at = provenance::ConfigPath::Machine("Cow").State("Grazing");
  // The static dwell and the raw block describe the same fixed value of 2, as they would after
  // conversion, so the passes below differ just in what value_expr holds.
  std::optional<model::Dwell> dwell = model::StaticDwell{.Kind = model::DwellKind::kFixed, .Value = 2};
  authoring::RawDwell raw;
  raw.dist = "fixed";
  raw.value = 2;

  ASSERT_TRUE(LinkDwellExprs(dwell, &raw, model::kDwellDefaultReads, scope, at).ok());
  EXPECT_TRUE(std::holds_alternative<model::StaticDwell>(*dwell));

  // The same dwell, still static, now meets an expression key and is replaced in place; its value
  // of 2 supplies the fallback.
  raw.value_expr = "energy";
  ASSERT_TRUE(LinkDwellExprs(dwell, &raw, model::kDwellDefaultReads, scope, at).ok());
  ASSERT_TRUE(std::holds_alternative<model::ComputedDwell>(*dwell));
  raw.value_expr = "energy + 1";  // linked again: the first computed dwell stays
  ASSERT_TRUE(LinkDwellExprs(dwell, &raw, model::kDwellDefaultReads, scope, at).ok());
  EXPECT_EQ(std::get<model::ExprOrElse>(*std::get<model::ComputedDwell>(*dwell).Value).Program->Raw, "energy");

  // The raw block still has an expression here, so this shows that an absent dwell is not created
  // from it.
  std::optional<model::Dwell> none;
  ASSERT_TRUE(LinkDwellExprs(none, &raw, model::kDwellDefaultReads, scope, at).ok());
  EXPECT_FALSE(none.has_value());
}

TEST(CalculatedPoints, RefusedOverridesAndDwellExpressions) {
  const std::string kFixed = "{dist: fixed, value: 1}";
  // The action's brace is left open on purpose: the last closing brace of each case's text ends
  // the action, the one before it the fields map.
  const std::string kSpawn = "{type: new_entity, entity: Calf, fields: ";
  struct Case {
    std::string dwell;
    std::string action;
    std::string code;
    std::string message;  // after the context
  };
  // Each row has a single fault, in the dwell or in the action, with the other side valid. For
  // example, 3 / 2 is float arithmetic and energy is an integer counter, so it is refused, and the
  // normal dwell has max_expr but no static max to fall back on.
  const Case cases[] = {
      {kFixed, kSpawn + "{nope: {from: energy}}}", "Q1721", "new_entity fields.nope: field on Calf is not declared"},
      {kFixed, kSpawn + "{Age: {from: energy}}}", "Q1721",
       "new_entity fields.Age: field on Calf is a system, timestamp or family field the engine maintains"},
      {kFixed, kSpawn + "{breed: {expr: \"1\"}}}", "Q1721",
       "new_entity fields.breed: field on Calf is drawn at creation (func: random), which would overwrite the "
       "override"},
      {kFixed, kSpawn + "{energy: {}}}", "Q1712",
       "new_entity fields.energy: give exactly one of from: (a parent field) or expr:"},
      {kFixed, kSpawn + "{energy: {from: energy, expr: \"1\"}}}", "Q1712",
       "new_entity fields.energy: give exactly one of from: (a parent field) or expr:"},
      {kFixed, kSpawn + "{energy: {from: ghost}}}", "Q1723",
       "new_entity fields.energy: from: \"ghost\" is not a field of Cow"},
      {kFixed, kSpawn + "{energy: {from: weight}}}", "Q1723",
       "new_entity fields.energy: from: \"weight\" has a different type or taxonomy"},
      {kFixed, kSpawn + "{shade: {expr: \"2\"}}}", "Q1713",
       "machine \"Cow\": update on \"shade\" computes expr \"2\", but the target is a dimension; expressions "
       "write numeric counters and measures only"},
      {kFixed, kSpawn + "{energy: {expr: \"3 / 2\"}}}", "Q1714",
       "machine \"Cow\": new_entity fields.energy computes the float expression \"3 / 2\" into an integer field, "
       "which would silently truncate; wrap it in floor(...) to convert explicitly"},
      {"{dist: normal, mean: 2, stddev: 1, max_expr: \"energy\"}", "{type: transition, state: Grazing}", "Q1725",
       "dwell max_expr needs the static max parameter too: it is the fallback when the expression does not "
       "evaluate, and must belong to the dist"},
      {"{dist: fixed, value: 2, value_expr: \"weight\"}", "{type: transition, state: Grazing}", "Q1714",
       "dwell value_expr computes the float expression \"weight\" into an integer parameter, which would silently "
       "truncate; wrap it in floor(...) to convert explicitly"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.action + " " + c.dwell);
    const LoadResult r = testing::Compile(Herd(c.dwell, c.action));
    const std::vector<Finding> got = testing::FindingsOf(r);
    // Exactly one finding is expected, which also shows that a refusal causes no follow-up errors;
    // the size is asserted before got[0] is read.
    ASSERT_EQ(got.size(), 1u) << issue::Join(r.Issues);
    EXPECT_EQ(std::get<0>(got[0]), c.code) << std::get<2>(got[0]);
    // Matching the end of the text leaves the context put in front by the caller free, yet still
    // pins the message to its last character.
    EXPECT_TRUE(std::get<2>(got[0]).ends_with(": " + c.message)) << std::get<2>(got[0]);
  }

  // The integer field takes the float expression once it is converted explicitly; the
  // expression's own faults come back naming the field.
  EXPECT_EQ(testing::FindingsOf(testing::Compile(Herd(kFixed, kSpawn + "{energy: {expr: \"floor(3 / 2)\"}}}"))),
            std::vector<Finding>{});
  const LoadResult bad = testing::Compile(Herd(kFixed, kSpawn + "{energy: {expr: \"nope\"}}}"));
  ASSERT_EQ(testing::FindingsOf(bad).size(), 1u);
  // Searches for the prefix alone, because what follows it is worded by the expression compiler.
  EXPECT_NE(std::get<2>(testing::FindingsOf(bad)[0]).find("new_entity action: fields.energy: "), std::string::npos)
      << std::get<2>(testing::FindingsOf(bad)[0]);
}

TEST(CalculatedPoints, LocationsOnlyWhereALocationIsWritten) {
  auto compile = [](const std::string& action) {
    // The grid has three rows and three columns, so indexes 0 to 2 name a cell. The action is
    // pasted into a flow list and must itself be in flow style.
    return testing::Compile(R"(environment: {type: grid2d, size: [3, 3]}
state_machines:
  Cow:
    init_state: S
    reference: [{name: herd, entity: Cow}]
    fields: {locations: [{name: pos}]}
    states:
      S:
        events:
          - name: e
            actions: [)" + action +
                            R"(]
  Calf:
    init_state: S
    fields: {locations: [{name: spot}]}
    states: {S: {}}
)");
  };
  // A payload takes numbers only; a location field override takes a location only.
  for (const std::string action : {"{type: emit_message, target: herd, message: m, payload: {p: {expr: pos}}}",
                                   "{type: new_entity, entity: Calf, fields: {spot: {expr: \"1\"}}}"}) {
    // The first action puts a location where a number is needed, the second a number where a
    // location is needed; both directions share one code.
    SCOPED_TRACE(action);
    const std::vector<Finding> got = testing::FindingsOf(compile(action));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<0>(got[0]), "Q1731") << std::get<2>(got[0]);
  }
  // A constant location off the 3x3 grid would make a child that stands off the environment; one
  // on the grid, or one that depends on a draw or the parent, is left to the run.
  struct OffGrid {
    std::string expr;
    std::string message;  // empty: accepted
  };
  // The constant condition in the if selects located_at(0, -1) without needing pos, so that case
  // is still decided at load. In the last one, a parent in row 0 to 2 gives row 5 to 7, off the
  // grid each time, but it is accepted because the value depends on the parent.
  for (const OffGrid& c : {
           OffGrid{"located_at(3, 0)",
                   "new_entity fields.spot: field on Calf is set by \"located_at(3, 0)\", which gives location 3:0, "
                   "which names no cell of the 3x3 grid"},
           OffGrid{"if(1, located_at(0, -1), pos)",
                   "new_entity fields.spot: field on Calf is set by \"if(1, located_at(0, -1), pos)\", which gives "
                   "location 0:-1, which names no cell of the 3x3 grid"},
           OffGrid{"located_at(2, 2)", ""},
           OffGrid{"located_at(random_int(9), 0)", ""},
           OffGrid{"located_at(row_of(pos) + 5, 0)", ""},
       }) {
    SCOPED_TRACE(c.expr);
    const std::vector<Finding> got =
        testing::FindingsOf(compile("{type: new_entity, entity: Calf, fields: {spot: {expr: \"" + c.expr + "\"}}}"));
    if (c.message.empty()) {
      EXPECT_EQ(got, std::vector<Finding>{});
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(std::get<0>(got[0]), "Q1721") << std::get<2>(got[0]);
    EXPECT_TRUE(std::get<2>(got[0]).ends_with(": " + c.message)) << std::get<2>(got[0]);
  }
  // The parent's location copied into the child's ends up as a plain copy of the field.
  const LoadResult r = compile("{type: new_entity, entity: Calf, fields: {spot: {expr: pos}}}");
  ASSERT_EQ(testing::FindingsOf(r), std::vector<Finding>{});
  const model::Action& spawn = r.Config->GetStateMachine("Cow")->States.at(0).Events.at(0).Actions.at(0);
  ASSERT_EQ(spawn.SpawnFields.size(), 1u);
  // std::get throws if the value was kept as a program, so this line checks the form as well as
  // the field.
  EXPECT_EQ(std::get<model::FieldRead>(spawn.SpawnFields[0].Value).Field,
            r.Config->GetStateMachine("Cow")->FieldIndex.at("pos"));
}

TEST(CalculatedPoints, HandlerCellsCollectedWithOpenKindsAndLinkedWithKnownOnes) {
  // Event e sends n as the literal 1, and the relay handler answers with m computed from it, so
  // the kind of m depends on what is known about n.
  std::unique_ptr<testing::Machines> m = testing::ConvertMachines(R"(
Cow:
  init_state: S
  reference: [{name: herd, entity: Cow}]
  states:
    S:
      events:
        - name: e
          actions: [{type: emit_message, target: herd, message: ping, payload: {n: 1}}]
      messages_accepted:
        - message: ping
          handlers:
            - name: relay
              actions: [{type: emit_message, target: sender, message: pong, payload: {m: {expr: payload.n + 1}}}]
)");
  ASSERT_NE(m, nullptr);
  ASSERT_TRUE(LinkReferences(m->raw, m->cfg).ok());
  ASSERT_TRUE(ConvertAllHandlers(m->raw, sourcewalk::DeclOrder{}, m->cfg, m->warnings).ok());

  // Collected before the kinds are inferred, the forwarded key is of no kind yet.
  std::vector<EmittedCell> cells;
  // Yields one cell: the event's own payload for ping is not a handler action and is left out.
  CollectHandlerPayloadCells(m->raw, m->cfg, cells);
  ASSERT_EQ(cells.size(), 1u);
  ASSERT_NE(cells[0].Expr, nullptr);
  EXPECT_EQ(cells[0].Expr->Kind, model::ExprKind::kDynamic);
  EXPECT_TRUE(std::holds_alternative<calc::HandlerScope>(cells[0].Scope));
  EXPECT_EQ(cells[0].Site.String(), "machine \"Cow\".S.ping.relay.action[0]");

  // Linked with the key's kind known, the same text gives the int program the cell keeps.
  ASSERT_TRUE(LinkHandlers(m->raw, m->cfg, m->warnings).ok());
  const model::Handler& relay = m->cfg.StateMachines.at(0).States.at(0).MessagesAccepted.at(0).Handlers.at(0);
  // Held as model::Expr and not ExprOrElse, since m gives no fallback.
  const auto& cell = std::get<model::Expr>(relay.Actions.at(0).Cells.at(0));
  ASSERT_NE(cell.Program, nullptr);
  EXPECT_EQ(cell.Program->Kind, model::ExprKind::kInt);
}

}  // namespace
}  // namespace ot::load
