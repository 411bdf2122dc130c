// Whether one compiled condition holds for an entity, read from the reference's own records.
#pragma once

#include <cstdint>
#include <string>

#include "base/random/pcg.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/machine.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/paths.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// `age` is the entity's age in its state at this step. Only the operands that `Supports` admits
// are read; any other never holds.
// `turn` and `rng` (the partition's generator) serve the expressions of conditions.
// `msg` is the handled message (null in a step), which payload conditions read.
// `reach` serves paths and aggregates (without it they never hold), and under synchronous
// update the values as of the turn's snapshot, which the condition's frames may read.
bool Holds(const model::Condition& c, const model::StateMachine& m, const Entity& e, int64_t age, int64_t turn,
           random::Pcg* rng, const Envelope* msg, const Reach* reach = nullptr);

// The name the decision log gives a failed condition: the field it read.
// A payload read is named by its key in `schema` (the handled message's; null in a step).
std::string ConditionField(const model::Condition& c, const model::StateMachine& m,
                           const model::MessageSchema* schema = nullptr);

}  // namespace ot::reference
