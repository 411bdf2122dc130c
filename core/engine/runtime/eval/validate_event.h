// Whether a named event can fire now for an entity, and if not, why.
//
//   Result<const model::Event*> ev = ValidateEvent(store, access, handle, "recover");
//   if (!ev.ok()) explain(ev.error());   // EventNotFoundError, EventWrongStateError,
//                                        // EventConditionsError or ErrTargetNotFound
//
// The entity's state is read in the snapshot frame; the conditions are checked as
// CheckConditions does (no message, no random stream, faults discarded).
#pragma once

#include <string_view>

#include "base/errors/status.h"
#include "core/engine/model/state.h"
#include "core/engine/runtime/eval/event_errors.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/store/entity_store.h"

namespace ot::eval {

Result<const model::Event*> ValidateEvent(store::EntityStore& store, space::Access space, model::EntityHandle handle,
                                          std::string_view event);

}  // namespace ot::eval
