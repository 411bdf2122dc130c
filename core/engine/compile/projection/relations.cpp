// Relations between machines (reference slots, spawns, sends), one per action site, and the
// positions of the view.
#include <algorithm>

#include "core/engine/compile/projection/build.h"
#include "core/engine/render/render.h"

namespace ot::projection {

using provenance::ConfigPath;

OptPosition PositionAt(const provenance::SourceMap* source_map, const ConfigPath& path) {
  if (source_map == nullptr) return std::nullopt;
  const Position pos = source_map->Lookup(path);
  if (pos.Line < 1) return std::nullopt;
  return pos;
}

// Keeps the same null and line rules as PositionAt, but asks ExactLookup instead of Lookup.
OptPosition ExactPositionAt(const provenance::SourceMap* source_map, const ConfigPath& path) {
  if (source_map == nullptr) return std::nullopt;
  const Position pos = source_map->ExactLookup(path);
  if (pos.Line < 1) return std::nullopt;
  return pos;
}

namespace {

// The group a handler trigger names: of the machine or of the source state.
const model::MessagesAccepted* GroupOf(const model::StateMachine& machine, model::StateIdx from,
                                       const model::MessageRef& ref) {
  // ref.Message indexes a different list per scope: index 2 at machine scope is the machine's
  // third group, otherwise the third group of state `from`. At machine scope `from` is not read.
  if (ref.Scope == model::MessageRef::Scope::kMachine) return At(machine.MessagesAccepted, ref.Message);
  const model::State* state = At(machine.States, from);
  return state == nullptr ? nullptr : At(state->MessagesAccepted, ref.Message);
}

}  // namespace

// Fills the source half of a relation plus its sort key; the caller adds kind and target. Indices
// that don't resolve leave the matching names empty and Action null instead of failing, so check
// Action before use. Action points to an action held by cfg, so the result must not outlive it.
LocatedRelation LocateRelation(const model::Config& cfg, int64_t m, const model::ActionRef& site) {
  LocatedRelation located;
  located.Key = {m, 0, 0, 0, 0, 0, 0};
  located.Relation.SourceEntity = NameAt(cfg.StateMachines, m);
  // Set before any early return, because BuildModelRelationsWithPositions uses the presence of
  // ActionIndex to tell action sites from reference slots.
  located.Relation.ActionIndex = site.Action;
  const model::StateMachine* machine = At(cfg.StateMachines, m);
  if (machine == nullptr) return located;
  const model::State* state = At(machine->States, site.From);
  if (const auto* event = std::get_if<model::EventTrigger>(&site.Trigger)) {
    located.Key = {m, 1, site.From, 0, event->Event, 0, site.Action};
    if (state != nullptr) {
      located.Relation.SourceState = state->Name;
      if (const model::Event* e = At(state->Events, event->Event)) {
        located.Relation.SourceEvent = e->Name;
        located.Action = At(e->Actions, site.Action);
      }
    }
    return located;
  }
  // std::get throws if the trigger holds neither an event nor a handler, so a new trigger kind
  // needs its own branch above.
  const auto& handler = std::get<model::HandlerTrigger>(site.Trigger);
  const bool machine_level = handler.Ref.Scope == model::MessageRef::Scope::kMachine;
  // The second key field ranks reference slots (0), then state sites (1), then machine-level
  // handlers (2); within a state, the fourth puts events (0) before handlers (1). The
  // machine-level key omits site.From, so the same handler action recorded from states 1 and 4
  // gets one key and ends up as one relation.
  located.Key = machine_level ? RelationKey{m, 2, 0, 0, handler.Ref.Message, handler.Handler, site.Action}
                              : RelationKey{m, 1, site.From, 1, handler.Ref.Message, handler.Handler, site.Action};
  if (!machine_level && state != nullptr) located.Relation.SourceState = state->Name;
  if (const model::MessagesAccepted* group = GroupOf(*machine, site.From, handler.Ref)) {
    located.Relation.SourceMessage = group->Message;
    const model::Handler* h = At(group->Handlers, handler.Handler);
    located.Relation.Synthetic = group->Synthetic || (h != nullptr && h->Synthetic);
    if (h != nullptr) {
      located.Relation.SourceHandler = h->Name;
      located.Action = At(h->Actions, site.Action);
    }
  }
  return located;
}

std::vector<relations::Relation> BuildModelRelations(const model::Config& cfg) {
  std::vector<LocatedRelation> entries;
  const model::Connectivity& c = cfg.Connectivity;
  for (const model::Reference& row : c.References) {
    LocatedRelation e;
    e.Key = {row.Machine, 0, row.Slot, 0, 0, 0, 0};
    e.Relation.Kind = "reference";
    e.Relation.SourceEntity = NameAt(cfg.StateMachines, row.Machine);
    e.Relation.TargetEntity = NameAt(cfg.StateMachines, row.Target);
    if (const model::StateMachine* machine = At(cfg.StateMachines, row.Machine)) {
      e.Relation.Target = NameAt(machine->ReferenceSlots, row.Slot);
    }
    e.Relation.Unresolved = row.Target < 0;
    entries.push_back(std::move(e));
  }
  for (const model::Spawn& row : c.Spawns) {
    LocatedRelation e = LocateRelation(cfg, row.Machine, row.At);
    e.Relation.Kind = "spawn";
    const model::StateMachine* target = At(cfg.StateMachines, row.Target);
    e.Relation.TargetEntity = target == nullptr ? std::string() : target->Name;
    e.Relation.Unresolved = row.Target < 0;
    // The state name is filled only if the action itself carries a state index; otherwise
    // TargetState stays empty even when the row has one.
    if (target != nullptr && e.Action != nullptr && e.Action->StateIdx >= 0) {
      e.Relation.TargetState = NameAt(target->States, row.TargetState);
    }
    entries.push_back(std::move(e));
  }
  for (const model::Send& row : c.Sends) {
    LocatedRelation e = LocateRelation(cfg, row.Machine, row.At);
    e.Relation.Kind = "message";
    if (const std::string* message = At(cfg.MessageNames, row.Message)) e.Relation.Message = *message;
    if (std::holds_alternative<model::MessageSender>(row.To)) {
      e.Relation.Target = "sender";
    } else if (const auto* ref = std::get_if<model::ReferencedEntity>(&row.To)) {
      if (const model::StateMachine* machine = At(cfg.StateMachines, row.Machine)) {
        e.Relation.Target = NameAt(machine->ReferenceSlots, ref->Slot);
      }
      e.Relation.TargetEntity = NameAt(cfg.StateMachines, ref->Machine);
      e.Relation.Unresolved = ref->Machine < 0;
    } else {
      continue;  // children of a collection, or no recipient: no relation
    }
    // Runs after the recipient is resolved: Target is overwritten with the authored one, while
    // Message, TargetEntity and Unresolved keep what the send gave them.
    if (e.Action != nullptr && e.Action->AuthoredUpdateRef) {
      const model::AuthoredUpdateRef& authored = *e.Action->AuthoredUpdateRef;
      e.Relation.Kind = "update_reference";
      e.Relation.Target = authored.Target;
      e.Relation.Field = authored.Field;
      e.Relation.Operator = authored.Operator;
      if (!std::holds_alternative<std::monostate>(authored.Value)) e.Relation.Value = render::Scalar(authored.Value);
    }
    entries.push_back(std::move(e));
  }
  // Stability matters: equal keys stay in build order, references, spawns, then sends. If a spawn
  // and a send share key {2, 1, 1, 0, 0, 0, 3}, the spawn comes first and the send is dropped
  // below.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const LocatedRelation& a, const LocatedRelation& b) { return a.Key < b.Key; });
  std::vector<relations::Relation> out;
  out.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    // Reading the previous key is fine after its entry was moved from, since only Relation is
    // moved out and Key stays intact.
    if (i > 0 && entries[i].Key == entries[i - 1].Key) continue;  // the first built at a site wins
    out.push_back(std::move(entries[i].Relation));
  }
  return out;
}

std::vector<ModelRelation> BuildModelRelationsWithPositions(const model::Config& cfg,
                                                            const provenance::SourceMap* source_map) {
  std::vector<ModelRelation> out;
  for (relations::Relation& r : BuildModelRelations(cfg)) {
    ConfigPath path = ConfigPath::Machine(r.SourceEntity);
    if (r.ActionIndex) {
      // An empty SourceState means a machine-level handler, so the path goes from the machine
      // straight to the message.
      if (!r.SourceState.empty()) path = path.State(r.SourceState);
      if (!r.SourceEvent.empty()) {
        path = path.Event(r.SourceEvent);
      } else {
        path = path.Message(r.SourceMessage).Handler(r.SourceHandler);
      }
      path = path.Action(static_cast<int>(*r.ActionIndex));
    } else {
      path = path.Reference(r.Target, r.Target);
    }
    // Looked up before r is moved into the result, as the path is built from r's strings.
    OptPosition pos = PositionAt(source_map, path);
    out.push_back({.Relation = std::move(r), .Position = pos});
  }
  return out;
}

}  // namespace ot::projection
