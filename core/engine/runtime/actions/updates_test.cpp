// Update and aggregate actions: operators and their refusals, value conversion, families, path
// targets, the records of the event log and the fault counts.
#include "core/engine/runtime/actions/updates.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/runtime/actions/action_test_util.h"
#include "core/engine/runtime/actions/drawn_int.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using eval::Surface;
using model::ActionType;
using model::PayloadValue;
using model::ResolvedUpdate;
using model::UpdateOp;
using model::ValueTypeEnum;
using testing::ActionRun;
using testing::FloatLit;
using testing::IntLit;
using Faults = std::vector<std::pair<Surface, Outcome>>;

// The two ends of the int64 range: one more than kMax or one less than kMin no longer fits, which
// is how the overflow cases below are provoked.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Int, Float and Dim each set Kind together with the one member that Kind selects and leave the
// others at their defaults, so two values built alike compare equal.
PayloadValue Int(int64_t v) { return {.Kind = ValueTypeEnum::kInt, .I = v}; }
PayloadValue Float(double v) { return {.Kind = ValueTypeEnum::kFloat, .F = v}; }
PayloadValue Dim(model::DimensionIdx d) { return {.Kind = ValueTypeEnum::kDimension, .D = d}; }

// The record expected of a successful write. Reason stays empty, and that is what marks it as
// written; `value` is the operand in plain form, so a float must be passed as a double and an int
// as an int64_t.
ResolvedUpdate Written(std::string field, std::string op, model::PlainValue value) {
  return {.FieldName = std::move(field), .Operator = std::move(op), .Value = std::move(value)};
}
// The record expected of a refusal. Field name, operator and value stay at their defaults, so
// comparing against it also checks that a refused update does not name its field.
ResolvedUpdate Reason(std::string reason) { return {.Reason = std::move(reason)}; }

// Builds an action with no path, family, bracket or layer. `into` has to be the type of the target
// field, because the conversion goes by it; nothing here derives it from `field`.
model::Action Update(model::FieldIdx field, UpdateOp op, model::UpdateValue value, ValueTypeEnum into) {
  return {.Type = ActionType::kUpdate, .Field = field, .Operator = op, .Value = std::move(value), .Into = into};
}

