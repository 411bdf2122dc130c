// The two event channels of a session: the durable log the store keeps and the live stream the
// engine publishes while a run goes on.
//
//   models::RawJSON payload = workflows::MustJSON(std::map<std::string, std::string>{{"node", "plan"}});
//   workflows::Durable(models::WorkflowStreamEventKind("phase"));         // true: found again in the log
//   models::WorkflowStreamEvent replayed = workflows::Replayed(stored);   // the stream form of a stored event
//
// Pure functions over plain values; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "base/jsonrecord/record.h"
#include "data/models/workflow.h"

namespace ot::workflows {

inline constexpr std::string_view kTrunk = "trunk";

// Whether a stream kind is also found by replaying the log; false for an unknown kind.
bool Durable(const models::WorkflowStreamEventKind& kind);

// The value's JSON (records in declared order, maps with sorted keys), or "null" when it cannot
// be encoded. A value that is already JSON text is taken as it is, when it parses.
template <class T>
models::RawJSON MustJSON(const T& value) {
  Result<std::string> text = jsonrecord::Marshal(value);
  return models::RawJSON(text.ok() ? *text : "null");
}
models::RawJSON MustJSON(const models::RawJSON& value);

// The small payload maps of the event catalog.
models::RawJSON PhasePayload(std::string_view node, std::string_view model = "");  // {"model":M,"node":N}
models::RawJSON ActionPayload(std::string_view action);                           // {"action":A}
models::RawJSON ErrorPayload(std::string_view message);                           // {"error":E}

// The stream form of a stored event, by the replay table.
models::WorkflowStreamEvent Replayed(const models::WorkflowDurableEvent& event);

// The store refuses JSON holding \u0000 or a lone surrogate and texts holding NUL. These give
// the same value with such characters replaced by U+FFFD, so one odd model or tool text cannot
// make every later commit of a session fail. Text that is storable comes back unchanged.
models::RawJSON StorableJSON(const models::RawJSON& json);
std::string StorableText(std::string_view text);
// Every text and JSON member of the event made storable.
models::WorkflowDurableEvent StorableEvent(models::WorkflowDurableEvent event);

}  // namespace ot::workflows
