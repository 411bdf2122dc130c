/*
 * Fills in the positions that the action conversion left open, by looking up the authored names in
 * the indexes of the machines. LinkActionSlice pairs the two lists, picks a Link function by the
 * authored type text and passes it the shared LinkFindings. The functions write into the compiled
 * action and add problems to the findings, so one failed lookup does not hide the next. The
 * machines' reference slots and collections must be resolved beforehand, because they are read
 * here and not built.
 */
#include "core/engine/compile/load/action_link.h"

#include <algorithm>

#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/reference.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

// The problems of one action list, each behind the list's context.
struct LinkFindings {
  LazyText context;
  std::vector<Error> errors;

  // `path` is a ConfigPath, so a LazyPath argument becomes a real path at the call, which happens
  // only when there is a problem to record.
  void Add(const issue::Rule& rule, const provenance::ConfigPath& path, std::vector<printfmt::Arg> args) {
    errors.push_back(printfmt::Errorf("%s: %w", context.Get(), issue::Violation{rule, path, std::move(args)}.AsError()));
  }
};

// Null for -1 and for a position past the end, so a caller can pass an index that was never
// resolved.
const model::StateMachine* MachineAt(const model::Config& cfg, int64_t idx) {
  if (idx < 0 || idx >= static_cast<int64_t>(cfg.StateMachines.size())) return nullptr;
  return &cfg.StateMachines[static_cast<size_t>(idx)];
}

// The state is one of the acting machine's own. An unknown name and a missing one are different
// problems: `state: Done` is reported as unknown, no state at all as an incomplete action.
void LinkTransition(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& machine,
                    issue::LazyPath at, LinkFindings& findings) {
  auto state = machine.StateIndex.find(raw.state);
  if (state != machine.StateIndex.end()) {
    action.StateIdx = state->second;
  } else if (!raw.state.empty()) {
    findings.Add(ruleUnknownTransitionState, at, {raw.state});
  } else {
    findings.Add(ruleActionIncomplete, at, {"transition", machine.Name, "a state"});
  }
}

// The state belongs to the created machine, so the entity has to be resolved first. If that fails
// the state is not looked up, and an unknown entity does not cause a second, misleading finding
// about its state.
void LinkNewEntity(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& machine,
                   const model::Config& cfg, bool handler, issue::LazyPath at, LinkFindings& findings) {
  auto entity = cfg.StateMachineIndex.find(raw.entity);
  if (entity != cfg.StateMachineIndex.end()) {
    action.EntityIdx = entity->second;
  } else if (!raw.entity.empty()) {
    findings.Add(ruleUnknownEntityType, at, {"new_entity", raw.entity});
  }
  // Goes by the index in the action, not by the lookup above, so an index set by the conversion
  // counts too.
  const model::StateMachine* created = MachineAt(cfg, action.EntityIdx);
  if (created != nullptr && !raw.state.empty()) {
    auto state = created->StateIndex.find(raw.state);
    if (state != created->StateIndex.end()) {
      action.StateIdx = state->second;
    } else {
      findings.Add(ruleUnknownTargetState, at, {"new_entity", raw.state, raw.entity});
    }
  }
  // Called even when the entity is unknown, so that a references block on such an action gets its
  // own finding. The errors already carry the context, so they are appended directly; Add would
  // wrap them a second time.
  auto [sources, errors] = ResolveRawReferences(raw, machine, cfg, action.EntityIdx, handler, findings.context.Get());
  action.References = std::move(sources);
  for (Error& err : errors) findings.errors.push_back(std::move(err));
}

