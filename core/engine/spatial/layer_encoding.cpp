/*
 * Turns a layer's cells into run-length records and back. Encode takes the layer's kind from cell
 * 0, writes the header, then lets ForEachRun find the runs and writes one record for each. Decode
 * checks the header, allocates storage and fills it run by run until the count is reached;
 * DecodeWhole adds a check for leftover bytes. Both directions carry values as 64-bit patterns, so
 * the run format is the same for integers and floats.
 */
#include "core/engine/spatial/layer_encoding.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <type_traits>
#include <variant>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "core/engine/model/value.h"
#include "core/engine/spatial/storage.h"

namespace ot::spatialalgo {
namespace {

constexpr std::array<uint8_t, 4> kMagic = {'O', 'T', 'L', '1'};
// Four magic bytes, one kind byte and a four-byte count; a run is a four-byte length and an
// eight-byte value.
constexpr size_t kHeaderSize = 9;
constexpr size_t kRunSize = 12;
constexpr int64_t kMaxCells = 4'294'967'295;  // the count is an unsigned 32-bit field
constexpr uint8_t kIntKind = 0;
constexpr uint8_t kFloatKind = 1;

// Shifting rather than copying memory gives the same byte order on any host: 258 is written as 2,
// 1, 0, 0.
void PutU32(uint8_t* out, uint32_t v) {
  for (int b = 0; b < 4; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}
void PutU64(uint8_t* out, uint64_t v) {
  for (int b = 0; b < 8; ++b) out[b] = static_cast<uint8_t>(v >> (8 * b));
}
uint32_t GetU32(const uint8_t* in) {
  uint32_t v = 0;
  // The cast comes before the shift because a byte would otherwise be promoted to int, and
  // shifting a high byte by 24 could reach the sign bit.
  for (int b = 0; b < 4; ++b) v |= static_cast<uint32_t>(in[b]) << (8 * b);
  return v;
}
uint64_t GetU64(const uint8_t* in) {
  uint64_t v = 0;
  for (int b = 0; b < 8; ++b) v |= static_cast<uint64_t>(in[b]) << (8 * b);
  return v;
}

// The 64-bit pattern of cell i in an integer (as_float false) or float layer.
uint64_t Pattern(const spatial::Number& v, bool as_float) {
  // A layer has one kind for all its cells, so an integer met in a float layer is converted to
  // double, and a float met in an integer layer becomes 0.
  if (as_float) return std::bit_cast<uint64_t>(v.Float ? v.F : static_cast<double>(v.I));
  return static_cast<uint64_t>(v.Float ? static_cast<int64_t>(0) : v.I);
}

// Calls run(length, pattern) for each run of equal patterns over cells 0 .. n-1, stopping at
// the first run that returns an error. Plain storage is read without a per-cell dispatch.
template <class Run>
Status ForEachRun(const spatial::Cells& cells, int64_t n, bool as_float, Run&& run) {
  // The storage type is resolved once here, outside the cell loop. Cells holding 5, 5, 7 lead to
  // run(2, 5) and then run(1, 7).
  return std::visit(
      [&](const auto& storage) -> Status {
        using T = std::decay_t<decltype(storage)>;
        auto at = [&](int64_t i) -> uint64_t {
          if constexpr (std::is_same_v<T, std::shared_ptr<spatial::FloatCells>>) {
            return std::bit_cast<uint64_t>(storage->Values[static_cast<size_t>(i)]);
          } else if constexpr (std::is_same_v<T, std::shared_ptr<spatial::Int8Cells>> ||
                               std::is_same_v<T, std::shared_ptr<spatial::Int16Cells>> ||
                               std::is_same_v<T, std::shared_ptr<spatial::Int32Cells>> ||
                               std::is_same_v<T, std::shared_ptr<spatial::Int64Cells>>) {
            const auto v = static_cast<int64_t>(storage->Values[static_cast<size_t>(i)]);
            return as_float ? std::bit_cast<uint64_t>(static_cast<double>(v)) : static_cast<uint64_t>(v);
          }
          // Storage not handled above, such as BitCells, goes through the general Read for each
          // cell.
          return Pattern(spatial::Read(cells, i), as_float);
        };
        int64_t start = 0;
        while (start < n) {
          const uint64_t pattern = at(start);
          int64_t end = start + 1;
          while (end < n && at(end) == pattern) ++end;
          // The length fits 32 bits because Encode refuses n above kMaxCells before calling this.
          if (Status err = run(static_cast<uint32_t>(end - start), pattern); !err.ok()) return err;
          start = end;
        }
        return {};
      },
      cells);
}

// Sets cells [from, from + length) of integer storage that already holds `value` at `from`.
void FillInts(spatial::Cells& cells, size_t from, size_t length, int64_t value) {
  std::visit(
      [&](auto& storage) {
        using T = std::decay_t<decltype(storage)>;
        // Bits share words with neighbouring cells, so each one is set or cleared by mask: cell 70
        // is bit 6 of word 1.
        if constexpr (std::is_same_v<T, std::shared_ptr<spatial::BitCells>>) {
          for (size_t i = from; i < from + length; ++i) {
            const uint64_t bit = uint64_t{1} << (i % 64);
            if (value != 0) {
              storage->Values[i / 64] |= bit;
            } else {
              storage->Values[i / 64] &= ~bit;
            }
          }
        } else if constexpr (std::is_same_v<T, std::shared_ptr<spatial::Int8Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int16Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int32Cells>> ||
                             std::is_same_v<T, std::shared_ptr<spatial::Int64Cells>>) {
          using V = typename std::decay_t<decltype(storage->Values)>::value_type;
          // The cast loses nothing as long as the storage already holds this value at `from`,
          // which is why Decode writes the first cell before calling.
          std::fill_n(storage->Values.begin() + static_cast<std::ptrdiff_t>(from), length, static_cast<V>(value));
        }
      },
      cells);
}

}  // namespace

Status StringSink::Write(std::span<const uint8_t> bytes) {
  out_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return {};
}

Status SpanSource::ReadFull(std::span<uint8_t> out) {
  if (out.empty()) return {};
  if (bytes_.empty()) return Error::From(ErrEOF);
  if (bytes_.size() < out.size()) {
    // The partial tail is dropped, so Remaining() becomes 0 and a further non-empty read reports
    // ErrEOF.
    bytes_ = {};
    return Error::From(ErrUnexpectedEOF);
  }
  std::memcpy(out.data(), bytes_.data(), out.size());
  bytes_.remove_prefix(out.size());
  return {};
}

Status Encode(const spatial::Cells& cells, int64_t n, ByteSink& sink) {
  // This check must precede the read of cell 0 below, which needs at least one cell.
  if (n < 1 || n > kMaxCells) return Error::New(printfmt::Sprintf("invalid layer length %d", n));
  const bool as_float = spatial::Read(cells, 0).Float;
  std::array<uint8_t, kHeaderSize> header{};
  std::copy(kMagic.begin(), kMagic.end(), header.begin());
  header[4] = as_float ? kFloatKind : kIntKind;
  PutU32(&header[5], static_cast<uint32_t>(n));
  if (Status err = sink.Write(header); !err.ok()) return printfmt::Errorf("layer header: %w", err.error());
  return ForEachRun(cells, n, as_float, [&](uint32_t length, uint64_t pattern) -> Status {
    std::array<uint8_t, kRunSize> run{};
    PutU32(&run[0], length);
    PutU64(&run[4], pattern);
    if (Status err = sink.Write(run); !err.ok()) return printfmt::Errorf("layer run: %w", err.error());
    return {};
  });
}

Result<spatial::Cells> Decode(ByteSource& source, int64_t n) {
  std::array<uint8_t, kHeaderSize> header{};
  if (Status err = source.ReadFull(header); !err.ok()) return Fail(printfmt::Errorf("layer header: %w", err.error()));
  const uint8_t kind = header[4];
  const bool magic = std::equal(kMagic.begin(), kMagic.end(), header.begin());
  if (!magic || (kind != kIntKind && kind != kFloatKind) || n <= 0 || static_cast<int64_t>(GetU32(&header[5])) != n) {
    return Fail("invalid layer header or length");
  }

  // Allocated for the caller's n only once the header repeats it.
  const auto count = static_cast<size_t>(n);
  spatial::Cells cells;
  std::shared_ptr<spatial::FloatCells> floats;
  if (kind == kFloatKind) {
    // `floats` and `cells` share this storage, so filling through `floats` fills the result; a
    // null `floats` marks an integer layer in the loop.
    floats = std::make_shared<spatial::FloatCells>(spatial::FloatCells{.Values = std::vector<double>(count)});
    cells = floats;
  } else {
    // Integers start at one bit per cell, rounded up to whole words: 65 cells take 2 words.
    cells = std::make_shared<spatial::BitCells>(
        spatial::BitCells{.Values = std::vector<uint64_t>((count + 63) / 64), .Count = n});
  }

  size_t filled = 0;
  while (filled < count) {
    std::array<uint8_t, kRunSize> run{};
    if (Status err = source.ReadFull(run); !err.ok()) return Fail(printfmt::Errorf("layer run: %w", err.error()));
    const uint32_t length = GetU32(&run[0]);
    // The loop condition keeps `filled` below `count`, so the subtraction cannot wrap, and
    // refusing a zero length guarantees that every pass makes progress.
    if (length == 0 || length > count - filled) return Fail(printfmt::Sprintf("invalid layer run length %d", length));
    const uint64_t pattern = GetU64(&run[4]);
    if (floats != nullptr) {
      std::fill_n(floats->Values.begin() + static_cast<std::ptrdiff_t>(filled), length, std::bit_cast<double>(pattern));
    } else {
      // The first cell's write widens the storage as the value needs; the rest of the run is
      // the same value at that width.
      const auto value = static_cast<int64_t>(pattern);
      if (!Write(cells, static_cast<int64_t>(filled), model::UpdateOp::kSet, model::PayloadValue{.I = value})) {
        return Fail("invalid integer layer value");
      }
      // A run of one cell passes length 0 here and changes nothing more. FillInts visits `cells`
      // afresh, so it sees whichever storage type the write left there.
      FillInts(cells, filled + 1, length - 1, value);
    }
    filled += length;
  }
  return cells;
}

Result<spatial::Cells> DecodeWhole(std::string_view bytes, int64_t n) {
  SpanSource source(bytes);
  Result<spatial::Cells> cells = Decode(source, n);
  if (!cells) return cells;
  // Decode stops after the last run it needs, so only the source can tell whether bytes are left.
  if (source.Remaining() > 0) {
    return Fail(printfmt::Sprintf("%d bytes after the layer's last run", source.Remaining()));
  }
  return cells;
}

}  // namespace ot::spatialalgo
