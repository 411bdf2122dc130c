/*
 * Checks message payload reads against the kind they ask for, and turns a message into an
 * event-log entry. MessageEvent finds the recipient's and the sender's machine and row through the
 * envelope's handles and passes a non-empty payload to PayloadLog, which names the values by the
 * keys of the message's schema. ReadPayload stands apart from the logging: it answers with a value
 * or an outcome.
 */
#include "core/engine/reference/messages.h"

#include <string>

#include "core/engine/model/view.h"
#include "core/engine/reference/creation.h"
#include "core/engine/telemetry/entity_entries.h"

namespace ot::reference {

canonjson::Value::Object PayloadLog(const model::Config& cfg, model::MessageIdx msg,
                                 const std::vector<model::PayloadValue>& payload) {
  canonjson::Value::Object out;
  const model::MessageSchema& schema = cfg.MessageSchemas[static_cast<size_t>(msg)];
  // The shorter of schema and payload bounds the walk: with three keys and two values the third
  // key is left out, not read past the end.
  for (size_t k = 0; k < schema.Keys.size() && k < payload.size(); ++k) {
    const model::PayloadValue& v = payload[k];
    if (v.Kind == model::ValueTypeEnum::kAbsent) continue;
    if (v.Kind == model::ValueTypeEnum::kFloat) {
      out[schema.Keys[k].Name] = v.F;
    } else if (v.Kind == model::ValueTypeEnum::kDimension) {
      // A dimension is logged as its text.
      out[schema.Keys[k].Name] = telemetry::JSONValue(model::DecodePayloadValue(cfg, v));
    } else {
      out[schema.Keys[k].Name] = v.I;
    }
  }
  return out;
}

PayloadAnswer ReadPayload(const Envelope* msg, const model::PayloadRead& read) {
  if (msg == nullptr || read.Slot < 0 || read.Slot >= static_cast<int64_t>(msg->Payload.size())) {
    return {.Outcome = calc::Outcome::kMissingPayload};
  }
  const model::PayloadValue& v = msg->Payload[static_cast<size_t>(read.Slot)];
  // The taxonomy has to match as well as the kind, so a value of one taxonomy is not taken for a
  // value of another.
  if (v.Kind != read.Kind || v.Taxonomy != read.Dim) {
    return {.Outcome =
                v.Kind == model::ValueTypeEnum::kAbsent ? calc::Outcome::kMissingPayload : calc::Outcome::kNarrowing};
  }
  return {.Value = v};
}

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
  // `reason` is read without a null test, so a caller with no reason passes an empty string.
  if (*reason != 0) e.Fields["reason"] = std::string(reason);
  if (!env.Payload.empty()) e.Fields["payload"] = PayloadLog(cfg, env.Message, env.Payload);
  // A message without a sender leaves the target columns unset; the test also keeps machine -1 out
  // of the index casts below.
  if (env.Sender.Machine >= 0) {
    const model::StateMachine& sm = cfg.StateMachines[static_cast<size_t>(env.Sender.Machine)];
    e.TargetEntityType = sm.Name;
    e.TargetInstanceID =
        DisplayID(sm, pop[static_cast<size_t>(env.Sender.Machine)][static_cast<size_t>(env.Sender.Row)]);
  }
  return e;
}

}  // namespace ot::reference