// Runs each operator case twice, with and without records, so that the two write paths are held to
// the same field value and the same faults.
TEST(ExecuteUpdate, LiteralOperatorsWriteOrRefuseWithTheirReason) {
  // One update from a known start. For a refusal `want` equals `start`, which shows that the field
  // was left alone.
  struct Case {
    std::string name;
    std::string field;
    UpdateOp op;
    // Its Kind also serves as the action's target type, so it must match the type of `field`.
    PayloadValue start;
    model::Literal operand;
    PayloadValue want;  // the field afterwards
    ResolvedUpdate record;
    // The faults expected in the partition's record after this one update; empty when it is
    // written.
    Faults faults;
  };
  // The overflow cases stand on the very edge of the range: kMax + 1 and kMin - 1 are refused and
  // the field neither wraps nor saturates. In float_add_to_infinity both operands are finite and
  // only their sum is not, so the result has to be checked as well as the operand.
  const Case cases[] = {
      {"set", "stock", UpdateOp::kSet, Int(3), IntLit(7), Int(7), Written("stock", "set", int64_t{7}), {}},
      // The record carries the operand, not the field's new value.
      {"add", "stock", UpdateOp::kAdd, Int(10), IntLit(5), Int(15), Written("stock", "add", int64_t{5}), {}},
      {"subtract",
       "stock",
       UpdateOp::kSubtract,
       Int(10),
       IntLit(3),
       Int(7),
       Written("stock", "subtract", int64_t{3}),
       {}},
      {"add_overflows",
       "stock",
       UpdateOp::kAdd,
       Int(kMax),
       IntLit(1),
       Int(kMax),
       Reason("overflow"),
       {{Surface::kUpdate, Outcome::kOverflow}}},
      {"subtract_overflows",
       "stock",
       UpdateOp::kSubtract,
       Int(kMin),
       IntLit(1),
       Int(kMin),
       Reason("overflow"),
       {{Surface::kUpdate, Outcome::kOverflow}}},
      {"float_add", "cash", UpdateOp::kAdd, Float(1), FloatLit(2.5), Float(3.5), Written("cash", "add", 2.5), {}},
      {"float_set_nan",
       "cash",
       UpdateOp::kSet,
       Float(1),
       FloatLit(std::nan("")),
       Float(1),
       Reason("non_finite"),
       {{Surface::kUpdate, Outcome::kNonFinite}}},
      {"float_add_to_infinity",
       "cash",
       UpdateOp::kAdd,
       Float(std::numeric_limits<double>::max()),
       FloatLit(std::numeric_limits<double>::max()),
       Float(std::numeric_limits<double>::max()),
       Reason("non_finite"),
       {{Surface::kUpdate, Outcome::kNonFinite}}},
      // A dimension takes only "set"; any other operator changes nothing yet counts as written.
      {"dimension_set",
       "label",
       UpdateOp::kSet,
       Dim(1),
       model::NewLiteral(Dim(2)),
       Dim(2),
       Written("label", "set", model::AsInterface(Dim(2))),
       {}},
      {"dimension_add",
       "label",
       UpdateOp::kAdd,
       Dim(1),
       model::NewLiteral(Dim(2)),
       Dim(1),
       Written("label", "add", model::AsInterface(Dim(2))),
       {}},
  };
  // Unrecorded, the update takes its own short path: it writes and counts the same, and
  // builds no record.
  for (const bool recorded : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name + (recorded ? "_recorded" : "_unrecorded"));
      // A new run for each case, so no field value or fault of an earlier case can leak into the
      // checks.
      ActionRun r;
      const model::EntityHandle shop = r.Make("Shop");
      const model::FieldIdx field = r.Field("Shop", c.field);
      // Sets the start value directly through the view, not through an update, so that it adds
      // neither a record nor a fault.
      r.View(shop).SetValue(field, c.start);
      const auto [spawned, updates] = r.Act(shop, Update(field, c.op, c.operand, c.start.Kind), nullptr, recorded);
      EXPECT_TRUE(spawned.IsZero());
      // The expected list has exactly one record or none: an unrecorded refusal leaves its trace
      // in the faults alone.
      EXPECT_EQ(updates, recorded ? std::vector<ResolvedUpdate>{c.record} : std::vector<ResolvedUpdate>{});
      EXPECT_EQ(r.run->live().Value(r.View(shop), field), c.want);
      EXPECT_EQ(r.Faults(shop.MachineIdx), c.faults);
    }
  }
}

