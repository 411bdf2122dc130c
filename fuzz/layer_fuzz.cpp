// Fuzz target for the layer encoding read back from checkpoints: the bytes are decoded as a
// stream of layers, each for the cell count its own header claims (capped, as the runtime's
// environments are), until the bytes run out or a layer fails. Every layer that decodes is
// encoded again and must decode to the same cells. Errors are expected; a crash, leak, hang,
// sanitizer report or a round trip that changes a cell is a bug.
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/engine/spatial/layer_encoding.h"

namespace {

constexpr int64_t kMaxCells = 1 << 16;

uint64_t Pattern(const ot::spatial::Cells& cells, int64_t i) {
  const ot::spatial::Number v = ot::spatial::Read(cells, i);
  return v.Float ? std::bit_cast<uint64_t>(v.F) : static_cast<uint64_t>(v.I);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  ot::spatialalgo::SpanSource source(bytes);
  while (source.Remaining() >= 9) {
    const size_t at = size - source.Remaining();
    int64_t n = 0;
    for (int b = 0; b < 4; ++b) n |= static_cast<int64_t>(data[at + 5 + static_cast<size_t>(b)]) << (8 * b);
    if (n > kMaxCells) n = kMaxCells;
    const ot::Result<ot::spatial::Cells> cells = ot::spatialalgo::Decode(source, n);
    if (!cells) return 0;
    std::string again;
    ot::spatialalgo::StringSink sink(again);
    if (!ot::spatialalgo::Encode(*cells, n, sink).ok()) std::abort();
    const ot::Result<ot::spatial::Cells> back = ot::spatialalgo::DecodeWhole(again, n);
    if (!back) std::abort();
    for (int64_t i = 0; i < n; ++i) {
      if (Pattern(*cells, i) != Pattern(*back, i)) std::abort();
    }
  }
  return 0;
}
