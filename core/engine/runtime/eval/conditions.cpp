#include "core/engine/runtime/eval/conditions.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>

#include "base/random/random.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/runtime/eval/aggregates.h"
#include "core/engine/runtime/eval/compare.h"
#include "core/engine/runtime/eval/env_call.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/eval/store_operands.h"

namespace ot::eval {
namespace {

using model::ValueTypeEnum;

// The value one condition read: `read` false when nothing could be obtained.
struct Operand {
  bool read = false;
  ValueTypeEnum kind = ValueTypeEnum::kInt;
  int64_t i = 0;
  double f = 0;
  model::DimensionIdx d = 0;
};

struct Evaluated {
  Operand value{};
  bool passed = false;
};

// The machine a fault is counted under.
int64_t machineOf(const store::ArchetypeView& view) { return view.arch == nullptr ? kNoMachine : view.arch->idx; }

// Compares a value by its own kind with the matching member of the threshold. Inline: every
// condition ends here.
[[gnu::always_inline]] inline Evaluated compareValue(const model::Condition& c, const Operand& v) {
  switch (v.kind) {
    case ValueTypeEnum::kInt:
      return {v, EvaluateInt(c.Operator, v.i, c.Threshold.I)};
    case ValueTypeEnum::kFloat:
      return {v, EvaluateFloat(c.Operator, v.f, c.Threshold.F)};
    case ValueTypeEnum::kDimension:
      return {v, EvaluateDimension(c.Operator, v.d, c.Threshold.D)};
    case ValueTypeEnum::kAbsent:
      break;
  }
  return {};
}

// Reads `field` of the entity in `frame` as the threshold's kind and compares it. Inline: the
// condition plan compares its field reads here.
[[gnu::always_inline]] inline Evaluated fieldCondition(const model::Condition& c, const store::Frame& frame,
                                                       const store::ArchetypeView& v, model::FieldIdx field) {
  Operand o{.read = true, .kind = c.Threshold.Kind};
  switch (c.Threshold.Kind) {
    case ValueTypeEnum::kInt:
      o.i = frame.Int(v, field);
      break;
    case ValueTypeEnum::kFloat:
      o.f = frame.Float(v, field);
      break;
    case ValueTypeEnum::kDimension:
      o.d = frame.Dimension(v, field);
      break;
    case ValueTypeEnum::kAbsent:
      return {};
  }
  return compareValue(c, o);
}

// The entity's age compares as an int with the threshold's I, whatever the threshold's kind.
Evaluated ageCondition(const model::Condition& c, const store::Frame& frame, const store::ArchetypeView& v) {
  const Operand o{.read = true, .kind = ValueTypeEnum::kInt, .i = frame.DerivedAge(v)};
  return {o, EvaluateInt(c.Operator, o.i, c.Threshold.I)};
}

// The ring field that held the value `lag` turns ago, counted back from the history head.
model::FieldIdx lagSlot(const store::Frame& frame, const store::ArchetypeView& v, const model::LagRead& lag) {
  const int64_t head = frame.Int(v, v.GetMachine().HistoryHeadIdx);
  int64_t pos = lag.HistK == 0 ? 0 : (head - lag.Lag) % lag.HistK;
  if (pos < 0) pos += lag.HistK;
  return static_cast<model::FieldIdx>(lag.HistBase + pos);
}

bool sameTaxonomy(model::TaxonomyIdx a, model::TaxonomyIdx b) { return a == b || (a < 0 && b < 0); }

Evaluated payloadCondition(const model::Condition& c, const model::PayloadRead& read, const Context& ctx,
                           const store::ArchetypeView& v, Faults& faults) {
  if (ctx.Msg == nullptr || read.Slot < 0 || read.Slot >= static_cast<int64_t>(ctx.Msg->Payload.size())) return {};
  const model::PayloadValue& p = ctx.Msg->Payload[static_cast<size_t>(read.Slot)];
  if (p.Kind != read.Kind || !sameTaxonomy(p.Taxonomy, read.Dim)) {
    // An absent value is a missing payload; a value of another kind is a narrowing fault.
    if (!p.Absent()) faults.Record(machineOf(v), Surface::kCondition, &c, calc::Outcome::kNarrowing);
    return {};
  }
  return compareValue(c, Operand{.read = true, .kind = p.Kind, .i = p.I, .f = p.F, .d = p.D});
}

// A value computed by an aggregate or an expression: a non-ok outcome leaves the condition
// unmet and unread, and is counted when it is a fault.
Evaluated computedCondition(const model::Condition& c, const void* site, const store::ArchetypeView& v,
                            const model::PayloadValue& value, calc::Outcome outcome, Faults& faults) {
  if (outcome != calc::Outcome::kOK) {
    faults.Record(machineOf(v), Surface::kCondition, site, outcome);
    return {};
  }
  return compareValue(c, Operand{.read = true, .kind = value.Kind, .i = value.I, .f = value.F, .d = value.D});
}

// An expression's answer `got` converted to the threshold's kind, as Expr converts it, and
// compared: a non-ok outcome or a narrowing leaves it unmet, counted under the program.
[[gnu::always_inline]] inline Evaluated answerCondition(const model::Condition& c, const model::ExprProgram& program,
                                                        const calc::Answer& got, const store::ArchetypeView& v,
                                                        Faults& faults) {
  calc::Outcome outcome = got.Outcome;
  if (outcome == calc::Outcome::kOK) [[likely]] {
    const auto [value, converted] = ConvertedValue(got.Value, c.Threshold.Kind);
    if (converted == calc::Outcome::kOK) {
      return compareValue(c, Operand{.read = true, .kind = value.Kind, .i = value.I, .f = value.F, .d = value.D});
    }
    outcome = converted;
  }
  return computedCondition(c, &program, v, {}, outcome, faults);
}

// An aggregate over the owner's slots or collection. An int result meets a float threshold as
// a float; a float result against an int threshold, or any result against a dimension one, is
// narrowing.
Evaluated aggregateCondition(const model::Condition& c, const model::Aggregate& agg, const Context& ctx,
                             const store::ArchetypeView& v, Faults& faults) {
  auto [folded, outcome] = FoldAggregate(agg, v.Handle(), ctx.R, ctx.Space, faults);
  model::PayloadValue value = folded.Cell();
  if (outcome == calc::Outcome::kOK) {
    if (c.Threshold.Kind == ValueTypeEnum::kDimension || (folded.Float && c.Threshold.Kind == ValueTypeEnum::kInt)) {
      outcome = calc::Outcome::kNarrowing;
    } else if (!folded.Float && c.Threshold.Kind == ValueTypeEnum::kFloat) {
      value = model::PayloadValue{.Kind = ValueTypeEnum::kFloat, .F = static_cast<double>(folded.I)};
    }
  }
  return computedCondition(c, &agg, v, value, outcome, faults);
}

Evaluated evaluateCondition(const model::Condition& c, const Context& ctx, const store::ArchetypeView& v,
                            Faults& faults) {
  // An expression, the common condition that the loops leave here (a float threshold's), is
  // evaluated inline before the visit over every operand kind. A row the own frame does not
  // hold answers unresolved path, which is no fault: unmet and unread, as below.
  if (const auto* expr = std::get_if<model::Expr>(&c.Operand); expr != nullptr && expr->Program != nullptr) {
    return answerCondition(c, *expr->Program, StoreAnswer(*expr->Program, ctx, v), v, faults);
  }
  if (const auto* read = std::get_if<model::PayloadRead>(&c.Operand)) return payloadCondition(c, *read, ctx, v, faults);
  const store::Frame own = ctx.R.Own();
  if (!own.Holds(v)) return {};
  // A field, the other common condition, is read before the visit too.
  if (const auto* read = std::get_if<model::FieldRead>(&c.Operand)) return fieldCondition(c, own, v, read->Field);
  return std::visit(
      [&](const auto& operand) -> Evaluated {
        using T = std::decay_t<decltype(operand)>;
        if constexpr (std::is_same_v<T, model::FieldRead>) {
          return fieldCondition(c, own, v, operand.Field);  // not reached: read above
        } else if constexpr (std::is_same_v<T, model::LagRead>) {
          return fieldCondition(c, own, v, lagSlot(own, v, operand));
        } else if constexpr (std::is_same_v<T, model::AgeRead>) {
          return ageCondition(c, own, v);
        } else if constexpr (std::is_same_v<T, model::PathRead>) {
          const store::Found target = ctx.R.ResolvePathTarget(v.Handle(), operand.Path);
          if (!target.OK) return {};
          const store::Frame other = ctx.R.Other();
          if (operand.Age) return ageCondition(c, other, target.View);
          return fieldCondition(c, other, target.View, operand.Path.FieldIdx);
        } else if constexpr (std::is_same_v<T, model::BracketRead>) {
          auto [field, outcome] = ResolveBracketIdx(ctx.R, v, operand.Bracket, ctx.Msg);
          if (field < 0) {
            faults.Record(machineOf(v), Surface::kCondition, &c, outcome);
            return {};
          }
          return fieldCondition(c, own, v, field);
        } else if constexpr (std::is_same_v<T, model::AggregateFold>) {
          return aggregateCondition(c, operand.Aggregate, ctx, v, faults);
        } else if constexpr (std::is_same_v<T, model::Expr>) {
          return {};  // a program-less expression; the others were evaluated above
        } else {
          static_assert(std::is_same_v<T, std::monostate> || std::is_same_v<T, model::PayloadRead>,
                        "every condition operand is handled");
          return {};
        }
      },
      c.Operand);
}

// Whether an int-threshold condition over an expression holds on the evaluator's answer `got`:
// a float answer is narrowing, as Expr's conversion to an int says, and a non-ok outcome leaves
// it unmet, counted when it is a fault.
[[gnu::always_inline]] inline bool intAnswerHolds(const model::Condition& c, const model::ExprProgram& program,
                                                  const calc::Answer& got, const store::ArchetypeView& v,
                                                  Faults& faults) {
  const calc::Outcome outcome = got.Outcome != calc::Outcome::kOK ? got.Outcome
                                : got.Value.Float                 ? calc::Outcome::kNarrowing
                                                                  : calc::Outcome::kOK;
  if (outcome != calc::Outcome::kOK) [[unlikely]] {
    faults.Record(machineOf(v), Surface::kCondition, &program, outcome);
    return false;
  }
  return EvaluateInt(c.Operator, got.Value.I, c.Threshold.I);
}

// Whether the condition holds, as evaluateCondition says. An expression against an int
// threshold, the common condition of events, compares the evaluator's answer as it comes.
// Inline in the loop over an event's conditions, as the evaluation it runs.
[[gnu::always_inline]] inline bool conditionHolds(const model::Condition& c, const Context& ctx,
                                                  const store::ArchetypeView& v, Faults& faults) {
  const auto* expr = std::get_if<model::Expr>(&c.Operand);
  if (expr == nullptr || expr->Program == nullptr || c.Threshold.Kind != ValueTypeEnum::kInt) {
    return evaluateCondition(c, ctx, v, faults).passed;
  }
  // An entity the own frame does not hold answers unresolved path, which is no fault. Inline:
  // this is the one evaluation of most conditions.
  return intAnswerHolds(c, *expr->Program, StoreAnswer(*expr->Program, ctx, v), v, faults);
}

ReportValue reportThreshold(const model::PayloadValue& t) {
  switch (t.Kind) {
    case ValueTypeEnum::kFloat:
      return t.F;
    case ValueTypeEnum::kDimension:
      return t.D;
    case ValueTypeEnum::kInt:
    case ValueTypeEnum::kAbsent:
      break;
  }
  return t.I;
}

ReportValue reportOperand(const Operand& o) {
  switch (o.kind) {
    case ValueTypeEnum::kInt:
      return o.i;
    case ValueTypeEnum::kFloat:
      return o.f;
    case ValueTypeEnum::kDimension:
      return o.d;
    case ValueTypeEnum::kAbsent:
      break;
  }
  return {};
}

std::string fieldName(const model::StateMachine& machine, model::FieldIdx field) {
  if (field < 0 || field >= static_cast<model::FieldIdx>(machine.Fields.size())) return {};
  return machine.Fields[static_cast<size_t>(field)].Name;
}

// FirstFailedCondition, inline in the loops that call it.
[[gnu::always_inline]] inline int firstFailed(const store::ArchetypeView& view,
                                              const std::vector<model::Condition>& conditions,
                                              const model::Message* message, store::Frames frames, space::Access space,
                                              ot::random::Pcg* rng, Faults& faults) {
  for (size_t k = 0; k < conditions.size(); ++k) {
    const model::Condition& c = conditions[k];
    const Context ctx{.R = frames.Reader(c.Reads), .Space = space, .Msg = message, .Rand = rng};
    if (!conditionHolds(c, ctx, view, faults)) return static_cast<int>(k);
  }
  return -1;
}

}  // namespace

int FirstFailedCondition(const store::ArchetypeView& view, const std::vector<model::Condition>& conditions,
                         const model::Message* message, store::Frames frames, space::Access space, ot::random::Pcg* rng,
                         Faults& faults) {
  return firstFailed(view, conditions, message, frames, space, rng, faults);
}

void EventConditionMask(const store::ArchetypeView& view, std::span<const model::Event> events, store::Frames frames,
                        space::Access space, ot::random::Pcg* rng, Faults& faults, std::span<bool> mask) {
  for (size_t i = 0; i < events.size(); ++i) {
    const std::vector<model::Condition>& conditions = events[i].Conditions;
    mask[i] = conditions.empty() || firstFailed(view, conditions, nullptr, frames, space, rng, faults) < 0;
  }
}

ConditionPlan::ConditionPlan(std::span<const model::Event> events, const model::StateMachine* machine)
    : events_(events) {
  if (events.size() > kMaxEvents) return;
  // Every condition a field or an expression with its run form, read through the frames of
  // the first; the registers to fill are the longest list of program fields.
  for (const model::Event& event : events) {
    for (const model::Condition& c : event.Conditions) {
      if (checks_.empty()) reads_ = c.Reads;
      if (c.Reads != reads_) return;
      if (const auto* read = std::get_if<model::FieldRead>(&c.Operand)) {
        checks_.push_back({.condition = &c, .field = read->Field});
        continue;
      }
      const auto* expr = std::get_if<model::Expr>(&c.Operand);
      if (expr == nullptr || expr->Program == nullptr) return;
      const calc::RunProgram* run = expr->Program->Run.Get();
      if (run == nullptr || run->Source != expr->Program.get()) return;
      const auto fields = std::span(expr->Program->Fields).first(static_cast<size_t>(run->FieldRegs));
      if (fields.size() > fill_.size()) fill_.assign(fields.begin(), fields.end());
      zeroTo_ = std::max(zeroTo_, run->RegsRead);
      checks_.push_back({.condition = &c, .run = run});
    }
    ends_.push_back(static_cast<uint32_t>(checks_.size()));
  }
  zeroTo_ = std::max(zeroTo_, static_cast<int>(fill_.size()));
  // Each program reads its fields from the first registers of the fill, and the registers past
  // its fields that it reads hold 0, as its own fill would leave them.
  for (const Check& check : checks_) {
    if (check.run == nullptr) continue;  // a field read
    const auto& fields = std::get<model::Expr>(check.condition->Operand).Program->Fields;
    const auto own = static_cast<size_t>(check.run->FieldRegs);
    if (!std::equal(fields.begin(), fields.begin() + static_cast<std::ptrdiff_t>(own), fill_.begin())) return;
    if (check.run->RegsRead > check.run->FieldRegs && own != fill_.size()) return;
  }
  intExpressionsOnly_ = std::ranges::all_of(checks_, [](const Check& check) {
    return check.run != nullptr && check.condition->Threshold.Kind == ValueTypeEnum::kInt;
  });
  planIntList(machine);
  usable_ = true;
}

namespace {

// Whether the run form is random() alone.
bool isDraw(const calc::RunProgram& run) {
  return run.Lowered && run.Ops.size() == 1 && run.Ops[0].Code == calc::RunCode::kDrawF;
}

// The register of `fill` that holds the int field a field check reads, appended to it when it is
// not there yet; none when the field is no int field of `machine`, or when it cannot be
// appended (the registers past the fill must hold 0, or there is no register left).
std::optional<uint8_t> intFieldRegister(const model::StateMachine* machine, model::FieldIdx field,
                                        std::vector<model::ExprField>& fill, int zeroTo) {
  if (machine == nullptr || field < 0 || static_cast<size_t>(field) >= machine->Fields.size() ||
      machine->Fields[static_cast<size_t>(field)].ValueType != ValueTypeEnum::kInt) {
    return std::nullopt;
  }
  const auto held = std::ranges::find(fill, field, &model::ExprField::Field);
  if (held != fill.end()) return static_cast<uint8_t>(held - fill.begin());
  if (static_cast<size_t>(zeroTo) > fill.size() || fill.size() >= calc::Registers{}.size()) return std::nullopt;
  fill.push_back({.Field = field, .Kind = model::ExprKind::kInt});
  return static_cast<uint8_t>(fill.size() - 1);
}

}  // namespace

void ConditionPlan::planIntList(const model::StateMachine* machine) {
  // A test names its check in 8 bits and where it fails to in 16.
  if (checks_.size() > UINT8_MAX) return;
  std::vector<IntExprOp> list;
  uint32_t unconditioned = 0;
  std::vector<size_t> eventTests;  // the tests of the event being listed, which fail to its end
  bool world = false;              // some operation reads the world or draws
  bool sums = false;               // some operation sums neighbour counts
  std::vector<model::ExprField> fill = fill_;  // with the int fields the list tests
  size_t k = 0;
  for (size_t i = 0; i < ends_.size(); ++i) {
    if (k == ends_[i]) unconditioned |= uint32_t{1} << i;
    eventTests.clear();
    for (; k < ends_[i]; ++k) {
      const Check& check = checks_[k];
      const model::Condition& c = *check.condition;
      const auto at = static_cast<uint8_t>(k);
      // The event passes on its last condition.
      const uint32_t pass = k + 1 == ends_[i] ? uint32_t{1} << i : 0;
      std::optional<IntExprOp> test;
      if (check.run == nullptr) {
        const std::optional<uint8_t> reg = c.Threshold.Kind == ValueTypeEnum::kInt
                                               ? intFieldRegister(machine, check.field, fill, zeroTo_)
                                               : std::nullopt;
        if (reg) test = IntTest(c.Operator, c.Threshold.I, at, pass, 0);
        if (test) {
          list.push_back({.Code = IntExprCode::kLoadR, .Reg = *reg});
        } else {
          test = IntExprOp{.Code = IntExprCode::kTestField, .Reg = at, .Pass = pass};
        }
      } else if (c.Threshold.Kind == ValueTypeEnum::kFloat && isDraw(*check.run)) {
        test = IntExprOp{.Code = IntExprCode::kTestDraw, .Reg = at, .Pass = pass};
      } else if (c.Threshold.Kind == ValueTypeEnum::kInt) {
        const size_t from = list.size();
        test = IntTest(c.Operator, c.Threshold.I, at, pass, 0);
        if (!test || !AppendIntExpr(*check.run, list, at)) return;
        const auto made = std::span(list).subspan(from);
        sums |= std::ranges::any_of(made, [](const IntExprOp& op) {
          return op.Code == IntExprCode::kOccupantsSum || op.Code == IntExprCode::kOccupantsSums;
        });
        world |=
            sums || std::ranges::any_of(made, [](const IntExprOp& op) { return op.Code == IntExprCode::kOccupants; });
      }
      if (!test) return;
      world |= test->Code == IntExprCode::kTestField || test->Code == IntExprCode::kTestDraw;
      eventTests.push_back(list.size());
      list.push_back(*test);
    }
    if (list.size() > UINT16_MAX) return;
    for (size_t t : eventTests) list[t].Fail = static_cast<uint16_t>(list.size());
  }
  list.push_back({.Code = IntExprCode::kEnd});
  zeroTo_ = std::max(zeroTo_, static_cast<int>(fill.size()));
  fill_ = std::move(fill);
  intOps_ = JoinConditionPairs(list);
  unconditioned_ = unconditioned;
  intList_ = true;
  worldList_ = world;
  sumList_ = sums;
}

uint32_t ConditionPlan::unheldBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                                   ot::random::Pcg* rng, Faults& faults) const {
  // Every expression answers unresolved path: the general mask says so.
  std::array<bool, kMaxEvents> mask{};
  EventConditionMask(view, events_, frames, space, rng, faults, std::span(mask.data(), events_.size()));
  uint32_t bits = 0;
  for (size_t i = 0; i < events_.size(); ++i) bits |= uint32_t{mask[i]} << i;
  return bits;
}

