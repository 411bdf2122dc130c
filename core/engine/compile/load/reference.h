// References between machines: the name lookups that reference slots, update_reference targets
// and new_entity references blocks share.
//
//   TitleCase("delivery truck");                            // "Delivery Truck"
//   ResolveReferenceName("delivery_truck", cfg);            // "DeliveryTruck" when that machine exists
//   auto [sources, errs] = ResolveRawReferences(raw, owner, cfg, created, false, context);
//
// LinkReferences itself (passes.h) resolves every slot, collection and initial state and links
// the names of every event's actions; what it cannot resolve stays -1. Pure functions over the
// config they are given; one compile at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/model/families.h"

namespace ot::authoring {
struct RawAction;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// The text split into words at runs of white space, the first character of each word in upper
// case (the Unicode simple mapping), the words joined by single spaces.
std::string TitleCase(std::string_view s);

// The first of four spellings of `ref` that `known` accepts, or the empty text: as written,
// TitleCase(ref), TitleCase of ref with underscores as spaces, and that form without spaces.
// For delivery_truck: delivery_truck, Delivery_truck, Delivery Truck, DeliveryTruck.
std::string ResolveNameByCasing(std::string_view ref, const std::function<bool(std::string_view)>& known);

// ResolveNameByCasing against the machines of `cfg`.
std::string ResolveReferenceName(std::string_view name, const model::Config& cfg);

// The sources of a new_entity's `references` block, by reference slot of the created machine
// (`target`, its MachineIdx; negative when unresolved), and every problem found, each wrapped
// as "<context>: <violation>" at the owning machine's path. An entry with a problem contributes
// no source; an empty block gives an empty map and no errors.
std::pair<std::map<int64_t, model::SpawnReferenceSource>, std::vector<Error>> ResolveRawReferences(
    const authoring::RawAction& raw, const model::StateMachine& owner, const model::Config& cfg, int64_t target,
    bool handler, std::string_view context);

// The error of the reference linking: text "linkReferences found <n> error(s):" followed by
// every finding on its own line indented by two spaces; its cause is the join of the
// findings, so every violation inside stays reachable. `findings` must not be empty.
Error LinkError(std::vector<Error> findings);

}  // namespace ot::load
