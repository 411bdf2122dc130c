// The binary encoding of one layer ("OTL1"), as checkpoints store it: a 9-byte header (magic
// "OTL1", kind 0 integer or 1 float, cell count as unsigned 32-bit) and then runs of equal
// values, 12 bytes each (length as unsigned 32-bit, the value's 64 bits), all little-endian.
// Its length is 9 + 12 x (number of runs); there is no trailer, so encodings follow each other
// in one stream and are decoded in turn.
//
//   std::string bytes;
//   StringSink sink(bytes);
//   OT_RETURN_IF_ERROR(Encode(layer.Cells, n, sink));
//   SpanSource source(bytes);
//   Result<spatial::Cells> back = Decode(source, n);   // same values, narrowest width
//
// Decode reads checkpoint files, which are outside input: every run length is checked against
// the cells still missing before it is used, so a decode allocates only the storage of the
// caller's n cells (which the header must repeat) and fails on the first bad or missing byte.
// DecodeWhole also refuses bytes left after the layer.
//
// Pure functions of their arguments; a sink or source is used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/errors/error.h"
#include "core/engine/model/spatial/cells.h"

namespace ot::spatialalgo {

// A source that ended before the first byte of a read, and one that ended inside it.
inline constexpr Sentinel ErrEOF{"EOF"};
inline constexpr Sentinel ErrUnexpectedEOF{"unexpected EOF"};

// Where an encoding goes: each Write takes all of `bytes` or fails.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual Status Write(std::span<const uint8_t> bytes) = 0;
};

// Where an encoding comes from: each ReadFull fills all of `out` or fails, with ErrEOF when
// the source was already at its end and ErrUnexpectedEOF when it ended part-way.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual Status ReadFull(std::span<uint8_t> out) = 0;
};

// Appends to a string the caller owns and keeps alive.
class StringSink final : public ByteSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  Status Write(std::span<const uint8_t> bytes) override;

 private:
  std::string& out_;
};

// Reads a byte range the caller owns and keeps alive, front to back.
class SpanSource final : public ByteSource {
 public:
  explicit SpanSource(std::string_view bytes) : bytes_(bytes) {}
  Status ReadFull(std::span<uint8_t> out) override;
  // The bytes not read yet.
  size_t Remaining() const { return bytes_.size(); }

 private:
  std::string_view bytes_;
};

// Writes the n cells 0 .. n-1 of `cells` (1 <= n <= 2^32-1, else "invalid layer length %d"
// and nothing written): kind 1 when cell 0 reads as a float, else 0; a run is the longest
// stretch of cells with the same 64-bit pattern (the integer, or the float's exact bits, so
// 0.0 and -0.0 differ and equal NaNs join). Sink errors come back as "layer header: <cause>"
// or "layer run: <cause>", the cause kept.
Status Encode(const spatial::Cells& cells, int64_t n, ByteSink& sink);

// Reads exactly one encoded layer of n cells and nothing beyond it. Errors: "layer header:
// <cause>" or "layer run: <cause>" when the source fails or ends early; "invalid layer header
// or length" for a wrong magic, a kind other than 0 or 1, n <= 0 or a count other than n;
// "invalid layer run length %d" for a run of 0 or longer than the cells still missing;
// "invalid integer layer value" for an integer the storage refuses. Float layers come back as
// float storage; integer layers as the narrowest integer storage their values need. On
// failure nothing is returned.
Result<spatial::Cells> Decode(ByteSource& source, int64_t n);

// Decode of a byte range that must hold exactly one layer: bytes left after it fail with
// "%d bytes after the layer's last run".
Result<spatial::Cells> DecodeWhole(std::string_view bytes, int64_t n);

}  // namespace ot::spatialalgo
