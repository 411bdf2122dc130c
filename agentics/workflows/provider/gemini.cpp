/*
 * Turns a provider request into a Gemini generateContent body and the streamed responses back into
 * chunks. Params builds the body, with Contents and Parts replaying the conversation. While the
 * answer streams, a GeminiStream shared by two callbacks translates each response and, at the end,
 * maps the finish reason to a stop or an error. Thought signatures make a round trip: they leave
 * here inside a tool call's continuation and return with the replayed call. CheckGeminiKey is
 * separate and asks for the model's metadata to test a key.
 */
#include "agentics/workflows/provider/gemini.h"

#include <openssl/rand.h>

#include <array>
#include <map>

#include "agentics/workflows/provider/adapter_internal.h"
#include "agentics/workflows/provider/schema_check.h"
#include "base/fingerprint/fingerprint.h"
#include "base/printfmt/printfmt.h"
#include "base/text/base64.h"

namespace ot::provider {

namespace {

using adapter_internal::Json;
using adapter_internal::Member;
using adapter_internal::Object;

// 2^30 = 1,073,741,824, which fits a signed 32-bit integer; Params sends the smaller of this and
// the request's own limit.
constexpr int64_t kMaxOutputTokens = int64_t{1} << 30;
// Stands in for a thought signature on a replayed call that has none, see Contents.
constexpr std::string_view kSkipSignature = "skip_thought_signature_validator";
constexpr std::string_view kSchemaAndTools =
    "Call the provided functions whenever they are needed, before answering. The JSON response format applies only "
    "to your final answer, given once no further function call is needed.";
// Finish reasons that Finish reports as a refusal, a normal end of the stream, where other unknown
// reasons become errors.
constexpr std::array<std::string_view, 9> kRefusals = {"SAFETY", "RECITATION", "PROHIBITED_CONTENT", "BLOCKLIST", "SPII",
                                                       "IMAGE_SAFETY", "IMAGE_PROHIBITED_CONTENT", "IMAGE_RECITATION",
                                                       "MODEL_ARMOR"};
// Parts that carry something this adapter cannot hand on.
constexpr std::array<std::string_view, 7> kForeignParts = {"inlineData", "fileData", "executableCode",
                                                           "codeExecutionResult", "functionResponse", "toolCall",
                                                           "toolResponse"};

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold.
std::string Lower(std::string text) {
  for (char& c : text) c = char(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Three levels cover five efforts, so "xhigh" and "max" share the top one with "high". Any other
// effort gives an empty string, which makes Params leave the level out.
std::string_view ThinkingLevel(std::string_view effort) {
  if (effort == "low") return "LOW";
  if (effort == "medium") return "MEDIUM";
  if (effort == "high" || effort == "xhigh" || effort == "max") return "HIGH";
  return "";
}

// Converts one message's blocks in order; a block of a kind not handled here adds nothing.
// tool_names maps call ID to function name and is shared by all messages of a request, because a
// result usually sits in a later message than its call.
ot::Result<Json> Parts(const Message& message, std::map<std::string, std::string>& tool_names) {
  Json parts = Json::array();
  for (const ContentBlock& block : message.Content) {
    if (const auto* text = std::get_if<TextBlock>(&block)) {
      parts.push_back({{"text", text->Text}});
    } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
      Json args = Json::object();
      // Empty input means a call without arguments and is sent as an empty object, since parsing
      // an empty string would fail.
      if (!use->Input.empty()) {
        ot::Result<Json> parsed = adapter_internal::ParseObject(use->Input);
        if (!parsed.ok()) {
          return Fail(printfmt::Errorf("tool call %s arguments are not a JSON object: %w", use->ID, parsed.error()));
        }
        args = *parsed;
      }
      tool_names[use->ID] = use->Name;
      Json part = {{"functionCall", {{"id", use->ID}, {"name", use->Name}, {"args", std::move(args)}}}};
      // The continuation holds the signature as raw bytes, while JSON needs base64;
      // GeminiStream::Part does the reverse decoding.
      const std::string signature = DecodeContinuation(use->Continuation).GeminiSignature;
      if (!signature.empty()) part["thoughtSignature"] = text::Base64Encode(signature);
      parts.push_back(std::move(part));
    } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
      // The result block gives only the call's ID, but functionResponse also carries the name. If
      // call "c1" was "query", a result for "c1" is sent with the name "query"; a result placed
      // before its call fails here.
      auto name = tool_names.find(result->ToolUseID);
      if (name == tool_names.end()) {
        return Fail(printfmt::Errorf("tool result %s answers no earlier tool call", result->ToolUseID));
      }
      parts.push_back({{"functionResponse",
                        {{"id", result->ToolUseID},
                         {"name", name->second},
                         {"response", {{result->IsError ? "error" : "output", result->Content}}}}}});
    }
  }
  return parts;
}

// Messages must be walked from first to last, since Parts learns tool names from calls before it
// meets their results.
ot::Result<Json> Contents(const std::vector<Message>& messages) {
  Json contents = Json::array();
  std::map<std::string, std::string> tool_names;
  for (size_t i = 0; i < messages.size(); ++i) {
    const Message& message = messages[i];
    // Skipped before the role is looked at, so an empty message never fails and leaves no entry
    // without parts. The index in error messages still counts it.
    if (message.Content.empty()) continue;
    std::string role;
    if (message.Role == "user") {
      role = "user";
    } else if (message.Role == "assistant") {
      role = "model";
    } else {
      return Fail(printfmt::Errorf("provider: message %d has unknown role %q", i, message.Role));
    }
    ot::Result<Json> parts = Parts(message, tool_names);
    if (!parts.ok()) return Fail(printfmt::Errorf("provider: message %d: %w", i, parts.error()));
    if (role == "model") {
      // A replayed call without its signature would be refused; only the first needs one.
      for (Json& part : *parts) {
        if (!part.contains("functionCall")) continue;
        if (!part.contains("thoughtSignature")) part["thoughtSignature"] = text::Base64Encode(kSkipSignature);
        // Stops after the first call whether or not it had a signature of its own, so later
        // parallel calls in the message stay unmarked.
        break;
      }
    }
    // Neighbours with the same role are merged so that turns alternate: a user message of tool
    // results followed by a user message of text becomes one "user" entry with both sets of parts.
    if (!contents.empty() && contents.back()["role"] == role) {
      for (Json& part : *parts) contents.back()["parts"].push_back(std::move(part));
    } else {
      contents.push_back({{"role", role}, {"parts", std::move(*parts)}});
    }
  }
  return contents;
}

// Schemas are converted and messages checked before the body is assembled, so bad input returns an
// error and never a partial body.
ot::Result<Json> Params(const Request& request) {
  Json config = Json::object();
  config["maxOutputTokens"] = std::min(MaxTokensOf(request), kMaxOutputTokens);
  std::optional<Json> schema;
  if (!request.Schema.empty()) {
    ot::Result<Json> converted = schema_internal::GeminiSchema(request.Schema);
    if (!converted.ok()) return Fail(printfmt::Errorf("provider: output schema: %w", converted.error()));
    schema = std::move(*converted);
  }
  Json declarations = Json::array();
  for (const ToolDef& tool : request.Tools) {
    Json declaration = {{"name", tool.Name}, {"description", tool.Description}};
    if (!tool.Schema.empty()) {
      ot::Result<Json> converted = schema_internal::GeminiSchema(tool.Schema);
      if (!converted.ok()) return Fail(printfmt::Errorf("provider: tool %s schema: %w", tool.Name, converted.error()));
      declaration["parametersJsonSchema"] = std::move(*converted);
    }
    declarations.push_back(std::move(declaration));
  }
  OT_ASSIGN_OR_RETURN(Json contents, Contents(request.Messages));

  Json out = Json::object();
  out["contents"] = std::move(contents);
  Json system = Json::array();
  for (const Block& block : request.System) system.push_back({{"text", block.Text}});
  // With both a JSON response format and tools in play, the model is told that the format binds
  // only the final answer, so that it still calls functions first.
  if (schema && !request.Tools.empty()) system.push_back({{"text", kSchemaAndTools}});
  if (!system.empty()) out["systemInstruction"] = {{"role", "user"}, {"parts", std::move(system)}};
  // The braces are, from outside in, the array's list, its one object and that object's key-value
  // pair. With one level fewer the JSON library would build a list of the name and the
  // declarations instead of an object.
  if (!declarations.empty()) out["tools"] = Json::array({{{"functionDeclarations", std::move(declarations)}}});
  if (schema) {
    config["responseMimeType"] = "application/json";
    config["responseJsonSchema"] = std::move(*schema);
  }
  // Thoughts are requested whatever the effort; Part tells them from answer text by their
  // "thought" flag.
  Json thinking = {{"includeThoughts", true}};
  if (std::string_view level = ThinkingLevel(request.Effort); !level.empty()) thinking["thinkingLevel"] = level;
  config["thinkingConfig"] = std::move(thinking);
  out["generationConfig"] = std::move(config);
  return out;
}

// kNone means that no part has been seen yet, which keeps the first part in block 0.
enum class PartKind { kNone, kText, kThinking, kCall };

// The translation state of one call.
struct GeminiStream {
  int64_t block = 0;
  PartKind last = PartKind::kNone;
  // Counts calls over the whole stream. It numbers the IDs made up for calls without one and tells
  // Finish whether a normal stop means tool use.
  int64_t calls = 0;
  // Set once, from the first response, so that all made-up IDs of a stream share it.
  std::string prefix;
  // The totals already handed out as chunks; Translate emits only what goes beyond them.
  Usage reported;
  // Remembered from the responses as they pass, because the stop is decided only in Finish.
  std::string reason, message, blocked;

