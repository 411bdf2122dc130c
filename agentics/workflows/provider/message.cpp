/*
 * Turns conversation messages and continuations into JSON and back, and holds the small operations
 * on usage, caps and message building. Messages do not go to JSON directly: MarshalJSON copies
 * each variant block into a flat BlockJSON, whose Record table drives the writing, and
 * UnmarshalJSON goes the other way, choosing the block kind by its "type". Continuations pass
 * through ContinuationJSON in the same manner. Apart from UnmarshalJSON, which replaces the
 * message it is called on, the functions return new values and change no shared state.
 */
#include "agentics/workflows/provider/message.h"

#include <tuple>

#include "base/jsonrecord/raw_json.h"
#include "base/jsonrecord/record.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider {

namespace {

// The flat stored form of one content block: "type" always, every other member only when set.
struct BlockJSON {
  std::string Type{};
  std::string Text{};
  std::string ID{};
  std::string Name{};
  jsonrecord::RawJSON Input{};
  std::string Continuation{};
  std::string ToolUseID{};
  std::string Content{};
  bool IsError = false;
};

struct MessageJSON {
  std::string Role{};
  std::vector<BlockJSON> Content{};
};

struct ContinuationJSON {
  std::vector<ReasoningItem> OpenAIReasoning{};
  std::string GeminiSignature{};
};

}  // namespace
}  // namespace ot::provider

namespace ot::jsonrecord {

// The Record specialisations have to stand before the first Marshal or Unmarshal of their types,
// and in this namespace, which is why provider is closed above and opened again below.
template <>
struct Record<provider::BlockJSON> {
  using B = provider::BlockJSON;
  static constexpr std::string_view kName = "content block";
  // These names are the stored form, so renaming one makes saved conversations unreadable or loses
  // the field. A continuation is Base64 because it is bytes, which need not be valid text for a
  // JSON string.
  static constexpr auto kFields = std::tuple{
      Field("type", &B::Type),
      Field("text", &B::Text, kOmitEmpty),
      Field("id", &B::ID, kOmitEmpty),
      Field("name", &B::Name, kOmitEmpty),
      Field("input", &B::Input, kOmitEmpty),
      Field("continuation", &B::Continuation, kOmitEmpty | kBase64),
      Field("tool_use_id", &B::ToolUseID, kOmitEmpty),
      Field("content", &B::Content, kOmitEmpty),
      Field("is_error", &B::IsError, kOmitEmpty)};
};

template <>
struct Record<provider::MessageJSON> {
  using M = provider::MessageJSON;
  static constexpr std::string_view kName = "message";
  static constexpr auto kFields = std::tuple{Field("role", &M::Role), Field("content", &M::Content)};
};

template <>
struct Record<provider::ReasoningItem> {
  using R = provider::ReasoningItem;
  static constexpr std::string_view kName = "reasoning item";
  static constexpr auto kFields =
      std::tuple{Field("id", &R::ID), Field("encrypted_content", &R::EncryptedContent)};
};

template <>
struct Record<provider::ContinuationJSON> {
  using C = provider::ContinuationJSON;
  static constexpr std::string_view kName = "continuation";
  // The signature is Base64 inside this record, and the record's text is encoded once more as a
  // block's "continuation", so a stored signature has two layers to undo.
  static constexpr auto kFields =
      std::tuple{Field("openai_reasoning", &C::OpenAIReasoning, kOmitEmpty),
                 Field("gemini_signature", &C::GeminiSignature, kOmitEmpty | kBase64)};
};

}  // namespace ot::jsonrecord