// The world operations answer as the general mask's evaluations: the same call on the world
// of the reading frame, the same field comparison, the same draw from the stream.
template <bool kSums>
struct ConditionPlan::WorldSource {
  static constexpr bool kWorld = true;
  const ConditionPlan& plan;
  const store::ArchetypeView& view;
  const store::Frame& own;
  const space::Access& space;
  ot::random::Pcg* rng;
  Faults& faults;

  const model::ExprProgram& program(uint8_t check) const { return *plan.checks_[check].run->Source; }
  void Failed(uint8_t check, calc::Outcome outcome) {
    faults.Record(machineOf(view), Surface::kCondition, &program(check), outcome);
  }
  void Overflowed(uint8_t check) { Failed(check, calc::Outcome::kOverflow); }
  // num_occupants answers an int or fails, with a world or without, as EnvCall answers it:
  // read straight from the world of the reading frame, without the call's switch.
  // Inline at both of its operations in the list (the call alone and joined to a load).
  [[gnu::always_inline]] calc::Outcome Occupants(const IntExprOp& op, int64_t at, int64_t* n) {
    const space::World* reading = FrameWorld(space, plan.reads_.Other);
    if (reading == nullptr) [[unlikely]]
      return calc::Outcome::kNoValue;
    const spatial::LocationID loc(at);
    if (!loc.Placed()) return calc::Outcome::kUnplaced;
    const std::optional<int64_t> count = reading->Occupants(op.Imm, loc);
    if (!count) return calc::Outcome::kOutOfBounds;
    *n = *count;
    return calc::Outcome::kOK;
  }
  // The counts of a kEnvCountSum as NeighbourOccupantsSumCall answers them, from the same world.
  calc::Outcome OccupantsSum(const IntExprOp& op, int64_t at, int64_t* n) requires kSums {
    const space::World* reading = FrameWorld(space, plan.reads_.Other);
    if (reading == nullptr) [[unlikely]]
      return calc::Outcome::kNoValue;
    const spatial::LocationID loc(at);
    if (!loc.Placed()) return calc::Outcome::kUnplaced;
    const std::optional<int64_t> sum =
        reading->NeighbourOccupantsSum(op.Pass, loc, static_cast<uint64_t>(op.Imm), op.Reg);
    if (!sum) return calc::Outcome::kOutOfBounds;
    *n = *sum;
    return calc::Outcome::kOK;
  }
  // The two sums of a kOccupantsSums as OccupantsSum answers each, joined as `second` says.
  calc::Outcome OccupantsSums(const IntExprOp& op, const IntExprOp& second, int64_t at, int64_t* n) requires kSums {
    const space::World* reading = FrameWorld(space, plan.reads_.Other);
    if (reading == nullptr) [[unlikely]]
      return calc::Outcome::kNoValue;
    const spatial::LocationID loc(at);
    if (!loc.Placed()) return calc::Outcome::kUnplaced;
    const std::optional<std::array<int64_t, 2>> sums =
        reading->NeighbourOccupantsSums(op.Pass, second.Imm, loc, static_cast<uint64_t>(op.Imm), op.Reg);
    if (!sums) return calc::Outcome::kOutOfBounds;
    // Counts of 32 bits each: neither the sum nor the difference of the two overflows.
    *n = second.Code == IntExprCode::kAddS ? (*sums)[0] + (*sums)[1] : (*sums)[0] - (*sums)[1];
    return calc::Outcome::kOK;
  }
  bool FieldHolds(uint8_t check) {
    const Check& c = plan.checks_[check];
    return fieldCondition(*c.condition, own, view, c.field).passed;
  }
  bool DrawHolds(uint8_t check) {
    if (rng == nullptr) [[unlikely]] {
      Failed(check, calc::Outcome::kNoValue);
      return false;
    }
    const model::Condition& c = *plan.checks_[check].condition;
    return EvaluateFloat(c.Operator, ot::random::Float64(*rng), c.Threshold.F);
  }
};

