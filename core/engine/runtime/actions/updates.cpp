#include "core/engine/runtime/actions/updates.h"

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>

#include "base/log/log.h"
#include "core/engine/runtime/actions/drawn_int.h"
#include "core/engine/runtime/environment/env_actions.h"
#include "core/engine/runtime/eval/aggregates.h"
#include "core/engine/runtime/eval/expr.h"
#include "core/engine/runtime/eval/store_operands.h"

namespace ot::runtime {
namespace {

using calc::Outcome;
using model::ValueTypeEnum;

// A value of one value type as a value of `into`: unchanged for the same type, an integer
// widened into a float target, every other pairing refused as narrowing.
Outcome ConvertInto(model::PayloadValue& value, ValueTypeEnum into) {
  if (value.Kind == into) return Outcome::kOK;
  if (value.Kind == ValueTypeEnum::kInt && into == ValueTypeEnum::kFloat) {
    value = model::PayloadValue{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(value.I)};
    return Outcome::kOK;
  }
  return Outcome::kNarrowing;
}

// A payload value that matches the declared kind and taxonomy of the key (a negative taxonomy
// on either side means none).
Outcome CheckPayload(const model::PayloadValue& value, const model::PayloadRead& read) {
  const bool sameTaxonomy = value.Taxonomy == read.Dim || (value.Taxonomy < 0 && read.Dim < 0);
  if (value.Kind == read.Kind && sameTaxonomy) return Outcome::kOK;
  return value.Absent() ? Outcome::kMissingPayload : Outcome::kNarrowing;
}

// An update expression that gave no value: logged, and counted at the program.
[[gnu::noinline]] void SkipExpression(PartitionRuntime& part, model::EntityHandle h, const model::ExprProgram& program,
                                      eval::Surface surface, Outcome outcome) {
  if (log::Default().Enabled(log::Level::kDebug)) {
    log::Default().Debug("update expression did not evaluate; update skipped",
                         {{"expr", program.Raw}, {"outcome", std::string(calc::String(outcome))}});
  }
  part.faults.Record(h.MachineIdx, surface, &program, outcome);
}

// What resolving one case produced: the outcome, and the fault's site and surface.
struct Resolved {
  Outcome outcome = Outcome::kNoValue;
  const void* site = nullptr;
  eval::Surface surface = eval::Surface::kUpdate;
};

}  // namespace

std::pair<const model::PayloadValue*, Outcome> UpdateValue(Experiment&, PartitionRuntime& part,
                                                           const eval::Context& ctx, model::EntityHandle h,
                                                           const store::ArchetypeView& view,
                                                           const model::Action& action, eval::Surface surface,
                                                           model::PayloadValue& buffer) {
  Resolved r{.outcome = Outcome::kNoValue, .site = &action, .surface = surface};
  // An expression, the value of most updates that evaluate anything, is evaluated inline
  // before the visit over every value kind.
  if (const auto* expr = std::get_if<model::Expr>(&action.Value); expr != nullptr && expr->Program != nullptr) {
    r.site = expr->Program.get();
    auto [got, outcome] = eval::StoreValue(*expr->Program, ctx, view, action.Into);
    if (outcome == Outcome::kOK) [[likely]] {
      buffer = got;
      return {&buffer, Outcome::kOK};
    }
    SkipExpression(part, h, *expr->Program, r.surface, outcome);
    return {nullptr, outcome};
  }
  std::visit(
      [&](const auto& value) {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, model::Literal>) {
          buffer = value.V;
          r.outcome = Outcome::kOK;
        } else if constexpr (std::is_same_v<T, model::Expr>) {
          return;  // a program-less expression gives no value; the others were evaluated above
        } else if constexpr (std::is_same_v<T, model::PayloadRead>) {
          const model::Message* msg = ctx.Msg;
          if (msg == nullptr || value.Slot < 0 || static_cast<size_t>(value.Slot) >= msg->Payload.size()) {
            r.outcome = Outcome::kMissingPayload;
            return;
          }
          buffer = msg->Payload[static_cast<size_t>(value.Slot)];
          r.outcome = CheckPayload(buffer, value);
          if (r.outcome == Outcome::kOK) r.outcome = ConvertInto(buffer, action.Into);
        } else if constexpr (std::is_same_v<T, model::SenderRead>) {
          if (ctx.Msg == nullptr) {
            r.outcome = Outcome::kUnresolvedPath;
            return;
          }
          auto [got, outcome] = eval::ReadSender(ctx.R, ctx.Msg, value);
          if (outcome != Outcome::kOK) {
            r.outcome = Outcome::kUnresolvedPath;
            return;
          }
          buffer = got;
          r.outcome = ConvertInto(buffer, action.Into);
        } else if constexpr (std::is_same_v<T, model::AggregateFold>) {
          r.site = &value.Aggregate;
          r.surface = eval::Surface::kAggregate;
          auto [folded, outcome] = eval::FoldAggregate(value.Aggregate, h, ctx.R, ctx.Space, part.faults);
          r.outcome = outcome;
          if (outcome != Outcome::kOK) return;
          buffer = folded.Cell();
          r.outcome = ConvertInto(buffer, action.Into);
        } else if constexpr (std::is_same_v<T, model::Draw>) {
          if (ctx.Rand == nullptr) return;
          Result<double> drawn = value.Dist.Sample(*ctx.Rand);
          if (!drawn.ok()) {
            r.outcome = Outcome::kUnsupported;  // a distribution kind the compiler does not make
            return;
          }
          buffer = model::PayloadValue{.Kind = ValueTypeEnum::kFloat, .Taxonomy = -1, .F = *drawn};
          r.outcome = Outcome::kOK;
        } else {
          static_assert(std::is_same_v<T, std::monostate>, "every update value case is handled");
        }
      },
      action.Value);
  if (r.outcome == Outcome::kOK) return {&buffer, Outcome::kOK};
  // Record counts fault kinds only, and every non-ok outcome on the set_next_wake surface.
  part.faults.Record(h.MachineIdx, r.surface, r.site, r.outcome);
  return {nullptr, r.outcome};
}

