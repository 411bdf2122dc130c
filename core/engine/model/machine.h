// A compiled machine (entity type): its fields and their columns, states, slots and histories.
//
//   const State* open = machine.GetState("Open");        // null when there is no such state
//   auto [idx, ok] = machine.TrackedField();              // the first tracked field
//   machine.IsSeedMachine();                               // has a spawn policy or a load file
//
// Every name lookup goes through the name table kept beside its list; lookups are exact and
// case-sensitive.
#pragma once

#include "core/engine/model/spawn.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/engine/model/field.h"
#include "core/engine/model/index.h"
#include "core/engine/model/state.h"

namespace ot::model {

struct StateMachine {
  std::string Name{};
  std::string LoadFile{};                 // seed CSV file; empty when seeded by count
  std::optional<SpawnPolicy> Spawn{};     // seeding and spawning policy
  std::vector<std::string> References{};  // reference slot names, authored order
  std::vector<ReferenceSlot> ReferenceSlots{};
  std::map<std::string, model::ReferenceIdx, std::less<>> ReferenceIndex{};
  std::vector<CollectionSlot> CollectionSlots{};
  std::map<std::string, model::CollectionIdx, std::less<>> CollectionIndex{};
  bool Passive = false;     // every state is passive on entry
  StateIdx InitState = -1;  // position in States; -1 for none
  std::vector<Field> Fields{};
  std::vector<FieldFamily> Families{};
  std::map<std::string, int64_t, std::less<>> FamilyIndex{};  // position in Families
  std::vector<State> States{};
  std::map<std::string, StateIdx, std::less<>> StateIndex{};
  std::vector<model::MessagesAccepted> MessagesAccepted{};  // machine-wide, valid in every state
  std::map<std::string, FieldIdx, std::less<>> FieldIndex{};
  std::vector<FieldSlot> FieldMapping{};  // by FieldIdx
  int64_t IntCount = 0;
  int64_t FloatCount = 0;
  int64_t DimensionCount = 0;
  FieldIdx AgeIdx = -1;   // system field "Age"
  FieldIdx TurnIdx = -1;  // system field "TurnNumber"
  std::vector<HistorySpec> Histories{};
  FieldIdx HistoryHeadIdx = -1;  // system field "HistoryHead"
  std::vector<FieldIdx> CreateTimestampFields{};
  std::vector<FieldIdx> InitExprFields{};

  // The state of that name through StateIndex; null for none.
  const State* GetState(std::string_view name) const;
  // The first field, in field order, whose Tracked flag is set, and true; -1 and false for none.
  std::pair<FieldIdx, bool> TrackedField() const;
  // The machine has a spawn policy or a load file.
  bool IsSeedMachine() const;
};

// The field of that name: through FieldIndex, or by scanning Fields (first match) while the
// machine has no index yet; -1 when there is none.
FieldIdx ResolveField(const StateMachine& machine, std::string_view name);

}  // namespace ot::model