// Inline in intListBits, worldListBits and sumListBits, one function each.
template <bool kWorld, bool kSums>
[[gnu::always_inline]] inline uint32_t ConditionPlan::listBits(const store::ArchetypeView& view, store::Frames frames,
                                                               space::Access space, ot::random::Pcg* rng,
                                                               Faults& faults) const {
  const store::Frame own = frames.Reader(reads_).Own();
  if (!own.Holds(view)) [[unlikely]]
    return unheldBits(view, frames, space, rng, faults);
  calc::Registers regs;
  for (int i = static_cast<int>(fill_.size()); i < zeroTo_; ++i) regs[static_cast<size_t>(i)] = 0;
  own.Row(view).Registers(fill_, regs.data());
  // The same ints and overflows as the run forms, and the same stops at an event's first unmet
  // condition, in one loop over the state's list.
  if constexpr (kWorld) {
    WorldSource<kSums> src{.plan = *this, .view = view, .own = own, .space = space, .rng = rng, .faults = faults};
    return unconditioned_ | EvalSourcedIntConditions(intOps_.data(), regs.data(), src);
  } else {
    return unconditioned_ | EvalIntConditions(intOps_.data(), regs.data(), [&](uint8_t check) {
             faults.Record(machineOf(view), Surface::kCondition, checks_[check].run->Source, calc::Outcome::kOverflow);
           });
  }
}

