/*
 * Turns a reference source into an entity handle, both for the slots of a new entity and for
 * set_reference actions. Each entry point visits its own source variant, and the two share the
 * population scan and the sender lookup. The acting entity's values are read in the own frame and
 * scan candidates in the other frame. Candidates are gathered in a scratch list that the next scan
 * overwrites, so nothing may hold on to it.
 */
#include "core/engine/runtime/actions/action_refs.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>
#include <variant>

#include "base/log/log.h"
#include "base/random/bounded.h"
#include "core/engine/runtime/actions/actions.h"

namespace ot::runtime {
namespace {

// Returns a reference, so there is no way to report a missing machine to the caller; an index out
// of range ends the process.
const model::StateMachine& MachineAt(const model::Config& cfg, model::MachineIdx idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.StateMachines.size()) {
    // The compiler resolves every scanned machine to a machine of the config.
    std::fprintf(stderr, "BUG: population scan of machine %lld, outside the config's %zu machines\n",
                 static_cast<long long>(idx), cfg.StateMachines.size());
    std::abort();
  }
  return cfg.StateMachines[static_cast<size_t>(idx)];
}

// The candidate's state is the scan's state (by name in the target machine's state index).
bool InState(const store::Frame& frame, const model::StateMachine& target, model::EntityHandle candidate,
             model::StateIdx want) {
  // A negative state means the scan sets no state condition, so every candidate passes.
  if (want < 0) return true;
  const model::State* state = frame.State(candidate);
  if (state == nullptr) return false;
  const auto it = target.StateIndex.find(state->Name);
  return it != target.StateIndex.end() && it->second == want;
}

// The candidate's field holds the source value, compared in the target field's value type;
// the age field compares the candidate's derived age.
bool FieldMatches(const store::Frame& frame, const model::StateMachine& target, const store::ArchetypeView& candidate,
                  model::FieldIdx field, const model::PayloadValue& source) {
  // Age is derived by the frame, so it has to be caught before the switch, which reads stored
  // fields. ScanReference calls this only with a resolved index of 0 or more, so a negative AgeIdx
  // cannot match here.
  if (field == target.AgeIdx) return frame.DerivedAge(candidate) == source.I;
  // Equality is exact, with no tolerance for floats, so a NaN on either side matches nothing.
  switch (target.Fields[static_cast<size_t>(field)].ValueType) {
    case model::ValueTypeEnum::kInt:
      return frame.Int(candidate, field) == source.I;
    case model::ValueTypeEnum::kFloat:
      return frame.Float(candidate, field) == source.F;
    case model::ValueTypeEnum::kDimension:
      return frame.Dimension(candidate, field) == source.D;
    case model::ValueTypeEnum::kAbsent:
      return false;
  }
  return false;
}

// Used only to label a warning, so an invalid slot gives an empty name instead of failing.
std::string SlotName(const model::StateMachine& machine, int64_t slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= machine.ReferenceSlots.size()) return "";
  return machine.ReferenceSlots[static_cast<size_t>(slot)].Name;
}

}  // namespace

model::EntityHandle ScanReference(const RefContext& at, const store::ArchetypeView& ownerView,
                                  const model::PopulationScan& scan, std::vector<model::EntityHandle>& candidates) {
  const model::StateMachine& target = MachineAt(at.Cfg, scan.Entity);
  model::FieldIdx targetField = -1;
  model::PayloadValue source{};
  // Without a match field, targetField stays -1, which switches off the field test in the loop
  // below.
  if (scan.MatchField >= 0) {
    const model::StateMachine& own = ownerView.GetMachine();
    const std::string& name = own.Fields[static_cast<size_t>(scan.MatchField)].Name;
    // The two machines may number their fields differently, so the match goes by name: "region"
    // can be field 2 on the owner and field 5 on the target.
    targetField = model::ResolveField(target, name);
    if (targetField < 0) {
      log::Default().Warn("resolveReference: match_field not found on target machine",
                          {{"field", name}, {"target", target.Name}});
      // Leaves before any draw, so a name that does not resolve does not advance the random
      // stream.
      return {};
    }
    source = at.R.Own().Value(ownerView, scan.MatchField);
  }

  // The list is the caller's and may still hold an earlier scan's candidates, which could
  // otherwise be drawn.
  candidates.clear();
  const store::Frame other = at.R.Other();
  other.ForEach(target.Name, [&](model::EntityHandle h, store::ArchetypeView v) {
    if (!InState(other, target, h, scan.MatchState)) return;
    if (targetField >= 0 && !FieldMatches(other, target, v, targetField, source)) return;
    candidates.push_back(h);
  });
  // Checked before the draw, which needs a positive bound and a random stream. A null stream ends
  // here too, even when candidates were found.
  if (candidates.empty() || at.Rand == nullptr) {
    log::Default().Warn("resolveReference: no matching candidates", {{"target_type", target.Name}});
    return {};
  }
  // With four candidates the draw gives an index from 0 to 3. The index counts in ForEach order,
  // so the same stream picks the same entity only if that order is the same.
  return candidates[static_cast<size_t>(random::Int64n(*at.Rand, static_cast<int64_t>(candidates.size())))];
}

