// A tracing provider whose spans stay in memory for a test to read, and readers of their
// attributes.
#pragma once

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "agentics/telemetry/tracing.h"

namespace ot::workflows::testing {

class KeptSpans {
 public:
  KeptSpans() {
    auto provider = tracing::Provider::New(tracing::Settings{.Enabled = true, .Endpoint = "http://127.0.0.1:9/v1/traces"},
                                           std::make_unique<Exporter>(state_),
                                           tracing::BatchOptions{.BatchDelay = std::chrono::milliseconds(5)});
    if (!provider.ok()) throw std::runtime_error(provider.error().message());
    provider_ = *provider;
  }
  std::shared_ptr<tracing::Provider> Provider() const { return provider_; }
  // Every span ended so far, in the order they ended.
  std::vector<tracing::SpanData> All(const Context& ctx) const {
    if (!provider_->ForceFlush(ctx).ok()) throw std::runtime_error("flushing the kept spans");
    std::lock_guard lock(state_->mu);
    return state_->spans;
  }

 private:
  struct State {
    std::mutex mu;
    std::vector<tracing::SpanData> spans;
  };
  class Exporter final : public tracing::SpanExporter {
   public:
    explicit Exporter(std::shared_ptr<State> state) : state_(std::move(state)) {}
    Status Export(const Context&, const std::vector<tracing::SpanData>& batch) override {
      std::lock_guard lock(state_->mu);
      state_->spans.insert(state_->spans.end(), batch.begin(), batch.end());
      return {};
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::shared_ptr<State> state_ = std::make_shared<State>();
  std::shared_ptr<tracing::Provider> provider_;
};

// The attribute's value as text ("<absent>" when the span has none).
inline std::string Text(const tracing::SpanData& span, std::string_view key) {
  for (const tracing::Attribute& a : span.Attributes) {
    if (a.Key != key) continue;
    if (const auto* s = std::get_if<std::string>(&a.Value)) return *s;
    if (const auto* i = std::get_if<int64_t>(&a.Value)) return std::to_string(*i);
    return "?";
  }
  return "<absent>";
}

// Every text the span holds: its status, its attributes and its events'.
inline std::string Everything(const tracing::SpanData& span) {
  std::string all = span.StatusMessage;
  for (const tracing::Attribute& a : span.Attributes) {
    if (const auto* s = std::get_if<std::string>(&a.Value)) all += " " + *s;
  }
  for (const tracing::SpanEvent& e : span.Events) {
    for (const tracing::Attribute& a : e.Attributes) {
      if (const auto* s = std::get_if<std::string>(&a.Value)) all += " " + *s;
    }
  }
  return all;
}

}  // namespace ot::workflows::testing
