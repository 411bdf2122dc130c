// One message delivered to its recipient: the handler group its state (else its machine)
// accepts the message with, the handlers' conditions, the selector's choice and the chosen
// handler's actions.
#pragma once

#include <optional>
#include <vector>

#include "base/random/pcg.h"
#include "core/engine/model/config.h"
#include "core/engine/reference/creation.h"
#include "core/engine/reference/messages.h"
#include "core/engine/reference/population.h"
#include "core/engine/telemetry/entries.h"

namespace ot::reference {

struct DeliveryRecord {
  std::optional<telemetry::DecisionLogEntry> Decision;  // present when `decisions` was asked for
  std::vector<telemetry::EventLogEntry> Events;         // in the order they are logged
};

// Delivers `env` at `turn`; further messages its handler sends join `queue`.
DeliveryRecord Deliver(const model::Config& cfg, const Envelope& env, int64_t turn, random::Pcg& rng, Births& births,
                       Cascade& queue, bool decisions, bool wakeGated);

}  // namespace ot::reference
