// Conversion of the conditions of one event or handler into compiled conditions.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/condition.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::authoring {
struct RawCondition;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// One compiled condition per authored condition, in authored order, or every failure joined.
// `handler` is true for the conditions of a message handler; `context` prefixes messages (the
// event's or handler's description) and `owner` is the config path of the event or handler.
Result<std::vector<model::Condition>> ConvertConditions(std::span<const authoring::RawCondition> raw,
                                                        model::StateMachine& machine, model::Config& cfg, bool handler,
                                                        std::string_view context, const provenance::ConfigPath& owner,
                                                        issue::Warnings& warnings);

}  // namespace ot::load
