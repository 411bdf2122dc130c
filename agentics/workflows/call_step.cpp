/*
 * Prepares a model call of a workflow session, streams it with retries and records what happened.
 * SetUpCall turns the planned entry into a model, RecordTurnPrompt writes down what is sent, and
 * StreamWithRetry runs the attempts. An attempt publishes its chunks live, adds its usage to the
 * session's bill, is settled against what the node wants and ends in one recorded model event.
 * Settling comes before success is declared, so an incomplete reply is retried just like a failed
 * stream.
 */
#include "agentics/workflows/call_step.h"

#include <nlohmann/json.hpp>

#include "base/fingerprint/fingerprint.h"
#include "base/text/base64.h"
#include "base/text/trim.h"

namespace ot::workflows {
namespace {

using Json = nlohmann::ordered_json;

// Caps a single wait, not the sum of the waits of a call.
constexpr std::chrono::seconds kMaxBackoff{60};

// The reply's members in the event log's form, with "error" last on a failed attempt.
Json ResultObject(const provider::Result& r) {
  // ordered_json keeps insertion order, so the order of these assignments is the order of the
  // members in the log. Text and usage are written even when empty or zero; the other members
  // appear only when filled.
  Json out = Json::object();
  out["text"] = r.Text;
  if (!r.Thinking.empty()) out["thinking"] = r.Thinking;
  if (!r.ThinkingMessages.empty()) out["thinking_messages"] = r.ThinkingMessages;
  if (!r.JSON.empty()) {
    // With exceptions turned off, a failed parse gives a discarded value, and the member is then
    // left out.
    Json parsed = Json::parse(r.JSON, nullptr, false);
    if (!parsed.is_discarded()) out["json"] = std::move(parsed);
  }
  if (!r.Stop.empty()) out["stop"] = r.Stop;
  if (!r.Refusal.empty()) out["refusal"] = r.Refusal;
  if (!r.Tools.empty()) {
    Json tools = Json::array();
    for (const provider::ToolCall& call : r.Tools) {
      Json item = {{"id", call.ID}, {"name", call.Name}};
      Json input = Json::parse(call.Input, nullptr, false);
      // Input that does not parse is kept as a JSON string, so a call cut off at {"q": still shows
      // in the log what had arrived.
      if (!call.Input.empty()) item["input"] = input.is_discarded() ? Json(call.Input) : input;
      if (!call.Continuation.empty()) item["continuation"] = text::Base64Encode(call.Continuation);
      tools.push_back(std::move(item));
    }
    out["tools"] = std::move(tools);
  }
  out["usage"] = {{"input", r.Usage.Input},
                  {"output", r.Usage.Output},
                  {"cache_create", r.Usage.CacheCreate},
                  {"cache_read", r.Usage.CacheRead},
                  {"calls", r.Usage.Calls}};
  return out;
}

models::RawJSON Raw(const Json& json) {
  // By default dump throws on invalid UTF-8. The replace handler writes U+FFFD instead, so a reply
  // with broken bytes can still be recorded.
  return models::RawJSON(json.dump(-1, ' ', false, Json::error_handler_t::replace));
}

models::RawJSON SegmentsJSON(const std::vector<provider::Segment>& segments) {
  Json list = Json::array();
  for (const provider::Segment& segment : segments) {
    Result<std::string> kind = segment.Kind.MarshalJSON();
    // The kind marshals to JSON text; parsing it back embeds it as a value instead of a doubly
    // quoted string. If marshalling fails, the member is null.
    list.push_back({{"kind", kind.ok() ? Json::parse(*kind, nullptr, false) : Json(nullptr)},
                    {"label", segment.Label},
                    {"body", segment.Body},
                    {"digest", segment.Digest}});
  }
  return Raw(list);
}

models::WorkflowDurableEvent NodeOf(const std::string& id) {
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowEventNode;
  e.Node = id;
  return e;
}

// Offers each chunk as a live event before it is collected.
void PublishChunk(Session& s, const std::string& id, const provider::Chunk& chunk) {
  auto live = [&](std::string_view kind, Json payload) {
    models::WorkflowStreamEvent e;
    e.Kind = models::WorkflowStreamEventKind(std::string(kind));
    e.Node = id;
    e.Payload = models::RawJSON(nlohmann::json(payload).dump());  // sorted keys: "block" before "text"
    s.Emit(e);
  };
  // Only one part of a chunk is published: text wins over thinking, and thinking over a tool call.
  // A tool chunk carrying both a name and input gives two events, the name first.
  if (!chunk.Text.empty()) {
    live("delta", {{"text", chunk.Text}, {"block", chunk.BlockID}});
  } else if (!chunk.Thinking.empty()) {
    live("thinking", {{"text", chunk.Thinking}});
  } else if (chunk.Tool) {
    if (!chunk.Tool->Name.empty()) live("tool_call", {{"id", chunk.Tool->ID}, {"name", chunk.Tool->Name}});
    if (!chunk.Tool->Input.empty()) live("tool_args", {{"args", chunk.Tool->Input}});
  }
}

void RecordCall(Session& s, const std::string& id, const provider::Model& model, const modelplan::Call& entry,
                std::chrono::steady_clock::time_point started, const std::optional<Error>& failure, bool recoverable,
                const provider::Result& result) {
  models::WorkflowDurableEvent e;
  e.Kind = models::WorkflowEventModel;
  e.Node = id;
  e.Model = model.ID();
  e.Tier = entry.Tier;
  e.InputTokens = result.Usage.Input;
  e.OutputTokens = result.Usage.Output;
  e.CacheCreate = result.Usage.CacheCreate;
  e.CacheRead = result.Usage.CacheRead;
  e.StopReason = result.Stop;
  e.DurationMS =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
  Json object = ResultObject(result);
  std::string_view live = "phase";
  if (failure) {
    e.Status = "error";
    // Redacted before it enters the object, because that object becomes both the stored result and
    // the live payload.
    object["error"] = s.Redact(failure->message());
    // The live kind depends on recoverable alone, not on whether another attempt will follow.
    if (!recoverable) live = "error";
  } else {
    e.Status = "ok";
    // Both conditions count: tool calls in a reply that stopped for another reason, such as the
    // token limit, do not lead to the tools edge.
    const bool tools = !result.Tools.empty() && result.Stop == provider::StopToolUse;
    e.Edge = tools ? std::string(node::kCallTools) : std::string(node::kCallDone);
    if (!result.Text.empty() || !result.Tools.empty()) {
      e.Role = "assistant";
      if (auto content = MessageContent("assistant", provider::AssistantTextToolUseMessage(result.Text, result.Tools).Content)) {
        e.Content = *content;
      }
    }
  }
  e.Result = Raw(object);
  // Copied before e is moved from, since the call below needs the payload next to the event.
  models::RawJSON payload = e.Result;
  s.Record(std::move(e), live, payload);
}

}  // namespace

// Doubles the base once per earlier attempt, up to the cap. A base of zero or less becomes 500 ms,
// so attempts 0, 1 and 2 wait 500 ms, 1 s and 2 s, and attempt 7 would reach 64 s but is cut to 60
// s. Leaving the loop at the cap also keeps a large attempt number from overflowing the duration.
std::chrono::nanoseconds Backoff(std::chrono::nanoseconds base, int attempt) {
  if (base <= std::chrono::nanoseconds::zero()) base = std::chrono::milliseconds(500);
  std::chrono::nanoseconds wait = base;
  for (int k = 0; k < attempt; ++k) {
    if (wait >= kMaxBackoff) break;
    wait *= 2;
  }
  return std::min<std::chrono::nanoseconds>(wait, kMaxBackoff);
}

// Parses only to check and returns the trimmed text itself, so member order and number spelling
// stay as the model wrote them. Any JSON value passes, even a bare 42; prose around a document
// makes it fail.
Result<std::string> StructuredOutput(std::string_view reply) {
  const std::string trimmed(text::TrimSpace(reply));
  if (trimmed.empty()) return Fail(Error::New("a JSON want produced no document"));
  if (Json::parse(trimmed, nullptr, false).is_discarded()) {
    return Fail(printfmt::Errorf("a JSON want produced something that is not a document: %.120q", trimmed));
  }
  return trimmed;
}

Status SettleWant(const node::Want& want, provider::Result& result) {
  if (const auto* wanted = std::get_if<node::Text>(&want)) {
    // A text cut off by the token limit is an error only if the node asked for a complete one;
    // otherwise the partial text stands.
    if (wanted->Complete && result.Stop == provider::StopMaxTokens) {
      return Error::New("a complete text want exhausted its output-token budget before finishing");
    }
    return {};
  }
  // Neither stop reason promises a document, so the text is not parsed. StreamWithRetry turns the
  // refusal into an error afterwards.
  if (result.Stop == provider::StopToolUse || result.Stop == provider::StopRefusal) return {};
  if (result.Stop == provider::StopMaxTokens) {
    return Error::New("a JSON want exhausted its output-token budget before producing a complete document");
  }
  OT_ASSIGN_OR_RETURN(result.JSON, StructuredOutput(result.Text));
  return {};
}

std::vector<provider::Segment> SystemSegments(const std::vector<provider::Block>& system) {
  std::vector<provider::Segment> out;
  for (const provider::Block& block : system) {
    if (block.Text.empty()) continue;
    // The digest is the first 16 hex digits, or 64 bits, of the SHA-256 of the exact body.
    out.push_back(provider::Segment{.Kind = provider::KindSystem,
                                    .Label = "System",
                                    .Body = block.Text,
                                    .Digest = fingerprint::Sha256Hex(block.Text).substr(0, 16),
                                    .Stable = false});
  }
  return out;
}

std::string SystemText(const std::vector<provider::Block>& system) {
  std::string out;
  for (const provider::Block& block : system) {
    if (block.Text.empty()) continue;
    // The separator goes in only once there is text before it, so blocks "A", empty and "B" give
    // "A", a blank line and "B".
    if (!out.empty()) out += "\n\n";
    out += block.Text;
  }
  return out;
}

std::vector<provider::ToolDef> ToolDefinitions(const node::Tools& tools, tooling::Scope scope) {
  std::vector<provider::ToolDef> out;
  for (const auto& entry : tools) {
    // Null entries are skipped, so the result may be shorter than the tool list.
    if (!entry) continue;
    out.push_back(provider::ToolDef{.Name = entry->Name(), .Description = entry->Description(),
                                    .Schema = entry->ModelSchema(scope)});
  }
  return out;
}

// Records the prompt in a fixed order: all segments as one event, the joined system text, then one
// event per message. Segments or system text that are empty produce no event.
void RecordTurnPrompt(Session& s, const std::string& id, const provider::Prompt& prompt) {
  std::vector<provider::Segment> segments = SystemSegments(prompt.System());
  segments.insert(segments.end(), prompt.Segments().begin(), prompt.Segments().end());
  if (!segments.empty()) {
    models::WorkflowDurableEvent e = NodeOf(id);
    e.Status = "prompt";
    e.Result = SegmentsJSON(segments);
    models::RawJSON payload = e.Result;
    s.Record(std::move(e), "prompt", payload);
  }
  if (const std::string system = SystemText(prompt.System()); !system.empty()) {
    models::WorkflowDurableEvent e = NodeOf(id);
    e.Role = "system";
    if (auto content = MessageContent("system", {provider::TextBlock{system}})) e.Content = *content;
    s.Record(std::move(e), "phase", {});
  }
  const auto& messages = prompt.Messages();
  for (size_t i = 0; i < messages.size(); ++i) {
    models::WorkflowDurableEvent e = NodeOf(id);
    e.Role = messages[i].Role;
    if (auto content = MessageContent(messages[i].Role, messages[i].Content)) e.Content = *content;
    // Marks only the last message; a prompt without messages gets no such mark.
    if (i + 1 == messages.size()) e.Status = "segments";
    s.Record(std::move(e), "phase", {});
  }
}

void RecordRecoveredCall(Session& s, const std::string& id, const std::string& model, const Error& err) {
  models::WorkflowDurableEvent e = NodeOf(id);
  e.Edge = std::string(node::kCallFailed);
  e.Status = "recovered";
  e.Result = ErrorPayload(s.Redact(err.message()));
  s.Record(std::move(e), "phase", PhasePayload(id, model));
}

// A missing plan entry or key fails the call even when it is recoverable; only a model that does
// not resolve can be recovered from. That case returns success with a null model, so the caller
// must test recovered before using the model. The flag is only ever set to true here, so the
// caller has to initialise it.
Result<CallSetup> SetUpCall(Session& s, const std::string& id, bool recoverable, bool& recovered) {
  auto planned = s.plan.find(id);
  if (planned == s.plan.end()) return Fail(printfmt::Errorf("graph %s: call %q has no planned model", s.graph, id));
  const modelplan::Call& entry = planned->second;
  std::optional<provider::APIKey> key = s.keys.Key(entry.Provider);
  if (!key) {
    return Fail(printfmt::Errorf("graph %s: call %q is planned on vendor %s, but the run holds no %s key", s.graph, id,
                                 entry.Provider.Name, entry.Provider.Name));
  }
  Result<std::shared_ptr<provider::Model>> model = s.core->models->Resolve({.Key = *key, .Model = entry.Model});
  if (!model.ok()) {
    if (!recoverable) return Fail(model.error());
    RecordRecoveredCall(s, id, "", model.error());
    recovered = true;
    return CallSetup{.entry = entry, .model = nullptr};
  }
  return CallSetup{.entry = entry, .model = *model};
}

Result<provider::Result> StreamWithRetry(const Context& step, Session& s, const provider::Model& model,
                                         const std::string& id, const provider::Request& request,
                                         const Attempts& attempts, const modelplan::Call& entry) {
  // A Max of zero or less still gives one attempt, which also guarantees that last is set when the
  // loop runs out.
  const int count = std::max(attempts.retry.Max, 1);
  std::optional<Error> last;
  for (int k = 0; k < count; ++k) {
    // Checked before each attempt, because a failed attempt has been billed too and may have used
    // up the budget.
    if (OverBudget(s)) return Fail(BudgetSpent(s));
    // The default cancel does nothing, so the call to it below works with or without a timeout.
    // The timeout covers one attempt and not the waits between attempts.
    Context::Cancellable bounded{step, [](std::optional<Error>) {}};
    if (attempts.timeout > std::chrono::nanoseconds::zero()) {
      bounded = Context::WithTimeout(step, std::chrono::duration_cast<Context::Clock::duration>(attempts.timeout));
    }
    const auto started = std::chrono::steady_clock::now();
    provider::Seq<provider::Chunk> chunks;
    try {
      chunks = model.Stream(bounded.ctx, request);
    } catch (...) {
      // Turns an exception into a sequence that yields one error, so it is collected and recorded
      // like any failure in mid-stream. The error is captured by value because the sequence runs
      // after this handler has ended.
      chunks = [err = ThrownError()](const provider::Yield<provider::Chunk>& yield) { yield({}, err); };
    }
    provider::Seq<provider::Chunk> published = [&](const provider::Yield<provider::Chunk>& yield) {
      try {
        chunks([&](const provider::Chunk& chunk, const Status& status) {
          if (status.ok()) PublishChunk(s, id, chunk);
          return yield(chunk, status);
        });
      } catch (...) {
        yield({}, ThrownError());
      }
    };
    auto [result, status] = provider::Collect(published);
    bounded.cancel(std::nullopt);
    // Added before the status is looked at, so failed attempts count towards the bill.
    s.billed = s.billed.Add(result.Usage);
    if (status.ok()) status = SettleWant(attempts.want, result);
    if (status.ok() && result.Stop == provider::StopRefusal) {
      status = printfmt::Errorf("the model refused: %s", result.Refusal);
    }
    if (status.ok()) {
      RecordCall(s, id, model, entry, started, std::nullopt, attempts.recoverable, result);
      return result;
    }
    RecordCall(s, id, model, entry, started, status.error(), attempts.recoverable, result);
    last = status.error();
    // Tests step and not the bounded context: an attempt that only ran into its own timeout leaves
    // step alive and is retried.
    if (!step.Err().ok()) return Fail(*last);  // the run ended: never retried
    if (k + 1 == count) break;
    // With three attempts there are two waits, for k = 0 and k = 1. If the wait itself fails, its
    // error is returned in place of the model's.
    if (Status waited = s.core->backoff_wait(step, Backoff(attempts.retry.Base, k)); !waited.ok()) {
      return Fail(waited.error());
    }
  }
  return Fail(printfmt::Errorf("model call: %w", *last));
}

}  // namespace ot::workflows
