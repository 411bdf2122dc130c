#include "agentics/workflows/provider/anthropic.h"

#include <array>
#include <nlohmann/json.hpp>

#include "agentics/workflows/provider/adapter_internal.h"
#include "agentics/workflows/provider/schema_check.h"
#include "agentics/workflows/provider/stream.h"
#include "base/printfmt/printfmt.h"

namespace ot::provider {

namespace {

using adapter_internal::Json;
using adapter_internal::Member;
using adapter_internal::Object;
using adapter_internal::ParseObject;

constexpr std::array<std::string_view, 4> kAdaptivePrefixes = {"claude-sonnet-5", "claude-opus-5", "claude-opus-4-8",
                                                               "claude-opus-4-7"};
constexpr std::string_view kVersion = "2023-06-01";

bool ReasoningModel(std::string_view model) {
  for (std::string_view prefix : kAdaptivePrefixes) {
    if (model.starts_with(prefix)) return true;
  }
  return false;
}

ot::Result<Json> Params(std::string_view model, const Request& request) {
  Json out = Json::object();
  out["model"] = model;
  out["max_tokens"] = MaxTokensOf(request);
  if (ReasoningModel(model)) out["thinking"] = {{"type", "adaptive"}, {"display", "summarized"}};
  Json output = Json::object();
  if (!request.Effort.empty()) output["effort"] = request.Effort;
  if (!request.Schema.empty()) {
    ot::Result<Json> schema = ParseObject(request.Schema);
    if (!schema.ok()) return Fail(printfmt::Errorf("provider: output schema: %w", schema.error()));
    output["format"] = {{"type", "json_schema"}, {"schema", *schema}};
  }
  if (!output.empty()) out["output_config"] = std::move(output);
  if (!request.Tools.empty()) {
    Json tools = Json::array();
    for (const ToolDef& tool : request.Tools) {
      Json schema = {{"type", "object"}};
      if (!tool.Schema.empty()) {
        ot::Result<Json> parsed = ParseObject(tool.Schema);
        if (!parsed.ok()) return Fail(printfmt::Errorf("provider: tool %s schema: %w", tool.Name, parsed.error()));
        schema = *parsed;
      }
      tools.push_back({{"name", tool.Name}, {"description", tool.Description}, {"input_schema", std::move(schema)}});
    }
    out["tools"] = std::move(tools);
  }
  if (!request.System.empty()) {
    Json system = Json::array();
    for (const Block& block : request.System) {
      Json text = {{"type", "text"}, {"text", block.Text}};
      if (block.Cache) text["cache_control"] = {{"type", "ephemeral"}};
      system.push_back(std::move(text));
    }
    out["system"] = std::move(system);
  }
  Json messages = Json::array();
  for (const Message& message : request.Messages) {
    Json content = Json::array();
    for (const ContentBlock& block : message.Content) {
      if (const auto* text = std::get_if<TextBlock>(&block)) {
        content.push_back({{"type", "text"}, {"text", text->Text}});
      } else if (const auto* use = std::get_if<ToolUseBlock>(&block)) {
        Json input = Json::object();
        if (!use->Input.empty()) {
          input = Json::parse(use->Input, nullptr, false);
          if (input.is_discarded()) return Fail(printfmt::Errorf("provider: tool call %s input: not valid JSON", use->ID));
        }
        content.push_back({{"type", "tool_use"}, {"id", use->ID}, {"name", use->Name}, {"input", std::move(input)}});
      } else if (const auto* result = std::get_if<ToolResultBlock>(&block)) {
        content.push_back({{"type", "tool_result"},
                           {"tool_use_id", result->ToolUseID},
                           {"is_error", result->IsError},
                           {"content", Json::array({{{"type", "text"}, {"text", result->Content}}})}});
      }
    }
    messages.push_back({{"role", message.Role}, {"content", std::move(content)}});
  }
  out["messages"] = std::move(messages);
  out["stream"] = true;
  return out;
}

ot::Result<StopReason> StopReasonOf(std::string_view reason) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 8> kStops = {{
      {"", ""},
      {"end_turn", "end"},
      {"tool_use", "tool_use"},
      {"max_tokens", "max_tokens"},
      {"stop_sequence", "stop_sequence"},
      {"pause_turn", "pause_turn"},
      {"refusal", "refusal"},
      {"model_context_window_exceeded", "model_context_window_exceeded"},
  }};
  for (const auto& [vendor, ours] : kStops) {
    if (vendor == reason) return StopReason(ours);
  }
  return Fail(printfmt::Errorf("provider: unrecognised stop reason %q", reason));
}

// One event's chunks; `terminated` records "message_stop".
ot::Result<std::vector<Chunk>> Translate(const Json& event, bool& terminated) {
  const std::string type = Member<std::string>(event, "type");
  const int64_t index = Member<int64_t>(event, "index");
  if (type == "message_start") {
    const Json& usage = Object(Object(event, "message"), "usage");
    return std::vector<Chunk>{{.Usage = Usage{.Input = Member<int64_t>(usage, "input_tokens"),
                                              .CacheCreate = Member<int64_t>(usage, "cache_creation_input_tokens"),
                                              .CacheRead = Member<int64_t>(usage, "cache_read_input_tokens"),
                                              .Calls = 1}}};
  }
  if (type == "content_block_start") {
    const Json& block = Object(event, "content_block");
    if (Member<std::string>(block, "type") != "tool_use") return std::vector<Chunk>{};
    return std::vector<Chunk>{
        {.BlockID = index,
         .Tool = ToolFragment{.ID = Member<std::string>(block, "id"), .Name = Member<std::string>(block, "name")}}};
  }
  if (type == "content_block_delta") {
    const Json& delta = Object(event, "delta");
    const std::string kind = Member<std::string>(delta, "type");
    if (kind == "text_delta") return std::vector<Chunk>{{.BlockID = index, .Text = Member<std::string>(delta, "text")}};
    if (kind == "thinking_delta") {
      return std::vector<Chunk>{{.BlockID = index, .Thinking = Member<std::string>(delta, "thinking")}};
    }
    if (kind == "input_json_delta") {
      std::string partial = Member<std::string>(delta, "partial_json");
      if (partial.empty()) return std::vector<Chunk>{};
      return std::vector<Chunk>{{.BlockID = index, .Tool = ToolFragment{.Input = std::move(partial)}}};
    }
    return std::vector<Chunk>{};
  }
  if (type == "message_delta") {
    const Json& delta = Object(event, "delta");
    OT_ASSIGN_OR_RETURN(StopReason stop, StopReasonOf(Member<std::string>(delta, "stop_reason")));
    Chunk chunk{.Stop = stop, .Usage = Usage{.Output = Member<int64_t>(Object(event, "usage"), "output_tokens")}};
    if (stop == StopRefusal) chunk.Refusal = Member<std::string>(Object(delta, "stop_details"), "category");
    return std::vector<Chunk>{std::move(chunk)};
  }
  if (type == "message_stop") terminated = true;
  return std::vector<Chunk>{};
}

std::vector<std::pair<std::string, std::string>> Headers(const APIKey& key) {
  return {{"x-api-key", key.Reveal()},
          {"anthropic-version", std::string(kVersion)},
          {"anthropic-dangerous-direct-browser-access", "true"}};
}

class Anthropic final : public Model {
 public:
  Anthropic(std::shared_ptr<const StreamClient> http, const AdapterOptions& options, APIKey key, std::string model)
      : http_(std::move(http)),
        base_(options.Base.empty() ? std::string(kAnthropicBase) : options.Base),
        idle_(options.Idle),
        key_(std::move(key)),
        model_(std::move(model)) {}

