// Agentic tracing: spans for the workflow engine's run segments, graph steps, model calls and
// tool calls, exported over OTLP/HTTP JSON with the attribute names the trace viewer reads.
//
//   OT_ASSIGN_OR_RETURN(Settings settings, SettingsFromEnv(release));   // before threads start
//   OT_ASSIGN_OR_RETURN(std::shared_ptr<Provider> provider, Provider::New(settings));
//   Trace trace{.Name = graph_name, .Session = session_id};
//   auto [step_ctx, span] = Start(provider.get(), ctx, "node:" + node, trace);
//   ...                                        // children start from step_ctx
//   span.End();
//   (void)Shutdown(provider.get(), stop_ctx);   // the runner gives it 5 seconds
//
// A missing provider (null) is valid everywhere and traces nothing; so does a disabled one,
// which makes no exporter and sends nothing. Every span started through a provider carries, in
// this order, "langfuse.trace.name", "langfuse.session.id", "langfuse.environment",
// "langfuse.trace.metadata.source_branch", "langfuse.trace.metadata.source_commit" (both even
// when empty), "langfuse.release" (only when set), then the caller's attributes. A span is a
// child of the span its context carries. With MarkedOnly, only contexts passed through Mark
// are traced. Secrets never belong in attributes: content goes through Content, error texts
// through RedactText.
//
// A Provider is made once, read-only afterwards, and safe to use from any task; its spans
// export from the provider's own task (see BatchProcessor), so starting and ending a span never
// waits on the collector. Destroying a provider shuts it down.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "agentics/telemetry/batch_processor.h"
#include "agentics/telemetry/content.h"
#include "agentics/telemetry/exporter.h"
#include "agentics/telemetry/redact.h"
#include "agentics/telemetry/settings.h"
#include "agentics/telemetry/span.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::tracing {

// Who a span belongs to: the workflow's graph name and the session's 36-character id.
struct Trace {
  std::string Name;
  std::string Session;
};

class Provider {
 public:
  // A disabled provider when settings.Enabled is false. Otherwise spans go through a batching
  // processor to `exporter`, or to an OTLPExporter posting to settings.Endpoint when none is
  // given; an endpoint that is no http(s) URL fails with "agentic telemetry exporter: ...".
  static Result<std::shared_ptr<Provider>> New(Settings settings, std::unique_ptr<SpanExporter> exporter = nullptr,
                                               BatchOptions options = {});
  ~Provider();
  Provider(const Provider&) = delete;
  Provider& operator=(const Provider&) = delete;

  const Settings& settings() const { return settings_; }

  std::pair<Context, Span> Start(const Context& ctx, std::string_view name, const Trace& trace,
                                 std::vector<Attribute> attributes = {}) const;
  // Exports what is queued and stops exporting; spans ended afterwards are dropped.
  Status Shutdown(const Context& ctx);
  Status ForceFlush(const Context& ctx);
  // Spans dropped because the queue was full or shut down.
  uint64_t Dropped() const;

 private:
  Provider(Settings settings, std::shared_ptr<BatchProcessor> processor)
      : settings_(std::move(settings)), processor_(std::move(processor)) {}

  const Settings settings_;
  const std::shared_ptr<BatchProcessor> processor_;  // null when disabled
};

// The same operations on a provider that may be missing (null): no span, no error.
std::pair<Context, Span> Start(const Provider* provider, const Context& ctx, std::string_view name,
                               const Trace& trace, std::vector<Attribute> attributes = {});
Status Shutdown(Provider* provider, const Context& ctx);
Status ForceFlush(Provider* provider, const Context& ctx);

// A context carrying the trace mark (the runner marks sandbox runs), and whether one does.
Context Mark(const Context& ctx);
bool Marked(const Context& ctx);

}  // namespace ot::tracing
