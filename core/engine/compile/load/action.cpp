/*
 * Turns the authored actions of one event or handler into compiled ones, list first, then action
 * by action. ConvertActions walks the list and hands each entry that is not a broken
 * update_reference to ConvertAction. That one parses the type, settles the frame, checks the keys,
 * resolves the field, runs the type's own step and then registers any message to send. The steps
 * share one ActionSite for input and fill the same Action, so a later step may rely on what an
 * earlier one set. Inside one action the first problem ends the work, while across the list the
 * problems are gathered and joined.
 */
#include "core/engine/compile/load/action.h"

#include <string>
#include <utility>

#include "base/errors/error_list.h"
#include "core/engine/calc/path_expr.h"
#include "core/engine/compile/load/action_steps.h"
#include "core/engine/compile/load/authored_value.h"
#include "core/engine/compile/load/environment/spatial_actions.h"
#include "core/engine/compile/load/frame.h"
#include "core/engine/compile/load/plain_values.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/authoring/rewrite_marker.h"
#include "core/engine/model/config.h"
#include "core/engine/model/machine.h"

namespace ot::load {
namespace {

using model::ActionType;

// Used for a rewritten update_reference and for a broken one alike, so later passes find the
// authored keys in the same form in both cases.
model::AuthoredUpdateRef AuthoredOf(const authoring::AuthoredUpdateRef& authored) {
  return model::AuthoredUpdateRef{.Target = authored.Target,
                                  .Field = authored.Field,
                                  .Operator = authored.Operator,
                                  .Value = JSONToPlain(RawToJSON(authored.Value))};
}

// The place of an update_reference that could not be rewritten: nothing is resolved, and its
// authored keys stay for the passes that report or skip it.
model::Action BrokenPlaceholder(const authoring::BrokenUpdateReference& broken) {
  // Each index is set to -1 because 0 is a real position, that of the first state, field or
  // machine.
  return model::Action{.StateIdx = -1,
                       .Field = -1,
                       .EntityIdx = -1,
                       .ReferenceIdx = -1,
                       .TargetRefIdx = -1,
                       .MessageIdx = -1,
                       .CollectionIdx = -1,
                       .AuthoredUpdateRef = AuthoredOf(broken.Authored)};
}

// Runs after ResolveActionField, so a step finds Type, the frame and the result of the field
// lookup already in the action.
Status ConvertTypeStep(const ActionSite& site, model::Action& action) {
  switch (action.Type) {
    case ActionType::kUpdate:
      return ConvertUpdate(site, action);
    case ActionType::kNewEntity:
      return ConvertNewEntity(site, action);
    case ActionType::kSetReference:
      return ConvertSetReference(site, action);
    case ActionType::kEmitMessage:
      return ConvertEmitMessage(site, action);
    case ActionType::kSetNextWake:
      return ConvertSetNextWake(site, action);
    case ActionType::kForEach:
      return ConvertForEach(site, action);
    case ActionType::kMove: {
      OT_ASSIGN_OR_RETURN(action.Move,
                          environment::ConvertMove(site.machine, site.cfg.Environment.get(), site.at, site.raw));
      return {};
    }
    case ActionType::kTransition:
    case ActionType::kAggregate:
    case ActionType::kPassivate:
      break;  // completed by the name linking and the aggregate pass
  }
  return {};
}

}  // namespace

// For an update the answer is false just when the target is a direct field and the value is a
// plain literal. With `{type: update, field: energy, value: 1}` the field is neither bracket nor
// path, a value is given and it is no mapping, so the result is false. Adding an expr, or making
// the value a mapping, turns it to true.
bool ActionReadsStore(ActionType type, const authoring::RawAction& raw, bool literal) {
  if (type != ActionType::kUpdate) return model::ReadsStore(type);
  // Such a field has to be worked out before it can be written, so it counts as a read whatever
  // the value is.
  if (IsBracketField(raw.field) || calc::IsPath(raw.field)) return true;
  const bool plain_value = ValueGiven(raw) && !IsMapping(RawToJSON(raw.value));
  return !(literal && raw.expr.empty() && plain_value);
}

Result<model::Action> ConvertAction(const authoring::RawAction& raw, model::StateMachine& machine, model::Config& cfg,
                                    bool handler, issue::LazyPath at, issue::Warnings& warnings) {
  const std::optional<ActionType> type = model::ParseActionType(raw.type);
  if (!type) return Fail(issue::Violation{ruleUnknownActionType, at, {raw.type, machine.Name}}.AsError());

  model::Action action{.Type = *type,
                       .StateIdx = -1,
                       .EntityIdx = -1,
                       .ReferenceIdx = -1,
                       .TargetRefIdx = -1,
                       .MessageIdx = -1,
                       .CollectionIdx = -1};
  const auto* annotation = authoring::MarkerOf<authoring::UpdateReferenceAnnotation>(raw.value);
  const bool annotated = annotation != nullptr;
  // `literal` says nothing about expr: an update with an expr has it true as well, which is why
  // ActionReadsStore tests expr on its own.
  const ActionSite site{.raw = raw,
                        .machine = machine,
                        .cfg = cfg,
                        .handler = handler,
                        .at = at,
                        .warnings = warnings,
                        .literal = raw.value_from_payload.empty() && raw.value_from_sender.empty()};
  // A lambda, so the text is built only when it is asked for. A rewritten action is called by the
  // name the author wrote, update_reference, not by its parsed type.
  const auto site_text = [&] {
    return (annotated ? std::string("update_reference") : std::string(model::String(*type))) + " action";
  };

  ResolvedFrame frame;
  // Comes before the key checks, so an action with both a bad frame and a bad key reports the
  // frame.
  OT_RETURN_IF_ERROR(ResolveFrame(raw.frame, model::DefaultReads(*type).first,
                                  ActionReadsStore(*type, raw, site.literal), at, site_text, warnings, frame));
  action.Reads = frame.Reads;
  action.Frame = frame.Frame;
  action.FrameDeclared = frame.Declared;

  OT_RETURN_IF_ERROR(CheckActionKeys(site, *type));
  OT_RETURN_IF_ERROR(environment::CheckSpatialKeys(*type, machine.Name, at, raw));
  OT_RETURN_IF_ERROR(ResolveActionField(site, action));
  OT_RETURN_IF_ERROR(ConvertTypeStep(site, action));
  // Placed after the checks and the type step: an action that failed there has returned and never
  // reaches RegisterEmit. A payload problem is found inside RegisterEmit after the name and site
  // are recorded, so those stay in cfg even though the action fails.
  if (*type == ActionType::kEmitMessage || *type == ActionType::kForEach)
    OT_RETURN_IF_ERROR(RegisterEmit(site, action));
  // Assigned after the type step, so it replaces whatever Value that step left.
  if (!raw.value_from_sender.empty()) action.Value = model::SenderRead{};
  if (annotated) action.AuthoredUpdateRef = AuthoredOf(annotation->Authored);
  return action;
}

Result<std::vector<model::Action>> ConvertActions(std::span<const authoring::RawAction> raw,
                                                  model::StateMachine& machine, model::Config& cfg, bool handler,
                                                  issue::LazyPath owner, issue::Warnings& warnings) {
  std::vector<model::Action> actions;
  actions.reserve(raw.size());
  ErrorList errors;
  for (size_t i = 0; i < raw.size(); ++i) {
    // Tested before conversion, so a broken entry is never checked as an ordinary action. Its
    // placeholder keeps the following actions at their authored positions, which LinkActionSlice
    // needs to pair the two lists.
    if (const auto* broken = authoring::MarkerOf<authoring::BrokenUpdateReference>(raw[i].value)) {
      actions.push_back(BrokenPlaceholder(*broken));
      continue;
    }
    // Captures `i` and `owner` by reference, so the path must be asked for within this turn of the
    // loop.
    const auto action_path = [&] { return owner.Get().Action(static_cast<int>(i)); };
    Result<model::Action> action = ConvertAction(raw[i], machine, cfg, handler, action_path, warnings);
    if (action.ok()) {
      actions.push_back(std::move(*action));
    } else {
      // Nothing is pushed for a failed action, which would shift the later positions, but the list
      // is then dropped: one error makes the whole call fail.
      errors.Add(action.error());
    }
  }
  if (!errors.empty()) return Fail(errors.Join().error());
  return actions;
}

}  // namespace ot::load