  ot::Result<std::vector<Chunk>> Translate(const Json& response);
  ot::Result<std::optional<Chunk>> Part(const Json& part);
  ot::Result<std::vector<Chunk>> Finish() const;
  // Keeps a run of one kind in one block and opens a new block when the kind changes: thinking,
  // thinking, text, thinking gives blocks 0, 0, 1, 2.
  void Enter(PartKind kind) {
    if (last != PartKind::kNone && last != kind) ++block;
    last = kind;
  }
};

// Made-up call IDs must differ between replies: a later request replays them together, and Parts
// looks names up by ID, so a repeated ID would take the later call's name. Without a response ID,
// eight random bytes provide the difference.
ot::Result<std::string> CallPrefix(const Json& response) {
  if (std::string id = Member<std::string>(response, "responseId"); !id.empty()) return "gemini_" + id;
  std::array<uint8_t, 8> bytes{};
  if (RAND_bytes(bytes.data(), int(bytes.size())) != 1) {
    return Fail(Error::New("provider: gemini call ids: the secure random source failed"));
  }
  return "gemini_" + fingerprint::Hex(bytes.data(), bytes.size());
}

ot::Result<std::vector<Chunk>> GeminiStream::Translate(const Json& response) {
  if (prefix.empty()) {
    OT_ASSIGN_OR_RETURN(prefix, CallPrefix(response));
  }
  std::vector<Chunk> out;
  // Starting from the reported totals means that a response without usage metadata changes no
  // token count. Calls is set to 1 rather than increased, so a stream counts as one call however
  // many responses it has.
  Usage total = reported;
  total.Calls = 1;
  if (auto meta = response.find("usageMetadata"); meta != response.end() && meta->is_object()) {
    const int64_t cached = Member<int64_t>(*meta, "cachedContentTokenCount");
    // The prompt count includes cached tokens, so they are taken out to avoid counting them twice:
    // 100 prompt tokens with 40 cached give Input 60 and CacheRead 40.
    total.Input = Member<int64_t>(*meta, "promptTokenCount") - cached;
    total.CacheRead = cached;
    total.Output = Member<int64_t>(*meta, "candidatesTokenCount") + Member<int64_t>(*meta, "thoughtsTokenCount");
  }
  // Gemini's counts are running totals, but Collect adds up the usage of chunks. If output goes
  // from 5 to 12, the second chunk carries 7.
  if (total != reported) {
    out.push_back({.Usage = total.Sub(reported)});
    reported = total;
  }
  // A blocked prompt may come with no candidates at all, so this is read before the early return
  // below.
  if (std::string why = Member<std::string>(Object(response, "promptFeedback"), "blockReason"); !why.empty()) blocked = why;
  auto candidates = response.find("candidates");
  if (candidates == response.end() || !candidates->is_array() || candidates->empty()) return out;
  const Json& first = (*candidates)[0];
  // Only a non-empty reason overwrites the stored one, so a later response without it doesn't
  // erase how the stream ended.
  if (std::string finish = Member<std::string>(first, "finishReason"); !finish.empty()) {
    reason = finish;
    message = Member<std::string>(first, "finishMessage");
  }
  auto parts = Object(first, "content").find("parts");
  if (parts == Object(first, "content").end() || !parts->is_array()) return out;
  for (const Json& part : *parts) {
    OT_ASSIGN_OR_RETURN(std::optional<Chunk> chunk, Part(part));
    if (chunk) out.push_back(std::move(*chunk));
  }
  return out;
}

// Gives a chunk for a call or non-empty text, nothing for a part that can be ignored, and an error
// for content that would otherwise be lost.
ot::Result<std::optional<Chunk>> GeminiStream::Part(const Json& part) {
  if (auto call = part.find("functionCall"); call != part.end() && call->is_object()) {
    if (last != PartKind::kNone) ++block;  // every call but a stream's first part gets a block of its own
    last = PartKind::kCall;
    std::string id = Member<std::string>(*call, "id");
    // With response ID "abc", a stream's first call becomes "gemini_abc_0" and its second
    // "gemini_abc_1". Calls that bring their own ID still advance the number.
    if (id.empty()) id = prefix + "_" + std::to_string(calls);
    ++calls;
    const Json& args = Object(*call, "args");
    const std::string input = args.empty() ? std::string("{}") : adapter_internal::Body(args);
    Continuation record;
    if (std::string signature = Member<std::string>(part, "thoughtSignature"); !signature.empty()) {
      // A signature that isn't valid base64 is dropped rather than failing the reply; a replay of
      // the call then has none to send.
      record.GeminiSignature = text::Base64Decode(signature).value_or(std::string());
    }
    return std::optional<Chunk>(Chunk{.BlockID = block,
                                      .Tool = ToolFragment{.ID = std::move(id),
                                                           .Name = Member<std::string>(*call, "name"),
                                                           .Input = input,
                                                           .Continuation = EncodeContinuation(record)}});
  }
  std::string text = Member<std::string>(part, "text");
  // Empty text opens no block, and goes on to the check for foreign parts below.
  if (!text.empty()) {
    const bool thought = Member<bool>(part, "thought");
    Enter(thought ? PartKind::kThinking : PartKind::kText);
    Chunk chunk{.BlockID = block};
    (thought ? chunk.Thinking : chunk.Text) = std::move(text);
    return std::optional<Chunk>(std::move(chunk));
  }
  for (std::string_view foreign : kForeignParts) {
    if (part.contains(foreign)) {
      return Fail(Error::New("provider: gemini returned a response part this adapter cannot represent"));
    }
  }
  // Reached by empty text and by parts of unknown kinds, which are skipped without an error.
  return std::optional<Chunk>();
}

// The order of checks counts: a blocked prompt wins over any finish reason, and running out of
// tokens is reported as such even when calls were made. Refusal reasons are lowercased, so
// "SAFETY" becomes "safety".
ot::Result<std::vector<Chunk>> GeminiStream::Finish() const {
  if (!blocked.empty()) return std::vector<Chunk>{{.Stop = std::string(StopRefusal), .Refusal = Lower(blocked)}};
  if (reason == "STOP") return std::vector<Chunk>{{.Stop = std::string(calls > 0 ? StopToolUse : StopEnd)}};
  if (reason == "MAX_TOKENS") return std::vector<Chunk>{{.Stop = std::string(StopMaxTokens)}};
  if (std::ranges::find(kRefusals, reason) != kRefusals.end()) {
    return std::vector<Chunk>{{.Stop = std::string(StopRefusal), .Refusal = Lower(reason)}};
  }
  // No finish reason by the end of the stream means that the reply was cut off, even if text has
  // already been passed on.
  if (reason.empty()) return Fail(Error::From(ErrCutOff));
  if (message.empty()) return Fail(printfmt::Errorf("provider: gemini finished with %s", reason));
  return Fail(printfmt::Errorf("provider: gemini finished with %s: %s", reason, message));
}

// The key travels in a header, which keeps it out of the request URL.
std::vector<std::pair<std::string, std::string>> Headers(const APIKey& key) { return {{"x-goog-api-key", key.Reveal()}}; }

std::string Root(std::string_view base) { return base.empty() ? std::string(kGeminiBase) : std::string(base); }

// Holds only what is common to all calls; the translation state is created in Stream, so replies
// from one model object don't mix.
class Gemini final : public Model {
 public:
  Gemini(std::shared_ptr<const StreamClient> http, const AdapterOptions& options, APIKey key, std::string model)
      : http_(std::move(http)), base_(Root(options.Base)), idle_(options.Idle), key_(std::move(key)), model_(std::move(model)) {}

