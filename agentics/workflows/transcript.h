// Readings of a session's log that the model-call and tool steps need while a run goes on:
// the conversation of the current turn, the pending tool calls, and the stored form of a
// message's content. Unreadable content is passed over, never an error.
#pragma once

#include <optional>
#include <vector>

#include "agentics/workflows/provider/message.h"
#include "agentics/workflows/session.h"
#include "data/models/workflow.h"

namespace ot::workflows {

// The blocks of one event's content, or none when they cannot be read.
std::optional<std::vector<provider::ContentBlock>> ContentBlocksOf(const models::WorkflowDurableEvent& event);
// The messages of the events (system messages left out); consecutive events of one role join.
std::vector<provider::Message> TranscriptOf(const std::vector<models::WorkflowDurableEvent>& events);
std::vector<provider::Message> TranscriptOfTurn(const std::vector<models::WorkflowDurableEvent>& events, int64_t turn);
// The current turn's messages when its last message-bearing event is a tool's, else none.
std::vector<provider::Message> ContinuationOf(const std::vector<models::WorkflowDurableEvent>& events);
Result<std::vector<provider::Message>> Continuation(const Context& ctx, Session& s);
// The tool calls of the most recent recorded model result; none without one.
Result<std::vector<provider::ToolCall>> PendingToolCalls(const Context& ctx, Session& s);
Result<std::vector<provider::ToolCall>> PendingToolCallsOf(const std::vector<models::WorkflowDurableEvent>& events);
// The JSON array of the message's typed content blocks, or none when it cannot be encoded.
std::optional<models::RawJSON> MessageContent(const std::string& role,
                                              const std::vector<provider::ContentBlock>& content);

}  // namespace ot::workflows
