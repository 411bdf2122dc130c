// Which keys each action type may carry, and what its `field` names.

#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/action_steps.h"
#include "core/engine/compile/load/condition.h"
#include "core/engine/compile/load/environment/decoded_value.h"
#include "core/engine/compile/load/environment/spatial_actions.h"
#include "core/engine/compile/load/rules.h"

namespace ot::load {
namespace {

using model::ActionType;

// True for a field such as "env.grass" and false for "energy"; the dot is part of the test, so
// "environment" is an ordinary field name.
bool WritesLayer(const authoring::RawAction& raw) { return raw.field.size() > 3 && raw.field.starts_with("env."); }

}  // namespace

// A rewrite marker stands in the value of an action the compiler made, so it counts as given.
bool ValueGiven(const authoring::RawAction& raw) {
  return raw.value.marker != nullptr || environment::Given(raw.value);
}

// Returns the first violation, so the order of the tests decides which one is reported: misplaced
// keys first, then handler-only sources, then what an update lacks.
Status CheckActionKeys(const ActionSite& site, ActionType type) {
  const authoring::RawAction& raw = site.raw;
  const std::string& machine = site.machine.Name;
  const std::string name(model::String(type));
  const bool update = type == ActionType::kUpdate;
  const bool value = ValueGiven(raw);

  // An expr belongs to an update alone and must be its single source: `{type: update, field:
  // energy, value: 1, expr: ...}` fails here with the computed value rule.
  if (!raw.expr.empty()) {
    if (!update) return site.Violate(ruleExprActionType, {machine, name});
    if (value || !raw.value_from_payload.empty() || !raw.value_from_sender.empty()) {
      return site.Violate(ruleComputedValueSource, {printfmt::Sprintf("machine %q: update on %q", machine, raw.field),
                                                    "value, value_from_payload, value_from_sender or expr"});
    }
  }
  if (raw.dwell && type != ActionType::kSetNextWake) return site.Violate(ruleDwellNotWake, {machine, name});
  if (!raw.fields.empty() && type != ActionType::kNewEntity) {
    return site.Violate(ruleSpawnFieldsNotSpawn, {machine, name});
  }
  if ((!raw.over.empty() || !raw.where.empty()) && type != ActionType::kAggregate) {
    return site.Violate(ruleAggregateMembers, {machine});
  }
  // The two sources read from a received message, which the actions of an event do not have.
  if (!site.handler && !raw.value_from_payload.empty()) {
    return site.Violate(ruleHandlerOnlyAction, {"value_from_payload", machine});
  }
  if (!site.handler && !raw.value_from_sender.empty()) {
    return site.Violate(ruleHandlerOnlyAction, {"value_from_sender", machine});
  }
  if (update) {
    // Misplaced sources have been turned away above, so this asks just whether one is left.
    // `{type: update, field: energy}` has none and fails.
    if (!value && raw.expr.empty() && raw.value_from_payload.empty() && raw.value_from_sender.empty()) {
      return site.Violate(ruleActionIncomplete,
                          {"update", machine, "a value, value_from_payload, value_from_sender or expr"});
    }
    if (WritesLayer(raw) && raw.at.empty()) {
      return site.Violate(ruleActionIncomplete, {"update of " + raw.field, machine, "an at: location"});
    }
  }
  return {};
}

// The first matching form wins, so the order matters: path, set_reference, layer, bracket, whole
// family, plain name. The special forms must come before the plain lookup, which reports a name it
// does not find as unknown.
Status ResolveActionField(const ActionSite& site, model::Action& action) {
  const authoring::RawAction& raw = site.raw;
  const ActionType type = action.Type;
  if (calc::IsPath(raw.field)) {
    action.Field = -1;  // resolved by the path linking
    return {};
  }
  if (type == ActionType::kSetReference) return {};  // names its slot with `reference`
  // A layer is no field of the machine, so Field stays -1 and LayerWrite carries the target.
  if (type == ActionType::kUpdate && WritesLayer(raw)) {
    OT_ASSIGN_OR_RETURN(action.LayerWrite,
                        environment::ResolveLayerWrite(raw.field, site.cfg.Environment.get(), site.at));
    action.Field = -1;
    return {};
  }
  // Field holds the base position of the family, and Bracket tells which member is meant.
  if (IsBracketField(raw.field)) {
    Result<model::BracketExpr> bracket = ParseBracketExpr(site.at, raw.field, site.machine, site.handler, "actions");
    if (!bracket.ok())
      return printfmt::Errorf("bracket expression in %s action: %w", model::String(type), bracket.error());
    action.Field = bracket->FamilyBaseIdx;
    action.Bracket = std::move(*bracket);
    return {};
  }
  // The name is looked up among the families, not the fields. A family whose BaseIdx is 4 gives
  // Field 4 with ApplyAll set, so Field alone does not tell this from an update of one member.
  if (type == ActionType::kUpdate && raw.apply == "all") {
    auto family = site.machine.FamilyIndex.find(raw.field);
    if (family == site.machine.FamilyIndex.end()) {
      return site.Violate(ruleApplyAllNonFamily, {raw.field, site.machine.Name});
    }
    action.Field = site.machine.Families[static_cast<size_t>(family->second)].BaseIdx;
    action.ApplyAll = true;
    return {};
  }
  // An empty name gives -1 and no problem here, since many types have no field. A name that is
  // given must exist, whatever the type.
  const std::optional<model::FieldIdx> field = calc::FindField(site.machine, raw.field);
  action.Field = field.value_or(-1);
  if (!field && !raw.field.empty()) return site.Violate(ruleActionUnknownField, {raw.field, model::String(type)});
  return {};
}

}  // namespace ot::load