  provider::Caps Caps() const override { return {.AdaptiveThinking = true, .Effort = true, .MaxTools = 128}; }
  std::string ID() const override { return model_; }

  Seq<Chunk> Stream(const Context& ctx, const Request& request) const override {
    ot::Result<std::string> body = GeminiRequestBody(request);
    // Stream returns a sequence and has no status of its own, so a failure to build the body is
    // handed to StreamChunks; the body is then left empty.
    std::optional<Error> build_error;
    if (!body.ok()) build_error = body.error();
    // Shared ownership lets both callbacks below use the same state after this function has
    // returned: Translate fills it and Finish reads it.
    auto state = std::make_shared<GeminiStream>();
    // "alt=sse" asks for server-sent events, which JsonEvents is there to read, instead of one
    // JSON array.
    HTTPRequest http_request{.URL = base_ + "/v1beta/models/" + PathSegment(model_) + ":streamGenerateContent?alt=sse",
                             .Headers = Headers(key_),
                             .Body = body.ok() ? *body : ""};
    return StreamChunks<Json>(
        ctx, "gemini", model_, std::move(build_error),
        adapter_internal::JsonEvents(http_, key_, std::move(http_request), false),
        [state](const Json& response) { return state->Translate(response); },
        [state]() { return state->Finish(); }, idle_);
  }