uint32_t ConditionPlan::intListBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                                    ot::random::Pcg* rng, Faults& faults) const {
  return listBits<false>(view, frames, space, rng, faults);
}

uint32_t ConditionPlan::worldListBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                                      ot::random::Pcg* rng, Faults& faults) const {
  return listBits<true>(view, frames, space, rng, faults);
}

uint32_t ConditionPlan::sumListBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                                    ot::random::Pcg* rng, Faults& faults) const {
  return listBits<true, true>(view, frames, space, rng, faults);
}

// Inline in loopBits, which picks one of the two forms per call.
template <bool kMixed>
[[gnu::always_inline]] inline uint32_t ConditionPlan::maskBits(const store::ArchetypeView& view, store::Frames frames,
                                                               space::Access space, ot::random::Pcg* rng,
                                                               Faults& faults) const {
  const Context ctx{.R = frames.Reader(reads_), .Space = space, .Msg = nullptr, .Rand = rng};
  const store::Frame own = ctx.R.Own();
  uint32_t bits = 0;
  if (!own.Holds(view)) [[unlikely]]
    return unheldBits(view, frames, space, rng, faults);
  calc::Registers regs;
  for (int i = static_cast<int>(fill_.size()); i < zeroTo_; ++i) regs[static_cast<size_t>(i)] = 0;
  own.Row(view).Registers(fill_, regs.data());
  size_t k = 0;
  for (size_t i = 0; i < ends_.size(); ++i) {
    // An event's conditions stop at the first unmet one, as FirstFailedCondition's do.
    bool passed = true;
    for (; passed && k < ends_[i]; ++k) {
      const Check& check = checks_[k];
      const model::Condition& c = *check.condition;
      if constexpr (kMixed) {
        if (check.run == nullptr) {
          passed = fieldCondition(c, own, view, check.field).passed;
          continue;
        }
      }
      StoreOperands src{.ctx = ctx, .acc = view};
      const calc::Answer got = calc::Eval(*check.run, &regs, src);
      if constexpr (kMixed) {
        passed = c.Threshold.Kind == ValueTypeEnum::kInt
                     ? intAnswerHolds(c, *check.run->Source, got, view, faults)
                     : answerCondition(c, *check.run->Source, got, view, faults).passed;
      } else {
        passed = intAnswerHolds(c, *check.run->Source, got, view, faults);
      }
    }
    k = ends_[i];
    bits |= uint32_t{passed} << i;
  }
  return bits;
}