ResolvedRef ResolveReference(const RefContext& at, model::EntityHandle owner, const store::ArchetypeView& ownerView,
                             const model::SpawnReferenceSource& source, Scratch& scratch) {
  return std::visit(
      [&](const auto& s) -> ResolvedRef {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, model::Self>) {
          return {.Handle = owner};
        } else if constexpr (std::is_same_v<T, model::Sender>) {
          return {.Handle = SenderReference(at.Msg)};
        } else if constexpr (std::is_same_v<T, model::PopulationScan>) {
          return {.Handle = ScanReference(at, ownerView, s, scratch.refCandidates)};
        } else if constexpr (std::is_same_v<T, model::OwnSlot>) {
          // Reads the slot of the acting entity itself. An absent value and a zero handle are
          // treated alike, as an unset reference.
          const std::optional<model::EntityHandle> slot = at.R.Own().Reference(owner, s.Slot);
          if (!slot || slot->IsZero()) {
            log::Default().Warn("resolveReference: named reference is unset",
                                {{"ref_slot", s.Slot}, {"machine", ownerView.GetMachine().Name}});
            return {};
          }
          return {.Handle = *slot};
        } else {
          // A source type added to the variant without a branch here stops the build.
          static_assert(std::is_same_v<T, model::Bound>, "every spawn reference source is handled");
          // Looks the name up among the scratch's bindings. This is the only branch that sets
          // Bound; an unknown name gives an empty, unbound result without logging.
          const auto it = scratch.bindings.find(s.Name);
          if (it == scratch.bindings.end()) return {};
          return {.Handle = it->second, .Bound = true};
        }
      },
      source);
}

model::EntityHandle SetReferenceValue(const RefContext& at, model::EntityHandle h, const store::ArchetypeView& view,
                                      const model::Action& action, Scratch& scratch) {
  return std::visit(
      [&](const auto& s) -> model::EntityHandle {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, model::PopulationScan>) {
          const model::EntityHandle found = ScanReference(at, view, s, scratch.refCandidates);
          if (found.IsZero()) {
            // ScanReference has already warned about the scan; this second warning names the
            // reference that stays unresolved, by the path's text when the action targets one and
            // by slot name otherwise.
            const std::string reference = action.Path && action.Path->IsRefTarget()
                                              ? action.Path->Raw
                                              : SlotName(view.GetMachine(), action.ReferenceIdx);
            log::Default().Warn("set_reference: could not resolve reference", {{"reference", reference}});
          }
          return found;
        } else if constexpr (std::is_same_v<T, model::Sender>) {
          return SenderReference(at.Msg);
        } else if constexpr (std::is_same_v<T, model::PathToSlot>) {
          // The path is followed from the acting entity to the entity that holds the slot, and the
          // slot's content is the result, not that entity.
          const store::Found target = at.R.ResolvePathTarget(h, s.Path);
          if (!target.OK) return {};
          // The path's last entity is read in the other frame when the path left the entity.
          const store::Frame frame = s.Path.Hops.empty() ? at.R.Own() : at.R.Other();
          // An absent reference becomes the empty handle, the same result as a path that did not
          // resolve.
          return frame.Reference(target.Handle, s.Path.RefSlotIdx).value_or(model::EntityHandle{});
        } else {
          static_assert(std::is_same_v<T, std::monostate>, "every set_reference source is handled");
          return {};
        }
      },
      action.RefSource);
}

}  // namespace ot::runtime
