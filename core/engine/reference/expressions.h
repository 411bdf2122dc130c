// Expressions of an entity: a compiled program run over the entity's own fields, its age, the
// turn and the partition's generator, its answer wanted as an int or a float. The evaluator is
// the expression language's own first-written one, the oracle of its faster forms.
#pragma once

#include <cstdint>

#include "base/random/pcg.h"
#include "core/engine/calc/outcome.h"
#include "core/engine/model/expr.h"
#include "core/engine/model/machine.h"
#include "core/engine/model/value.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/paths.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

struct ExprAnswer {
  model::PayloadValue Value{};  // absent unless Outcome is ok
  calc::Outcome Outcome = calc::Outcome::kOK;
};

// `rng` may be null, which leaves the random builtins without a value.
// `msg` is the handled message (null in a step), which payload reads read.
// `reach` serves reads through references; null leaves them unresolved.
ExprAnswer Evaluate(const model::ExprProgram& p, const model::StateMachine& m, const Entity& e, int64_t age,
                    int64_t turn, random::Pcg* rng, const Envelope* msg, model::ValueTypeEnum wanted,
                    const Reach* reach = nullptr);

// Whether the program reads only what `Evaluate` supplies: paths only when `paths`, the assigned
// cell only when `cells` (a rule or a layer initialiser), and of the environment only the calls
// the reference's world answers.
bool Evaluable(const model::ExprProgram& p, bool paths = false, bool cells = false);

// Whether the reference's world answers the environment builtin `fn`.
bool EnvironmentCall(model::ExprFunc fn);

}  // namespace ot::reference
