#include "core/engine/compile/load/condition.h"

#include "core/engine/model/authoring/condition.h"
#include "core/engine/model/machine.h"

namespace ot::load {

// Not built yet: every list converts to no conditions.
Result<std::vector<model::Condition>> ConvertConditions(std::span<const authoring::RawCondition> /*raw*/,
                                                        model::StateMachine& /*machine*/, model::Config& /*cfg*/,
                                                        bool /*handler*/, std::string_view /*context*/,
                                                        const provenance::ConfigPath& /*owner*/,
                                                        issue::Warnings& /*warnings*/) {
  return std::vector<model::Condition>{};
}

}  // namespace ot::load
