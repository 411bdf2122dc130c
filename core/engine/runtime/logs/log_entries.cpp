/*
 * Turns what happens to entities in a turn into event-log rows. Each Log function returns early
 * without an event writer, builds its entry from the LogContext and the entity's handle, and
 * writes it through at.Logs.eventLog. A failed write goes to the logger and is not returned, so
 * callers cannot see it. Message rows share PayloadLogMap for their payload and MessageName for
 * the name.
 */
#include "core/engine/runtime/logs/log_entries.h"

#include <string>
#include <utility>

#include "core/engine/model/view.h"
#include "core/engine/telemetry/entity_entries.h"

namespace ot::runtime {
namespace {

// An index that is negative or past the list gives an empty name, so the row is still written. The
// sign is tested before the cast, which would turn -1 into a huge size_t.
std::string MessageName(const model::Config& cfg, model::MessageIdx idx) {
  if (idx < 0 || static_cast<size_t>(idx) >= cfg.MessageNames.size()) return "";
  return cfg.MessageNames[static_cast<size_t>(idx)];
}

// The entry about `entity` at the partition's turn.
telemetry::EventLogEntry EntryFor(const LogContext& at, model::EntityHandle entity, std::string_view actionType) {
  return telemetry::EventLogEntry{.Turn = at.Turn,
                                  .EntityType = at.Store.MachineName(entity),
                                  .InstanceID = telemetry::EntityDisplayID(at.Store, entity),
                                  .ActionType = std::string(actionType)};
}

void Target(const LogContext& at, telemetry::EventLogEntry& e, model::EntityHandle target) {
  e.TargetEntityType = at.Store.MachineName(target);
  e.TargetInstanceID = telemetry::EntityDisplayID(at.Store, target);
}

}  // namespace

// Values are matched to keys by position: key i of the schema names payload value i. With keys a
// and b and only the second value present, the result holds b alone. A message index outside the
// schemas gives an empty object.
canonjson::Value::Object PayloadLogMap(const model::Config& cfg, const model::Message& message) {
  canonjson::Value::Object out;
  if (message.NameIdx < 0 || static_cast<size_t>(message.NameIdx) >= cfg.MessageSchemas.size()) return out;
  const model::MessageSchema& schema = cfg.MessageSchemas[static_cast<size_t>(message.NameIdx)];
  for (size_t i = 0; i < schema.Keys.size(); ++i) {
    if (const auto value = model::PayloadValueAt(message, static_cast<int64_t>(i))) {
      out[schema.Keys[i].Name] = telemetry::JSONValue(model::DecodePayloadValue(cfg, *value));
    }
  }
  return out;
}

// Tests for the writer and a fired step before building entries, so other steps cost no entry
// work.
void LogStepResult(const LogContext& at, model::EntityHandle entity, const model::StepResult& step) {
  if (at.Logs.eventLog == nullptr || !model::Fired(step.Kind)) return;
  for (telemetry::EventLogEntry& e : telemetry::BuildActionEntries(at.Store, entity, at.Turn, step, at.Config)) {
    if (Status s = at.Logs.eventLog->Write(e); !s.ok()) {
      at.Logger.Error("failed to write event log entry",
                      {{"action", e.ActionType}, {"entity", e.EntityType}, {"error", s.error()}});
    }
  }
}

void LogMessageSent(const LogContext& at, model::EntityHandle sender, model::EntityHandle recipient,
                    const model::Message& message, int64_t depth) {
  if (at.Logs.eventLog == nullptr) return;
  telemetry::EventLogEntry e = EntryFor(at, sender, telemetry::kMessageSent);
  e.MessageName = MessageName(at.Config, message.NameIdx);
  e.Fields = {{"depth", depth}};
  // The test is on the list, not its values: a non-empty payload whose values are all absent still
  // logs an empty object. It must follow the assignment to Fields, which replaces the whole map.
  if (!message.Payload.empty()) e.Fields["payload"] = PayloadLogMap(at.Config, message);
  Target(at, e, recipient);
  if (Status s = at.Logs.eventLog->Write(e); !s.ok()) {
    at.Logger.Error("failed to write message_sent log entry", {{"error", s.error()}});
  }
}

// The roles are reversed from LogMessageSent: the recipient is the row's entity and the message's
// sender its target.
void LogMessageEvent(const LogContext& at, model::EntityHandle recipient, const model::Message& message,
                     std::string_view actionType, std::string_view reason, int64_t depth) {
  if (at.Logs.eventLog == nullptr) return;
  telemetry::EventLogEntry e = EntryFor(at, recipient, actionType);
  e.Fields = {{"message", MessageName(at.Config, message.NameIdx)}, {"depth", depth}};
  if (!reason.empty()) e.Fields["reason"] = std::string(reason);
  if (!message.Payload.empty()) e.Fields["payload"] = PayloadLogMap(at.Config, message);
  Target(at, e, message.Sender);
  if (Status s = at.Logs.eventLog->Write(e); !s.ok()) {
    at.Logger.Error("failed to write message event log entry",
                    {{"action", std::string(actionType)}, {"error", s.error()}});
  }
}

// Takes the emit action rather than a message, so the name comes from the action's MessageIdx and
// the row carries no payload.
void LogMessageDropped(const LogContext& at, model::EntityHandle sender, const model::Action& emit,
                       std::string_view reason, int64_t depth) {
  if (at.Logs.eventLog == nullptr) return;
  telemetry::EventLogEntry e = EntryFor(at, sender, telemetry::kMessageDropped);
  e.Fields = {{"message", MessageName(at.Config, emit.MessageIdx)}, {"reason", std::string(reason)}, {"depth", depth}};
  if (Status s = at.Logs.eventLog->Write(e); !s.ok()) {
    at.Logger.Error("failed to write message_dropped log entry", {{"error", s.error()}});
  }
}

// The target is given as a machine name, not a handle, so the row has a target type but no target
// instance ID.
void LogSpawnDropped(const LogContext& at, model::EntityHandle spawner, std::string_view targetMachine,
                     std::string_view reason) {
  if (at.Logs.eventLog == nullptr) return;
  telemetry::EventLogEntry e = EntryFor(at, spawner, telemetry::kSpawnDropped);
  e.TargetEntityType = std::string(targetMachine);
  e.Fields = {{"reason", std::string(reason)}};
  if (Status s = at.Logs.eventLog->Write(e); !s.ok()) {
    at.Logger.Error("failed to write spawn_dropped log entry", {{"error", s.error()}});
  }
}

}  // namespace ot::runtime
