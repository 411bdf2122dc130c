#include "agentics/workflows/segment_trace.h"

#include <cstdint>
#include <optional>
#include <utility>

#include "base/jsonrecord/record.h"
#include "base/text/trim.h"

namespace ot::workflows {
namespace {

constexpr std::string_view kConcierge = "chat-concierge";

// The body a visitor's message resumes the concierge with.
struct ChatPage {
  int64_t V = 0;
  std::string Surface{};
  std::string URL{};
};
struct ChatMessage {
  std::string Text{};
  ChatPage Page{};
};
struct ChatReply {
  std::string Reply{};
};
// What a tool span shows as the call's output.
struct ToolOutput {
  jsonrecord::RawJSON Result{};
  std::string Error{};
};

}  // namespace
}  // namespace ot::workflows

namespace ot::jsonrecord {
template <>
struct Record<workflows::ChatPage> {
  using R = workflows::ChatPage;
  static constexpr std::string_view kName = "workflows.ChatPage";
  static constexpr auto kFields = std::tuple{Field("v", &R::V), Field("surface", &R::Surface), Field("url", &R::URL)};
};
template <>
struct Record<workflows::ChatMessage> {
  using R = workflows::ChatMessage;
  static constexpr std::string_view kName = "workflows.ChatMessage";
  static constexpr auto kFields = std::tuple{Field("text", &R::Text), Field("page", &R::Page)};
};
template <>
struct Record<workflows::ToolOutput> {
  using R = workflows::ToolOutput;
  static constexpr std::string_view kName = "workflows.ToolOutput";
  static constexpr auto kFields = std::tuple{Field("result", &R::Result), Field("error", &R::Error)};
};
template <>
struct Record<workflows::ChatReply> {
  using R = workflows::ChatReply;
  static constexpr std::string_view kName = "workflows.ChatReply";
  static constexpr auto kFields = std::tuple{Field("reply", &R::Reply)};
};
}  // namespace ot::jsonrecord