namespace ot::provider {

Usage Usage::Add(const Usage& other) const {
  // Filled by position, so the order here must follow the order of the fields in Usage.
  return {Input + other.Input, Output + other.Output, CacheCreate + other.CacheCreate,
          CacheRead + other.CacheRead, Calls + other.Calls};
}

Usage Usage::Sub(const Usage& other) const {
  // Adds the negated counts. With running totals of 10 and then 25 output tokens, the second minus
  // the first gives 15.
  return Add({-other.Input, -other.Output, -other.CacheCreate, -other.CacheRead, -other.Calls});
}

Status Caps::Check(const Caps& need) const {
  // Equal counts pass. A model that takes 2 tools, asked for 3, gives "3 tools offered, at most 2
  // accepted".
  if (MaxTools >= need.MaxTools) return {};
  return Error::Typed(CapError{.Need = "max_tools",
                               .Detail = printfmt::Sprintf("%d tools offered, at most %d accepted",
                                                           need.MaxTools, MaxTools)},
                      "*provider.CapError");
}

std::string CapError::Error() const {
  std::string out = "provider: model does not support " + Need;
  if (!Detail.empty()) out += " (" + Detail + ")";
  return out;
}

ot::Result<std::string> Message::MarshalJSON() const {
  MessageJSON out{.Role = Role};
  out.Content.reserve(Content.size());
  for (const ContentBlock& block : Content) {
    BlockJSON& b = out.Content.emplace_back();
    std::visit(
        [&b](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<V, TextBlock>) {
            b.Type = "text";
            b.Text = v.Text;
          } else if constexpr (std::is_same_v<V, ToolUseBlock>) {
            b.Type = "tool_use";
            b.ID = v.ID;
            b.Name = v.Name;
            // Kept as raw JSON, so the input {"x":1} is stored as a nested object and not as a
            // quoted string.
            b.Input = jsonrecord::RawJSON(v.Input);
            b.Continuation = v.Continuation;
          } else {
            // Makes a new kind of block a compile error here; without it the last branch would
            // treat the block as a tool result.
            static_assert(std::is_same_v<V, ToolResultBlock>);
            b.Type = "tool_result";
            b.ToolUseID = v.ToolUseID;
            b.Content = v.Content;
            b.IsError = v.IsError;
          }
        },
        block);
  }
  return jsonrecord::Marshal(out);
}

// Builds everything in locals and assigns the members only after the last block has been read, so
// an early return leaves the message untouched. The role is taken as it stands, without a check.
Status Message::UnmarshalJSON(std::string_view json) {
  MessageJSON in;
  OT_RETURN_IF_ERROR(jsonrecord::Unmarshal(json, in));
  std::vector<ContentBlock> content;
  content.reserve(in.Content.size());
  for (BlockJSON& b : in.Content) {
    if (b.Type == "text") {
      content.emplace_back(TextBlock{std::move(b.Text)});
    } else if (b.Type == "tool_use") {
      content.emplace_back(ToolUseBlock{std::move(b.ID), std::move(b.Name), b.Input.String(), std::move(b.Continuation)});
    } else if (b.Type == "tool_result") {
      content.emplace_back(ToolResultBlock{std::move(b.ToolUseID), std::move(b.Content), b.IsError});
    } else {
      return printfmt::Errorf("provider: unknown content block type %q", b.Type);
    }
  }
  Role = std::move(in.Role);
  Content = std::move(content);
  return {};
}

Message TextMessage(std::string role, std::string text) {
  return {.Role = std::move(role), .Content = {TextBlock{std::move(text)}}};
}

Message ToolResultMessage(std::string tool_use_id, std::string content, bool is_error) {
  return {.Role = "user", .Content = {ToolResultBlock{std::move(tool_use_id), std::move(content), is_error}}};
}

Message AssistantTextToolUseMessage(std::string text, const std::vector<ToolCall>& calls) {
  Message out{.Role = "assistant"};
  // Empty text adds no block, so a reply made only of calls starts with its first tool use.
  if (!text.empty()) out.Content.emplace_back(TextBlock{std::move(text)});
  for (const ToolCall& call : calls) {
    out.Content.emplace_back(ToolUseBlock{call.ID, call.Name, call.Input, call.Continuation});
  }
  return out;
}

std::string EncodeContinuation(const Continuation& record) {
  // Empty text for an empty record lets the block omit its "continuation" member, and
  // DecodeContinuation turns it back into the empty record.
  if (record.OpenAIReasoning.empty() && record.GeminiSignature.empty()) return {};
  ot::Result<std::string> text =
      jsonrecord::Marshal(ContinuationJSON{record.OpenAIReasoning, record.GeminiSignature});
  // Texts and Base64 always encode; a failure here is a broken encoder, not bad input.
  return text.ok() ? *text : std::string();
}

Continuation DecodeContinuation(std::string_view bytes) {
  // The size is checked before parsing, so oversized input costs no parsing work; exactly
  // kMaxContinuationBytes is still read.
  if (bytes.empty() || bytes.size() > kMaxContinuationBytes) return {};
  ContinuationJSON in;
  // Returns a new empty record, so nothing from a reading that failed halfway gets out.
  if (!jsonrecord::Unmarshal(bytes, in).ok()) return {};
  return {std::move(in.OpenAIReasoning), std::move(in.GeminiSignature)};
}

}  // namespace ot::provider
