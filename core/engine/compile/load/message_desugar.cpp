#include "core/engine/compile/load/passes.h"

// Rewriting of update_reference actions into messages with generated handlers. Not built yet.

namespace ot::load {

std::pair<std::vector<SyntheticHandler>, std::optional<Error>> DesugarUpdateReference(
    RawMachines& /*machines*/, const sourcewalk::DeclOrder& /*order*/) {
  return {};
}

void DesugarGroupProbabilities(authoring::RawMessagesAccepted& /*group*/) {}

}  // namespace ot::load