namespace ot::workflows {
namespace {

void SetContent(tracing::Span& span, std::string key, std::string_view json) {
  if (!span.Recording()) return;
  tracing::ContentText text = tracing::ContentOfJSON(json);
  span.SetAttribute(std::move(key), std::move(text.JSON));
  if (text.Truncated) span.SetAttribute("langfuse.observation.metadata.content_truncated", true);
}

bool KnownSurface(std::string_view surface) { return surface == "site" || surface == "docs" || surface == "app"; }

}  // namespace

std::string PagePath(std::string_view url) {
  std::string_view rest = url;
  if (const size_t scheme = rest.find("://"); scheme != std::string_view::npos) {
    const std::string_view name = rest.substr(0, scheme);
    if (name != "http" && name != "https") return "";
    rest.remove_prefix(scheme + 3);
    const size_t path = rest.find_first_of("/?#");
    rest = path == std::string_view::npos ? std::string_view() : rest.substr(path);
  } else if (!rest.starts_with('/')) {
    return "";
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  static constexpr std::string_view kHex = "0123456789ABCDEF";
  std::string out;
  for (const char c : rest) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return "";  // a control character: no URL
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       std::string_view("-._~/!$&'()*+,;=:@%").find(c) != std::string_view::npos;
    if (plain) {
      out += c;
    } else {
      out += '%';
      out += kHex[u >> 4];
      out += kHex[u & 15];
    }
  }
  return out;
}

SegmentTrace::SegmentTrace(const tracing::Provider* provider, const ot::Context& ctx, const Session& s,
                           std::string_view trigger, std::string_view input)
    : SegmentTrace(tracing::Start(provider, ctx, s.graph, tracing::Trace{.Name = s.graph, .Session = s.id.String()},
                                  {{"workflow.graph", s.graph},
                                   {"workflow.graph.version", s.graph_version},
                                   {"workflow.trigger", std::string(trigger)}}),
                   s, trigger, input) {}

SegmentTrace::SegmentTrace(std::pair<ot::Context, tracing::Span> started, const Session& s, std::string_view trigger,
                           std::string_view input)
    : ctx_(std::move(started.first)), span_(std::move(started.second)) {
  if (!span_.Recording()) return;
  if (!s.info.empty()) {
    std::string notes;
    for (const std::string& note : s.info) notes += (notes.empty() ? "" : "; ") + note;
    span_.SetAttribute("langfuse.observation.metadata.info", std::move(notes));
  }
  if (!input.empty()) SetContent(span_, "langfuse.observation.input", input);
  if (s.graph != kConcierge || trigger != "resume") return;
  ChatMessage message;
  if (!jsonrecord::Unmarshal(input, message).ok()) return;
  chat_message_ = true;
  span_.SetAttribute("langfuse.observation.metadata.chat_ask_id", s.ask.ID);
  if (!text::TrimSpace(message.Text).empty()) {
    // Visitors paste links with tokens in them.
    span_.SetAttribute("langfuse.observation.metadata.chat_message", tracing::RedactText(message.Text, {}));
  } else {
    span_.SetAttribute("langfuse.observation.metadata.chat_activity", std::string("context"));
  }
  if (message.Page.V == 1 && KnownSurface(message.Page.Surface)) {
    span_.SetAttribute("langfuse.observation.metadata.chat_surface", message.Page.Surface);
    if (std::string page = PagePath(message.Page.URL); !page.empty()) {
      span_.SetAttribute("langfuse.observation.metadata.chat_page", std::move(page));
    }
  }
}

void SegmentTrace::Finish(const Session& s, const Outcome& out) {
  if (span_.Recording()) {
    span_.SetAttribute("workflow.outcome", out.Status.String());
    if (out.Ask && !out.Ask->Payload.String().empty()) {
      SetContent(span_, "langfuse.observation.output", out.Ask->Payload.String());
      if (chat_message_) {
        ChatReply reply;
        if (jsonrecord::Unmarshal(out.Ask->Payload.String(), reply).ok() && !reply.Reply.empty()) {
          span_.SetAttribute("langfuse.observation.metadata.chat_reply", tracing::RedactText(reply.Reply, {}));
        }
      }
    }
    if (out.Err) {
      std::string message = s.Redact(out.Err->message());
      span_.RecordError(message);
      span_.SetError(std::move(message));
    }
  }
  span_.End();
}

NodeTrace::NodeTrace(const ot::Context& run, const Session& s, std::string_view graph, int64_t version,
                     const std::string& node, std::string_view kind)
    : NodeTrace(tracing::Start(s.core->tracing.get(), run, "node:" + node,
                               tracing::Trace{.Name = std::string(graph), .Session = s.id.String()},
                               {{"workflow.graph", std::string(graph)},
                                {"workflow.graph.version", version},
                                {"workflow.node", node},
                                {"workflow.node.kind", std::string(kind)}})) {}

void NodeTrace::Finish(const Session& s, const std::optional<Error>& err, std::string_view edge) {
  if (span_.Recording()) {
    if (err) {
      std::string message = s.Redact(err->message());
      span_.RecordError(message);
      span_.SetError(std::move(message));
    }
    span_.SetAttribute("workflow.edge", std::string(err ? std::string_view() : edge));
  }
  span_.End();
}

ToolTrace::ToolTrace(const ot::Context& ctx, const Session& s, const std::string& tool)
    : ToolTrace(tracing::Start(s.core->tracing.get(), ctx, "tool:" + tool,
                               tracing::Trace{.Name = s.graph, .Session = s.id.String()},
                               {{"langfuse.observation.type", std::string("tool")},
                                {"workflow.node", s.node},
                                {"workflow.tool", tool}})) {}

void ToolTrace::Finish(const Session& s, const node::ToolResult& result) {
  if (span_.Recording()) {
    if (result.Failed()) span_.SetError("tool failed");
    SetContent(span_, "langfuse.observation.input", result.Input.String());
    const ToolOutput shown{.Result = result.Output.String().empty() ? jsonrecord::RawJSON("null") : result.Output,
                           .Error = s.Redact(result.Error)};
    const std::string output = jsonrecord::Marshal(shown).value_or("{}");
    SetContent(span_, "langfuse.observation.output", output);
  }
  span_.End();
}

void ToolTrace::Finish(const Session& s, const Error& err) {
  Finish(s, node::ToolResult{.Error = err.message()});
}

}  // namespace ot::workflows
