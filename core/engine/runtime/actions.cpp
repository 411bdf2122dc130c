/*
 * Reads the sender off a handled message for reference resolution, while the other functions take
 * their arguments, leave experiment and partition untouched, and return at most empty results.
 */
#include "core/engine/runtime/actions.h"

// Action execution. Not built yet: actions do nothing.

namespace ot::runtime {

std::pair<model::EntityHandle, std::vector<model::ResolvedUpdate>> ExecuteAction(
    Experiment&, PartitionRuntime&, model::EntityHandle, store::ArchetypeView, const model::Action&,
    const model::Message*, int64_t, Scratch*, bool) {
  return {model::EntityHandle{}, {}};
}

// A null message, as in a step, gives the empty handle, so callers need no check of their own.
model::EntityHandle SenderReference(const model::Message* message) {
  return message == nullptr ? model::EntityHandle{} : message->Sender;
}

void StampTimestampsIfUnset(store::Frame, const store::ArchetypeView&, std::span<const model::FieldIdx>, int64_t) {}

void StampCreateTimestamps(Experiment&, std::span<const model::EntityHandle>, int64_t) {}

void PlaceActivated(Experiment&, PartitionRuntime&, model::EntityHandle, const store::ArchetypeView&) {}

}  // namespace ot::runtime