  provider::Caps Caps() const override {
    const bool adaptive = ReasoningModel(model_);
    return {.AdaptiveThinking = adaptive, .Effort = adaptive, .MaxTools = 128};
  }
  std::string ID() const override { return model_; }

  Seq<Chunk> Stream(const Context& ctx, const Request& request) const override {
    ot::Result<std::string> body = AnthropicRequestBody(model_, request);
    std::optional<Error> build_error;
    if (!body.ok()) build_error = body.error();
    HTTPRequest http_request{.URL = base_ + "/v1/messages", .Headers = Headers(key_), .Body = body.ok() ? *body : ""};
    auto terminated = std::make_shared<bool>(false);
    Opener<Json> open = adapter_internal::JsonEvents(http_, key_, std::move(http_request), true);
    Translator<Json> translate = [terminated](const Json& event) { return Translate(event, *terminated); };
    Finisher finish = [terminated]() -> ot::Result<std::vector<Chunk>> {
      if (*terminated) return std::vector<Chunk>{};
      return Fail(Error::From(ErrCutOff));
    };
    return StreamChunks<Json>(ctx, "anthropic", model_, std::move(build_error), std::move(open), std::move(translate),
                              std::move(finish), idle_);
  }

 private:
  std::shared_ptr<const StreamClient> http_;
  std::string base_;
  std::chrono::nanoseconds idle_;
  APIKey key_;
  std::string model_;
};

}  // namespace

ot::Result<std::string> AnthropicRequestBody(std::string_view model, const Request& request) {
  OT_ASSIGN_OR_RETURN(Json params, Params(model, request));
  return adapter_internal::Body(params);
}

Builder NewAnthropic(std::shared_ptr<const StreamClient> http, AdapterOptions options) {
  return [http = std::move(http), options = std::move(options)](
             const APIKey& key, std::string_view model) -> ot::Result<std::shared_ptr<Model>> {
    return std::make_shared<Anthropic>(http, options, key, std::string(model));
  };
}

Status CheckAnthropicKey(const Context& ctx, const StreamClient& http, const APIKey& key, std::string_view model,
                         std::string_view base) {
  const std::string root = base.empty() ? std::string(kAnthropicBase) : std::string(base);
  return adapter_internal::CheckAnswer(ctx, http, VendorAnthropic, key,
                                       {.Method = "GET", .URL = root + "/v1/models/" + PathSegment(model), .Headers = Headers(key)});
}

}  // namespace ot::provider
