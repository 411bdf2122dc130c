// The operator's live lab "local" and the actor that reaches it.
#pragma once

#include <memory>

#include "base/context/context.h"
#include "base/errors/error.h"
#include "data/models/actor.h"
#include "manage/laboratory/lab/lab.h"
#include "manage/laboratory/registry/registry.h"

namespace ot::localstore {

struct OperatorLab {
  std::shared_ptr<lab::Lab> Lab{};
  models::Actor Actor{};
};

// Operator, the lab by its slug, an actor of the operator on it, and its live objects; each
// error unchanged; objects without a lab are models::ErrNotFound.
Result<OperatorLab> FindOperatorLab(const Context& ctx, registry::Registry& reg);

}  // namespace ot::localstore
