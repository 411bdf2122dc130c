#include "core/engine/render/render.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/engine/render/json_record.h"

namespace ot::render {
namespace {

using model::PayloadValue;
using model::ValueTypeEnum;
using provenance::ConfigPath;

std::shared_ptr<const model::ExprProgram> Program(std::string raw) {
  auto p = std::make_shared<model::ExprProgram>();
  p->Raw = std::move(raw);
  p->Kind = model::ExprKind::kFloat;
  return p;
}

// Two machines that see each other: a Shop with fields, slots and a family; a Buyer whose
// fields are read as a member and as a sender.
model::Config Scenario() {
  model::Config cfg;
  cfg.TaxonomyNames = {"colour"};
  model::StateMachine shop{.Name = "Shop"};
  shop.Fields = {{.Name = "balance"}, {.Name = "Age"}, {.Name = "stock_a"}, {.Name = "stock_b"}};
  shop.AgeIdx = 1;
  shop.Families = {{.Name = "stock", .BaseIdx = 2, .Size = 2}};
  shop.ReferenceSlots = {{.Name = "owner", .EntityIdx = 1}, {.Name = "rival", .EntityIdx = 0}};
  shop.CollectionSlots = {{.Name = "friends", .AllowedEntityIdxs = {1}}};
  model::StateMachine buyer{.Name = "Buyer"};
  buyer.Fields = {{.Name = "wallet"}, {.Name = "mood"}};
  buyer.States = {{.Name = "idle"}, {.Name = "gone"}};
  model::StateMachine third{.Name = "Third"};
  third.Fields = {{.Name = "x"}};
  cfg.StateMachines = {shop, buyer, third, {.Name = "Fourth"}, {.Name = "Fifth"}, {.Name = "Sixth"}};
  cfg.StateMachines[5].Fields = {{.Name = "a"}, {.Name = "b"}};
  return cfg;
}

struct SlotCase {
  std::string name;
  Slot slot;
  std::string text;
  std::string json;
};

TEST(Value, RendersEachFamily) {
  const model::Config cfg = Scenario();
  const model::StateMachine* shop = &cfg.StateMachines[0];
  const model::StateMachine* buyer = &cfg.StateMachines[1];
  const ConfigPath action = ConfigPath::Machine("Shop").State("open").Event("tick").Action(0);
  model::MessageSchema schema{.Keys = {{.Name = "amount"}, {.Name = "colour"}}};
  model::Aggregate count_slots{.Op = model::AggregateOp::kCount, .Slots = {}, .Member = 1};
  model::Aggregate count_friends{.Op = model::AggregateOp::kCount, .CollectionIdx = 0, .Member = 1};
  model::Aggregate sum{.Op = model::AggregateOp::kSum, .Slots = {0, 7, 1}, .Member = 1, .ChildField = 0};
  sum.Where = {{.Operand = model::StateRead{},
                .Operator = model::Operator::kIsNot,
                .Threshold = {.Kind = ValueTypeEnum::kInt, .I = 1}},
               {.Operand = model::FieldRead{.Field = 1},
                .Operator = model::Operator{9},
                .Threshold = {.Kind = ValueTypeEnum::kFloat, .F = 0.5}}};
  model::Aggregate lost{.Op = model::AggregateOp::kMax, .CollectionIdx = 4, .Member = 9, .ChildField = 0};
  lost.Where = {{.Operand = model::StateRead{}}};
  model::SenderRead sender{.Fields = {-1, -1, 0, -1, -1, 1}};
  model::BracketExpr self_bracket{.FamilyBaseIdx = 2, .Source = model::BracketSource::kFromSelf, .SourceKey = "kind"};
  model::BracketExpr odd_bracket{.FamilyBaseIdx = 0, .Source = model::BracketSource{7}, .SourceKey = "kind"};
  const auto draw = [](model::ValueDistribution d) { return model::UpdateValue{model::Draw{.Dist = d}}; };
  const auto literal = [](PayloadValue v) { return model::UpdateValue{model::NewLiteral(v)}; };

  const std::vector<SlotCase> cases = {
      {"normal_draw",
       UpdateSlot{shop, nullptr, action, draw({.Kind = model::ValueDistKind::kNormal, .Mean = 10, .Std = 2.5})},
       "~ normal(10, 2.5)", R"({"source":"draw","distribution":{"dist":"normal","mean":10,"std":2.5}})"},
      {"exponential_draw",
       UpdateSlot{shop, nullptr, action, draw({.Kind = model::ValueDistKind::kExponential, .Rate = 0.2})},
       "~ exponential(0.2)", R"({"source":"draw","distribution":{"dist":"exponential","rate":0.2}})"},
      {"unknown_draw", UpdateSlot{shop, nullptr, action, draw({.Kind = model::ValueDistKind{9}, .Mean = 1})},
       "~ unknown()", R"({"source":"draw","distribution":{"dist":"unknown"}})"},
      {"count_over_empty_slots", UpdateSlot{shop, nullptr, action, model::AggregateFold{count_slots}}, "count over []",
       R"({"source":"aggregate","op":"count","member":"Buyer"})"},
      {"count_over_collection", UpdateSlot{shop, nullptr, action, model::AggregateFold{count_friends}},
       "count over friends", R"({"source":"aggregate","op":"count","collection":"friends","member":"Buyer"})"},
      {"sum_of_child_field", UpdateSlot{shop, nullptr, action, model::AggregateFold{sum}},
       "sum over [owner, rival] of wallet",
       R"({"source":"aggregate","op":"sum","over":["owner","rival"],"member":"Buyer","child_field":"wallet",)"
       R"("where":[{"operand":{"source":"state"},"operator":"is_not","value":"gone"},)"
       R"({"operand":{"source":"field","field":"mood"},"operator":"","value":0.5}]})"},
      {"aggregate_of_unknown_member", UpdateSlot{shop, nullptr, action, model::AggregateFold{lost}}, "max over ",
       R"({"source":"aggregate","op":"max"})"},
      {"payload_without_schema", UpdateSlot{shop, nullptr, action, model::PayloadRead{.Slot = 0}}, "payload",
       R"({"source":"payload","slot":0,"dim":"numeric"})"},
      {"payload_with_schema", UpdateSlot{shop, &schema, action, model::PayloadRead{.Slot = 1, .Dim = 0}},
       "payload.colour", R"({"source":"payload","key":"colour","slot":1,"dim":"colour"})"},
      {"payload_slot_past_schema", UpdateSlot{shop, &schema, action, model::PayloadRead{.Slot = 2, .Dim = -3}},
       "payload", R"({"source":"payload","slot":2,"dim":"dimension"})"},
      {"senders_two_and_five", UpdateSlot{shop, nullptr, action, sender}, "sender.x",
       R"({"source":"sender","field":"x","per_sender":{"Sixth":1,"Third":0}})"},
      {"literal_zero_is_written", UpdateSlot{shop, nullptr, action, literal({.Kind = ValueTypeEnum::kInt, .I = 0})},
       "0", R"({"source":"literal","value":0})"},
      {"literal_float", UpdateSlot{shop, nullptr, action, literal({.Kind = ValueTypeEnum::kFloat, .F = 1234567.5})},
       "1.2345675e+06", R"({"source":"literal","value":1234567.5})"},
      {"literal_nan", UpdateSlot{shop, nullptr, action, literal({.Kind = ValueTypeEnum::kFloat, .F = std::nan("")})},
       "NaN", R"({"source":"literal","value":"NaN"})"},
      {"absent_value", UpdateSlot{shop, nullptr, action, {}}, "", R"({"source":""})"},
      {"field_read", ConditionSlot{shop, nullptr, action, model::FieldRead{.Field = 0}}, "balance",
       R"({"source":"field","field":"balance"})"},
      {"field_out_of_range", ConditionSlot{shop, nullptr, action, model::FieldRead{.Field = 9}}, "",
       R"({"source":"field"})"},
      {"age_read", ConditionSlot{shop, nullptr, action, model::AgeRead{}}, "Age",
       R"({"source":"field","field":"Age"})"},
      {"lag_read", ConditionSlot{shop, nullptr, action, model::LagRead{.Field = 0, .Lag = 3}}, "balance (lag 3)",
       R"({"source":"lag","field":"balance","lag":3})"},
      {"path_read", ConditionSlot{shop, nullptr, action, model::PathRead{.Path = {.Raw = "owner.wallet"}}},
       "owner.wallet", R"({"source":"path","path":"owner.wallet"})"},
      {"bracket_by_self", ConditionSlot{shop, nullptr, action, model::BracketRead{self_bracket}}, "stock[self.kind]",
       R"({"source":"bracket","family":"stock","index":"self.kind"})"},
      {"bracket_of_unknown_source", ConditionSlot{shop, nullptr, action, model::BracketRead{odd_bracket}}, "balance[]",
       R"({"source":"bracket","family":"balance"})"},
      {"expression", ConditionSlot{shop, nullptr, action, model::Expr{Program("balance * 2")}}, "balance * 2",
       R"({"source":"expr","raw":"balance * 2","kind":"float"})"},
      {"absent_expression", ConditionSlot{shop, nullptr, action, model::Expr{}}, "", R"({"source":"expr"})"},
      {"where_state", WhereSlot{buyer, action, 0, model::StateRead{}}, "state", R"({"source":"state"})"},
      {"payload_cell_or_else",
       PayloadSlot{shop, action, "amount", model::ExprOrElse{Program("a < b"), {.Kind = ValueTypeEnum::kInt, .I = 0}}},
       "a < b", R"({"source":"expr_or_else","raw":"a \u003c b","kind":"float","fallback":0})"},
      {"spawn_field_is_the_parents", SpawnSlot{shop, action, "wallet", model::FieldRead{.Field = 0}}, "balance",
       R"({"source":"field","field":"balance"})"},
      {"dwell_literal",
       DwellSlot{shop, ConfigPath::Machine("Shop").State("open"), "min",
                 model::DwellParam{model::NewLiteral({.Kind = ValueTypeEnum::kInt, .I = 2})}},
       "2", R"({"source":"literal","value":2})"},
      {"dwell_absent", DwellSlot{shop, ConfigPath::Machine("Shop").State("open"), "min", std::nullopt}, "",
       R"({"source":""})"},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Rendered r = Value(cfg, c.slot);
    EXPECT_EQ(r.Text, c.text);
    EXPECT_EQ(ToJSON(r), c.json);
  }
}

TEST(Value, AuthoredTextReplacesRawAndTextOnly) {
  const model::Config cfg = Scenario();
  const ConfigPath action = ConfigPath::Machine("Shop").State("open").Event("tick").Action(0);
  provenance::SourceMap map;
  map.SetAuthored(action.Value(), "3 + 4");
  map.SetAuthored(action.Where(0).Value(), "not gone");
  model::Aggregate agg{.Op = model::AggregateOp::kCount, .CollectionIdx = 0, .Member = 1};
  agg.Where = {{.Operand = model::StateRead{},
                .Operator = model::Operator::kIsNot,
                .Threshold = {.Kind = ValueTypeEnum::kInt, .I = 1}}};

  const Rendered literal = Value(
      cfg, UpdateSlot{&cfg.StateMachines[0], nullptr, action, model::NewLiteral({.Kind = ValueTypeEnum::kInt, .I = 7})},
      &map);
  EXPECT_EQ(literal.Text, "3 + 4");
  EXPECT_EQ(ToJSON(literal), R"({"source":"literal","value":7,"raw":"3 + 4"})");

  const ConfigPath other = ConfigPath::Machine("Shop").State("open").Event("tick").Action(1);
  const Rendered fold = Value(cfg, UpdateSlot{&cfg.StateMachines[0], nullptr, action, model::AggregateFold{agg}}, &map);
  EXPECT_EQ(fold.Text, "3 + 4");
  ASSERT_EQ(fold.Where.size(), 1u);
  EXPECT_EQ(fold.Where[0].Operand.Text, "not gone");
  const Rendered plain = Value(cfg, UpdateSlot{&cfg.StateMachines[0], nullptr, other, model::AggregateFold{agg}}, &map);
  EXPECT_EQ(plain.Text, "count over friends");
}

TEST(Value, ToleratesAbsentMachines) {
  const model::Config cfg;
  EXPECT_EQ(Value(cfg, ConditionSlot{.Operand = model::AgeRead{}}).Text, "");
  EXPECT_EQ(Value(cfg, UpdateSlot{.Value = model::SenderRead{.Fields = {0, 1}}}).Text, "sender.");
  EXPECT_EQ(Value(cfg, ConditionSlot{.Operand = model::BracketRead{}}).Text, "[self.]");
}

TEST(Scalar, WritesPlainValues) {
  struct Case {
    model::PlainValue value;
    std::string text;
  };
  const std::vector<Case> cases = {
      {3.0, "3"},
      {0.5, "0.5"},
      {1e21, "1e+21"},
      {1234567.5, "1.2345675e+06"},
      {0.00001, "1e-05"},
      {-0.0, "0"},
      {9.3e18, "9.3e+18"},  // past the 64-bit range: never cast
      {-9223372036854775808.0, "-9223372036854775808"},
      {std::nan(""), "NaN"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {int64_t{-12}, "-12"},
      {std::string("text"), "text"},
      {true, "true"},
      {std::monostate{}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(Scalar(c.value), c.text);
  EXPECT_EQ(Scalar(0.1f), "0.1");
  EXPECT_EQ(Scalar(16777216.0f), "16777216");
  EXPECT_EQ(Scalar(1.5e10f), "15000000512");  // the float holds that integer exactly
  EXPECT_EQ(Scalar(1.5e-10f), "1.5e-10");
}

TEST(DimName, NamesKinds) {
  const model::Config cfg = Scenario();
  EXPECT_EQ(DimName(cfg, -1), "numeric");
  EXPECT_EQ(DimName(cfg, -3), "dimension");
  EXPECT_EQ(DimName(cfg, 0), "colour");
  EXPECT_EQ(DimName(cfg, 1), "");
  EXPECT_EQ(DimName(cfg, -2), "");
}

TEST(Writer, FollowsGoEncoder) {
  Writer w;
  w.BeginArray();
  for (double f : {1234567.5, 1e-7, 1e21, 1.0, -0.0, 0.000001}) w.Float(f);
  w.Float(std::numeric_limits<double>::infinity());
  w.Float32(0.1f);
  w.String("<a & b>\xE2\x80\xA8\xff");
  w.EndArray();
  EXPECT_EQ(w.Take(), R"([1234567.5,1e-7,1e+21,1,-0,0.000001,"+Inf",0.1,"\u003ca \u0026 b\u003e\u2028\ufffd"])");
}

}  // namespace
}  // namespace ot::render