// Follows values from a message's payload into typed fields. A value passes two checks: its kind
// must be the one the read declares, and it must then convert to the field's type.
TEST(ExecuteUpdate, PayloadValuesAreCheckedAndConvertedToTheTarget) {
  ActionRun r;
  const model::EntityHandle shop = r.Make("Shop");
  const model::FieldIdx cash = r.Field("Shop", "cash");
  const model::FieldIdx stock = r.Field("Shop", "stock");
  // Slot 0 holds an int, slot 1 a float, and slot 2 a default value that stands for an absent one.
  // Slot 3 is the first index beyond the payload.
  const model::Message msg{.NameIdx = 0, .Sender = shop, .Payload = {Int(4), Float(2.5), PayloadValue{}}};
  // `kind` is what the read claims to find in the slot, which may differ from what the message
  // holds there; the second narrowing case relies on that.
  const auto read = [](int64_t slot, ValueTypeEnum kind) { return model::PayloadRead{.Slot = slot, .Kind = kind}; };

  // An integer into a float field is widened, and recorded as the converted value.
  EXPECT_EQ(r.Act(shop, Update(cash, UpdateOp::kSet, read(0, ValueTypeEnum::kInt), ValueTypeEnum::kFloat), &msg).second,
            std::vector<ResolvedUpdate>{Written("cash", "set", 4.0)});
  EXPECT_EQ(r.Float(shop, cash), 4.0);
  // A float into an integer field, or a value of another kind than the key's, is narrowing.
  EXPECT_EQ(
      r.Act(shop, Update(stock, UpdateOp::kSet, read(1, ValueTypeEnum::kFloat), ValueTypeEnum::kInt), &msg).second,
      std::vector<ResolvedUpdate>{Reason("narrowing")});
  // Here the declared kind and the field's type agree on int, but the slot holds the float 2.5, so
  // the read itself is refused. In the case before, the read was right and the conversion to the
  // field failed.
  EXPECT_EQ(r.Act(shop, Update(stock, UpdateOp::kSet, read(1, ValueTypeEnum::kInt), ValueTypeEnum::kInt), &msg).second,
            std::vector<ResolvedUpdate>{Reason("narrowing")});
  // One fault for each of the two refusals. The check further down expects an empty list from the
  // same call, so reading the faults must also clear them.
  EXPECT_EQ(r.Faults(shop.MachineIdx),
            (Faults{{Surface::kUpdate, Outcome::kNarrowing}, {Surface::kUpdate, Outcome::kNarrowing}}));
  // An absent value, a slot beyond the payload and no message at all are a missing payload,
  // which is no fault.
  const model::Action absent = Update(stock, UpdateOp::kSet, read(2, ValueTypeEnum::kInt), ValueTypeEnum::kInt);
  // The payload has slots 0 to 2, so 3 tests the bound exactly.
  const model::Action beyond = Update(stock, UpdateOp::kSet, read(3, ValueTypeEnum::kInt), ValueTypeEnum::kInt);
  EXPECT_EQ(r.Act(shop, absent, &msg).second, std::vector<ResolvedUpdate>{Reason("missing_payload")});
  EXPECT_EQ(r.Act(shop, beyond, &msg).second, std::vector<ResolvedUpdate>{Reason("missing_payload")});
  // Without a message argument the action runs as in an entity step, where there is no payload to
  // read.
  EXPECT_EQ(r.Act(shop, absent).second, std::vector<ResolvedUpdate>{Reason("missing_payload")});
  // All five updates of stock so far were refused, so it still holds its initial 0.
  EXPECT_EQ(r.Int(shop, stock), 0);
  EXPECT_EQ(r.Faults(shop.MachineIdx), Faults{});

  // The same missing payload is counted when it was to give a set_next_wake its value.
  PartitionRuntime& part = r.Part(shop.MachineIdx);
  // Built by hand without a message, so the payload read in `absent` finds nothing. Calling
  // UpdateValue directly lets the test choose the surface, which ExecuteUpdate does not offer.
  const eval::Context ctx{.R = r.run->frames().Reader(absent.Reads), .Space = part.space};
  PayloadValue buffer;
  const auto [value, outcome] =
      UpdateValue(*r.run, part, ctx, shop, r.View(shop), absent, Surface::kSetNextWake, buffer);
  // With no value to hand out the pointer is null, and the outcome alone tells why; `buffer` must
  // not be read then.
  EXPECT_EQ(value, nullptr);
  EXPECT_EQ(outcome, Outcome::kMissingPayload);
  // The surface decides whether a missing payload counts: the three updates above added no fault,
  // while this one call adds exactly one.
  EXPECT_EQ(r.Faults(shop.MachineIdx), (Faults{{Surface::kSetNextWake, Outcome::kMissingPayload}}));
}

