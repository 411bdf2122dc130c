// The entities that actions point at: the sources of a new entity's reference slots and of a
// set_reference action, and the population scan that picks one matching entity at random.
//
//   RefContext at{.Cfg = cfg, .R = ctx.R, .Rand = ctx.Rand, .Msg = msg};
//   auto [target, bound] = ResolveReference(at, h, view, action.References.at(0), scratch);
//
// A source that finds nothing gives the empty handle {-1, 0}, with a warning on the process
// logger; nothing here fails. Runs on the task of the partition that owns the acting entity and
// draws only from that partition's random stream.
#pragma once

#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/action.h"
#include "core/engine/model/config.h"
#include "core/engine/model/message.h"
#include "core/engine/runtime/partition.h"
#include "core/engine/store/frame.h"

namespace ot::runtime {

// What a reference source is resolved with: the config, the reader with the action's own and
// other frames, the partition's random stream and the handled message (null in a step).
struct RefContext {
  const model::Config& Cfg;
  store::Reader R;
  random::Pcg* Rand = nullptr;
  const model::Message* Msg = nullptr;
};

// A resolved spawn reference; Bound says it came from a binding of this event, so the store
// reads that entity in the live frame.
struct ResolvedRef {
  model::EntityHandle Handle{};
  bool Bound = false;
};

ResolvedRef ResolveReference(const RefContext& at, model::EntityHandle owner, const store::ArchetypeView& ownerView,
                             const model::SpawnReferenceSource& source, Scratch& scratch);

// The entity a set_reference action points its slot at, or {-1, 0}.
model::EntityHandle SetReferenceValue(const RefContext& at, model::EntityHandle h, const store::ArchetypeView& view,
                                      const model::Action& action, Scratch& scratch);

// One entity of the scanned machine that matches the scan, drawn uniformly when there are
// several (one draw, and none when nothing matches); {-1, 0} when nothing matches.
model::EntityHandle ScanReference(const RefContext& at, const store::ArchetypeView& ownerView,
                                  const model::PopulationScan& scan, std::vector<model::EntityHandle>& candidates);

}  // namespace ot::runtime
