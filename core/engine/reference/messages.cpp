#include "core/engine/reference/messages.h"

#include <string>

#include "core/engine/reference/creation.h"

namespace ot::reference {

telemetry::EventLogEntry MessageEvent(const model::Config& cfg, const Population& pop, const Envelope& env,
                                      int64_t turn, const char* action, const char* reason) {
  const model::StateMachine& rm = cfg.StateMachines[static_cast<size_t>(env.Recipient.Machine)];
  const Entity& recipient = pop[static_cast<size_t>(env.Recipient.Machine)][static_cast<size_t>(env.Recipient.Row)];
  telemetry::EventLogEntry e{
      .Turn = turn,
      .EntityType = rm.Name,
      .InstanceID = DisplayID(rm, recipient),
      .ActionType = action,
      .Fields = {{"message", cfg.MessageNames[static_cast<size_t>(env.Message)]}, {"depth", env.Depth}}};
  if (*reason != 0) e.Fields["reason"] = std::string(reason);
  if (env.Sender.Machine >= 0) {
    const model::StateMachine& sm = cfg.StateMachines[static_cast<size_t>(env.Sender.Machine)];
    e.TargetEntityType = sm.Name;
    e.TargetInstanceID =
        DisplayID(sm, pop[static_cast<size_t>(env.Sender.Machine)][static_cast<size_t>(env.Sender.Row)]);
  }
  return e;
}

}  // namespace ot::reference
