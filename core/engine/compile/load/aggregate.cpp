/*
 * Turns the aggregate keys of a condition or an action into a checked model::Aggregate and stores
 * it there as an AggregateFold. Both link functions copy their raw keys into one AggregateSource
 * and call BuildAggregate, which settles the operator, then the member machine, then the folded
 * field, then the predicates. That order matters, because the field and the predicates are
 * resolved against the member machine. Each link function then checks the fold's type against the
 * threshold or the target field, and writes to its condition or action only once its checks have
 * passed.
 */
#include "core/engine/compile/load/aggregate.h"

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/calc.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/action.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

Error Violate(const issue::Rule& rule, const provenance::ConfigPath& at, std::vector<printfmt::Arg> args) {
  return issue::Violation{rule, at, std::move(args)}.AsError();
}

// Gives null for a negative or out-of-range index, so an unresolved reference becomes a violation
// in the callers. The pointer leads into cfg.StateMachines and holds only while that vector keeps
// its storage.
const model::StateMachine* MachineAt(const model::Config& cfg, int64_t idx) {
  if (idx < 0 || idx >= static_cast<int64_t>(cfg.StateMachines.size())) return nullptr;
  return &cfg.StateMachines[static_cast<size_t>(idx)];
}

// The members held by the `over` slots: every slot resolved, all to one machine.
Status ResolveOverSlots(const AggregateSource& src, const model::StateMachine& owner, const model::Config& cfg,
                        const provenance::ConfigPath& at, model::Aggregate& agg) {
  for (const std::string& name : src.Over) {
    auto slot_at = owner.ReferenceIndex.find(name);
    if (slot_at == owner.ReferenceIndex.end()) {
      return Violate(ruleAggregateSlot, at, {owner.Name, name, "is not a reference slot of the machine"});
    }
    const model::ReferenceSlot& slot = owner.ReferenceSlots[static_cast<size_t>(slot_at->second)];
    const model::StateMachine* target = MachineAt(cfg, slot.EntityIdx);
    // This test comes before the comparison below, whose message reads target->Name.
    if (target == nullptr) return Violate(ruleAggregateSlot, at, {owner.Name, name, "references no resolved machine"});
    // Member is -1 until one slot has passed, so the first slot chooses the machine and the later
    // ones must agree. If a holds Order and c holds Person, over: [a, c] fails at c with both
    // machines named.
    if (agg.Member >= 0 && agg.Member != slot.EntityIdx) {
      const std::string reason = printfmt::Sprintf("references %s, but the other slots reference %s", target->Name,
                                                cfg.StateMachines[static_cast<size_t>(agg.Member)].Name);
      return Violate(ruleAggregateSlot, at, {owner.Name, name, reason});
    }
    agg.Member = slot.EntityIdx;
    agg.Slots.push_back(slot_at->second);
    // The fold reads the slot directly; the path shows the analyses which slot it reads through.
    agg.SlotPaths.push_back(
        model::PathExpr{.Raw = "self." + name,
                        .Hops = {{.RefSlotIdx = slot_at->second, .TargetMachineIdx = slot.EntityIdx}},
                        .FieldIdx = -1,
                        .RefSlotIdx = -1,
                        .ValueType = model::ValueTypeEnum::kInt});
  }
  return {};
}

// The children of the collection: it must exist and hold a resolved machine.
Status ResolveCollection(const AggregateSource& src, const model::StateMachine& owner, const model::Config& cfg,
                         const provenance::ConfigPath& at, model::Aggregate& agg) {
  auto collection = owner.CollectionIndex.find(src.Collection);
  if (collection == owner.CollectionIndex.end()) {
    return Violate(ruleUnknownCollection, at, {"aggregate", src.Collection, owner.Name});
  }
  const model::CollectionSlot& slot = owner.CollectionSlots[static_cast<size_t>(collection->second)];
  // The first allowed entity is taken as the child. An empty list gives -1, which MachineAt turns
  // into null, so it ends in the same violation as an unresolved child.
  const int64_t child = slot.AllowedEntityIdxs.empty() ? -1 : slot.AllowedEntityIdxs.front();
  if (MachineAt(cfg, child) == nullptr) {
    return Violate(ruleCollectionUnresolvedChild, at, {src.Collection, owner.Name});
  }
  agg.CollectionIdx = collection->second;
  agg.Member = child;
  return {};
}

// The folded member field of every operation but count: present and numeric.
Status ResolveChildField(const AggregateSource& src, const model::StateMachine& owner,
                         const model::StateMachine& member, const provenance::ConfigPath& at, model::Aggregate& agg) {
  if (src.ChildField.empty()) {
    return Violate(ruleActionIncomplete, at, {"aggregate " + src.Op, owner.Name, "a child_field"});
  }
  const model::FieldIdx field = model::ResolveField(member, src.ChildField);
  if (field < 0) return Violate(ruleAggregateChildField, at, {src.ChildField, member.Name});
  const model::Field& child = member.Fields[static_cast<size_t>(field)];
  if (std::string reason = calc::NonNumeric(child); !reason.empty()) {
    return Violate(ruleAggregateNonNumeric, at, {src.Op, "child_field", src.ChildField, member.Name, reason});
  }
  agg.ChildField = field;
  agg.ChildFloat = child.ValueType == model::ValueTypeEnum::kFloat;
  return {};
}

// Count is always an int; the other operations take the folded field's type.
bool FloatResult(const model::Aggregate& agg) { return agg.ChildFloat && agg.Op != model::AggregateOp::kCount; }

}  // namespace

