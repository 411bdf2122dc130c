#include "agentics/workflows/provider/openai.h"

#include <array>
#include <set>

#include "agentics/workflows/provider/adapter_internal.h"
#include "agentics/workflows/provider/schema_check.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider {

namespace {

using adapter_internal::Json;
using adapter_internal::Member;
using adapter_internal::Object;

constexpr std::array<std::string_view, 5> kReasoningPrefixes = {"gpt-5", "gpt-6", "o1", "o3", "o4"};

constexpr std::array<std::string_view, 11> kIgnoredEvents = {
    "response.in_progress",         "response.queued",
    "response.content_part.added",  "response.content_part.done",
    "response.output_text.done",    "response.output_text.annotation.added",
    "response.refusal.done",        "response.reasoning_summary_part.done",
    "response.reasoning_summary_text.done", "response.reasoning_text.delta",
    "response.reasoning_text.done"};

bool ReasoningModel(std::string_view model) {
  if (model.find("-chat") != std::string_view::npos) return false;
  for (std::string_view prefix : kReasoningPrefixes) {
    if (model.starts_with(prefix)) return true;
  }
  return false;
}

std::string_view BlockTypeName(const ContentBlock& block) {
  switch (block.index()) {
    case 0: return "provider.TextBlock";
    case 1: return "provider.ToolUseBlock";
    case 2: return "provider.ToolResultBlock";
  }
  return "provider.ContentBlock";
}

// One message item; the plain text when there is exactly one, else input_text parts.
Json MessageItem(std::string_view role, const std::vector<std::string>& texts) {
  Json content;
  if (texts.size() == 1) {
    content = texts[0];
  } else {
    content = Json::array();
    for (const std::string& text : texts) content.push_back({{"type", "input_text"}, {"text", text}});
  }
  return {{"role", role}, {"type", "message"}, {"content", std::move(content)}};
}

Status AppendInput(Json& input, size_t index, const Message& message) {
  std::vector<std::string> texts;
  if (message.Role == "user") {
    for (const ContentBlock& block : message.Content) {
      if (const auto* text = std::get_if<TextBlock>(&block)) {
        texts.push_back(text->Text);
      } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        input.push_back({{"type", "function_call_output"},
                         {"call_id", result->ToolUseID},
                         {"output", result->IsError ? "Error: " + result->Content : result->Content}});
      } else {
        return printfmt::Errorf("provider: a user message cannot carry a %s", BlockTypeName(block));
      }
    }
    if (!texts.empty()) input.push_back(MessageItem("user", texts));
    return {};
  }
  if (message.Role == "assistant") {
    Json calls = Json::array();
    for (const ContentBlock& block : message.Content) {
      if (const auto* text = std::get_if<TextBlock>(&block)) {
        texts.push_back(text->Text);
      } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        for (const ReasoningItem& item : DecodeContinuation(use->Continuation).OpenAIReasoning) {
          calls.push_back({{"type", "reasoning"}, {"id", item.ID}, {"encrypted_content", item.EncryptedContent},
                           {"summary", Json::array()}});
        }
        calls.push_back({{"type", "function_call"},
                         {"call_id", use->ID},
                         {"name", use->Name},
                         {"arguments", use->Input.empty() ? std::string("{}") : use->Input}});
      } else {
        return printfmt::Errorf("provider: an assistant message cannot carry a %s", BlockTypeName(block));
      }
    }
    if (!texts.empty()) input.push_back(MessageItem("assistant", texts));
    for (Json& item : calls) input.push_back(std::move(item));
    return {};
  }
  return printfmt::Errorf("provider: message %d has role %q, want user or assistant", index, message.Role);
}

ot::Result<Json> Params(std::string_view model, const Request& request) {
  const bool reasoning = ReasoningModel(model);
  Json out = Json::object();
  out["model"] = model;
  out["store"] = false;
  out["max_output_tokens"] = MaxTokensOf(request);
  Json reasoning_settings = Json::object();
  if (reasoning) reasoning_settings["summary"] = "auto";
  if (reasoning && !request.Tools.empty()) out["include"] = Json::array({"reasoning.encrypted_content"});
  if (!request.Effort.empty()) reasoning_settings["effort"] = request.Effort;
  if (!reasoning_settings.empty()) out["reasoning"] = std::move(reasoning_settings);
  if (!request.System.empty()) {
    std::string instructions;
    for (size_t i = 0; i < request.System.size(); ++i) {
      if (i > 0) instructions += "\n\n";
      instructions += request.System[i].Text;
    }
    out["instructions"] = std::move(instructions);
  }
  if (!request.Schema.empty()) {
    OT_ASSIGN_OR_RETURN(Json format, schema_internal::OpenAITextFormat(request.Schema));
    out["text"] = {{"format", std::move(format)}};
  }
  Json input = Json::array();
  for (size_t i = 0; i < request.Messages.size(); ++i) OT_RETURN_IF_ERROR(AppendInput(input, i, request.Messages[i]));
  out["input"] = std::move(input);
  if (!request.Tools.empty()) {
    Json tools = Json::array();
    for (const ToolDef& tool : request.Tools) {
      Json fn = {{"type", "function"}, {"name", tool.Name}};
      if (!tool.Schema.empty()) {
        ot::Result<Json> parsed = adapter_internal::ParseObject(tool.Schema);
        if (!parsed.ok()) return Fail(printfmt::Errorf("provider: tool %s schema: %w", tool.Name, parsed.error()));
        fn["parameters"] = *parsed;
      }
      fn["strict"] = false;
      if (!tool.Description.empty()) fn["description"] = tool.Description;
      tools.push_back(std::move(fn));
    }
    out["tools"] = std::move(tools);
  }
  out["stream"] = true;
  return out;
}

