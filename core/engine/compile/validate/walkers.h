// The action walkers the checks share: every action of a machine, in one fixed order, with a
// text saying where it was written.
//
//   forEachMachineAction(cfg, [&](const model::StateMachine& m, model::MachineIdx i,
//                                 const model::Action& a, const std::string& where) { ... });
//
// Order within a machine: for each state in order, the actions of its events in order ("state
// %q event %q"), then the actions of its message groups' handlers in order ("state %q message
// %q handler %q"); after all states, the actions of the machine-level groups' handlers
// ("machine-level message %q handler %q"). The walkers only read.
#pragma once

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/engine/model/action.h"
#include "core/engine/model/config.h"

namespace ot::validate {

using ActionVisitor = std::function<void(const model::Action& action, const std::string& where)>;
using MachineActionVisitor = std::function<void(const model::StateMachine& machine, model::MachineIdx index,
                                                const model::Action& action, const std::string& where)>;

void forEachActionInMachine(const model::StateMachine& machine, const ActionVisitor& visit);

// The machine's actions in the order of forEachActionInMachine; they point into `machine`.
std::vector<const model::Action*> collectMachineActions(const model::StateMachine& machine);

// forEachActionInMachine over every machine of the config in order.
void forEachMachineAction(const model::Config& cfg, const MachineActionVisitor& visit);

// forEachMachineAction over the actions of the given types only. A list's text is made only when
// one of its actions is visited, so a check of a few kinds of action formats none for the rest.
void forEachMachineAction(const model::Config& cfg, std::span<const model::ActionType> types,
                          const MachineActionVisitor& visit);

}  // namespace ot::validate