Result<model::Aggregate> BuildAggregate(const AggregateSource& src, const model::StateMachine& owner,
                                        model::Config& cfg, const provenance::ConfigPath& at,
                                        issue::Warnings& warnings) {
  // The -1 values mark what is not set. ResolveOverSlots needs Member to start there to recognise
  // its first slot, CollectionIdx keeps it for a fold over slots, and ChildField keeps it for
  // count.
  model::Aggregate agg{.Op = model::ParseAggregateOp(src.Op), .CollectionIdx = -1, .Member = -1, .ChildField = -1};
  if (agg.Op == model::AggregateOp::kNone) return Fail(Violate(ruleAggregateOperator, at, {owner.Name, src.Op}));
  // The two sides are equal when both sources are given (false == false) and when neither is (true
  // == true), so exactly one source gets past this line.
  if (src.Over.empty() == src.Collection.empty()) return Fail(Violate(ruleAggregateMembers, at, {owner.Name}));
  OT_RETURN_IF_ERROR(src.Over.empty() ? ResolveCollection(src, owner, cfg, at, agg)
                                      : ResolveOverSlots(src, owner, cfg, at, agg));
  // Member is a valid index here: the collection path checks it before storing it, and the slot
  // path has run at least once because Over is not empty. The reference is held while
  // BuildWherePredicate receives a mutable cfg, so machines must not be added or moved during the
  // loop.
  const model::StateMachine& member = cfg.StateMachines[static_cast<size_t>(agg.Member)];
  if (agg.Op != model::AggregateOp::kCount) OT_RETURN_IF_ERROR(ResolveChildField(src, owner, member, at, agg));
  for (size_t i = 0; i < src.Where.size(); ++i) {
    Result<model::WherePredicate> predicate = BuildWherePredicate(src.Where[i], member, cfg, at, warnings);
    if (!predicate) return Fail(printfmt::Errorf("where[%d]: %w", static_cast<int64_t>(i), predicate.error()));
    agg.Where.push_back(std::move(*predicate));
  }
  return agg;
}

Status LinkAggregateCondition(model::Condition& cond, const authoring::RawCondition& raw,
                              const model::StateMachine& owner, model::Config& cfg, const provenance::ConfigPath& at,
                              issue::Warnings& warnings) {
  // A condition given only `where` keeps no fold keys.
  static const authoring::RawFoldKeys kNoKeys;
  const authoring::RawFoldKeys& keys = raw.fold ? *raw.fold : kNoKeys;
  // Over and Where are spans into the raw keys, which must stay alive and unchanged until
  // BuildAggregate returns; the other three are copies.
  const AggregateSource src{.Op = keys.aggregate,
                            .Over = keys.over,
                            .Collection = keys.collection,
                            .ChildField = keys.child_field,
                            .Where = raw.where};
  OT_ASSIGN_OR_RETURN(model::Aggregate agg, BuildAggregate(src, owner, cfg, at, warnings));
  // Read before agg is moved into the operand.
  const bool float_result = FloatResult(agg);
  const bool float_threshold = cond.Threshold.Kind == model::ValueTypeEnum::kFloat;
  if (float_result && !float_threshold) {
    // An int threshold of 3 against a sum of a float field becomes 3.0, so both sides of the
    // comparison have one type.
    cond.Threshold = {.Kind = model::ValueTypeEnum::kFloat, .Taxonomy = -1, .F = static_cast<double>(cond.Threshold.I)};
  } else if (!float_result && float_threshold) {
    // Against an int result 2.5 would lose its fraction, so it is refused. Returning here leaves
    // the operand unset.
    return Violate(ruleThresholdFloatIntoInt, at,
                   {printfmt::Sprintf("machine %q: aggregate condition", owner.Name), cond.Threshold.F});
  }
  cond.Operand = model::AggregateFold{.Aggregate = std::move(agg)};
  return {};
}

Status LinkAggregateAction(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& owner,
                           model::Config& cfg, const provenance::ConfigPath& at, issue::Warnings& warnings) {
  const AggregateSource src{.Op = raw.operator_,
                            .Over = raw.over,
                            .Collection = raw.collection,
                            .ChildField = raw.child_field,
                            .Where = raw.where};
  OT_ASSIGN_OR_RETURN(model::Aggregate agg, BuildAggregate(src, owner, cfg, at, warnings));
  // The aggregate is built first, so its own problems are reported ahead of a target that is not
  // given or not numeric.
  if (action.Field < 0 || action.Field >= static_cast<model::FieldIdx>(owner.Fields.size())) {
    return Violate(ruleActionIncomplete, at, {"aggregate " + src.Op, owner.Name, "a target field"});
  }
  const model::Field& target = owner.Fields[static_cast<size_t>(action.Field)];
  if (std::string reason = calc::NonNumeric(target); !reason.empty()) {
    return Violate(ruleAggregateNonNumeric, at, {src.Op, "target field", target.Name, owner.Name, reason});
  }
  // Only a float result into a non-float target is refused. An int sum into a float field passes,
  // and Into then becomes kFloat because it comes from the target.
  if (FloatResult(agg) && target.ValueType != model::ValueTypeEnum::kFloat) {
    const model::StateMachine& member = cfg.StateMachines[static_cast<size_t>(agg.Member)];
    return Violate(ruleAggregateFloatIntoInt, at, {src.Op, src.ChildField, member.Name, target.Name, owner.Name});
  }
  action.Into = target.ValueType;
  action.Value = model::AggregateFold{.Aggregate = std::move(agg)};
  return {};
}

}  // namespace ot::load
