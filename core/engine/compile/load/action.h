// Conversion of the action list of one event or handler into compiled actions.
#pragma once

#include <span>
#include <vector>

#include "base/errors/status.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/action.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::authoring {
struct RawAction;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// One compiled action per authored action, in authored order, or every failure joined in
// action order. `handler` is true for the actions of a message handler; `owner` is the config
// path of the event or handler that holds the list.
Result<std::vector<model::Action>> ConvertActions(std::span<const authoring::RawAction> raw,
                                                  model::StateMachine& machine, model::Config& cfg, bool handler,
                                                  const provenance::ConfigPath& owner, issue::Warnings& warnings);

}  // namespace ot::load