// The translation state of one call.
struct OpenAIStream {
  std::vector<ReasoningItem> reasoning;
  std::set<int64_t> streamed_args;
  bool calls = false;
  std::string refusal;
  bool terminated = false;

  ot::Result<std::vector<Chunk>> Translate(const Json& event);
  ot::Result<std::vector<Chunk>> Completed(const Json& response);
};

ot::Result<std::vector<Chunk>> OpenAIStream::Translate(const Json& event) {
  const std::string type = Member<std::string>(event, "type");
  const int64_t index = Member<int64_t>(event, "output_index");
  if (type == "response.created") return std::vector<Chunk>{{.Usage = Usage{.Calls = 1}}};
  if (type == "response.output_item.added") {
    const Json& item = Object(event, "item");
    const std::string kind = Member<std::string>(item, "type");
    if (kind == "message" || kind == "reasoning") return std::vector<Chunk>{};
    if (kind != "function_call") return Fail(printfmt::Errorf("provider: unexpected openai output item %q", kind));
    calls = true;
    Chunk chunk{.BlockID = index,
                .Tool = ToolFragment{.ID = Member<std::string>(item, "call_id"),
                                     .Name = Member<std::string>(item, "name"),
                                     .Continuation = EncodeContinuation({.OpenAIReasoning = reasoning})}};
    reasoning.clear();
    return std::vector<Chunk>{std::move(chunk)};
  }
  if (type == "response.output_item.done") {
    const Json& item = Object(event, "item");
    std::string encrypted = Member<std::string>(item, "encrypted_content");
    if (Member<std::string>(item, "type") == "reasoning" && !encrypted.empty()) {
      reasoning.push_back({.ID = Member<std::string>(item, "id"), .EncryptedContent = std::move(encrypted)});
    }
    return std::vector<Chunk>{};
  }
  if (type == "response.output_text.delta") return std::vector<Chunk>{{.BlockID = index, .Text = Member<std::string>(event, "delta")}};
  if (type == "response.refusal.delta") {
    refusal += Member<std::string>(event, "delta");
    return std::vector<Chunk>{};
  }
  if (type == "response.reasoning_summary_part.added") {
    if (Member<int64_t>(event, "summary_index") > 0) return std::vector<Chunk>{{.BlockID = index, .Thinking = "\n\n"}};
    return std::vector<Chunk>{};
  }
  if (type == "response.reasoning_summary_text.delta") {
    return std::vector<Chunk>{{.BlockID = index, .Thinking = Member<std::string>(event, "delta")}};
  }
  if (type == "response.function_call_arguments.delta") {
    streamed_args.insert(index);
    return std::vector<Chunk>{{.BlockID = index, .Tool = ToolFragment{.Input = Member<std::string>(event, "delta")}}};
  }
  if (type == "response.function_call_arguments.done") {
    std::string arguments = Member<std::string>(event, "arguments");
    if (streamed_args.contains(index) || arguments.empty()) return std::vector<Chunk>{};
    return std::vector<Chunk>{{.BlockID = index, .Tool = ToolFragment{.Input = std::move(arguments)}}};
  }
  if (type == "response.completed" || type == "response.incomplete") return Completed(Object(event, "response"));
  if (type == "response.failed") {
    const Json& error = Object(Object(event, "response"), "error");
    return Fail(printfmt::Errorf("openai response failed: %s: %s", Member<std::string>(error, "code"),
                                 Member<std::string>(error, "message")));
  }
  if (type == "error") {
    return Fail(printfmt::Errorf("openai stream error: %s: %s", Member<std::string>(event, "code"),
                                 Member<std::string>(event, "message")));
  }
  for (std::string_view ignored : kIgnoredEvents) {
    if (type == ignored) return std::vector<Chunk>{};
  }
  return Fail(printfmt::Errorf("provider: unrecognised openai stream event %q", type));
}

