#include <gtest/gtest.h>

#include "core/engine/model/provenance/scalar_source.h"

namespace ot::provenance {
namespace {

struct OffsetCase {
  int64_t raw;
  std::optional<int64_t> want;
};
struct RangeCase {
  int64_t from, to;
  std::optional<RawRange> want;
};

void Check(const ScalarSource& src, const std::vector<OffsetCase>& offsets, const std::vector<RangeCase>& ranges) {
  for (const OffsetCase& c : offsets) EXPECT_EQ(src.OffsetAt(c.raw), c.want) << "OffsetAt(" << c.raw << ")";
  for (const RangeCase& c : ranges) {
    const auto got = src.Range(c.from, c.to);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << "Range(" << c.from << ", " << c.to << ")";
    if (got) {
      EXPECT_EQ(got->Start, c.want->Start) << "Range(" << c.from << ", " << c.to << ")";
      EXPECT_EQ(got->End, c.want->End) << "Range(" << c.from << ", " << c.to << ")";
    }
  }
}

TEST(ScalarSource, PlainCopyWithoutSpans) {
  // `expr: a + b` with the value at byte 6.
  const ScalarSource src{6, 11, 5, std::nullopt};
  Check(src, {{5, std::nullopt}, {6, 0}, {8, 2}, {11, 5}, {12, std::nullopt}},
        {{0, 5, RawRange{6, 11}},
         {2, 3, RawRange{8, 9}},
         {4, 4, RawRange{10, 10}},
         {5, 5, RawRange{11, 11}},
         {-1, 2, std::nullopt},
         {3, 2, std::nullopt},
         {0, 6, std::nullopt}});
}

TEST(ScalarSource, EscapeIsAtomic) {
  // "x\ty" with the opening quote at byte 6: x at 7, the escape at 8..10, y at 10, quote at 11.
  const ScalarSource src{7, 11, 3,
                         std::vector<ScalarSpan>{{0, 1, 7, 8, false}, {1, 2, 8, 10, true}, {2, 3, 10, 11, false}}};
  Check(src,
        {{6, std::nullopt},
         {7, 0},
         {8, 1},   // the backslash
         {9, 1},   // inside the escape: the start of its piece
         {10, 2},  // the escape's end: the piece's end
         {11, 3},
         {12, std::nullopt}},
        {{0, 3, RawRange{7, 11}},
         {1, 2, RawRange{8, 10}},
         {0, 1, RawRange{7, 8}},
         {1, 1, RawRange{8, 8}},  // an empty range is a single point
         {2, 2, RawRange{10, 10}},
         {3, 3, RawRange{11, 11}},  // past every piece: the scalar's end
         {2, 3, RawRange{10, 11}},
         {0, 4, std::nullopt}});
}

TEST(ScalarSource, MultiByteAtomicPieceIsTakenWhole) {
  // "\u00e9!": é is two decoded bytes written as six; ! follows at 13.
  const ScalarSource src{7, 14, 3, std::vector<ScalarSpan>{{0, 2, 7, 13, true}, {2, 3, 13, 14, false}}};
  Check(src, {{7, 0}, {10, 0}, {12, 0}, {13, 2}, {14, 3}},
        {{1, 2, RawRange{7, 13}},  // from inside the character: the whole escape
         {0, 1, RawRange{7, 13}},
         {1, 1, RawRange{7, 7}},
         {1, 3, RawRange{7, 14}},
         {2, 3, RawRange{13, 14}}});
}

TEST(ScalarSource, EmptyAtomicSpanOfAnEscapedLineBreak) {
  // "a\<LF>   b": a at 7, the escaped break 8..10, indentation 10..13, b at 13, quote at 14.
  const ScalarSource src{7, 14, 2,
                         std::vector<ScalarSpan>{{0, 1, 7, 8, false}, {1, 1, 8, 10, true}, {1, 2, 13, 14, false}}};
  Check(src, {{7, 0}, {8, 1}, {9, 1}, {10, 1}, {11, 1}, {12, 1}, {13, 1}, {14, 2}},
        {{0, 1, RawRange{7, 8}}, {1, 2, RawRange{13, 14}}, {0, 2, RawRange{7, 14}}, {1, 1, RawRange{13, 13}}});
}

TEST(ScalarSource, StretchedLastPiece) {
  // A literal block "a\n" whose final line feed stands for the break and two blank lines:
  // a at 10, break run 11..14.
  const ScalarSource src{10, 14, 2, std::vector<ScalarSpan>{{0, 1, 10, 11, false}, {1, 2, 11, 14, false}}};
  Check(src, {{9, std::nullopt}, {10, 0}, {11, 1}, {12, 1}, {13, 1}, {14, 2}, {15, std::nullopt}},
        {{0, 2, RawRange{10, 14}},  // ends at the stretched piece's raw end
         {1, 2, RawRange{11, 14}},
         {2, 2, RawRange{14, 14}},
         {0, 1, RawRange{10, 11}}});
}

TEST(ScalarSource, StretchedPieceOfSeveralBytes) {
  // A plain scalar folded over three line breaks: value "a\n\nb", whose two line feeds stand
  // for text bytes 11..16.
  const ScalarSource src{10, 17, 4,
                         std::vector<ScalarSpan>{{0, 1, 10, 11, false}, {1, 3, 11, 16, false}, {3, 4, 16, 17, false}}};
  Check(src, {{11, 1}, {12, 1}, {15, 1}, {16, 3}, {17, 4}},
        {{2, 3, RawRange{11, 16}},  // inside a stretched piece: the whole piece
         {1, 2, RawRange{11, 16}},
         {2, 2, RawRange{11, 11}},
         {3, 4, RawRange{16, 17}}});
}

TEST(ScalarSource, GapBetweenSpansAnswersTheNextPiece) {
  // Spans need not touch in the text: a byte between them belongs to the next piece's start.
  const ScalarSource src{0, 10, 2, std::vector<ScalarSpan>{{0, 1, 0, 1, false}, {1, 2, 5, 6, false}}};
  Check(src, {{0, 0}, {1, 1}, {3, 1}, {5, 1}, {6, 2}, {8, 2}, {10, 2}}, {});
}

}  // namespace
}  // namespace ot::provenance
