#include "core/engine/compile/load/passes.h"

// Path expressions of states and events, and the payload cells that emit sites write and handlers read. Not built yet.

namespace ot::load {

Status LinkPathExpressions(const RawMachines& /*machines*/, model::Config& /*cfg*/, std::vector<EmittedCell>& /*cells*/,
                           issue::Warnings& /*warnings*/) {
  return {};
}

void CollectHandlerPayloadCells(const RawMachines& /*machines*/, const model::Config& /*cfg*/,
                                std::vector<EmittedCell>& /*cells*/) {}

}  // namespace ot::load
