#include "agentics/telemetry/exporter.h"

#include <utility>

#include "base/httpclient/httpclient.h"
#include "base/printfmt/printfmt.h"

namespace ot::tracing {
namespace {

// The collector's answer is not read; a short cap keeps a misbehaving one from costing memory.
constexpr size_t kMaxAnswerBytes = size_t{64} << 10;

}  // namespace

OTLPExporter::OTLPExporter(std::string endpoint, std::chrono::milliseconds timeout)
    : endpoint_(std::move(endpoint)), timeout_(timeout) {}

Status OTLPExporter::Export(const Context& ctx, const std::vector<SpanData>& spans) {
  if (spans.empty()) return {};
  httpclient::Request request{.Method = "POST",
                              .URL = endpoint_,
                              .Headers = {{"Content-Type", "application/json"}},
                              .Body = EncodeOTLP(spans),
                              .Timeout = timeout_,
                              .MaxResponseBytes = kMaxAnswerBytes};
  OT_ASSIGN_OR_RETURN(httpclient::Response response, httpclient::Do(ctx, request));
  if (response.Status < 200 || response.Status > 299) {
    return printfmt::Errorf("exporting %d spans to %s: collector answered %d", spans.size(),
                            httpclient::Redacted(endpoint_), response.Status);
  }
  return {};
}

}  // namespace ot::tracing