namespace {

// The record of a written field.
model::ResolvedUpdate WrittenRecord(const store::ArchetypeView& target, model::FieldIdx field,
                                    const model::Action& action, const model::PayloadValue& value) {
  return model::ResolvedUpdate{
      .FieldName = target.GetMachine().Fields[static_cast<size_t>(field)].Name,
      .Operator = std::string(model::String(action.Operator)),
      .Value = RecordedOperand(action, value),
  };
}

// Where a refused write of the action is counted: the aggregate of a fold, else the action.
std::pair<const void*, eval::Surface> WriteSite(const model::Action& action) {
  if (const auto* fold = std::get_if<model::AggregateFold>(&action.Value)) {
    return {&fold->Aggregate, eval::Surface::kAggregate};
  }
  return {&action, eval::Surface::kUpdate};
}

// Counts a write that the field refused (an int overflow or a float not finite) and names it.
Outcome RefuseWrite(PartitionRuntime& part, model::EntityHandle h, const model::Action& action) {
  const Outcome refused = action.Into == ValueTypeEnum::kInt ? Outcome::kOverflow : Outcome::kNonFinite;
  const auto [site, surface] = WriteSite(action);
  part.faults.Record(h.MachineIdx, surface, site, refused);
  return refused;
}

// Writes one field of `target`; with `out`, appends its record.
void WriteOne(PartitionRuntime& part, model::EntityHandle h, const store::ArchetypeView& target, model::FieldIdx field,
              const model::Action& action, const model::PayloadValue& value, std::vector<model::ResolvedUpdate>* out) {
  if (target.WriteField(field, action.Operator, action.Into, value)) {
    if (out != nullptr) out->push_back(WrittenRecord(target, field, action, value));
    return;
  }
  const Outcome refused = RefuseWrite(part, h, action);
  if (out != nullptr) out->push_back(RefusedUpdate(refused));
}

}  // namespace

model::PlainValue RecordedOperand(const model::Action& action, const model::PayloadValue& value) {
  if (const auto* lit = std::get_if<model::Literal>(&action.Value)) return lit->Boxed();
  return model::AsInterface(value);
}

model::ResolvedUpdate RefusedUpdate(Outcome outcome) {
  return model::ResolvedUpdate{.Reason = std::string(calc::String(outcome))};
}

