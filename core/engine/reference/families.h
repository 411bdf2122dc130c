// Field families: int fields, one member per entry of a catalog, that a bracket reads or writes
// one member of, chosen at run time by an own field, a payload key or a field of the sender,
// and that an update with `apply: all` writes every member of.
#pragma once

#include <vector>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/machine.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/paths.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// The member a bracket names, or -1 when it names none: its source gave no value (the outcome
// says why) or an index outside the family (outcome ok).
struct Member {
  model::FieldIdx Field = -1;
  calc::Outcome Outcome = calc::Outcome::kOK;
};

// `own` is the acting entity in its own frame, `msg` the handled message (null in a step) and
// `reach` what reads the sender in the frame of others (null reads no sender).
Member BracketMember(const model::BracketExpr& b, const model::StateMachine& m, const Entity& own, const Envelope* msg,
                     const Reach* reach);

// Every member of the family whose first member is `base`, in order; none when no family of the
// machine starts there.
std::vector<model::FieldIdx> FamilyMembers(const model::StateMachine& m, model::FieldIdx base);

}  // namespace ot::reference
