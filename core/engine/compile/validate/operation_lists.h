// Every condition-and-action list of a config with the path of its owner, for the checks that
// report a condition or action by its position in its list.
//
//   forEachOperationList(cfg, [&](const OperationList& list) {
//     for (size_t i = 0; i < list.Actions.size(); ++i) ... list.Path().Action(i) ...
//   });
//
// Order: for each machine, for each state, its events (path machine.state.event), then the
// handlers of the state's message groups (machine.state.message.handler); after the states, the
// handlers of the machine-level groups (machine.message.handler). Only reads.
#pragma once

#include <functional>
#include <span>
#include <string_view>

#include "core/engine/model/config.h"
#include "core/engine/model/provenance/config_path.h"

namespace ot::validate {

struct OperationList {
  std::span<const model::Condition> Conditions;
  std::span<const model::Action> Actions;
  // The owner, named by pointers into the config: the checks visit every list and report at few,
  // so its path is made only by Path().
  const model::StateMachine* Machine = nullptr;
  const model::State* State = nullptr;             // null for a machine-level handler
  const model::MessagesAccepted* Group = nullptr;  // null for an event
  std::string_view Name;                           // the event's or the handler's

  // The owner's path: machine.state.event, machine.state.message.handler or machine.message.handler.
  provenance::ConfigPath Path() const;
};

void forEachOperationList(const model::Config& cfg, const std::function<void(const OperationList&)>& visit);

}  // namespace ot::validate
