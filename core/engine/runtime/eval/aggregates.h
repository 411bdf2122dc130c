// Values that fold over other entities or pick a field at run time: aggregates over reference
// slots and collections, the member of a field family a bracket names, and reads of a message
// sender's fields.
//
//   auto [v, outcome] = FoldAggregate(agg, owner, reader, access, faults);
//
// Runs on the task of the partition that owns the entity; every problem is an outcome. A bracket
// with an unknown source or an index outside its family selects nothing (-1 with outcome ok)
// and logs a warning on the process logger. A fold allocates nothing per member.
#pragma once

#include <cstdint>
#include <utility>

#include "core/engine/calc/outcome.h"
#include "core/engine/model/aggregate.h"
#include "core/engine/model/message.h"
#include "core/engine/model/operand.h"
#include "core/engine/model/path.h"
#include "core/engine/model/value.h"
#include "core/engine/runtime/eval/faults.h"
#include "core/engine/runtime/space/access.h"
#include "core/engine/store/frame.h"
#include "core/engine/store/view.h"

namespace ot::eval {

// Folds the aggregate over the owner's slots or collection; the reader's Own frame reads the
// owner's reference slots, its Other frame everything about members.
std::pair<model::ExprValue, calc::Outcome> FoldAggregate(const model::Aggregate& agg, model::EntityHandle owner,
                                                         const store::Reader& reader, space::Access space,
                                                         Faults& faults);

// The field of the family the bracket names for this entity, or -1 with the outcome.
std::pair<model::FieldIdx, calc::Outcome> ResolveBracketIdx(const store::Reader& reader,
                                                            const store::ArchetypeView& view,
                                                            const model::BracketExpr& bracket,
                                                            const model::Message* message);

// The sender's field named by the sender read.
std::pair<model::PayloadValue, calc::Outcome> ReadSender(const store::Reader& reader, const model::Message* message,
                                                         const model::SenderRead& read);

}  // namespace ot::eval