// A family occupies consecutive field indices from its first member, here b0 to b3, and an
// ApplyAll action names that first member.
TEST(ExecuteUpdate, ApplyAllWritesEveryFamilyMemberInOrder) {
  ActionRun r;
  const model::EntityHandle shop = r.Make("Shop");
  const model::FieldIdx b0 = r.Field("Shop", "b0");
  // Only b1 starts at the limit, so adding 1 overflows there and nowhere else in the family.
  r.View(shop).SetInt(b0 + 1, kMax);
  model::Action all = Update(b0, UpdateOp::kAdd, IntLit(1), ValueTypeEnum::kInt);
  all.ApplyAll = true;
  // The second member's refusal does not stop the third.
  EXPECT_EQ(r.Act(shop, all).second,
            (std::vector<ResolvedUpdate>{Written("b0", "add", int64_t{1}), Reason("overflow"),
                                         Written("b2", "add", int64_t{1}), Written("b3", "add", int64_t{1})}));
  // The three other members go from 0 to 1, while b1 keeps kMax.
  EXPECT_EQ((std::vector<int64_t>{r.Int(shop, b0), r.Int(shop, b0 + 1), r.Int(shop, b0 + 2), r.Int(shop, b0 + 3)}),
            (std::vector<int64_t>{1, kMax, 1, 1}));
  EXPECT_EQ(r.Faults(shop.MachineIdx), (Faults{{Surface::kUpdate, Outcome::kOverflow}}));

  // A field that starts no family: nothing is written and nothing recorded.
  all.Field = b0 + 1;
  // b1 lies inside the family but does not start it, so the action does not fall back to the
  // remaining members, nor to b1 alone.
  EXPECT_EQ(r.Act(shop, all).second, std::vector<ResolvedUpdate>{});
  // Still 1 from the first pass; a walk starting at b1 would have made it 2.
  EXPECT_EQ(r.Int(shop, b0 + 2), 1);
}

// The acting entity is a Person, but the field written belongs to the Shop its reference leads to.
TEST(ExecuteUpdate, PathTargetsAnotherEntityOrNothing) {
  ActionRun r;
  const model::EntityHandle shop = r.Make("Shop");
  const model::EntityHandle hired = r.Make("Person");
  const model::EntityHandle idle = r.Make("Person");
  const model::ReferenceIdx employer = r.Slot("Person", "employer");
  // Only `hired` gets an employer. `idle` keeps an empty reference, so the same action finds no
  // target for it.
  r.run->Store->SetReference(hired, employer, shop);
  const model::FieldIdx stock = r.Field("Shop", "stock");
  // The field index is -1 because the target comes from the path; stock is named by the path's own
  // FieldIdx.
  model::Action through = Update(-1, UpdateOp::kAdd, IntLit(2), ValueTypeEnum::kInt);
  through.Path = model::PathExpr{.Raw = "employer.stock",
                                 .Hops = {{.RefSlotIdx = employer, .TargetMachineIdx = shop.MachineIdx}},
                                 .FieldIdx = stock};

  // The record names the field at the end of the path, not the reference that led to it.
  EXPECT_EQ(r.Act(hired, through).second, std::vector<ResolvedUpdate>{Written("stock", "add", int64_t{2})});
  EXPECT_EQ(r.Act(idle, through).second, std::vector<ResolvedUpdate>{Reason("unresolved_path")});
  // Without record-effects the write still happens, and no record is built.
  EXPECT_EQ(r.Act(hired, through, nullptr, /*recordEffects=*/false).second, std::vector<ResolvedUpdate>{});
  // Two of the three actions reached the shop, one recorded and one not: 0 + 2 + 2 = 4.
  EXPECT_EQ(r.Int(shop, stock), 4);
  // Asked of the acting entity's partition: a path that leads nowhere gives a reason in the record
  // but is not counted as a fault.
  EXPECT_EQ(r.Faults(hired.MachineIdx), Faults{});
}

// Covers two value sources that depend on context: a draw needs the partition's random stream, and
// a sender read needs a handled message.
TEST(ExecuteUpdate, DrawsComeFromThePartitionStreamAndSenderReadsNeedAMessage) {
  ActionRun r;
  const model::EntityHandle shop = r.Make("Shop");
  const model::FieldIdx cash = r.Field("Shop", "cash");
  const model::ValueDistribution uniform{.Kind = model::ValueDistKind::kUniform, .Min = 2, .Max = 3};
  // A copy of the generator, taken before the update runs. Sampling the copy leaves the
  // partition's stream where it was, so the update must then draw the same number; a reference
  // would use that number up.
  random::Pcg expected = r.Part(shop.MachineIdx).births.sampler->Rand();
  const double want = uniform.Sample(expected).value();

  const auto [spawned, updates] =
      r.Act(shop, Update(cash, UpdateOp::kSet, model::Draw{.Dist = uniform}, ValueTypeEnum::kFloat));
  EXPECT_EQ(updates, std::vector<ResolvedUpdate>{Written("cash", "set", want)});
  EXPECT_EQ(r.Float(shop, cash), want);

  // This action is run without a message, so there is no sender to read from. It is refused with
  // the same reason as a path without a target, and cash keeps the drawn value.
  const model::Action sender =
      Update(cash, UpdateOp::kSet, model::SenderRead{.Fields = {cash, cash}}, ValueTypeEnum::kFloat);
  EXPECT_EQ(r.Act(shop, sender).second, std::vector<ResolvedUpdate>{Reason("unresolved_path")});
  EXPECT_EQ(r.Faults(shop.MachineIdx), Faults{});
}

