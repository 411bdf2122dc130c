// The builders of the scenario view's parts, shared by the files that assemble it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/engine/compile/projection/projection.h"
#include "core/engine/model/connectivity.h"

namespace ot::projection {

// The position recorded for `path` or its nearest recorded ancestor; absent without a source map
// or a recorded line.
OptPosition PositionAt(const provenance::SourceMap* source_map, const provenance::ConfigPath& path);
// The position recorded for exactly `path`.
OptPosition ExactPositionAt(const provenance::SourceMap* source_map, const provenance::ConfigPath& path);

// The element at `idx` of `list`, or null when the index is negative or past the end.
template <class T>
const T* At(const std::vector<T>& list, int64_t idx) {
  if (idx < 0 || static_cast<uint64_t>(idx) >= list.size()) return nullptr;
  return &list[static_cast<size_t>(idx)];
}

// The name of element `idx`, or empty.
template <class T>
std::string NameAt(const std::vector<T>& list, int64_t idx) {
  const T* e = At(list, idx);
  return e == nullptr ? std::string() : e->Name;
}

// The connectivity rows of one machine that the view reads, in table order.
struct MachineRows {
  std::vector<const model::Transition*> Transitions;
  std::vector<const model::Send*> Sends;
};
// The rows of every machine, gathered in one pass over the tables (indexed by machine).
std::vector<MachineRows> RowsByMachine(const model::Config& cfg);

ModelEntity BuildModelEntity(const model::Config& cfg, int64_t machine, ModelForm form,
                             const provenance::SourceMap* source_map, const MachineRows& rows);

std::optional<ModelEnvironment> BuildModelEnvironment(const model::Config& cfg,
                                                      const provenance::SourceMap* source_map);

// A relation's place among the others, and the action found at a site.
using RelationKey = std::array<int64_t, 7>;
struct LocatedRelation {
  RelationKey Key{};
  relations::Relation Relation{};
  const model::Action* Action = nullptr;  // null when the site holds none
};
LocatedRelation LocateRelation(const model::Config& cfg, int64_t machine, const model::ActionRef& site);

std::vector<relations::Relation> BuildModelRelations(const model::Config& cfg);
std::vector<ModelRelation> BuildModelRelationsWithPositions(const model::Config& cfg,
                                                            const provenance::SourceMap* source_map);

std::vector<ModelTransition> BuildModelTransitionsWithPositions(const model::Config& cfg,
                                                                const model::StateMachine& machine,
                                                                const provenance::SourceMap* source_map,
                                                                const provenance::ConfigPath& machine_path,
                                                                const MachineRows& rows);

// (action_types, event_names) of one machine.
std::pair<std::vector<std::string>, std::vector<std::string>> EventFilterVocab(const model::Config& cfg,
                                                                               int64_t machine,
                                                                               const MachineRows& rows);

}  // namespace ot::projection
