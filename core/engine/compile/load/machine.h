// Machine conversion: every authored state machine becomes a compiled StateMachine of the
// config, registered only when every step of its conversion succeeded.
//
//   ConvertStateMachines(raw.state_machines, order, cfg, warnings);
//   cfg.StateMachines[cfg.StateMachineIndex.at("Customer")].FieldMapping;
#pragma once

#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/errors/error.h"
#include "core/engine/issue/rule.h"
#include "core/engine/model/spawn.h"

namespace ot::authoring {
struct RawSpawnPolicy;
struct RawStateMachine;
}  // namespace ot::authoring
namespace ot::model {
struct Config;
}  // namespace ot::model
namespace ot::sourcewalk {
struct DeclOrder;
}  // namespace ot::sourcewalk

namespace ot::load {

// Converts every machine, in the authored order of `state_machines` and then the unrecorded
// names sorted; a failing machine does not stop the others. The errors of all failed machines
// joined, in machine order; ok when every machine converted. What ConvertState takes from the
// states moves into the config; the rest of `machines` stays for the passes after the conversion.
Status ConvertStateMachines(std::map<std::string, authoring::RawStateMachine>& machines,
                            const sourcewalk::DeclOrder& order, model::Config& cfg, issue::Warnings& warnings);

// Converts one machine and registers it in the config when nothing failed. It takes the machine
// by value, as the conversion takes parts of it (ConvertStateMachines converts its machines in
// place instead).
Status ConvertSingleMachine(std::string_view name, std::span<const std::string> state_order, model::Config& cfg,
                            issue::Warnings& warnings, authoring::RawStateMachine raw);

// The machine's spawn policy, or every problem found with it (joined); exactly one is present.
std::pair<std::optional<model::SpawnPolicy>, std::optional<Error>> ConvertSpawnPolicy(
    std::string_view name, const authoring::RawSpawnPolicy& raw);

}  // namespace ot::load