// Uses an expression compiled from the test model, with zone as its input: 4 gives 5, then 8 gives
// 9.
TEST(ExecuteUpdate, ExpressionValues) {
  ActionRun r;
  const model::EntityHandle shop = r.Make("Shop");
  r.View(shop).SetInt(r.Field("Shop", "zone"), 4);
  const model::Action& computed = r.Compiled("Shop", "Closed", "tools", 0);  // stock = zone + 1
  EXPECT_EQ(r.Act(shop, computed).second, std::vector<ResolvedUpdate>{Written("stock", "set", int64_t{5})});
  EXPECT_EQ(r.Int(shop, r.Field("Shop", "stock")), 5);
  // Unrecorded, the same write without a record.
  r.View(shop).SetInt(r.Field("Shop", "zone"), 8);
  // zone was changed in between so that this write shows: with the old input stock would stay at 5
  // whether or not the update ran.
  EXPECT_EQ(r.Act(shop, computed, nullptr, false).second, std::vector<ResolvedUpdate>{});
  EXPECT_EQ(r.Int(shop, r.Field("Shop", "stock")), 9);
}

// Replaces the operator or the program of one compiled action and checks that the recorded and the
// unrecorded path agree on value, record and faults.
TEST(ExecuteUpdate, ExpressionsIntoAnIntFieldWriteOrFaultAlikeRecordedOrNot) {
  // A program by hand: no run form, so the evaluator runs it as it stands.
  auto program = [](const model::ExprOp& op) {
    // The program's Kind is taken from its single op, so the evaluator's answer has the type that
    // the op declares.
    return std::make_shared<const model::ExprProgram>(model::ExprProgram{.Ops = {op}, .Kind = op.Kind});
  };
  // Answers the float 0.5, which must not be truncated to 0 on its way into the int field.
  const auto half = program({.Code = calc::Code(calc::ExprOpCode::kPushConst),
                             .Kind = model::ExprKind::kFloat,
                             .Const = {.Float = true, .F = 0.5}});
  // "cell" has no value outside environment rules.
  const auto cell = program({.Code = calc::Code(calc::ExprOpCode::kPushCell), .Kind = model::ExprKind::kLocation});
  struct Case {
    std::string name;
    UpdateOp op;
    std::shared_ptr<const model::ExprProgram> program;  // null: the compiled "zone + 1"
    int64_t start;                                      // stock before; zone is 4
    int64_t want;                                       // stock after
    std::vector<ResolvedUpdate> record;
    Faults faults;
  };
  // The compiled cases all have the operand 4 + 1 = 5, so from 9 they give 5, 14 and 4. The record
  // shows 5 each time, being the operand and not the result.
  const Case cases[] = {
      {"set", UpdateOp::kSet, nullptr, 9, 5, {Written("stock", "set", int64_t{5})}, {}},
      {"add", UpdateOp::kAdd, nullptr, 9, 14, {Written("stock", "add", int64_t{5})}, {}},
      {"subtract", UpdateOp::kSubtract, nullptr, 9, 4, {Written("stock", "subtract", int64_t{5})}, {}},
      {"add_overflows",
       UpdateOp::kAdd,
       nullptr,
       kMax,
       kMax,
       {Reason("overflow")},
       {{Surface::kUpdate, Outcome::kOverflow}}},
      {"subtract_overflows",
       UpdateOp::kSubtract,
       nullptr,
       kMin,
       kMin,
       {Reason("overflow")},
       {{Surface::kUpdate, Outcome::kOverflow}}},
      {"float_answer_narrows",
       UpdateOp::kSet,
       half,
       9,
       9,
       {Reason("narrowing")},
       {{Surface::kUpdate, Outcome::kNarrowing}}},
      // No value is no fault: nothing is counted.
      {"no_value", UpdateOp::kSet, cell, 9, 9, {Reason("no_value")}, {}},
  };
  for (const Case& c : cases) {
    for (const bool recorded : {true, false}) {
      SCOPED_TRACE(c.name + (recorded ? " recorded" : " unrecorded"));
      ActionRun r;
      const model::EntityHandle shop = r.Make("Shop");
      const model::FieldIdx stock = r.Field("Shop", "stock");
      r.View(shop).SetInt(r.Field("Shop", "zone"), 4);
      r.View(shop).SetInt(stock, c.start);
      // A copy, since the operator and value are changed below; the action in the compiled model
      // must stay as it is for others that use it.
      model::Action action = r.Compiled("Shop", "Closed", "tools", 0);
      action.Operator = c.op;
      // Only the value is exchanged. The field, its type and the reads remain those of the
      // compiled action.
      if (c.program != nullptr) action.Value = model::Expr{.Program = c.program};
      const std::vector<ResolvedUpdate> got = r.Act(shop, action, nullptr, recorded).second;
      EXPECT_EQ(got, recorded ? c.record : std::vector<ResolvedUpdate>{});
      EXPECT_EQ(r.Int(shop, stock), c.want);
      EXPECT_EQ(r.Faults(shop.MachineIdx), c.faults);
    }
  }
}

