/*
 * Rebuilds provider values from recorded workflow events, and encodes message content into the
 * form those events store. Content passes through provider::Message's own JSON codec in both
 * directions, while a model result is read member by member from parsed JSON. The functions taking
 * a Context and Session load the log from the store and leave the work to counterparts that need
 * just the events. Those scan from the back to find the latest relevant event, so they rely on the
 * log being in recorded order.
 */
#include "agentics/workflows/transcript.h"

#include <nlohmann/json.hpp>

#include "agentics/workflows/fold.h"
#include "base/jsonrecord/record.h"
#include "base/text/base64.h"

namespace ot::workflows {
namespace {

// The "content" member of a message's JSON, as written.
struct ContentOnly {
  models::RawJSON Content;
};

}  // namespace
}  // namespace ot::workflows

namespace ot::jsonrecord {
// The specialization has to live in ot::jsonrecord, which is why the unnamed namespace is closed
// above and opened again below.
template <>
struct Record<workflows::ContentOnly> {
  using R = workflows::ContentOnly;
  static constexpr std::string_view kName = "workflows.ContentOnly";
  static constexpr auto kFields = std::tuple{Field("content", &R::Content)};
};
}  // namespace ot::jsonrecord

namespace ot::workflows {
namespace {

using Json = nlohmann::json;

// A missing member, a null and a value of another type all read as the empty string, so get() is
// reached just for real strings and cannot throw a type error.
std::string TextMember(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Accepts JSON integers alone: 12 reads as 12, while 12.0 and "12" both read as 0.
int64_t IntMember(const Json& object, std::string_view key) {
  auto it = object.find(std::string(key));
  return it != object.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

}  // namespace

// Strict about shape, lenient about members: text that is not JSON, a top level that is not an
// object, or a tool entry that is not an object fails the decoding, while other absent or mistyped
// members keep empty or default values.
Result<provider::Result> DecodeModelResult(const models::RawJSON& json) {
  // The final false turns parse exceptions off; bad text comes back as a discarded value, which
  // has to be tested before any other use.
  Json parsed = Json::parse(json.String(), nullptr, false);
  if (parsed.is_discarded()) return Fail(Error::New("the result is not JSON"));
  if (!parsed.is_object()) return Fail(Error::New("the result is not an object"));
  provider::Result out;
  out.Text = TextMember(parsed, "text");
  out.Thinking = TextMember(parsed, "thinking");
  if (auto it = parsed.find("thinking_messages"); it != parsed.end() && it->is_array()) {
    for (const Json& item : *it) {
      if (item.is_string()) out.ThinkingMessages.push_back(item.get<std::string>());
    }
  }
  // A JSON null counts as absent. Other values are serialized again, so spacing is lost and object
  // keys come out sorted: {"b": 1, "a": 2} becomes {"a":2,"b":1}.
  if (auto it = parsed.find("json"); it != parsed.end() && !it->is_null()) out.JSON = it->dump();
  out.Stop = provider::StopReason(TextMember(parsed, "stop"));
  out.Refusal = TextMember(parsed, "refusal");
  if (auto it = parsed.find("tools"); it != parsed.end() && it->is_array()) {
    for (const Json& item : *it) {
      // Unlike a thinking message that is not a string, which is skipped, a malformed call fails
      // the whole result, so no requested call drops out unnoticed.
      if (!item.is_object()) return Fail(Error::New("a tool call is not an object"));
      provider::ToolCall call{.ID = TextMember(item, "id"), .Name = TextMember(item, "name")};
      if (auto input = item.find("input"); input != item.end() && !input->is_null()) call.Input = input->dump();
      // Text that does not decode leaves Continuation at its default and keeps the call.
      if (std::optional<std::string> bytes = text::Base64Decode(TextMember(item, "continuation"))) {
        call.Continuation = *bytes;
      }
      out.Tools.push_back(std::move(call));
    }
  }
  if (auto it = parsed.find("usage"); it != parsed.end() && it->is_object()) {
    out.Usage = provider::Usage{.Input = IntMember(*it, "input"),
                                .Output = IntMember(*it, "output"),
                                .CacheCreate = IntMember(*it, "cache_create"),
                                .CacheRead = IntMember(*it, "cache_read"),
                                .Calls = IntMember(*it, "calls")};
  }
  return out;
}

std::optional<std::vector<provider::ContentBlock>> ContentBlocksOf(const models::WorkflowDurableEvent& event) {
  Json content = Json::parse(event.Content.String(), nullptr, false);
  if (content.is_discarded() || !content.is_array()) return std::nullopt;
  // The stored array is wrapped in a message with the event's role because the block decoder is
  // reached through Message::UnmarshalJSON.
  Json message = {{"role", event.Role}, {"content", std::move(content)}};
  provider::Message read;
  if (!read.UnmarshalJSON(message.dump()).ok()) return std::nullopt;
  return read.Content;
}

std::vector<provider::Message> TranscriptOf(const std::vector<models::WorkflowDurableEvent>& events) {
  std::vector<provider::Message> out;
  for (const models::WorkflowDurableEvent& event : events) {
    if (event.Role.empty() || event.Role == "system" || event.Content.empty()) continue;
    std::optional<std::vector<provider::ContentBlock>> blocks = ContentBlocksOf(event);
    if (!blocks) continue;
    // Compares with the last message kept, not the previous event, so skipped events do not split
    // a message: user, system, user gives one user message holding the blocks of both.
    if (!out.empty() && out.back().Role == event.Role) {
      out.back().Content.insert(out.back().Content.end(), blocks->begin(), blocks->end());
    } else {
      out.push_back(provider::Message{.Role = event.Role, .Content = std::move(*blocks)});
    }
  }
  return out;
}

std::vector<provider::Message> TranscriptOfTurn(const std::vector<models::WorkflowDurableEvent>& events, int64_t turn) {
  std::vector<models::WorkflowDurableEvent> of_turn;
  for (const models::WorkflowDurableEvent& event : events) {
    if (event.Turn == turn) of_turn.push_back(event);
  }
  return TranscriptOf(of_turn);
}

// The newest event with both a role and content decides alone; later events lacking either are
// passed over. If turn 3 ends with a tool event followed by a node event without a role, the tool
// event decides and turn 3 is returned. If a model event is the newest such event, the result is
// empty.
std::vector<provider::Message> ContinuationOf(const std::vector<models::WorkflowDurableEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->Role.empty() || it->Content.empty()) continue;
    if (it->Kind != models::WorkflowEventTool) return {};
    return TranscriptOfTurn(events, it->Turn);
  }
  return {};
}

Result<std::vector<provider::Message>> Continuation(const Context& ctx, Session& s) {
  OT_ASSIGN_OR_RETURN(auto events, s.core->store->DurableEvents(ctx, s.access, s.id, 0));
  return ContinuationOf(events);
}

// Stops at the newest model event that has a result. Calls from older results are not merged in,
// and a result that fails to decode is an error, not a reason to try an earlier one.
Result<std::vector<provider::ToolCall>> PendingToolCallsOf(const std::vector<models::WorkflowDurableEvent>& events) {
  for (auto it = events.rbegin(); it != events.rend(); ++it) {
    if (it->Kind != models::WorkflowEventModel || it->Result.empty()) continue;
    Result<provider::Result> result = DecodeModelResult(it->Result);
    if (!result.ok()) return Fail(printfmt::Errorf("decoding the recorded model result: %w", result.error()));
    return result->Tools;
  }
  return std::vector<provider::ToolCall>{};
}

Result<std::vector<provider::ToolCall>> PendingToolCalls(const Context& ctx, Session& s) {
  OT_ASSIGN_OR_RETURN(auto events, s.core->store->DurableEvents(ctx, s.access, s.id, 0));
  return PendingToolCallsOf(events);
}

std::optional<models::RawJSON> MessageContent(const std::string& role,
                                              const std::vector<provider::ContentBlock>& content) {
  // Encodes a whole message and lifts its "content" member out unparsed, so the stored bytes are
  // what the provider codec writes and ContentBlocksOf can read them back through the same codec.
  provider::Message message{.Role = role, .Content = content};
  Result<std::string> text = message.MarshalJSON();
  if (!text.ok()) return std::nullopt;
  ContentOnly read;
  if (!jsonrecord::Unmarshal(*text, read).ok() || read.Content.empty()) return std::nullopt;
  return read.Content;
}

}  // namespace ot::workflows