uint32_t ConditionPlan::loopBits(const store::ArchetypeView& view, store::Frames frames, space::Access space,
                                 ot::random::Pcg* rng, Faults& faults) const {
  return intExpressionsOnly_ ? maskBits<false>(view, frames, space, rng, faults)
                             : maskBits<true>(view, frames, space, rng, faults);
}

std::vector<ConditionResult> CheckConditions(const store::ArchetypeView& view,
                                             const std::vector<model::Condition>& conditions,
                                             const model::Message* message, store::Frames frames, space::Access space) {
  Faults discarded;
  std::vector<ConditionResult> results;
  results.reserve(conditions.size());
  for (const model::Condition& c : conditions) {
    const Context ctx{.R = frames.Reader(c.Reads), .Space = space, .Msg = message, .Rand = nullptr};
    const Evaluated e = evaluateCondition(c, ctx, view, discarded);
    ConditionResult r{.Operator = c.Operator, .Passed = e.passed};
    if (!std::holds_alternative<model::PathRead>(c.Operand) && view.arch != nullptr) {
      r.Field = ConditionFieldName(view.GetMachine(), nullptr, c);
    }
    if (e.value.read) {
      r.Expected = reportThreshold(c.Threshold);
      r.Actual = reportOperand(e.value);
    } else if (std::holds_alternative<model::PayloadRead>(c.Operand)) {
      r.Expected = reportThreshold(c.Threshold);
    }
    results.push_back(std::move(r));
  }
  return results;
}

