// One vendor-neutral way to call a language model.
//
//   std::shared_ptr<provider::Model> model = ...;           // from provider::Models::Resolve
//   auto [reply, status] = provider::Collect(model->Stream(ctx, request));
//   if (!status.ok()) return status.error();                 // reply holds what arrived
//
// A Model is one client for one vendor model, shared by every call that resolves to the same
// vendor, key and model name; it serves concurrent Stream calls, and all per-call state lives
// inside the sequence Stream returns. Nothing is sent to the vendor before that sequence is
// read. A sequence hands its consumer (value, status) pairs until the consumer answers false
// or the sequence ends; a failure is always the last pair, with an empty value.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agentics/workflows/provider/message.h"
#include "base/context/context.h"
#include "base/errors/error.h"

namespace ot::provider {

// The consumer of a sequence: takes one pair, answers whether it wants the next.
template <class T>
using Yield = std::function<bool(const T&, const Status&)>;
// A lazy sequence of (T, status) pairs, read once by calling it with a consumer.
template <class T>
using Seq = std::function<void(const Yield<T>&)>;

// One model call. MaxTokens of 0 or less means 4096 (see MaxTokensOf).
struct Request {
  int64_t MaxTokens = 0;
  std::vector<Block> System{};
  std::vector<Message> Messages{};
  std::string Schema{};  // JSON Schema of the structured reply wanted; empty for free text
  std::vector<ToolDef> Tools{};
  provider::Effort Effort{};
  friend bool operator==(const Request&, const Request&) = default;
};

// The request's output token limit as every adapter sends it.
inline int64_t MaxTokensOf(const Request& request) { return request.MaxTokens > 0 ? request.MaxTokens : 4096; }

class Model {
 public:
  virtual ~Model() = default;
  virtual provider::Caps Caps() const = 0;
  // The vendor's model name the client was made for.
  virtual std::string ID() const = 0;
  virtual Seq<Chunk> Stream(const Context& ctx, const Request& request) const = 0;
};

}  // namespace ot::provider