// The slot and the scan are checked independently: an unknown slot leaves ReferenceIdx alone and
// the scan is still linked, so the author sees the problems of both at once.
void LinkSetReference(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& machine,
                      const model::Config& cfg, issue::LazyPath at, LinkFindings& findings) {
  auto slot = machine.ReferenceIndex.find(raw.reference);
  if (slot != machine.ReferenceIndex.end()) {
    action.ReferenceIdx = slot->second;
  } else if (!raw.reference.empty()) {
    findings.Add(ruleUnknownReferenceSlot, at, {"set_reference", raw.reference, machine.Name});
  }
  // Without an entity there is no population to scan, and RefSource stays as the conversion left
  // it.
  if (raw.entity.empty()) return;
  auto entity = cfg.StateMachineIndex.find(raw.entity);
  if (entity == cfg.StateMachineIndex.end()) {
    findings.Add(ruleUnknownEntityType, at, {"set_reference", raw.entity});
    return;
  }
  const model::StateMachine& scanned = cfg.StateMachines[static_cast<size_t>(entity->second)];
  // -1 stands for a match that was not given. A match name that is not found ends up negative as
  // well, but with a finding beside it.
  model::PopulationScan scan{.Entity = entity->second, .MatchField = -1, .MatchState = -1};
  if (!raw.match_field.empty()) {
    // The scan compares the acting entity's own field with the scanned field of that name.
    scan.MatchField = model::ResolveField(machine, raw.match_field);
    if (scan.MatchField < 0) findings.Add(ruleMatchFieldNotFound, at, {"set_reference", raw.match_field, machine.Name});
    // The field must exist on both machines, but only the acting machine's position is kept. A
    // name that neither has gives two findings, one for each machine.
    if (model::ResolveField(scanned, raw.match_field) < 0) {
      findings.Add(ruleMatchFieldNotFound, at, {"set_reference", raw.match_field, scanned.Name});
    }
  }
  auto state = scanned.StateIndex.find(raw.match_state);
  if (state != scanned.StateIndex.end()) {
    scan.MatchState = state->second;
  } else if (!raw.match_state.empty()) {
    findings.Add(ruleUnknownTargetState, at, {"set_reference match_state", raw.match_state, scanned.Name});
  }
  // Stored even when a match name failed.
  action.RefSource = scan;
}

void LinkForEach(model::Action& action, const authoring::RawAction& raw, const model::StateMachine& machine,
                 LinkFindings& findings) {
  // Collection problems belong to the machine that declares the collections.
  const provenance::ConfigPath machine_path = provenance::ConfigPath::Machine(machine.Name);
  auto collection = machine.CollectionIndex.find(raw.collection);
  if (collection == machine.CollectionIndex.end()) {
    findings.Add(ruleUnknownCollection, machine_path, {"for_each", raw.collection, machine.Name});
    return;
  }
  action.CollectionIdx = collection->second;
  const model::CollectionSlot& slot = machine.CollectionSlots[static_cast<size_t>(collection->second)];
  // A negative first entry marks a child type that was not resolved. CollectionIdx is already set
  // by then and stays set, because the collection itself was found.
  if (slot.AllowedEntityIdxs.empty() || slot.AllowedEntityIdxs.front() < 0) {
    findings.Add(ruleCollectionUnresolvedChild, machine_path, {raw.collection, machine.Name});
  }
}

}  // namespace

std::vector<Error> LinkActionSlice(std::span<model::Action> actions, std::span<const authoring::RawAction> raw,
                                   const model::StateMachine& machine, const model::Config& cfg, bool handler,
                                   issue::LazyPath at, LazyText context) {
  LinkFindings findings{.context = context, .errors = {}};
  // The lists can differ in length; what is left over on either side is neither linked nor
  // reported.
  const size_t n = std::min(actions.size(), raw.size());
  for (size_t i = 0; i < n; ++i) {
    model::Action& action = actions[i];
    const authoring::RawAction& authored = raw[i];
    // Compares the authored text, not action.Type, so an alias such as update_within_state matches
    // no branch and passes untouched.
    const std::string& type = authored.type;
    if (type == "transition") {
      LinkTransition(action, authored, machine, at, findings);
    } else if (type == "new_entity") {
      LinkNewEntity(action, authored, machine, cfg, handler, at, findings);
    } else if (type == "emit_message") {
      // The message itself was registered when the action was converted.
      if (authored.message.empty()) findings.Add(ruleActionIncomplete, at, {"emit_message", machine.Name, "a message"});
    } else if (type == "set_reference") {
      LinkSetReference(action, authored, machine, cfg, at, findings);
    } else if (type == "for_each") {
      LinkForEach(action, authored, machine, findings);
    }
  }
  // The move is needed: `errors` is a member of a local, which a plain return would copy.
  return std::move(findings.errors);
}

}  // namespace ot::load
