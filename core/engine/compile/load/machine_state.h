// A machine's states: their canonical order and their conversion.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
namespace ot::authoring {
struct RawState;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
struct StateMachine;
}  // namespace ot::model

namespace ot::load {

// The recorded state names that the table holds, each once and in recorded order, then the
// table's other names in sorted order. The deep analysis lists states in this order, which is
// the order of the compiled machine's state list.
std::vector<std::string> StateOrder(const std::map<std::string, authoring::RawState>& states,
                                    std::span<const std::string> declared);

// Appends one compiled state per authored state to the machine, in StateOrder, and fills
// StateIndex. Each state carries its name, index, description and the passive_on_entry and
// terminal flags; events, probability rows, decisions and dwell are not converted yet.
Status ConvertStates(const std::map<std::string, authoring::RawState>& states, std::span<const std::string> declared,
                     model::StateMachine& machine, model::Config& cfg, issue::Warnings& warnings);

}  // namespace ot::load
