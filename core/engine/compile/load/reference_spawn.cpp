#include "base/printfmt/printfmt.h"
#include "core/engine/compile/load/reference.h"
#include "core/engine/compile/load/rules.h"
#include "core/engine/model/authoring/action.h"
#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"

// The references block of a new_entity action: where the created entity's reference slots
// take their entities from.

namespace ot::load {
namespace {

// Collects the problems of one references block, each at the owning machine's path and behind
// the block's context.
struct BlockFindings {
  provenance::ConfigPath path;
  std::string_view context;
  std::vector<Error> errors;

  void Add(const issue::Rule& rule, std::vector<printfmt::Arg> args) {
    errors.push_back(
        printfmt::Errorf("%s: %w", std::string(context), issue::Violation{rule, path, std::move(args)}.AsError()));
  }
};

// The population scan of an entry with `entity` (and no source): nullopt, with its problems
// added, when the entry names no machine or names fields or states the machines lack.
std::optional<model::SpawnReferenceSource> ResolveScan(const std::string& slot, const authoring::RawReferenceSpec& spec,
                                                       const model::StateMachine& owner, const model::Config& cfg,
                                                       BlockFindings& findings) {
  const std::string label = printfmt::Sprintf("references[%s]", slot);
  if (spec.entity.empty()) {
    findings.Add(ruleReferenceSpecEmpty, {slot});
    return std::nullopt;
  }
  auto scanned_at = cfg.StateMachineIndex.find(spec.entity);
  if (scanned_at == cfg.StateMachineIndex.end()) {
    findings.Add(ruleUnknownEntityType, {label, spec.entity});
    return std::nullopt;
  }
  const model::StateMachine& scanned = cfg.StateMachines[static_cast<size_t>(scanned_at->second)];
  model::PopulationScan scan{.Entity = scanned_at->second, .MatchField = -1, .MatchState = -1};
  bool ok = true;
  if (!spec.match_field.empty()) {
    // The acting entity's value of its own field is compared with the scanned entity's field
    // of the same name, so both machines must have it.
    scan.MatchField = model::ResolveField(owner, spec.match_field);
    if (scan.MatchField < 0) {
      findings.Add(ruleMatchFieldNotFound, {label, spec.match_field, owner.Name});
      ok = false;
    }
    if (model::ResolveField(scanned, spec.match_field) < 0) {
      findings.Add(ruleMatchFieldNotFound, {label, spec.match_field, scanned.Name});
      ok = false;
    }
  }
  if (!spec.match_state.empty()) {
    auto state = scanned.StateIndex.find(spec.match_state);
    if (state == scanned.StateIndex.end()) {
      findings.Add(ruleUnknownTargetState, {label + " match_state", spec.match_state, spec.entity});
      ok = false;
    } else {
      scan.MatchState = state->second;
    }
  }
  if (!ok) return std::nullopt;
  return scan;
}

// The source of one entry, by the first rule that applies; nullopt, with its problems added,
// when the entry cannot be resolved.
std::optional<model::SpawnReferenceSource> ResolveSource(const std::string& slot,
                                                         const authoring::RawReferenceSpec& spec,
                                                         const model::StateMachine& owner, const model::Config& cfg,
                                                         bool handler, BlockFindings& findings) {
  // A bound name is checked against the list's binds by ValidateBindings.
  if (!spec.bound.empty()) return model::Bound{.Name = spec.bound};
  const std::string label = printfmt::Sprintf("references[%s]: source", slot);
  if (spec.source == "sender") {
    if (handler) return model::Sender{};
    findings.Add(ruleHandlerOnlyAction, {label + " \"sender\"", owner.Name});
    return std::nullopt;
  }
  if (spec.source == "self") return model::Self{};
  if (!spec.source.empty()) {
    auto own = owner.ReferenceIndex.find(spec.source);
    if (own == owner.ReferenceIndex.end()) {
      findings.Add(ruleUnknownReferenceSlot, {label, spec.source, owner.Name});
      return std::nullopt;
    }
    return model::OwnSlot{.Slot = own->second};
  }
  return ResolveScan(slot, spec, owner, cfg, findings);
}

}  // namespace

std::pair<std::map<int64_t, model::SpawnReferenceSource>, std::vector<Error>> ResolveRawReferences(
    const authoring::RawAction& raw, const model::StateMachine& owner, const model::Config& cfg, int64_t target,
    bool handler, std::string_view context) {
  std::map<int64_t, model::SpawnReferenceSource> sources;
  BlockFindings findings{.path = provenance::ConfigPath::Machine(owner.Name), .context = context, .errors = {}};
  if (raw.references.empty()) return {};
  if (target < 0 || target >= static_cast<int64_t>(cfg.StateMachines.size())) {
    // The entries cannot be checked against an unknown machine; the entity itself is
    // reported by the action's own linking.
    findings.Add(ruleReferencesUnresolvedTarget, {});
    return {std::move(sources), std::move(findings.errors)};
  }
  const model::StateMachine& created = cfg.StateMachines[static_cast<size_t>(target)];
  for (const auto& [slot, spec] : raw.references) {
    auto slot_at = created.ReferenceIndex.find(slot);
    if (slot_at == created.ReferenceIndex.end()) {
      findings.Add(ruleUnknownReferenceSlot, {"references", slot, created.Name});
    }
    std::optional<model::SpawnReferenceSource> source = ResolveSource(slot, spec, owner, cfg, handler, findings);
    if (slot_at != created.ReferenceIndex.end() && source.has_value()) sources[slot_at->second] = std::move(*source);
  }
  return {std::move(sources), std::move(findings.errors)};
}

}  // namespace ot::load
