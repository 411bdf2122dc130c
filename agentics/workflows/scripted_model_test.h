// A scripted model for engine tests: one reply per call, recorded requests.
#pragma once

#include <mutex>
#include <utility>
#include <vector>

#include "agentics/workflows/provider/model.h"
#include "base/context/context.h"

namespace ot::workflows::testing {

using Chunks = std::vector<std::pair<provider::Chunk, Status>>;

inline provider::Chunk TextChunk(std::string text, int64_t block = 0) {
  provider::Chunk c;
  c.BlockID = block;
  c.Text = std::move(text);
  return c;
}
inline provider::Chunk StopChunk(std::string stop, provider::Usage usage = {}) {
  provider::Chunk c;
  c.Stop = std::move(stop);
  c.Usage = usage;
  return c;
}

// Replays one scripted reply per call; a reply of kBlock waits for the call's context to end.
class ScriptedModel : public provider::Model {
 public:
  static inline const Chunks kBlock{};
  std::vector<Chunks> replies;
  provider::Caps caps{.AdaptiveThinking = false, .Effort = true, .MaxTools = 128};
  mutable std::mutex mu;
  mutable std::vector<provider::Request> requests;

  provider::Caps Caps() const override { return caps; }
  std::string ID() const override { return "m-fast"; }
  provider::Seq<provider::Chunk> Stream(const Context& ctx, const provider::Request& request) const override {
    return [this, ctx, request](const provider::Yield<provider::Chunk>& yield) {
      Chunks reply;
      {
        std::lock_guard lock(mu);
        const size_t at = requests.size();
        requests.push_back(request);
        if (at < replies.size()) reply = replies[at];
      }
      if (reply.empty()) {
        ctx.Wait(std::stop_token());
        yield({}, ctx.Err());
        return;
      }
      for (const auto& [chunk, status] : reply) {
        if (!yield(chunk, status)) return;
      }
    };
  }
};

}  // namespace ot::workflows::testing