void WriteOwnExpression(Experiment& run, PartitionRuntime& part, model::EntityHandle h,
                        const store::ArchetypeView& view, const model::Action& action, const model::Message* message) {
  const eval::Context ctx = ActionContext(run, part, action, message);
  const auto* expr = std::get_if<model::Expr>(&action.Value);
  if (expr != nullptr && expr->Program != nullptr && action.Into == ValueTypeEnum::kInt) {
    // An int field, the common target: the answer goes straight into the field's cell, without
    // the typed value and the write's switch over value types. A float answer is narrowing,
    // as the conversion into an int says. A lone draw is drawn without the evaluator.
    const calc::RunProgram* drawn = DrawnIntOf(*expr->Program);
    const calc::Answer got =
        drawn != nullptr ? DrawnIntAnswer(*drawn, ctx, view) : eval::StoreAnswer(*expr->Program, ctx, view);
    const Outcome outcome = got.Outcome == Outcome::kOK && got.Value.Float ? Outcome::kNarrowing : got.Outcome;
    if (outcome != Outcome::kOK) [[unlikely]] {
      SkipExpression(part, h, *expr->Program, eval::Surface::kUpdate, outcome);
      return;
    }
    WriteOwnInt(part, h, view, action, got.Value.I);
    return;
  }
  model::PayloadValue computed;  // the value lives only until it is written
  const model::PayloadValue* value =
      UpdateValue(run, part, ctx, h, view, action, eval::Surface::kUpdate, computed).first;
  if (value == nullptr) return;
  if (!view.WriteField(action.Field, action.Operator, action.Into, *value)) (void)RefuseWrite(part, h, action);
}

void RefuseOwnWrite(PartitionRuntime& part, model::EntityHandle h, const model::Action& action) {
  (void)RefuseWrite(part, h, action);
}

void ExecuteUpdate(Experiment& run, PartitionRuntime& part, const eval::Context& ctx, model::EntityHandle h,
                   store::ArchetypeView view, const model::Action& action, Scratch& scratch,
                   std::vector<model::ResolvedUpdate>* out) {
  // A literal writes as it stands: it has nothing to resolve and no fault of its own.
  const model::PayloadValue* value = nullptr;
  if (const auto* lit = std::get_if<model::Literal>(&action.Value)) {
    value = &lit->V;
  } else {
    auto [resolved, outcome] = UpdateValue(run, part, ctx, h, view, action, eval::Surface::kUpdate, scratch.value);
    if (resolved == nullptr) {
      if (out != nullptr) out->push_back(RefusedUpdate(outcome));
      return;
    }
    value = resolved;
  }
  if (action.LayerWrite) {
    std::vector<model::ResolvedUpdate> written = WriteLayerAction(run, part, ctx, view, action, *value, out != nullptr);
    if (out != nullptr) *out = std::move(written);
    return;
  }

  if (out == nullptr && !action.Path && !action.ApplyAll && !action.Bracket) {
    // The common update with nothing to record: one field of the entity itself, written here.
    if (!view.WriteField(action.Field, action.Operator, action.Into, *value)) (void)RefuseWrite(part, h, action);
    return;
  }

  if (action.Path) {
    const store::Found target = ctx.R.ResolvePathTarget(h, *action.Path);
    if (!target.OK) {
      if (out != nullptr) out->push_back(RefusedUpdate(Outcome::kUnresolvedPath));
      return;
    }
    WriteOne(part, h, target.View, action.Path->FieldIdx, action, *value, out);
    return;
  }

  if (action.ApplyAll) {
    for (const model::FieldFamily& family : view.GetMachine().Families) {
      if (family.BaseIdx != action.Field) continue;
      for (int64_t i = 0; i < family.Size; ++i) {
        WriteOne(part, h, view, family.BaseIdx + i, action, *value, out);
      }
      return;
    }
    return;  // the field starts no family: nothing to write
  }

  model::FieldIdx field = action.Field;
  if (action.Bracket) {
    auto [idx, why] = eval::ResolveBracketIdx(ctx.R, view, *action.Bracket, ctx.Msg);
    if (idx < 0) {
      part.faults.Record(h.MachineIdx, eval::Surface::kUpdate, &action, why);
      if (out != nullptr) out->push_back(RefusedUpdate(why == Outcome::kOK ? Outcome::kNoValue : why));
      return;
    }
    field = idx;
  }
  WriteOne(part, h, view, field, action, *value, out);
  return;
}

}  // namespace ot::runtime
