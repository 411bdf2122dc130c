/*
 * Converts between locations and text, copies an environment onto a graph and answers whether a
 * cell blocks movement. Format and Resolve are opposite directions of one conversion, and a set
 * Graph switches both from grid coordinates to node ids.
 */
#include "core/engine/model/spatial/environment.h"

#include <limits>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/spatial/location.h"

namespace ot::spatial {

std::unique_ptr<Environment> Environment::OnGraph(std::shared_ptr<const spatial::Graph> graph) const {
  auto out = std::make_unique<Environment>();
  out->Name = Name;
  out->Layers = Layers;
  out->LayerIndex = LayerIndex;
  out->BlockedBy = BlockedBy;
  out->Markers = Markers;
  out->Boundary = Boundary;
  out->Neighbourhood = Neighbourhood;
  // Rows and Cols stay 0, because CellCount, Location and Index ask the graph first once it is
  // set.
  out->Graph = std::move(graph);
  return out;
}

bool Environment::Blocks(std::span<const Layer> layers, int64_t cell) const {
  if (BlockedBy < 0) return false;
  return Read(layers[static_cast<size_t>(BlockedBy)].Cells, cell).NonZero();
}

std::string Format(const Environment* env, LocationID id) {
  if (env == nullptr || env->Graph == nullptr) return id.String();
  const std::optional<int64_t> node = env->Index(id);
  // Index has checked the range, so the lookup in IDs below cannot run past its end.
  if (!node) return {};
  return env->Graph->IDs[static_cast<size_t>(*node)];
}

Result<LocationID> Resolve(const Environment* env, std::string_view text) {
  if (env == nullptr || env->Graph == nullptr) return Locate(env, ParseLocation(text));
  const auto found = env->Graph->NodeIndex.find(text);
  if (found == env->Graph->NodeIndex.end()) {
    return Fail(printfmt::Errorf("unknown node %q (not the id of a node of the topology)", text));
  }
  // On a topology the location value is the node index itself.
  return LocationID(found->second);
}

}  // namespace ot::spatial