// A value drawn as `c + random_int(n)` is drawn without the evaluator: a few unrecorded
// updates leave the field, the faults and the stream as the program evaluated in full does,
// an overflowing sum a fault too.
TEST(ExecuteUpdate, ADrawnIntActsAsItsEvaluation) {
  // Runs one source in a run of its own and returns what can be observed: stock after each update,
  // the faults, and the next number of the stream. `lowered` selects whether the program may take
  // the short path.
  const auto run = [](std::string_view src, bool lowered) {
    ActionRun r;
    const model::EntityHandle shop = r.Make("Shop");
    const model::FieldIdx stock = r.Field("Shop", "stock");
    const auto program = r.Program("Shop", "Open", src, lowered);
    // Guards the comparison itself: were the plan missing for the lowered program, or present for
    // the other, both runs would take the same path and agree without proving anything.
    EXPECT_EQ(DrawnIntOf(*program) != nullptr, lowered);
    const model::Action update = Update(stock, UpdateOp::kAdd, model::Expr{.Program = program}, ValueTypeEnum::kInt);
    std::vector<int64_t> values;
    // Several updates in a row, because a draw too many or too few shows in the values that follow
    // it.
    for (int k = 0; k < 6; ++k) {
      r.Act(shop, update, nullptr, false);
      values.push_back(r.Int(shop, stock));
    }
    // Copied after the last update. If both runs consumed the same draws, their copies give the
    // same next number, even where a refused write hid a draw from the field.
    random::Pcg after = r.Part(shop.MachineIdx).births.sampler->Rand();
    return std::tuple{values, r.Faults(shop.MachineIdx), after.Uint64()};
  };
  // A bare draw, a draw with an offset, and one at the int64 limit. In the last, a draw of 1 or
  // more overflows the sum itself, and after a draw of 0 the field holds the maximum, so that the
  // next add overflows.
  for (const char* src : {"random_int(7)", "3 + random_int(4)", "9223372036854775807 + random_int(2)"}) {
    SCOPED_TRACE(src);
    // Comparable only because each ActionRun starts its stream from the same state.
    EXPECT_EQ(run(src, true), run(src, false));
  }
}

}  // namespace
}  // namespace ot::runtime