 private:
  std::shared_ptr<const StreamClient> http_;
  std::string base_;
  std::chrono::nanoseconds idle_;
  APIKey key_;
  std::string model_;
};

}  // namespace

ot::Result<std::string> GeminiRequestBody(const Request& request) {
  OT_ASSIGN_OR_RETURN(Json params, Params(request));
  return adapter_internal::Body(params);
}

Builder NewGemini(std::shared_ptr<const StreamClient> http, AdapterOptions options) {
  // The builder can be used many times: each model gets its own copy of the options and shares the
  // one HTTP client.
  return [http = std::move(http), options = std::move(options)](
             const APIKey& key, std::string_view model) -> ot::Result<std::shared_ptr<Model>> {
    return std::make_shared<Gemini>(http, options, key, std::string(model));
  };
}

// Reads the model's metadata, which needs a valid key but generates nothing. Any 2xx answer is a
// pass; a request that got no answer returns its masked error, with no verdict on the key.
Status CheckGeminiKey(const Context& ctx, const StreamClient& http, const APIKey& key, std::string_view model,
                      std::string_view base) {
  const HTTPRequest request{.Method = "GET", .URL = Root(base) + "/v1beta/models/" + PathSegment(model), .Headers = Headers(key)};
  ot::Result<HTTPResponse> answer = http.Do(ctx, request);
  if (!answer.ok()) return adapter_internal::Masked(answer.error(), key);
  if (answer->Status >= 200 && answer->Status < 300) return {};
  // With exceptions off, a body that isn't JSON gives a discarded value instead of throwing.
  const Json body = Json::parse(answer->Body, nullptr, /*allow_exceptions=*/false);
  // Gemini answers a bad key with status 400, which alone looks like a malformed request, so the
  // reason in the error details is checked before the status is judged.
  if (auto details = Object(body, "error").find("details"); details != Object(body, "error").end() && details->is_array()) {
    for (const Json& detail : *details) {
      if (Member<std::string>(detail, "reason") == "API_KEY_INVALID") return RejectedKey(VendorGemini, answer->Status);
    }
  }
  return StatusVerdict(VendorGemini, answer->Status,
                       adapter_internal::StatusFailure({.Status = answer->Status, .Body = answer->Body}, key));
}

}  // namespace ot::provider
