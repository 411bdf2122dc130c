// The event-log entries a run writes besides its writers' own: the actions of a fired event, the
// messages sent, delivered and dropped, and the spawns that failed. Each does nothing when the
// partition has no event writer (the event log is off, or no run call is in progress); a row
// that cannot be written is reported on the logger at level error and the run goes on.
//
//   LogContext at{.Store = store, .Config = cfg, .Logs = logs[p], .Turn = turn};
//   LogStepResult(at, h, step);
//   LogMessageSent(at, sender, recipient, message, depth);
//   LogMessageEvent(at, recipient, message, telemetry::kMessageDropped, "no_handler", depth);
//
// Called on the partition's own task only.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/canonjson/json.h"
#include "base/log/log.h"
#include "core/engine/model/config.h"
#include "core/engine/model/message.h"
#include "core/engine/model/step_result.h"
#include "core/engine/runtime/logs/partition_logs.h"
#include "core/engine/store/entity_store.h"

namespace ot::runtime {

// The partition writing an entry: its store, config, logs and current turn.
struct LogContext {
  store::EntityStore& Store;
  const model::Config& Config;
  PartitionLogs& Logs;
  int64_t Turn = 0;
  log::Logger& Logger = log::Default();
};

// The action entries of a step whose outcome is event_fired (telemetry::BuildActionEntries),
// each logged in order; a failed one is reported as "failed to write event log entry" (keys
// action, entity, error) and the next is still written.
void LogStepResult(const LogContext& at, model::EntityHandle entity, const model::StepResult& step);

// "message_sent" by the sender to the recipient: message_name, fields {depth, payload} (payload
// only when the message's payload list is not empty).
void LogMessageSent(const LogContext& at, model::EntityHandle sender, model::EntityHandle recipient,
                    const model::Message& message, int64_t depth);

// "message_delivered" or "message_dropped" at the recipient, the sender as target: fields
// {message, depth, reason (when given), payload (when the payload list is not empty)}.
void LogMessageEvent(const LogContext& at, model::EntityHandle recipient, const model::Message& message,
                     std::string_view actionType, std::string_view reason, int64_t depth);

// "message_dropped" at the sender of an emit action that could not send: fields {message (the
// action's message), reason, depth}; no target.
void LogMessageDropped(const LogContext& at, model::EntityHandle sender, const model::Action& emit,
                       std::string_view reason, int64_t depth);

// "spawn_dropped" by the spawner: target_entity_type = the machine that was to be created,
// fields {reason}.
void LogSpawnDropped(const LogContext& at, model::EntityHandle spawner, std::string_view targetMachine,
                     std::string_view reason);

// The message's payload by the key names of its schema, in schema order: each present value
// decoded (a dimension as its label, a taxonomy value as its text, a float as a float, any other
// as an integer); absent values and keys beyond the payload are left out.
canonjson::Value::Object PayloadLogMap(const model::Config& cfg, const model::Message& message);

}  // namespace ot::runtime
