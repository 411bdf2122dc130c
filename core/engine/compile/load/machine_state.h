// A machine's states: their canonical order and their conversion.
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/provenance/config_path.h"
#include "core/engine/model/state.h"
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

// Appends one compiled state per authored state to the machine, in StateOrder, and fills a
// fresh StateIndex. A state that fails is left out and the others are still converted; the
// result joins the failures in state order. What ConvertState takes from the states moves into
// the machine; the rest of `states` stays for the later passes.
Status ConvertStates(std::map<std::string, authoring::RawState>& states, std::span<const std::string> declared,
                     model::StateMachine& machine, model::Config& cfg, issue::Warnings& warnings);

// One state: its selector, terminal expansion, dwell, checked and normalised probability rows
// with their age keys, and its events with their conditions and actions. Index is left for the
// caller. Every problem is reported, in that order, joined; notes go to `warnings` and stay
// there when the state fails. `machine_path` is the machine's config path. The probability
// rows, description and decision of `raw` move into the state; nothing after the conversion
// reads them.
Result<model::State> ConvertState(std::string_view name, model::StateMachine& machine,
                                  const provenance::ConfigPath& machine_path, model::Config& cfg,
                                  issue::Warnings& warnings, authoring::RawState& raw);

}  // namespace ot::load
