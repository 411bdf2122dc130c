#include <string>

#include "agentics/telemetry/exporter.h"
#include "base/canonjson/json.h"

namespace ot::tracing {
namespace {

// OTLP's span kind "internal" (1): every traced step runs inside the program.
constexpr std::string_view kSpanKindInternal = "1";

void AppendKey(std::string& out, std::string_view key) {
  canonjson::AppendString(out, key, canonjson::HTML::kKeep);
  out += ':';
}

void AppendValue(std::string& out, const AttributeValue& value) {
  out += '{';
  if (const auto* s = std::get_if<std::string>(&value)) {
    AppendKey(out, "stringValue");
    canonjson::AppendString(out, *s, canonjson::HTML::kKeep);
  } else if (const auto* i = std::get_if<int64_t>(&value)) {
    AppendKey(out, "intValue");
    out += '"' + std::to_string(*i) + '"';
  } else if (const auto* d = std::get_if<double>(&value)) {
    AppendKey(out, "doubleValue");
    // A value JSON cannot write (NaN, an infinity) travels as OTLP's text form of it.
    if (!canonjson::AppendFloat(out, *d).ok()) out += *d != *d ? "\"NaN\"" : (*d > 0 ? "\"Infinity\"" : "\"-Infinity\"");
  } else {
    AppendKey(out, "boolValue");
    out += std::get<bool>(value) ? "true" : "false";
  }
  out += '}';
}

void AppendAttributes(std::string& out, const std::vector<Attribute>& attributes) {
  AppendKey(out, "attributes");
  out += '[';
  for (size_t i = 0; i < attributes.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    AppendKey(out, "key");
    canonjson::AppendString(out, attributes[i].Key, canonjson::HTML::kKeep);
    out += ',';
    AppendKey(out, "value");
    AppendValue(out, attributes[i].Value);
    out += '}';
  }
  out += ']';
}

void AppendNanos(std::string& out, std::string_view key, int64_t nanos) {
  AppendKey(out, key);
  out += '"' + std::to_string(nanos) + '"';
}

void AppendSpan(std::string& out, const SpanData& span) {
  out += '{';
  AppendKey(out, "traceId");
  canonjson::AppendString(out, span.TraceID);
  out += ',';
  AppendKey(out, "spanId");
  canonjson::AppendString(out, span.SpanID);
  if (!span.ParentSpanID.empty()) {
    out += ',';
    AppendKey(out, "parentSpanId");
    canonjson::AppendString(out, span.ParentSpanID);
  }
  out += ',';
  AppendKey(out, "name");
  canonjson::AppendString(out, span.Name, canonjson::HTML::kKeep);
  out += ',';
  AppendKey(out, "kind");
  out += kSpanKindInternal;
  out += ',';
  AppendNanos(out, "startTimeUnixNano", span.StartUnixNano);
  out += ',';
  AppendNanos(out, "endTimeUnixNano", span.EndUnixNano);
  out += ',';
  AppendAttributes(out, span.Attributes);
  out += ',';
  AppendKey(out, "events");
  out += '[';
  for (size_t i = 0; i < span.Events.size(); ++i) {
    if (i > 0) out += ',';
    out += '{';
    AppendNanos(out, "timeUnixNano", span.Events[i].TimeUnixNano);
    out += ',';
    AppendKey(out, "name");
    canonjson::AppendString(out, span.Events[i].Name, canonjson::HTML::kKeep);
    out += ',';
    AppendAttributes(out, span.Events[i].Attributes);
    out += '}';
  }
  out += "],";
  AppendKey(out, "status");
  out += '{';
  switch (span.Status) {
    case StatusCode::kUnset:
      break;
    case StatusCode::kOk:
      out += R"("code":1)";
      break;
    case StatusCode::kError:
      out += R"("code":2,"message":)";
      canonjson::AppendString(out, span.StatusMessage, canonjson::HTML::kKeep);
      break;
  }
  out += "}}";
}

}  // namespace

std::string EncodeOTLP(const std::vector<SpanData>& spans) {
  std::string out = R"({"resourceSpans":[{"resource":{"attributes":[{"key":"service.name","value":{"stringValue":)";
  canonjson::AppendString(out, kServiceName);
  out += R"(}}]},"scopeSpans":[{"scope":{"name":)";
  canonjson::AppendString(out, kScopeName);
  out += R"(},"spans":[)";
  for (size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) out += ',';
    AppendSpan(out, spans[i]);
  }
  out += "]}]}]}";
  return out;
}

}  // namespace ot::tracing