ot::Result<std::vector<Chunk>> OpenAIStream::Completed(const Json& response) {
  const std::string status = Member<std::string>(response, "status");
  const std::string reason = Member<std::string>(Object(response, "incomplete_details"), "reason");
  StopReason stop;
  if (status == "completed") {
    stop = !refusal.empty() ? StopRefusal : calls ? StopToolUse : StopEnd;
  } else if (status == "incomplete") {
    if (reason == "content_filter") {
      stop = StopRefusal;
    } else if (reason == "max_output_tokens") {
      stop = !refusal.empty() ? StopRefusal : StopMaxTokens;
    } else {
      return Fail(printfmt::Errorf("provider: unrecognised openai incomplete reason %q", reason));
    }
  } else if (status == "failed" || status == "cancelled" || status == "queued" || status == "in_progress") {
    return Fail(printfmt::Errorf("provider: openai response ended %q", status));
  } else {
    return Fail(printfmt::Errorf("provider: unrecognised openai terminal status %q", status));
  }
  terminated = true;
  Chunk stop_chunk{.Stop = stop};
  if (stop == StopRefusal) stop_chunk.Refusal = refusal.empty() ? reason : refusal;
  const Json& usage = Object(response, "usage");
  const int64_t cached = Member<int64_t>(Object(usage, "input_tokens_details"), "cached_tokens");
  Chunk usage_chunk{.Usage = Usage{.Input = Member<int64_t>(usage, "input_tokens") - cached,
                                   .Output = Member<int64_t>(usage, "output_tokens"),
                                   .CacheRead = cached}};
  return std::vector<Chunk>{std::move(stop_chunk), std::move(usage_chunk)};
}

std::vector<std::pair<std::string, std::string>> Headers(const APIKey& key) {
  return {{"Authorization", "Bearer " + key.Reveal()}};
}

std::string Root(std::string_view base) { return base.empty() ? std::string(kOpenAIBase) : std::string(base); }

class OpenAI final : public Model {
 public:
  OpenAI(std::shared_ptr<const StreamClient> http, const AdapterOptions& options, APIKey key, std::string model)
      : http_(std::move(http)), base_(Root(options.Base)), idle_(options.Idle), key_(std::move(key)), model_(std::move(model)) {}

  provider::Caps Caps() const override {
    const bool reasoning = ReasoningModel(model_);
    return {.AdaptiveThinking = reasoning, .Effort = reasoning, .MaxTools = 128};
  }
  std::string ID() const override { return model_; }

  Seq<Chunk> Stream(const Context& ctx, const Request& request) const override {
    ot::Result<std::string> body = OpenAIRequestBody(model_, request);
    std::optional<Error> build_error;
    if (!body.ok()) build_error = body.error();
    auto state = std::make_shared<OpenAIStream>();
    return StreamChunks<Json>(
        ctx, "openai", model_, std::move(build_error),
        adapter_internal::JsonEvents(http_, key_,
                                     {.URL = base_ + "/v1/responses", .Headers = Headers(key_), .Body = body.ok() ? *body : ""},
                                     false),
        [state](const Json& event) { return state->Translate(event); },
        [state]() -> ot::Result<std::vector<Chunk>> {
          if (state->terminated) return std::vector<Chunk>{};
          return Fail(Error::From(ErrCutOff));
        },
        idle_);
  }

 private:
  std::shared_ptr<const StreamClient> http_;
  std::string base_;
  std::chrono::nanoseconds idle_;
  APIKey key_;
  std::string model_;
};

}  // namespace

ot::Result<std::string> OpenAIRequestBody(std::string_view model, const Request& request) {
  OT_ASSIGN_OR_RETURN(Json params, Params(model, request));
  return adapter_internal::Body(params);
}

Builder NewOpenAI(std::shared_ptr<const StreamClient> http, AdapterOptions options) {
  return [http = std::move(http), options = std::move(options)](
             const APIKey& key, std::string_view model) -> ot::Result<std::shared_ptr<Model>> {
    return std::make_shared<OpenAI>(http, options, key, std::string(model));
  };
}

Status CheckOpenAIKey(const Context& ctx, const StreamClient& http, const APIKey& key, std::string_view model,
                      std::string_view base) {
  const Json body = {{"model", model}, {"input", "ping"}};
  return adapter_internal::CheckAnswer(
      ctx, http, VendorOpenAI, key,
      {.URL = Root(base) + "/v1/responses/input_tokens", .Headers = Headers(key), .Body = adapter_internal::Body(body)});
}

}  // namespace ot::provider
