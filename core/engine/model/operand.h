// The cases of the variant families through which a condition or action names where a value
// comes from. The families themselves (which cases each allows) are in families.h and
// where.h; `Literal` is in value.h, `ExprOrElse` in expr.h, `PayloadRead` in path.h.
//
//   FieldRead{.Field = 3}                                  // an own field
//   PopulationScan{.Entity = 1, .MatchField = 4}           // an entity of machine 1 sharing field 4
//   For(SenderFieldIdx{5, -1}, 7);                         // -1: machine 7 is beyond the list
#pragma once

#include <memory>
#include <string>

#include "core/engine/model/expr.h"
#include "core/engine/model/index.h"
#include "core/engine/model/path.h"
#include "core/engine/model/value_dist.h"

namespace ot::model {

// An own field (in a where predicate, the member's field).
struct FieldRead {
  FieldIdx Field = 0;
};

// The entity's age in turns (in a where predicate, the member's age).
struct AgeRead {};

// The member's current state (where predicates only).
struct StateRead {};

// A field's value Lag turns ago, read from its history ring.
struct LagRead {
  FieldIdx Field = 0;
  int64_t Lag = 0;
  FieldIdx HistBase = 0;  // the ring's first field
  int64_t HistK = 0;      // ring length
};

// A value of another entity reached through references.
struct PathRead {
  PathExpr Path{};
  bool Age = false;  // the path ends at the reached machine's age field
};

// A field-family member chosen at run time.
struct BracketRead {
  BracketExpr Bracket{};
};

// The value of an expression; a null program is absent.
struct Expr {
  std::shared_ptr<const ExprProgram> Program{};
};

// A random draw.
struct Draw {
  ValueDistribution Dist{};
};

// A field of the message's sender, per sender machine.
struct SenderRead {
  SenderFieldIdx Fields{};
};

// The entry of `fields` for sender machine `machine`; -1 when the index lies outside the list.
FieldIdx For(const SenderFieldIdx& fields, MachineIdx machine);

// The acting entity.
struct Self {};

// The sender of the message being handled.
struct Sender {};

// The entity in one of the actor's reference slots.
struct OwnSlot {
  int64_t Slot = 0;
};

// An entity bound by name earlier in the same step (BindName of a new_entity action).
struct Bound {
  std::string Name{};
};

// An entity of machine Entity found by scanning its entities: with MatchField set, one whose
// field of the same name holds the actor's value of that own field; with MatchState set, one in
// that state of machine Entity.
struct PopulationScan {
  MachineIdx Entity = 0;
  FieldIdx MatchField = -1;
  StateIdx MatchState = -1;
};

// The entity in the reference slot the path ends at.
struct PathToSlot {
  PathExpr Path{};
};

// Move to the location an expression gives.
struct MoveTo {
  std::shared_ptr<const ExprProgram> Dest{};
};

// Move one step in the direction an expression gives.
struct MoveBy {
  std::shared_ptr<const ExprProgram> Direction{};
};

// Leave the grid or graph: the entity becomes unplaced.
struct MoveLeave {};

}  // namespace ot::model
