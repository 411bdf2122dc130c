// Sending finished spans to a collector.
//
// SpanExporter is the seam: the provider's batching task calls Export with at most one batch
// at a time, never from a workflow's own task. OTLPExporter posts each batch as OTLP/HTTP JSON
// (EncodeOTLP) to the collector's URL; the collector's answer body is discarded, a status
// other than 2xx is an error. Errors name the URL without its query, never a header.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/telemetry/span.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::tracing {

inline constexpr std::string_view kServiceName = "ostrel";
inline constexpr std::string_view kScopeName = "ostrel/agentics";

class SpanExporter {
 public:
  virtual ~SpanExporter() = default;
  // Sends one batch; bounded by the context. Called from one task at a time.
  virtual Status Export(const Context& ctx, const std::vector<SpanData>& spans) = 0;
};

// The OTLP/HTTP JSON body of one export request: one resource ("service.name" kServiceName)
// with one scope (kScopeName) holding the spans in order. Ids are hex texts, times and 64-bit
// integers decimal texts, as the OTLP JSON mapping writes them.
std::string EncodeOTLP(const std::vector<SpanData>& spans);

class OTLPExporter final : public SpanExporter {
 public:
  // `endpoint` is the full URL (".../v1/traces"); `timeout` bounds each request.
  OTLPExporter(std::string endpoint, std::chrono::milliseconds timeout);
  Status Export(const Context& ctx, const std::vector<SpanData>& spans) override;

 private:
  std::string endpoint_;
  std::chrono::milliseconds timeout_;
};

}  // namespace ot::tracing
