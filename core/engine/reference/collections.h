// Collections: the children an entity holds by collection slot. A new entity joins, for each of
// its reference slots that holds an entity, that entity's first collection slot allowing the new
// entity's machine; only active children are read.
#pragma once

#include <cstdint>
#include <vector>

#include "core/engine/model/config.h"
#include "core/engine/reference/arming.h"
#include "core/engine/reference/heap.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/paths.h"
#include "core/engine/reference/population.h"

namespace ot::reference {

// Appends `made` to the collections of the entities its reference slots hold. `self` is the
// acting entity, whose record is `selfCopy`.
void JoinCollections(const model::Config& cfg, Population& pop, Handle self, Entity& selfCopy, Handle made);

// The active children in the acting entity's collection `slot`, in append order.
std::vector<Handle> ActiveChildren(const Reach& r, int64_t slot);

// Every reference and collection entry naming `from` names `to` instead, and so do the queued
// messages' recipients and senders and the queued wakes: an entity moved rows.
void Repoint(Population& pop, Entity& selfCopy, Handle from, Handle to, Cascade& queue, MinHeap<Envelope>& later,
             WakeHeap* wakes);

}  // namespace ot::reference
