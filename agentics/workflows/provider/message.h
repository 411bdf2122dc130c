// The vocabulary of a model call: what goes in (Request, system Blocks, Messages, ToolDefs),
// what streams out (Chunk) and what is collected (Result), with token Usage and model Caps.
//
//   provider::Request request{.MaxTokens = 2048,
//                             .Messages = {provider::TextMessage("user", "Summarise the run.")}};
//   request.Tools.push_back({.Name = "query", .Description = "...", .Schema = schema});
//
// All types are plain values: copies are deep and none holds a lock or a connection. A
// Message has its own JSON form (MarshalJSON, UnmarshalJSON) in which the stored conversation
// goes to the database and comes back; reading it is reading outside input.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/errors/error.h"

namespace ot::provider {

// Reasoning effort: "low", "medium", "high", "xhigh", "max", or empty for the vendor's default.
using Effort = std::string;

// Why a reply ended: "end", "tool_use", "max_tokens", "refusal", and from one vendor also
// "pause_turn", "stop_sequence" and "model_context_window_exceeded".
using StopReason = std::string;
inline constexpr std::string_view StopEnd = "end";
inline constexpr std::string_view StopToolUse = "tool_use";
inline constexpr std::string_view StopMaxTokens = "max_tokens";
inline constexpr std::string_view StopRefusal = "refusal";

// One system-prompt block; Cache asks the vendor to cache the prompt up to and including it.
struct Block {
  std::string Text{};
  bool Cache = false;
  friend bool operator==(const Block&, const Block&) = default;
};

// A tool offered to the model; Schema is the JSON Schema of its arguments.
struct ToolDef {
  std::string Name{};
  std::string Description{};
  std::string Schema{};
  friend bool operator==(const ToolDef&, const ToolDef&) = default;
};

// A tool call the model asked for. Continuation is vendor state that must go back with the
// call in the next turn (see Continuation below); callers store it without looking inside.
struct ToolCall {
  std::string ID{};
  std::string Name{};
  std::string Input{};  // the arguments' JSON text
  std::string Continuation{};
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};

// Token use. Add sums field by field; Total is input plus output only.
struct Usage {
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t CacheCreate = 0;
  int64_t CacheRead = 0;
  int64_t Calls = 0;

  Usage Add(const Usage& other) const;
  // The difference, for vendors that report running totals.
  Usage Sub(const Usage& other) const;
  int64_t Total() const { return Input + Output; }
  friend bool operator==(const Usage&, const Usage&) = default;
};

// A piece of one tool call; Input is appended to the pieces before it.
struct ToolFragment {
  std::string ID{};
  std::string Name{};
  std::string Input{};
  std::string Continuation{};
  friend bool operator==(const ToolFragment&, const ToolFragment&) = default;
};

// One streamed piece of a reply. Pieces of one BlockID are joined; blocks are ordered by it.
struct Chunk {
  int64_t BlockID = 0;
  std::string Text{};
  std::string Thinking{};
  std::optional<ToolFragment> Tool{};
  StopReason Stop{};
  std::string Refusal{};
  std::optional<provider::Usage> Usage{};
  friend bool operator==(const Chunk&, const Chunk&) = default;
};

// A finished reply, folded from the chunks by Collect.
struct Result {
  std::string Text{};
  std::string Thinking{};
  std::vector<std::string> ThinkingMessages{};
  std::string JSON{};  // the structured reply; filled by the caller that asked for one
  StopReason Stop{};
  std::string Refusal{};
  std::vector<ToolCall> Tools{};  // in the order in which they began
  provider::Usage Usage{};
  friend bool operator==(const Result&, const Result&) = default;
};

// What a model accepts.
struct Caps {
  bool AdaptiveThinking = false;
  bool Effort = false;
  int64_t MaxTools = 0;

  // Compares the tool count only: ok when this model takes at least need.MaxTools tools,
  // else a CapError for "max_tools".
  Status Check(const Caps& need) const;
};

// A capability the model lacks: "provider: model does not support <need> (<detail>)".
struct CapError {
  std::string Need{};
  std::string Detail{};
  std::string Error() const;
};

// ---- conversation messages ----

struct TextBlock {
  std::string Text{};
  friend bool operator==(const TextBlock&, const TextBlock&) = default;
};
// Carries the same four values as the ToolCall it records.
struct ToolUseBlock {
  std::string ID{};
  std::string Name{};
  std::string Input{};
  std::string Continuation{};
  friend bool operator==(const ToolUseBlock&, const ToolUseBlock&) = default;
};
struct ToolResultBlock {
  std::string ToolUseID{};
  std::string Content{};
  bool IsError = false;
  friend bool operator==(const ToolResultBlock&, const ToolResultBlock&) = default;
};
using ContentBlock = std::variant<TextBlock, ToolUseBlock, ToolResultBlock>;

// One conversation message: Role "user" or "assistant".
struct Message {
  std::string Role{};
  std::vector<ContentBlock> Content{};

  // {"role":...,"content":[{"type":"text","text":"Hi"}, ...]}: members other than "type" are
  // left out when empty, a continuation is written as standard Base64. Fails when a tool
  // input is not JSON.
  ot::Result<std::string> MarshalJSON() const;
  // Reads that form; a block whose type is not one of the three fails the whole message with
  // "provider: unknown content block type %q". On failure the message is left as it was.
  Status UnmarshalJSON(std::string_view json);
  friend bool operator==(const Message&, const Message&) = default;
};

Message TextMessage(std::string role, std::string text);
// A "user" message answering one tool call.
Message ToolResultMessage(std::string tool_use_id, std::string content, bool is_error);
// An "assistant" message: a text block when text is not empty, then one tool-use block per call.
Message AssistantTextToolUseMessage(std::string text, const std::vector<ToolCall>& calls);

// ---- vendor state carried with a tool call ----

struct ReasoningItem {
  std::string ID{};
  std::string EncryptedContent{};
  friend bool operator==(const ReasoningItem&, const ReasoningItem&) = default;
};

// Vendor state that travels inside the Continuation bytes of a call, as this record's JSON.
struct Continuation {
  std::vector<ReasoningItem> OpenAIReasoning{};  // the turn's reasoning items
  std::string GeminiSignature{};                 // the call's thought signature (bytes)
  friend bool operator==(const Continuation&, const Continuation&) = default;
};

// Continuation bytes are read back from the database and from vendors; more than this is
// no record of ours.
inline constexpr size_t kMaxContinuationBytes = 4 << 20;

// The record's JSON text; empty when the record holds nothing.
std::string EncodeContinuation(const Continuation& record);
// The record in `bytes`; the empty record for empty input, input over kMaxContinuationBytes
// and anything that does not read as the record. Never fails: the call then goes back to the
// vendor without its state.
Continuation DecodeContinuation(std::string_view bytes);

}  // namespace ot::provider
