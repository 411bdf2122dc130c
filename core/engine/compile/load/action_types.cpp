// The steps of new_entity, set_reference, emit_message, set_next_wake and for_each.

#include <string>

#include "base/printfmt/printfmt.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/action_steps.h"
#include "core/engine/compile/load/dwell.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/compile/load/update_value.h"

namespace ot::load {

// The entity is not looked up here, so EntityIdx stays unresolved. A missing visibility means
// deferred; the words are matched exactly, so "Instant" is a violation.
Status ConvertNewEntity(const ActionSite& site, model::Action& action) {
  const std::string& visibility = site.raw.visibility;
  if (visibility.empty() || visibility == "deferred") {
    action.Visibility = model::SpawnVisibility::kDeferred;
  } else if (visibility == "instant") {
    action.Visibility = model::SpawnVisibility::kInstant;
  } else {
    return site.Violate(ruleNewEntityVisibility, {site.machine.Name, visibility});
  }
  action.BindName = site.raw.bind;
  return {};
}

// Accepts a value path, source: sender or an entity. The source is checked first, so outside a
// handler source: sender reports the handler-only rule even if an entity or a path is also given.
Status ConvertSetReference(const ActionSite& site, model::Action& action) {
  const authoring::RawAction& raw = site.raw;
  const std::string& machine = site.machine.Name;
  if (!raw.source.empty()) {
    if (raw.source != "sender") return site.Violate(ruleSetReferenceSource, {machine, raw.source});
    if (!site.handler) return site.Violate(ruleHandlerOnlyAction, {"source: sender", machine});
    if (!raw.entity.empty()) return site.Violate(ruleSetReferenceSourceAndEntity, {machine});
    action.RefSource = model::Sender{};
  }
  const model::JSONValue value = RawToJSON(raw.value);
  // Points into `value`, which must outlive it. It is null for a missing or non-string value,
  // which then counts as no path.
  const auto* text = std::get_if<std::string>(&value.V);
  if (text != nullptr && calc::IsPath(*text)) {
    // The path is resolved by the path linking.
    if (!raw.source.empty() || !raw.entity.empty()) return site.Violate(ruleSetReferenceValueAndSource, {machine});
    return {};
  }
  // Text that is not a path ends up here too: value: owner alone is reported as incomplete.
  if (raw.source.empty() && raw.entity.empty()) {
    return site.Violate(ruleActionIncomplete, {"set_reference", machine, "a value path, source: sender or entity"});
  }
  return {};
}

// Handles the delay and the target; the message and payload belong to RegisterEmit. A delay of 0
// is allowed.
Status ConvertEmitMessage(const ActionSite& site, model::Action& action) {
  const authoring::RawAction& raw = site.raw;
  const std::string& machine = site.machine.Name;
  if (raw.delay < 0) return site.Violate(ruleEmitDelayNegative, {machine, raw.delay});
  action.Delay = raw.delay;
  if (raw.target.empty()) return site.Violate(ruleEmitNoTarget, {machine});
  // "sender" is tested before the slots, so a reference slot of that name cannot be reached as a
  // target.
  if (raw.target == "sender") {
    action.TargetIsSender = true;
    return {};
  }
  auto slot = site.machine.ReferenceIndex.find(raw.target);
  if (slot == site.machine.ReferenceIndex.end()) return site.Violate(ruleEmitUnknownSlot, {raw.target, machine});
  action.TargetRefIdx = slot->second;
  return {};
}

// The delay comes from a dwell, a literal value, or the payload or sender; a dwell excludes the
// others. The clash is checked before the dwell is converted, so a faulty dwell next to a value
// reports the clash.
Status ConvertSetNextWake(const ActionSite& site, model::Action& action) {
  const authoring::RawAction& raw = site.raw;
  const std::string& machine = site.machine.Name;
  if (raw.dwell) {
    if (ValueGiven(raw) || !site.literal) return site.Violate(ruleDwellWithValue, {machine});
    OT_ASSIGN_OR_RETURN(model::StaticDwell dwell,
                        ConvertDwell(site.at, *raw.dwell, printfmt::Sprintf("machine %q, set_next_wake", machine)));
    action.Dwell = dwell;
  } else if (ValueGiven(raw)) {
    OT_ASSIGN_OR_RETURN(int64_t delay, ValidateWakeLiteral(site.at, raw.value, machine));
    // The value is validated either way, but stored only if no payload or sender source is given,
    // so it cannot stand in for that source.
    if (site.literal) {
      action.Value = model::NewLiteral({.Kind = model::ValueTypeEnum::kInt, .Taxonomy = -1, .I = delay});
    }
  } else if (site.literal) {
    // Otherwise value_from_payload or value_from_sender gives the delay when the handler runs.
    return site.Violate(ruleWakeNotPositive, {machine, "no value"});
  }
  // Whatever the source, the delay is an integer.
  action.Into = model::ValueTypeEnum::kInt;
  return {};
}

// Checks that both names are given, collection first, without looking either up: a bare for_each
// reports the missing collection.
Status ConvertForEach(const ActionSite& site, model::Action& action) {
  action.Delay = site.raw.delay;
  if (site.raw.collection.empty()) {
    return site.Violate(ruleActionIncomplete, {"for_each", site.machine.Name, "a collection"});
  }
  if (site.raw.message.empty()) {
    return site.Violate(ruleActionIncomplete, {"for_each", site.machine.Name, "a message"});
  }
  return {};
}

}  // namespace ot::load
