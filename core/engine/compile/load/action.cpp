#include "core/engine/compile/load/action.h"

#include "core/engine/model/authoring/action.h"
#include "core/engine/model/machine.h"

namespace ot::load {

// Not built yet: every list converts to no actions.
Result<std::vector<model::Action>> ConvertActions(std::span<const authoring::RawAction> /*raw*/,
                                                  model::StateMachine& /*machine*/, model::Config& /*cfg*/,
                                                  bool /*handler*/, const provenance::ConfigPath& /*owner*/,
                                                  issue::Warnings& /*warnings*/) {
  return std::vector<model::Action>{};
}

}  // namespace ot::load
