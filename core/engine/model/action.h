// Actions of events and handlers: one record for all ten action types.
//
//   Action go{.Type = ActionType::kTransition, .StateIdx = 2};
//   Action pay{.Type = ActionType::kUpdate, .Field = 4, .Operator = UpdateOp::kAdd,
//              .Value = Literal{.V = {.Kind = ValueTypeEnum::kFloat, .F = 1.5}},
//              .Into = ValueTypeEnum::kFloat};
//
// The members each type uses (the others keep their defaults):
//   transition     StateIdx
//   update         Field, Operator, Value, Into, Bracket, Path, LayerWrite, ApplyAll
//                  (Field is -1 for a Path or LayerWrite target; with Bracket or ApplyAll it
//                  is the family's first member)
//   new_entity     EntityIdx, StateIdx (-1: the target's initial state), References,
//                  SpawnFields, Visibility, BindName
//   set_reference  ReferenceIdx, RefSource, Path (ending at a reference slot)
//   emit_message   MessageIdx, TargetIsSender, TargetRefIdx, Cells, StaticPayload, Delay
//   set_next_wake  Dwell or Value, Path, Into (0)
//   for_each       CollectionIdx, MessageIdx, Cells, StaticPayload, Delay
//   aggregate      Field, Operator, Value (an AggregateFold), Into
//   passivate      none
//   move           Move
// Every type keeps its read frames in Reads, Frame and FrameDeclared. The parts only a few types
// use (Dwell, Bracket, Path, Move, LayerWrite, AuthoredUpdateRef) are boxed, so that the many
// actions without them stay narrow.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/engine/model/action_type.h"
#include "core/engine/model/boxed.h"
#include "core/engine/model/dwell.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/families.h"
#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/plain_value.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/value.h"

namespace ot::model {

// How a move action changes the entity's location field.
struct MoveSpec {
  FieldIdx Field = 0;  // the location field
  MoveStep Step{};
  FieldIdx ToField = -1;  // the own int field a MoveTo's destination only reads, else -1
};

// An update of one environment layer cell.
struct LayerWrite {
  int64_t Layer = 0;                        // layer index of the environment
  std::shared_ptr<const ExprProgram> At{};  // gives the cell
  FieldIdx AtField = -1;                    // the own int field At only reads (`at: pos`), else -1
};

// One field value of a new entity.
struct SpawnField {
  FieldIdx Field = 0;  // a field of the new entity's machine
  SpawnValue Value{};
};

// An update_reference shorthand as written, kept on the actions the compiler made from it.
struct AuthoredUpdateRef {
  std::string Target{};
  std::string Field{};
  std::string Operator{};  // empty when not written
  PlainValue Value{};      // monostate when not written
};

struct Action {
  ActionType Type{};
  model::StateIdx StateIdx = -1;
  Boxed<model::Dwell> Dwell{};
  FieldIdx Field = 0;
  UpdateOp Operator = UpdateOp::kSet;
  UpdateValue Value{};
  int64_t EntityIdx = -1;  // MachineIdx of a new entity
  model::ReferenceIdx ReferenceIdx = -1;
  int64_t TargetRefIdx = -1;  // own reference slot an emitted message goes to
  bool TargetIsSender = false;
  model::MessageIdx MessageIdx = -1;
  std::vector<PayloadCell> Cells{};
  std::vector<PayloadValue> StaticPayload{};             // the payload ready-made when every cell is a literal
  std::map<int64_t, SpawnReferenceSource> References{};  // by reference slot of the new entity
  int64_t Delay = 0;                                     // turns; 0 within the turn
  Boxed<BracketExpr> Bracket{};
  Boxed<PathExpr> Path{};
  Boxed<MoveSpec> Move{};
  Boxed<model::LayerWrite> LayerWrite{};
  ValueTypeEnum Into = ValueTypeEnum::kInt;  // value type of the update's target
  SetReferenceSource RefSource{};
  bool ApplyAll = false;
  SpawnVisibility Visibility = SpawnVisibility::kDeferred;
  std::string BindName{};
  model::CollectionIdx CollectionIdx = -1;
  std::vector<SpawnField> SpawnFields{};
  model::Reads Reads{};
  model::Frame Frame{};  // the frame as authored
  bool FrameDeclared = false;
  Boxed<model::AuthoredUpdateRef> AuthoredUpdateRef{};
};

}  // namespace ot::model
