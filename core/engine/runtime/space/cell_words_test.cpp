/*
 * These tests read runs of cells through ReadWords and ReadNarrowInts, with starts and lengths
 * chosen around the edges of 64-bit storage words and 64-cell chunks. ReadWords is held against
 * the values put into the storage. ReadNarrowInts is then held against ReadWords, so its test
 * means little unless the ReadWords tests pass.
 */
#include "core/engine/runtime/space/cell_words.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace ot::space {
namespace {

// Bit storage read from every offset and length around the edges of its 64-bit words: each
// word must be the cell's own bit.
TEST(ReadWords, BitsAtEveryOffset) {
  constexpr int64_t kCells = 200;
  // 200 cells need (200 + 63) / 64 = 4 storage words. They start as zeros, so the loop below only
  // has to set the ones.
  auto bits = std::make_shared<spatial::BitCells>(
      spatial::BitCells{.Values = std::vector<uint64_t>((kCells + 63) / 64), .Count = kCells});
  std::vector<uint64_t> want(kCells);
  for (int64_t i = 0; i < kCells; ++i) {
    // The i / 5 term shifts the pattern every five cells, so the ones are unevenly spaced (cells
    // 0, 3, 5, 8, 10) and a run read from a wrong offset does not match by a simple period.
    want[static_cast<size_t>(i)] = (i * 7 + i / 5) % 3 == 0 ? 1 : 0;
    if (want[static_cast<size_t>(i)] != 0) bits->Values[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
  }
  const spatial::Cells cells = bits;
  // First 63 with n 65 takes one bit of word 0 and then word 1 whole; first 5 with n 64 never
  // meets a whole word and is read as 59 bits and 5 bits.
  for (const int64_t first : {0, 1, 5, 63, 64, 65, 127, 130}) {
    for (const int64_t n : {1, 2, 63, 64, 65, 70, 130}) {
      if (first + n > kCells) continue;
      SCOPED_TRACE(testing::Message() << "first " << first << ", n " << n);
      // Filled with 9, which no bit can be, so a cell left unwritten fails the comparison.
      std::vector<uint64_t> got(static_cast<size_t>(n), 9);
      ASSERT_TRUE(ReadWords(cells, first, n, /*as_float=*/false, got.data()));
      EXPECT_EQ(got, std::vector<uint64_t>(want.begin() + first, want.begin() + first + n));
    }
  }
  // Bits are integers, so a request for floats must be refused.
  std::vector<uint64_t> floats(4);
  EXPECT_FALSE(ReadWords(cells, 0, 4, /*as_float=*/true, floats.data()));
}

// Integer storage of each width, read over runs of whole chunks and cells left over: each word
// is the cell's value sign-extended, the lowest and highest of the width included.
template <class Storage>
void ExpectIntWords() {
  using V = typename decltype(Storage::Values)::value_type;
  constexpr int64_t kCells = 100;
  auto ints = std::make_shared<Storage>();
  for (int64_t i = 0; i < kCells; ++i) {
    // The values between the extremes run from 3 down to -93, which fits even 8 bits, so the cast
    // to V below loses nothing.
    const int64_t v = i % 9 == 0 ? std::numeric_limits<V>::min() : i % 9 == 1 ? std::numeric_limits<V>::max() : 5 - i;
    ints->Values.push_back(static_cast<V>(v));
  }
  const spatial::Cells cells = ints;
  for (const int64_t first : {0, 3, 17}) {
    // Only 83 is long enough for a whole chunk: 64 cells and then 19 one by one. The longest run,
    // 17 + 83, ends exactly at cell 100, so no pair has to be skipped.
    for (const int64_t n : {1, 15, 16, 33, 83}) {
      SCOPED_TRACE(testing::Message() << "first " << first << ", n " << n);
      std::vector<uint64_t> got(static_cast<size_t>(n), 9);
      ASSERT_TRUE(ReadWords(cells, first, n, /*as_float=*/false, got.data()));
      for (int64_t k = 0; k < n; ++k) {
        // Compared as signed 64-bit values, so a negative cell widened without its sign would
        // fail: an 8-bit -1 would come back as 255.
        EXPECT_EQ(static_cast<int64_t>(got[static_cast<size_t>(k)]),
                  int64_t{ints->Values[static_cast<size_t>(first + k)]})
            << "cell " << first + k;
      }
    }
  }
}

TEST(ReadWords, IntegersOfEveryWidth) {
  ExpectIntWords<spatial::Int8Cells>();
  ExpectIntWords<spatial::Int16Cells>();
  ExpectIntWords<spatial::Int32Cells>();
  ExpectIntWords<spatial::Int64Cells>();
}

// Storage of at most 16 bits read as narrow ints over runs around the edges of bit words and
// chunks: each the cell's word; storage of any other kind is refused.
TEST(ReadNarrowInts, TheWordsOfNarrowStorage) {
  constexpr int64_t kCells = 300;
  auto bits = std::make_shared<spatial::BitCells>(
      spatial::BitCells{.Values = std::vector<uint64_t>((kCells + 63) / 64), .Count = kCells});
  auto int8 = std::make_shared<spatial::Int8Cells>();
  auto int16 = std::make_shared<spatial::Int16Cells>();
  for (int64_t i = 0; i < kCells; ++i) {
    if ((i * 7 + i / 5) % 3 == 0) bits->Values[static_cast<size_t>(i / 64)] |= uint64_t{1} << (i % 64);
    int8->Values.push_back(static_cast<int8_t>(i % 4 == 0 ? -128 : i % 4 == 1 ? 127 : 5 - i % 11));
    int16->Values.push_back(static_cast<int16_t>(i % 4 == 0 ? -32768 : i % 4 == 1 ? 32767 : 300 - i));
  }
  for (const spatial::Cells& cells : {spatial::Cells{bits}, spatial::Cells{int8}, spatial::Cells{int16}}) {
    for (const int64_t first : {0, 1, 63, 64, 65, 130}) {
      // 128 is two whole chunks of integer cells and 129 leaves one over; first 130 with n 170
      // reaches the last of the 300 cells.
      for (const int64_t n : {1, 31, 32, 64, 65, 128, 129, 170}) {
        if (first + n > kCells) continue;
        SCOPED_TRACE(testing::Message() << "storage " << cells.index() << ", first " << first << ", n " << n);
        std::vector<uint64_t> want(static_cast<size_t>(n));
        ASSERT_TRUE(ReadWords(cells, first, n, /*as_float=*/false, want.data()));
        std::vector<int32_t> got(static_cast<size_t>(n), 9);
        ASSERT_TRUE(ReadNarrowInts(cells, first, n, got.data()));
        for (int64_t k = 0; k < n; ++k) {
          const auto at = static_cast<size_t>(k);
          ASSERT_EQ(int64_t{got[at]}, static_cast<int64_t>(want[at])) << "cell " << first + k;
        }
      }
    }
  }
  // Refusal goes by the kind of storage, not by the values: the zeros and the constant 1 here
  // would all fit in 32 bits.
  const spatial::Cells wider[] = {
      std::make_shared<spatial::Int32Cells>(spatial::Int32Cells{.Values = std::vector<int32_t>(4)}),
      std::make_shared<spatial::Int64Cells>(spatial::Int64Cells{.Values = std::vector<int64_t>(4)}),
      std::make_shared<spatial::FloatCells>(spatial::FloatCells{.Values = std::vector<double>(4)}),
      std::make_shared<spatial::ConstCells>(spatial::ConstCells{.Value = {.I = 1}}),
  };
  for (const spatial::Cells& cells : wider) {
    std::vector<int32_t> got(4);
    EXPECT_FALSE(ReadNarrowInts(cells, 0, 4, got.data())) << "storage " << cells.index();
  }
}

}  // namespace
}  // namespace ot::space
