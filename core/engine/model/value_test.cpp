/*
 * Checks the model's small value types and their text forms: payload cells, literals, expression
 * results, updates, plain values, message schemas, paths, brackets and typed errors. The tests
 * build their own inputs and share only the numeric limits below, so they can run in any order.
 * Most walk a table of cases, and the case tables name the failing row through SCOPED_TRACE or a
 * streamed suffix. Values outside an enum's set are made with static_cast, to pin down what the
 * functions do with them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "core/engine/model/aggregate.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/message.h"
#include "core/engine/model/outcome.h"
#include "core/engine/model/path.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/value.h"

namespace ot::model {
namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
const double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kBig = std::numeric_limits<double>::max();

TEST(PayloadValue, AsInterfaceFollowsTheKind) {
  // The three members hold different numbers, so a result shows which one was read: 2.5 can only
  // come from F, 9 from D and 4 from I.
  const PayloadValue base{.I = 4, .F = 2.5, .D = 9};
  auto with_kind = [&](ValueTypeEnum kind) {
    PayloadValue v = base;
    v.Kind = kind;
    return v;
  };
  EXPECT_EQ(AsInterface(with_kind(ValueTypeEnum::kFloat)), PlainValue{2.5});
  EXPECT_EQ(AsInterface(with_kind(ValueTypeEnum::kDimension)), PlainValue{PlainDimension{9}});
  EXPECT_EQ(AsInterface(with_kind(ValueTypeEnum::kInt)), PlainValue{int64_t{4}});
  // An absent cell still converts to its I, so the converted value alone cannot tell it from an
  // int 4; Absent() is what separates them.
  EXPECT_EQ(AsInterface(with_kind(ValueTypeEnum::kAbsent)), PlainValue{int64_t{4}});
  EXPECT_TRUE(PayloadValue{}.Absent());
  EXPECT_FALSE(with_kind(ValueTypeEnum::kInt).Absent());
}

TEST(Literal, BoxedPrefersTheCachedValue) {
  Literal made = NewLiteral(PayloadValue{.Kind = ValueTypeEnum::kFloat, .F = 1.5});
  EXPECT_EQ(made.Boxed(), PlainValue{1.5});
  // A wake delay literal caches its turns as an integer whatever its payload says.
  Literal wake{.V = {.Kind = ValueTypeEnum::kFloat, .F = 1.5}, .Cached = int64_t{3}};
  EXPECT_EQ(wake.Boxed(), PlainValue{int64_t{3}});
  // With no cached value set, Boxed falls back to converting the payload V, here dimension index
  // 2.
  Literal bare{.V = {.Kind = ValueTypeEnum::kDimension, .D = 2}};
  EXPECT_EQ(bare.Boxed(), PlainValue{PlainDimension{2}});
}

TEST(ExprValue, Predicates) {
  struct Case {
    const char* name;
    ExprValue v;
    bool non_zero, finite;
    double as_float;
  };
  // The "ignores" rows fill the member that the Float flag deselects. For {.I = 0, .F = 5} the
  // value is an int zero, so NonZero is false and AsFloat gives 0, not 5.
  const Case cases[] = {
      {"int zero", {.I = 0}, false, true, 0},
      {"int", {.I = -3}, true, true, -3},
      {"int ignores F", {.I = 0, .F = 5}, false, true, 0},
      {"float zero", {.Float = true, .F = 0}, false, true, 0},
      {"float ignores I", {.Float = true, .I = 7, .F = 0}, false, true, 0},
      {"largest float", {.Float = true, .F = kBig}, true, true, kBig},
      {"infinity", {.Float = true, .F = -kInf}, true, false, -kInf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.v.NonZero(), c.non_zero);
    EXPECT_EQ(c.v.Finite(), c.finite);
    EXPECT_EQ(c.v.AsFloat(), c.as_float);
  }
  // NaN is kept out of the table because the AsFloat check there compares with ==, and NaN is
  // unequal even to itself.
  const ExprValue nan{.Float = true, .F = kNaN};
  EXPECT_TRUE(nan.NonZero());
  EXPECT_FALSE(nan.Finite());
}

TEST(ExprValue, Cell) {
  // Cell carries over only the member that Float selects and zeroes the other, so the leftover I =
  // 9 does not reach the payload. This matters because PayloadValue equality is checked over the
  // members together.
  EXPECT_EQ((ExprValue{.Float = true, .I = 9, .F = 2.5}).Cell(),
            (PayloadValue{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .I = 0, .F = 2.5, .D = 0}));
  EXPECT_EQ((ExprValue{.I = 9, .F = 2.5}).Cell(),
            (PayloadValue{.Kind = ValueTypeEnum::kInt, .Taxonomy = -1, .I = 9, .F = 0, .D = 0}));
}

TEST(ApplyIntUpdate, Table) {
  struct Case {
    UpdateOp op;
    int64_t current, operand;
    std::optional<int64_t> want;
  };
  // The overflow rows sit right at the edges: kMax - 1 plus 1 still fits and gives kMax, while
  // kMax plus 1 gives nullopt. Subtraction cannot be tested as adding the negated operand, because
  // -kMin does not fit in int64_t: 0 - kMin is out of range, yet -1 - kMin is exactly kMax.
  const Case cases[] = {
      {UpdateOp::kSet, 5, kMin, kMin},
      {UpdateOp::kAdd, 5, -7, -2},
      {UpdateOp::kAdd, kMax - 1, 1, kMax},
      {UpdateOp::kAdd, kMax, 1, std::nullopt},
      {UpdateOp::kAdd, kMin, -1, std::nullopt},
      {UpdateOp::kSubtract, 5, 7, -2},
      {UpdateOp::kSubtract, kMin, 1, std::nullopt},
      {UpdateOp::kSubtract, 0, kMin, std::nullopt},
      {UpdateOp::kSubtract, -1, kMin, kMax},
      {static_cast<UpdateOp>(3), 5, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyIntUpdate(c.op, c.current, c.operand), c.want)
        << String(c.op) << " " << c.current << " " << c.operand;
  }
}

TEST(ApplyFloatUpdate, Table) {
  struct Case {
    UpdateOp op;
    double current, operand;
    std::optional<double> want;
  };
  // An update yields a finite number or nothing. kSet does not look at the current value, so a NaN
  // there is replaced by 2.5, but an infinite or NaN operand is refused. Two finite operands can
  // still fail: kBig + kBig rounds to infinity.
  const Case cases[] = {
      {UpdateOp::kSet, kNaN, 2.5, 2.5},
      {UpdateOp::kSet, 1, kInf, std::nullopt},
      {UpdateOp::kSet, 1, kNaN, std::nullopt},
      {UpdateOp::kAdd, 1, 0.5, 1.5},
      {UpdateOp::kAdd, kBig, kBig, std::nullopt},
      {UpdateOp::kAdd, kNaN, 1, std::nullopt},
      {UpdateOp::kSubtract, 1, 0.25, 0.75},
      {UpdateOp::kSubtract, -kBig, kBig, std::nullopt},
      {static_cast<UpdateOp>(9), 1, 1, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApplyFloatUpdate(c.op, c.current, c.operand), c.want)
        << String(c.op) << " " << c.current << " " << c.operand;
  }
}

TEST(PlainValue, Conversions) {
  struct Case {
    const char* name;
    PlainValue v;
    int64_t to_int;
    double to_float;
    std::string text;
  };
  // Conversions do not cross kinds freely. An int widens to a float, but ToInt of 2.5 is 0 rather
  // than a truncated 2, and the text "red" is 0 in both. A dimension index has no text here, since
  // turning it into one takes a registry, as DecodePayloadValue does.
  const Case cases[] = {
      {"int", int64_t{-42}, -42, -42, "-42"},
      {"float", 1.0 / 3, 0, 1.0 / 3, "0.333333"},
      {"float with six decimals", 2.5, 0, 2.5, "2.500000"},
      {"dimension index", PlainDimension{3}, 0, 0, ""},
      {"text", std::string("red"), 0, 0, "red"},
      {"absent", std::monostate{}, 0, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToInt(c.v), c.to_int);
    EXPECT_EQ(ToFloat(c.v), c.to_float);
    EXPECT_EQ(ToString(c.v), c.text);
  }
}

TEST(TextForms, ClosedSets) {
  EXPECT_EQ(String(ExprKind::kInt), "int");
  EXPECT_EQ(String(ExprKind::kFloat), "float");
  EXPECT_EQ(String(ExprKind::kDynamic), "dynamic");
  EXPECT_EQ(String(ExprKind::kLocation), "location");
  EXPECT_EQ(String(ExprKind::kNone), "unknown");
  EXPECT_EQ(String(static_cast<ExprKind>(5)), "unknown");

  EXPECT_EQ(String(UpdateOp::kSubtract), "subtract");
  EXPECT_EQ(String(static_cast<UpdateOp>(3)), "unknown");

  EXPECT_EQ(String(AggregateOp::kCount), "count");
  EXPECT_EQ(String(AggregateOp::kMin), "min");
  EXPECT_EQ(String(AggregateOp::kNone), "unknown");

  // The position in this array is the enumerator's number, so the order must follow OutcomeKind.
  // Index 3, "event_fired", is the one kind for which Fired holds.
  const char* outcomes[] = {"stay", "stay_all_filtered", "stay_no_event", "event_fired", "no_state"};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(String(static_cast<OutcomeKind>(k)), outcomes[k]);
    EXPECT_EQ(Fired(static_cast<OutcomeKind>(k)), k == 3);
  }
  // Unlike the sets above, an outcome outside the range keeps its number in the text.
  EXPECT_EQ(String(static_cast<OutcomeKind>(-1)), "OutcomeKind(-1)");
  EXPECT_EQ(String(static_cast<OutcomeKind>(5)), "OutcomeKind(5)");
}

TEST(TextForms, ParsingRoundTripsAndRejectsOtherWords) {
  for (UpdateOp op : {UpdateOp::kSet, UpdateOp::kAdd, UpdateOp::kSubtract}) {
    EXPECT_EQ(ParseUpdateOp(String(op)), op);
  }
  // "unknown" must not parse, because String returns it for values outside the set and an invalid
  // operator would otherwise survive a round trip. Matching is exact, so "Set" fails on its
  // capital.
  for (const char* word : {"", "Set", "sub", "unknown"}) EXPECT_EQ(ParseUpdateOp(word), std::nullopt) << word;

  for (AggregateOp op : {AggregateOp::kCount, AggregateOp::kSum, AggregateOp::kMax, AggregateOp::kMin}) {
    EXPECT_EQ(ParseAggregateOp(String(op)), op);
  }
  // Aggregate parsing reports a bad word as kNone, where ParseUpdateOp returns nullopt.
  for (const char* word : {"", "avg", "COUNT", "unknown"})
    EXPECT_EQ(ParseAggregateOp(word), AggregateOp::kNone) << word;
}

TEST(MessageSchema, KeyIndexAndRead) {
  // "amount" appears twice with different kinds, so the lookup must return the first match, index
  // 0 and not 2.
  const MessageSchema schema{
      .Message = 2,
      .Keys = {{.Name = "amount", .Kind = ValueTypeEnum::kFloat},
               {.Name = "colour", .Kind = ValueTypeEnum::kInt, .Dim = 1},
               {.Name = "amount", .Kind = ValueTypeEnum::kInt}},
  };
  EXPECT_EQ(schema.KeyIndex("amount"), 0);
  EXPECT_EQ(schema.KeyIndex("colour"), 1);
  EXPECT_EQ(schema.KeyIndex("Amount"), -1);
  EXPECT_EQ(schema.KeyIndex("missing"), -1);
  EXPECT_EQ(schema.Read(1), (PayloadRead{.Slot = 1, .Kind = ValueTypeEnum::kInt, .Dim = 1}));
}

TEST(Message, PayloadValueAt) {
  const PayloadValue given{.Kind = ValueTypeEnum::kInt, .I = 8};
  // Slot 1 exists but holds an absent cell, while 2 and -1 lie outside the payload. All three read
  // as nullopt, so a caller needs no bounds check of its own.
  const Message msg{.Payload = {given, PayloadValue{}}};
  EXPECT_EQ(PayloadValueAt(msg, 0), given);
  EXPECT_EQ(PayloadValueAt(msg, 1), std::nullopt);  // absent
  EXPECT_EQ(PayloadValueAt(msg, 2), std::nullopt);
  EXPECT_EQ(PayloadValueAt(msg, -1), std::nullopt);
  // A default handle counts as zero, but machine 0 with row 0 does not, which leaves index 0
  // usable for a real entity.
  EXPECT_TRUE(msg.Sender.IsZero());
  EXPECT_FALSE((EntityHandle{.MachineIdx = 0, .Row = 0}).IsZero());
}

TEST(PathExpr, EndsAndTargets) {
  // EndMachine is the target of the last hop: {0, 3}, {1, 5} ends at 5. The reference slot index
  // decides IsRefTarget, with -1 meaning none and 0 being a valid slot.
  PathExpr field_path{.Raw = "owner.bank.balance", .Hops = {{0, 3}, {1, 5}}, .FieldIdx = 2, .RefSlotIdx = -1};
  EXPECT_FALSE(field_path.IsRefTarget());
  EXPECT_EQ(field_path.EndMachine(), 5);
  PathExpr slot_path{.Raw = "owner.bank", .Hops = {{0, 3}}, .RefSlotIdx = 0};
  EXPECT_TRUE(slot_path.IsRefTarget());
  EXPECT_EQ(slot_path.EndMachine(), 3);
}

TEST(BracketExpr, SourceRef) {
  BracketExpr b{.SourceKey = "size"};
  // Plain numbers let the table cover 0 and 4, which give an empty text. "self" comes out without
  // the source key even though one is set.
  const std::pair<int, std::string> cases[] = {{1, "self"}, {2, "payload.size"}, {3, "sender.size"}, {0, ""}, {4, ""}};
  for (const auto& [source, want] : cases) {
    b.Source = static_cast<BracketSource>(source);
    EXPECT_EQ(b.SourceRef(), want) << source;
  }
}

TEST(StatementError, TravelsAsATypedError) {
  const ot::Error cause = ot::Error::New("Parser Error: syntax error at end of input");
  // The typed error is wrapped once more, so As has to find it below the outer layer. The message
  // joins the wrapping text and the short statement text; the longer text of the cause is reached
  // only through Unwrap.
  ot::Error err = ot::Error::Wrap(ot::Error::Typed(StatementError{"syntax error", cause}), "running metric query");
  EXPECT_EQ(err.message(), "running metric query: duckdb: syntax error");
  const StatementError* found = ot::As<StatementError>(err);
  // ASSERT rather than EXPECT, because the lines below dereference the pointer and the optional.
  ASSERT_NE(found, nullptr);
  ASSERT_TRUE(found->Unwrap().has_value());
  EXPECT_TRUE(found->Unwrap()->SameAs(cause));
}

}  // namespace
}  // namespace ot::model