std::string ConditionFieldName(const model::StateMachine& machine, const model::MessageSchema* schema,
                               const model::Condition& condition) {
  return std::visit(
      [&](const auto& operand) -> std::string {
        using T = std::decay_t<decltype(operand)>;
        if constexpr (std::is_same_v<T, model::Expr>) {
          return operand.Program == nullptr ? std::string() : operand.Program->Raw;
        } else if constexpr (std::is_same_v<T, model::PayloadRead>) {
          if (schema != nullptr && operand.Slot >= 0 && operand.Slot < static_cast<int64_t>(schema->Keys.size())) {
            return "payload." + schema->Keys[static_cast<size_t>(operand.Slot)].Name;
          }
          return "payload";
        } else if constexpr (std::is_same_v<T, model::PathRead>) {
          return operand.Path.Raw;
        } else if constexpr (std::is_same_v<T, model::FieldRead> || std::is_same_v<T, model::LagRead>) {
          return fieldName(machine, operand.Field);
        } else if constexpr (std::is_same_v<T, model::AgeRead>) {
          return fieldName(machine, machine.AgeIdx);
        } else if constexpr (std::is_same_v<T, model::AggregateFold>) {
          return "aggregate";
        } else if constexpr (std::is_same_v<T, model::BracketRead>) {
          return fieldName(machine, operand.Bracket.FamilyBaseIdx);
        } else {
          return {};
        }
      },
      condition.Operand);
}

}  // namespace ot::eval
