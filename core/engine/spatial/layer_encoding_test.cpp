/*
 * Pins the bytes of the run-length form that Encode gives a layer's cells, and what the decoders
 * make of them. Cells go through Encode into a string and come back through Decode or DecodeWhole;
 * values and storage kind are compared apart, because equal values can sit in storages of
 * different width. The remaining tests feed malformed bytes, bad lengths and a failing sink, and
 * check the error text that comes back.
 */
#include "core/engine/spatial/layer_encoding.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/printfmt/printfmt.h"
#include "base/testing/status_matchers.h"

namespace ot::spatialalgo {
namespace {

using ::ot::testing::IsOk;
using ::ot::testing::StatusIs;

using spatial::Cells;
using spatial::Number;

std::string Hex(std::string_view bytes) {
  std::string out;
  // The step through uint8_t keeps bytes from 0x80 up positive: where char is signed, 0xff would
  // otherwise reach the format as -1.
  for (const char b : bytes) out += printfmt::Sprintf("%02x", static_cast<int>(static_cast<uint8_t>(b)));
  return out;
}

std::string Unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// The length is passed beside the cells because a constant holds one value and no count. A failed
// Encode is recorded without stopping the test.
std::string Encoded(const Cells& cells, int64_t n) {
  std::string bytes;
  StringSink sink(bytes);
  EXPECT_THAT(Encode(cells, n, sink), IsOk());
  return bytes;
}

std::string Kind(const Cells& cells) {
  // Indexed by the alternative that the variant holds, so the names must stay in the order of the
  // alternatives of Cells.
  constexpr const char* kNames[] = {"none", "bits", "int8", "int16", "int32", "int64", "float", "palette", "const"};
  return kNames[cells.index()];
}

// Cell values with floats as their bit patterns, so that -0.0 and NaNs compare exactly.
std::vector<uint64_t> Patterns(const Cells& cells, int64_t n) {
  std::vector<uint64_t> out;
  for (int64_t i = 0; i < n; ++i) {
    const Number v = spatial::Read(cells, i);
    out.push_back(v.Float ? std::bit_cast<uint64_t>(v.F) : static_cast<uint64_t>(v.I));
  }
  return out;
}

Cells Ints64(std::vector<int64_t> v) {
  return std::make_shared<spatial::Int64Cells>(spatial::Int64Cells{std::move(v)});
}
Cells Floats(std::vector<double> v) { return std::make_shared<spatial::FloatCells>(spatial::FloatCells{std::move(v)}); }
Cells Const(Number v) { return std::make_shared<spatial::ConstCells>(spatial::ConstCells{v}); }

TEST(LayerEncoding, GoldenBytes) {
  struct Case {
    const char* name;
    Cells cells;
    int64_t n;
    std::string hex;  // magic, kind, count, then runs of length and value, little-endian
  };
  // The second case shows the layout: count 3, a run of two -1, then a run of one 300, which is
  // 0x12c and so starts 2c 01. In the third, 0.0 == -0.0 holds, yet the sign bit must keep the
  // last two cells in separate runs.
  const std::vector<Case> cases = {
      {"ten sevens", Const({.I = 7}), 10,
       "4f544c31"
       "00"
       "0a000000"
       "0a000000"
       "0700000000000000"},
      {"integer runs", Ints64({-1, -1, 300}), 3,
       "4f544c31"
       "00"
       "03000000"
       "02000000"
       "ffffffffffffffff"
       "01000000"
       "2c01000000000000"},
      {"floats, zero and negative zero apart", Floats({1.5, 1.5, -0.0, 0.0}), 4,
       "4f544c31"
       "01"
       "04000000"
       "02000000"
       "000000000000f83f"
       "01000000"
       "0000000000000080"
       "01000000"
       "0000000000000000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string bytes = Encoded(c.cells, c.n);
    EXPECT_EQ(Hex(bytes), c.hex);
    // The header takes 4 + 1 + 4 = 9 bytes and a run 4 + 8 = 12, so 9 is left over for any number
    // of runs: one gives 21 bytes, three give 45.
    EXPECT_EQ(bytes.size() % 12, 9u);
  }
}

TEST(LayerEncoding, RoundTripsToTheNarrowestWidth) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::vector<int64_t> long_pattern(200);
  for (size_t i = 0; i < long_pattern.size(); ++i) long_pattern[i] = (i / 3) % 2;
  struct Case {
    const char* name;
    Cells cells;
    int64_t n;
    std::string kind;  // of the decoded storage
  };
  // The decoded width follows from the values, not from the storage that was encoded: 40000 is
  // above the int16 limit of 32767 and needs int32, and a constant comes back as plain float
  // cells.
  const std::vector<Case> cases = {
      {"int64 of 0 and 1 comes back as bits", Ints64(long_pattern), 200, "bits"},
      {"small negatives", Ints64({-5, 0, 1, 1, 127}), 5, "int8"},
      {"40000", Ints64({0, 40000, 1}), 3, "int32"},
      {"extremes", Ints64({INT64_MIN, INT64_MAX}), 2, "int64"},
      {"floats with NaN and signed zeros", Floats({nan, nan, -0.0, 0.0, 1e-300}), 5, "float"},
      {"constant float", Const({.F = 2.25, .Float = true}), 1000, "float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Cells> back = DecodeWhole(Encoded(c.cells, c.n), c.n);
    ASSERT_TRUE(back.has_value()) << back.error().message();
    EXPECT_EQ(Kind(*back), c.kind);
    EXPECT_EQ(Patterns(*back, c.n), Patterns(c.cells, c.n));
  }
}

TEST(LayerEncoding, LayersBackToBackDecodeInTurn) {
  const std::string bytes = Encoded(Ints64({1, 2, 2}), 3) + Encoded(Floats({0.5}), 1);
  // Both decodes share one source, so the first must stop exactly after its 9 + 2 x 12 = 33 bytes,
  // or the second would start in the wrong place. The second layer takes the other 21.
  SpanSource source(bytes);
  const Result<Cells> first = Decode(source, 3);
  ASSERT_TRUE(first.has_value()) << first.error().message();
  EXPECT_EQ(Patterns(*first, 3), (std::vector<uint64_t>{1, 2, 2}));
  const Result<Cells> second = Decode(source, 1);
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(spatial::Read(*second, 0).F, 0.5);
  EXPECT_EQ(source.Remaining(), 0u);
}

TEST(LayerEncoding, DecodeRefusesBadInput) {
  const std::string header =
      "4f544c31"
      "00"
      "0a000000";
  struct Case {
    const char* name;
    std::string hex;
    int64_t n;
    std::string error;
  };
  // A plain EOF means that the input ended between two items, an unexpected EOF that it ended
  // inside one. In the run past the end, 4 of 10 cells are filled, so 7 exceeds the 6 left. The
  // huge length is read as unsigned, not as -1.
  const std::vector<Case> cases = {
      {"empty", "", 10, "layer header: EOF"},
      {"header cut short", "4f544c3100", 10, "layer header: unexpected EOF"},
      {"wrong magic",
       "4f544c32"
       "00"
       "0a000000"
       "0a000000"
       "0700000000000000",
       10, "invalid layer header or length"},
      {"kind 2",
       "4f544c31"
       "02"
       "0a000000"
       "0a000000"
       "0700000000000000",
       10, "invalid layer header or length"},
      {"count differs",
       "4f544c31"
       "00"
       "0b000000"
       "0a000000"
       "0700000000000000",
       10, "invalid layer header or length"},
      {"no cells asked for",
       "4f544c31"
       "00"
       "00000000",
       0, "invalid layer header or length"},
      {"no runs", header, 10, "layer run: EOF"},
      {"run cut short",
       header + "0a000000"
                "07",
       10, "layer run: unexpected EOF"},
      {"runs stop early",
       header + "04000000"
                "0700000000000000",
       10, "layer run: EOF"},
      {"run of 0",
       header + "00000000"
                "0700000000000000",
       10, "invalid layer run length 0"},
      {"run past the end",
       header + "04000000"
                "0700000000000000"
                "07000000"
                "0100000000000000",
       10, "invalid layer run length 7"},
      {"huge run",
       header + "ffffffff"
                "0700000000000000",
       10, "invalid layer run length 4294967295"},
      {"trailing bytes",
       header + "0a000000"
                "0700000000000000"
                "00",
       10, "1 bytes after the layer's last run"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Cells> got = DecodeWhole(Unhex(c.hex), c.n);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message(), c.error);
  }
}

TEST(LayerEncoding, EncodeRefusesBadLengthsBeforeWriting) {
  // The count field has 4 bytes, so 2^32 = 4294967296 is the first length that no longer fits.
  for (const int64_t n : {int64_t{0}, int64_t{-1}, int64_t{4'294'967'296}}) {
    std::string bytes;
    StringSink sink(bytes);
    EXPECT_THAT(Encode(Const({.I = 1}), n, sink), StatusIs(printfmt::Sprintf("invalid layer length %d", n)));
    EXPECT_TRUE(bytes.empty());
  }
}

// A sink that accepts `accept` writes and then fails.
class FailingSink final : public ByteSink {
 public:
  explicit FailingSink(int accept) : accept_(accept) {}
  Status Write(std::span<const uint8_t>) override {
    // Post-decrement lets exactly `accept` calls through: starting at 2, two calls succeed and the
    // third fails.
    if (accept_-- > 0) return {};
    return Error::From(kDiskFull);
  }
  static constexpr Sentinel kDiskFull{"disk full"};

 private:
  int accept_;
};

TEST(LayerEncoding, SinkErrorsKeepTheirCause) {
  FailingSink at_header(0);
  const Status header = Encode(Ints64({1, 2}), 2, at_header);
  ASSERT_THAT(header, StatusIs("layer header: disk full"));
  EXPECT_TRUE(Is(header.error(), FailingSink::kDiskFull));

  // With one write for the header and one per run, two writes pass and the run for the value 2
  // fails. The message gains the step's prefix, while Is still finds the sentinel beneath it.
  FailingSink at_second_run(2);
  const Status run = Encode(Ints64({1, 2}), 2, at_second_run);
  ASSERT_THAT(run, StatusIs("layer run: disk full"));
  EXPECT_TRUE(Is(run.error(), FailingSink::kDiskFull));
}

}  // namespace
}  // namespace ot::spatialalgo
