// One traced step (a run segment, a graph step, a model call, a tool call) and the record it
// leaves when it ends.
//
//   auto [ctx2, span] = tracing::Start(provider, ctx, "tool:" + name, trace, {});
//   if (span.Recording()) span.SetAttribute("langfuse.observation.input", Content(args).JSON);
//   if (!status.ok()) span.SetError(tracing::RedactText(status.error().message(), keys));
//   span.End();
//
// A Span is a cheap shared handle: copies refer to one span. A default Span, and every span of
// a missing or disabled provider, records nothing and costs nothing. Attributes and status set
// after End are ignored; End after the first does nothing; ending never waits for the export.
// Thread-safe.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace ot::tracing {

using AttributeValue = std::variant<std::string, int64_t, double, bool>;

struct Attribute {
  std::string Key;
  AttributeValue Value;
};

struct SpanEvent {
  std::string Name;
  int64_t TimeUnixNano = 0;
  std::vector<Attribute> Attributes{};
};

enum class StatusCode { kUnset, kOk, kError };

// A finished span as the exporter sends it. Ids are lower-case hexadecimal: 32 digits for the
// trace, 16 for spans; ParentSpanID is empty for a trace's root.
struct SpanData {
  std::string TraceID;
  std::string SpanID;
  std::string ParentSpanID;
  std::string Name;
  int64_t StartUnixNano = 0;
  int64_t EndUnixNano = 0;
  std::vector<Attribute> Attributes{};
  std::vector<SpanEvent> Events{};
  StatusCode Status = StatusCode::kUnset;
  std::string StatusMessage{};
};

class BatchProcessor;

namespace internal {
struct LiveSpan;
}

class Span {
 public:
  Span() = default;

  // Whether this span records; build content only when it does.
  bool Recording() const { return live_ != nullptr; }
  void SetAttribute(std::string key, AttributeValue value);
  // Marks the span failed with the text (run it through RedactText first).
  void SetError(std::string message);
  // Adds an "exception" event whose "exception.message" is the text (redacted likewise).
  void RecordError(std::string message);
  // Ends the span and hands it to the export queue (a full queue drops it).
  void End();

  // Empty for a span that records nothing.
  std::string TraceID() const;
  std::string SpanID() const;

 private:
  friend class Provider;
  explicit Span(std::shared_ptr<internal::LiveSpan> live) : live_(std::move(live)) {}
  std::shared_ptr<internal::LiveSpan> live_;
};

}  // namespace ot::tracing
