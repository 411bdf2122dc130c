#include <array>
#include <chrono>
#include <mutex>

#include <openssl/rand.h>

#include "agentics/telemetry/tracing.h"
#include "base/printfmt/printfmt.h"

namespace ot::tracing {

namespace internal {
// A span being recorded: its data until End hands it to the processor.
struct LiveSpan {
  std::mutex mu;
  SpanData data;
  bool ended = false;
  std::shared_ptr<BatchProcessor> processor;
};
}  // namespace internal

namespace {

// The context keys (compared by address).
constexpr char kSpanKey = 0;
constexpr char kMarkKey = 1;

// The ids of the span a context carries, for its children.
struct ParentIDs {
  std::string TraceID;
  std::string SpanID;
};

int64_t NowUnixNano() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A random id of `bytes` bytes in lower-case hex, never all zero (OTLP's "no id").
std::string RandomID(size_t bytes) {
  std::array<unsigned char, 16> raw{};
  while (true) {
    if (RAND_bytes(raw.data(), static_cast<int>(bytes)) != 1) {
      // The system's random source failed; a time-derived id still keeps spans apart.
      const uint64_t t = static_cast<uint64_t>(NowUnixNano());
      for (size_t i = 0; i < bytes; ++i) raw[i] = static_cast<unsigned char>((t >> ((i % 8) * 8)) ^ (i * 37));
    }
    bool zero = true;
    for (size_t i = 0; i < bytes; ++i) zero = zero && raw[i] == 0;
    if (!zero) break;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < bytes; ++i) {
    out += kHex[raw[i] >> 4];
    out += kHex[raw[i] & 0xf];
  }
  return out;
}

Status CheckEndpoint(std::string_view endpoint) {
  const bool http = endpoint.starts_with("http://") && endpoint.size() > 7;
  const bool https = endpoint.starts_with("https://") && endpoint.size() > 8;
  if (!http && !https) return printfmt::Errorf("endpoint %q is not an http or https URL", endpoint);
  return {};
}

}  // namespace

void Span::SetAttribute(std::string key, AttributeValue value) {
  if (!live_) return;
  std::lock_guard lock(live_->mu);
  if (live_->ended) return;
  live_->data.Attributes.push_back(Attribute{.Key = std::move(key), .Value = std::move(value)});
}

void Span::SetError(std::string message) {
  if (!live_) return;
  std::lock_guard lock(live_->mu);
  if (live_->ended) return;
  live_->data.Status = StatusCode::kError;
  live_->data.StatusMessage = std::move(message);
}

void Span::RecordError(std::string message) {
  if (!live_) return;
  std::lock_guard lock(live_->mu);
  if (live_->ended) return;
  live_->data.Events.push_back(SpanEvent{.Name = "exception",
                                         .TimeUnixNano = NowUnixNano(),
                                         .Attributes = {{.Key = "exception.message", .Value = std::move(message)}}});
}

void Span::End() {
  if (!live_) return;
  SpanData data;
  {
    std::lock_guard lock(live_->mu);
    if (live_->ended) return;
    live_->ended = true;
    live_->data.EndUnixNano = NowUnixNano();
    data = std::move(live_->data);
  }
  live_->processor->OnEnd(std::move(data));
}

std::string Span::TraceID() const {
  if (!live_) return {};
  std::lock_guard lock(live_->mu);
  return live_->data.TraceID;
}

std::string Span::SpanID() const {
  if (!live_) return {};
  std::lock_guard lock(live_->mu);
  return live_->data.SpanID;
}

Result<std::shared_ptr<Provider>> Provider::New(Settings settings, std::unique_ptr<SpanExporter> exporter,
                                                BatchOptions options) {
  if (!settings.Enabled) return std::shared_ptr<Provider>(new Provider(std::move(settings), nullptr));
  if (!exporter) {
    if (Status ok = CheckEndpoint(settings.Endpoint); !ok.ok()) {
      return Fail(printfmt::Errorf("agentic telemetry exporter: %w", ok.error()));
    }
    exporter = std::make_unique<OTLPExporter>(settings.Endpoint, options.ExportTimeout);
  }
  auto processor = std::make_shared<BatchProcessor>(std::move(exporter), options);
  return std::shared_ptr<Provider>(new Provider(std::move(settings), std::move(processor)));
}

Provider::~Provider() {
  if (processor_) {
    auto [ctx, cancel] = Context::WithTimeout(Context::Background(), BatchOptions{}.ShutdownTimeout);
    (void)processor_->Shutdown(ctx);
    cancel(std::nullopt);
  }
}

std::pair<Context, Span> Provider::Start(const Context& ctx, std::string_view name, const Trace& trace,
                                         std::vector<Attribute> attributes) const {
  if (!processor_ || (settings_.MarkedOnly && !Marked(ctx))) return {ctx, Span()};
  auto live = std::make_shared<internal::LiveSpan>();
  live->processor = processor_;
  SpanData& data = live->data;
  if (const std::any* parent = ctx.Value(&kSpanKey); parent != nullptr) {
    const auto& ids = std::any_cast<const ParentIDs&>(*parent);
    data.TraceID = ids.TraceID;
    data.ParentSpanID = ids.SpanID;
  } else {
    data.TraceID = RandomID(16);
  }
  data.SpanID = RandomID(8);
  data.Name = std::string(name);
  data.StartUnixNano = NowUnixNano();
  data.Attributes.reserve(6 + attributes.size());
  data.Attributes.push_back({"langfuse.trace.name", trace.Name});
  data.Attributes.push_back({"langfuse.session.id", trace.Session});
  data.Attributes.push_back({"langfuse.environment", settings_.Environment});
  data.Attributes.push_back({"langfuse.trace.metadata.source_branch", settings_.Branch});
  data.Attributes.push_back({"langfuse.trace.metadata.source_commit", settings_.Commit});
  if (!settings_.Release.empty()) data.Attributes.push_back({"langfuse.release", settings_.Release});
  for (Attribute& attribute : attributes) data.Attributes.push_back(std::move(attribute));
  Context child = Context::WithValue(ctx, &kSpanKey, ParentIDs{.TraceID = data.TraceID, .SpanID = data.SpanID});
  return {std::move(child), Span(std::move(live))};
}

Status Provider::Shutdown(const Context& ctx) { return processor_ ? processor_->Shutdown(ctx) : Status{}; }

Status Provider::ForceFlush(const Context& ctx) { return processor_ ? processor_->ForceFlush(ctx) : Status{}; }

uint64_t Provider::Dropped() const { return processor_ ? processor_->Dropped() : 0; }

std::pair<Context, Span> Start(const Provider* provider, const Context& ctx, std::string_view name,
                               const Trace& trace, std::vector<Attribute> attributes) {
  if (provider == nullptr) return {ctx, Span()};
  return provider->Start(ctx, name, trace, std::move(attributes));
}

Status Shutdown(Provider* provider, const Context& ctx) {
  return provider == nullptr ? Status{} : provider->Shutdown(ctx);
}

Status ForceFlush(Provider* provider, const Context& ctx) {
  return provider == nullptr ? Status{} : provider->ForceFlush(ctx);
}

Context Mark(const Context& ctx) { return Context::WithValue(ctx, &kMarkKey, true); }

bool Marked(const Context& ctx) {
  const std::any* mark = ctx.Value(&kMarkKey);
  return mark != nullptr && std::any_cast<bool>(*mark);
}

}  // namespace ot::tracing
