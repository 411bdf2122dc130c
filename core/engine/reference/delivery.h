// One message delivered to its recipient: the handler group its state (else its machine)
// accepts the message with, the handlers' conditions, the selector's choice and the chosen
// handler's actions.
#pragma once

#include <optional>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/config.h"
#include "core/engine/reference/actions.h"
#include "core/engine/reference/creation.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

struct DeliveryRecord {
  std::optional<telemetry::DecisionLogEntry> Decision;  // present when `decisions` was asked for
  std::vector<telemetry::EventLogEntry> Events;         // in the order they are logged
};

// Delivers `env` in the turn of `t`; further messages its handler sends join the turn's queue.
DeliveryRecord Deliver(const TurnContext& t, const Envelope& env);

}  // namespace ot::reference
