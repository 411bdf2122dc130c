/*
 * Exercises grid cell storage by reading it back as plain numbers and comparing both the values
 * and the storage kind. Small builders make constant, palette, 64-bit and float storage, and
 * Materialise turns such a source into storage that Write can change. Single writes are checked
 * first against hand-worked results; they then serve as the reference for the run writers, which
 * must leave the same flags, kind and values behind. Each comparison gives the two writers
 * separate storage, because a shared handle would let one see the changes of the other.
 */
#include "core/engine/spatial/storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace ot::spatialalgo {
namespace {

using model::PayloadValue;
using model::UpdateOp;
using spatial::Cells;
using spatial::Number;

// The storage kind's name, so that failures read as the kind.
std::string Kind(const Cells& cells) {
  // The names stand in the order of the alternatives of the Cells variant, since index() is used
  // directly as the subscript. An alternative added or moved there needs the same change here, or
  // failures would name the wrong kind.
  constexpr const char* kNames[] = {"none", "bits", "int8", "int16", "int32", "int64", "float", "palette", "const"};
  return kNames[cells.index()];
}

// Goes through spatial::Read for each cell, so storage of different kinds can be compared number
// by number. The caller passes the count because a constant holds one value and no length.
std::vector<Number> Values(const Cells& cells, int64_t n) {
  std::vector<Number> out;
  for (int64_t i = 0; i < n; ++i) out.push_back(spatial::Read(cells, i));
  return out;
}

// The builders return handles to shared storage: copying a Cells copies the pointer, not the
// values behind it.
Cells Const(Number v) { return std::make_shared<spatial::ConstCells>(spatial::ConstCells{v}); }
Cells Ints64(std::vector<int64_t> v) {
  return std::make_shared<spatial::Int64Cells>(spatial::Int64Cells{std::move(v)});
}
Cells Floats(std::vector<double> v) { return std::make_shared<spatial::FloatCells>(spatial::FloatCells{std::move(v)}); }
// Cell i reads as values[index[i]]: index {0, 1, 1} over the values {-1, 200} gives -1, 200, 200.
Cells Palette(std::vector<uint8_t> index, std::vector<Number> values) {
  auto map = std::make_shared<spatial::MapIndex>(spatial::MapIndex{std::move(index)});
  return std::make_shared<spatial::PaletteCells>(spatial::PaletteCells{map, std::move(values)});
}

// n integer values, value k being at(k).
std::vector<PayloadValue> Series(int64_t n, int64_t (*at)(int64_t)) {
  std::vector<PayloadValue> out;
  for (int64_t k = 0; k < n; ++k) out.push_back({.I = at(k)});
  return out;
}
// Integer storage of the narrowest width for n values, value k being at(k).
Cells NarrowOf(int64_t n, int64_t (*at)(int64_t)) {
  // The kind follows from the values, as Materialise picks it: k * 400 over 70 cells peaks at
  // 27600 and gives int16, while k over 50 cells peaks at 49 and gives int8.
  std::vector<int64_t> v;
  for (int64_t k = 0; k < n; ++k) v.push_back(at(k));
  return Materialise(Ints64(std::move(v)), n);
}

TEST(Materialise, NarrowestKindForTheValues) {
  struct Case {
    const char* name;
    Cells source;
    int64_t n;
    std::string kind;
  };
  // The kinds turn on the range limits: 5 is neither 0 nor 1 and so takes int8 instead of bits,
  // 200 is past 127 and takes int16, -2^31 is the lowest value int32 holds, and 2^40 needs int64.
  // Floats stay floats whatever their value.
  const std::vector<Case> cases = {
      {"constant 5", Const({.I = 5}), 100, "int8"},
      {"constant 0", Const({.I = 0}), 100, "bits"},
      {"palette -1 and 200", Palette({0, 1, 1}, {{.I = -1}, {.I = 200}}), 3, "int16"},
      {"int64 of 0 and 1", Ints64({0, 1, 1, 0}), 4, "bits"},
      {"int64 of -2^31", Ints64({0, INT32_MIN}), 2, "int32"},
      {"int64 beyond 32 bits", Ints64({int64_t{1} << 40, 0}), 2, "int64"},
      {"constant float", Const({.F = 0.5, .Float = true}), 10, "float"},
      {"float storage", Floats({1.5, -0.0}), 2, "float"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Cells got = Materialise(c.source, c.n);
    EXPECT_EQ(Kind(got), c.kind);
    // The source is read as it was given, constant or palette included, so this shows that
    // changing the kind changes no value.
    EXPECT_EQ(Values(got, c.n), Values(c.source, c.n));
  }
}

// Float storage is the telling case: the source already has the kind that Materialise yields, so
// handing back the same pointer would look right until the first write. Cell 0 of the source must
// still read 1 after the copy is set to 9.
TEST(Materialise, NeverSharesTheSource) {
  Cells source = Floats({1, 2});
  Cells copy = Materialise(source, 2);
  ASSERT_TRUE(Write(copy, 0, UpdateOp::kSet, PayloadValue{.F = 9}));
  EXPECT_EQ(spatial::Read(source, 0).F, 1);
}

TEST(Write, WidensAsTheValueNeedsAndNeverNarrows) {
  // With 70 cells, the write to cell 65 lands past the first 64, so the bit storage is tried
  // beyond a single 64-bit word.
  Cells cells = Materialise(Const({.I = 1}), 70);  // bits, every cell 1
  ASSERT_EQ(Kind(cells), "bits");
  EXPECT_TRUE(Write(cells, 65, UpdateOp::kSet, PayloadValue{.I = 0}));
  EXPECT_EQ(Kind(cells), "bits");
  // Bits hold 0 and 1 alone, so the 2 moves all 70 cells to the next width that fits, int8.
  EXPECT_TRUE(Write(cells, 3, UpdateOp::kSet, PayloadValue{.I = 2}));
  EXPECT_EQ(Kind(cells), "int8");
  // The step goes from int8 straight to int32, passing over int16, whose highest value is 32767.
  EXPECT_TRUE(Write(cells, 4, UpdateOp::kSet, PayloadValue{.I = 40000}));
  EXPECT_EQ(Kind(cells), "int32") << "40000 needs more than 16 bits";
  // Cell 4 goes back to 40000 - 40000 = 0, and every value would fit int8 again, yet the width
  // stays.
  EXPECT_TRUE(Write(cells, 4, UpdateOp::kSubtract, PayloadValue{.I = 40000}));
  EXPECT_EQ(Kind(cells), "int32");
  // The add works on the stored value: cell 5 still holds its initial 1, so the result is 2^40 +
  // 1, which no longer fits 32 bits.
  EXPECT_TRUE(Write(cells, 5, UpdateOp::kAdd, PayloadValue{.I = int64_t{1} << 40}));
  EXPECT_EQ(Kind(cells), "int64");

  // Starts from the initial 1 in all cells and applies just the four cells written, so a value
  // lost or shifted while the storage was copied to a wider kind shows up at its index.
  std::vector<Number> want(70, Number{.I = 1});
  want[65] = {.I = 0};
  want[3] = {.I = 2};
  want[4] = {.I = 0};
  want[5] = {.I = (int64_t{1} << 40) + 1};
  EXPECT_EQ(Values(cells, 70), want) << "every other cell survives each widening";
}

TEST(Write, RefusalsChangeNothing) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Cells cells;
    UpdateOp op;
    PayloadValue value;
  };
  // Three sorts of refusal are covered. Results that cannot be held: INT64_MAX + 1, INT64_MIN - 1,
  // or a float result that is NaN or infinite, such as 1e308 + 1e308. Operators: the value 3 is
  // none of the known ones, and it is tried on each path with its own handling of widths. Storage:
  // constants, palettes and an empty Cells take no writes until they are materialised.
  const std::vector<Case> cases = {
      {"integer overflow", Ints64({INT64_MAX, 0}), UpdateOp::kAdd, {.I = 1}},
      {"integer underflow", Ints64({INT64_MIN, 0}), UpdateOp::kSubtract, {.I = 1}},
      {"unknown operator", Ints64({1, 0}), static_cast<UpdateOp>(3), {.I = 1}},
      {"unknown operator on bits", Materialise(Const({.I = 1}), 2), static_cast<UpdateOp>(3), {.I = 1}},
      {"unknown operator on 8 bits", Materialise(Const({.I = -3}), 2), static_cast<UpdateOp>(3), {.I = 1}},
      {"float stays infinite", Floats({kInf, 0}), UpdateOp::kAdd, {.F = 0}},
      {"float set to NaN", Floats({1, 0}), UpdateOp::kSet, {.F = std::nan("")}},
      {"float overflow", Floats({1e308, 0}), UpdateOp::kAdd, {.F = 1e308}},
      {"unknown float operator", Floats({1, 0}), static_cast<UpdateOp>(3), {.F = 1}},
      {"constant", Const({.I = 1}), UpdateOp::kSet, {.I = 2}},
      {"palette", Palette({0, 0}, {{.I = 1}}), UpdateOp::kSet, {.I = 2}},
      {"no storage", Cells{}, UpdateOp::kSet, {.I = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This copies the handle alone, so the storage is still the one in the case. The values and
    // kind are therefore saved before the write; comparing with c.cells afterwards would compare
    // the storage with itself.
    Cells cells = c.cells;
    const std::vector<Number> before = Values(cells, 2);
    const std::string kind = Kind(cells);
    EXPECT_FALSE(Write(cells, 0, c.op, c.value));
    EXPECT_EQ(Kind(cells), kind);
    EXPECT_EQ(Values(cells, 2), before);
  }
}

// The results, 1.5 + 2 = 3.5 and 3.5 - 4 = -0.5, are exact in binary, so they can be compared for
// equality without a tolerance.
TEST(Write, FloatOperators) {
  Cells cells = Floats({1.5});
  EXPECT_TRUE(Write(cells, 0, UpdateOp::kAdd, PayloadValue{.I = 7, .F = 2}));  // F is used
  EXPECT_EQ(spatial::Read(cells, 0).F, 3.5);
  EXPECT_TRUE(Write(cells, 0, UpdateOp::kSubtract, PayloadValue{.F = 4}));
  EXPECT_EQ(spatial::Read(cells, 0).F, -0.5);
}

// A run of writes ends as one Write per cell in cell order would: values that widen the
// storage midway, refusals and skipped cells included.
TEST(WriteRun, AsOneWritePerCell) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    Cells (*make)();  // fresh storage for each of the two writers
    UpdateOp op;
    std::vector<PayloadValue> values;
    std::vector<uint8_t> write;
    bool floats = false;  // the run's words are the values' F, else their I
    int64_t first = 0;    // the cell of the run's first value
  };
  // In the first case the cells start at 1 and become 0, 4, 1, 70001 and 2: the second value
  // leaves bits for int8, the fourth leaves int8 for int32, and the last is added in the widened
  // storage. The chunk cases further down work alike: in the first of them cell 37 holds 37 and
  // gets 200, and 237 is past int8.
  const std::vector<Case> cases = {
      {"bits widened to 8 then 32 bits",
       [] { return Materialise(Const({.I = 1}), 5); },
       UpdateOp::kAdd,
       {{.I = -1}, {.I = 3}, {.I = 0}, {.I = 70000}, {.I = 1}},
       {1, 1, 1, 1, 1}},
      {"skipped cells keep their values",
       [] {
         return Ints64({1, 2, 3, 4});
       },
       UpdateOp::kSet,
       {{.I = 9}, {.I = 9}, {.I = 9}, {.I = 9}},
       {0, 1, 0, 1}},
      {"an overflow refuses one cell",
       [] {
         // Cell 0 would pass INT64_MAX and is refused, cell 1 becomes 2, and cell 2 accepts adding
         // 0 at the limit. The flags are 0, 1, 1: being at the extreme is no reason to refuse.
         return Ints64({INT64_MAX, 1, INT64_MAX});
       },
       UpdateOp::kAdd,
       {{.I = 1}, {.I = 1}, {.I = 0}},
       {1, 1, 1}},
      {"floats refuse the infinite",
       [] {
         // The cells end as 2, 2 and 0: the infinite sum in the middle is refused and the cell
         // after it is still written.
         return Floats({1, 2, 3});
       },
       UpdateOp::kAdd,
       {{.F = 1}, {.F = kInf}, {.F = -3}},
       {1, 1, 1},
       true},
      {"subtract, refusing an overflow",
       [] {
         // 5 - 2 = 3 is written, but 0 - INT64_MIN would be 2^63, one past the highest 64-bit
         // value, so cell 1 stays 0.
         return Ints64({5, 0});
       },
       UpdateOp::kSubtract,
       {{.I = 2}, {.I = INT64_MIN}},
       {1, 1}},
      {"a constant refuses every cell", [] { return Const({.I = 1}); }, UpdateOp::kSet, {{.I = 2}, {.I = 3}}, {1, 1}},
      {"sets that fit bits", [] { return Materialise(Const({.I = 1}), 70); }, UpdateOp::kSet,
       [] {
         std::vector<PayloadValue> v;
         for (int64_t k = 0; k < 70; ++k) v.push_back({.I = k % 3 == 0 ? 0 : 1});
         return v;
       }(),
       [] {
         std::vector<uint8_t> w;
         // Skipping each fifth cell leaves gaps among the written bits, so neighbours that share a
         // word with a written cell must keep their value.
         for (int k = 0; k < 70; ++k) w.push_back(k % 5 == 4 ? 0 : 1);
         return w;
       }()},
      {"a set widens bits",
       [] { return Materialise(Const({.I = 1}), 4); },
       UpdateOp::kSet,
       {{.I = 0}, {.I = 1}, {.I = 5}, {.I = 0}},
       {1, 1, 1, 0}},
      {"sets that fit 8 bits",
       [] {
         // The cells end as -100, 7 and 3: the 120 would fit too, but its flag is 0.
         return Materialise(Ints64({1, 2, 3}), 3);
       },
       UpdateOp::kSet,
       {{.I = -100}, {.I = 7}, {.I = 120}},
       {1, 1, 0}},
      {"a set widens 8 bits",
       [] {
         // The 300 arrives when cell 0 is already written as int8. That 5 has to survive the move
         // to int16, and -2 is then set in the wider storage.
         return Materialise(Ints64({1, 2, 3}), 3);
       },
       UpdateOp::kSet,
       {{.I = 5}, {.I = 300}, {.I = -2}},
       {1, 1, 1}},
      {"adds that fit 8 bits",
       [] {
         // The results are 2, -7 and 103, all within int8; the last cell is skipped and stays 4.
         return Materialise(Ints64({1, 2, 3, 4}), 4);
       },
       UpdateOp::kAdd,
       {{.I = 1}, {.I = -9}, {.I = 100}, {.I = 50}},
       {1, 1, 1, 0}},
      {"an add widens 8 bits",
       [] {
         // 2 + 126 = 128 is one past the highest int8, the smallest sum that forces int16.
         return Materialise(Ints64({1, 2, 3}), 3);
       },
       UpdateOp::kAdd,
       {{.I = 1}, {.I = 126}, {.I = 1}},
       {1, 1, 1}},
      {"subtracts that fit 8 bits",
       [] {
         // The results are 0, 102 and -128. The last is the lowest int8, so the storage must not
         // widen for it.
         return Materialise(Ints64({1, 2, -3}), 3);
       },
       UpdateOp::kSubtract,
       {{.I = 1}, {.I = -100}, {.I = 125}},
       {1, 1, 1}},
      {"sets of bits from within a storage word", [] { return Materialise(Const({.I = 1}), 150); }, UpdateOp::kSet,
       [] {
         // The run covers cells 10 to 139 of 150, so with 64-bit words it begins and ends inside a
         // word and the bits outside it must be kept.
         std::vector<PayloadValue> v;
         for (int64_t k = 0; k < 130; ++k) v.push_back({.I = k % 4 == 0 ? 0 : 1});
         return v;
       }(),
       [] {
         std::vector<uint8_t> w;
         for (int k = 0; k < 130; ++k) w.push_back(k % 7 == 3 ? 0 : 1);
         return w;
       }(),
       false, 10},
      {"sets of bits into every cell of a run", [] { return Materialise(Const({.I = 1}), 150); }, UpdateOp::kSet,
       [] {
         // The run covers cells 30 to 129 with every flag set, so nothing is skipped, yet the ends
         // still fall inside storage words.
         std::vector<PayloadValue> v;
         for (int64_t k = 0; k < 100; ++k) v.push_back({.I = k % 3 == 1 ? 0 : 1});
         return v;
       }(),
       std::vector<uint8_t>(100, 1), false, 30},
      {"a set into every cell widens bits midway", [] { return Materialise(Const({.I = 1}), 80); }, UpdateOp::kSet,
       [] {
         std::vector<PayloadValue> v;
         // Value 62 goes to cell 3 + 62 = 65. The 5 there does not fit bits, so what was written
         // before it has to be carried into int8 and the remaining 12 values written there.
         for (int64_t k = 0; k < 75; ++k) v.push_back({.I = k == 62 ? 5 : k % 2});
         return v;
       }(),
       std::vector<uint8_t>(75, 1), false, 3},
      {"a refusal midway through a run",
       [] {
         // The cells end as 2, INT64_MAX, 4 and 3. The refusal of the second must neither stop the
         // run nor undo the first.
         return Ints64({1, INT64_MAX, 3, 4});
       },
       UpdateOp::kAdd,
       {{.I = 1}, {.I = 1}, {.I = 1}, {.I = -1}},
       {1, 1, 1, 1}},
      {"adds into every cell of a run",
       [] {
         // The results are 0, -128, 7 and 127, touching both ends of int8 without leaving it.
         return Materialise(Ints64({-5, 0, 7, 100}), 4);
       },
       UpdateOp::kAdd,
       {{.I = 5}, {.I = -128}, {.I = 0}, {.I = 27}},
       {1, 1, 1, 1}},
      // Runs of whole chunks into narrow storage, every cell flagged: a result that does not fit
      // lies in some chunk past the first, the chunks before it written whole.
      {"adds into every cell over chunks, widening midway", [] { return NarrowOf(50, [](int64_t k) { return k; }); },
       UpdateOp::kAdd, Series(50, [](int64_t k) { return k == 37 ? int64_t{200} : -k; }), std::vector<uint8_t>(50, 1)},
      {"adds into every cell over chunks, overflowing 64 bits",
       [] { return NarrowOf(40, [](int64_t k) { return k % 5; }); }, UpdateOp::kAdd,
       Series(40, [](int64_t k) { return k == 21 ? INT64_MAX : int64_t{1}; }), std::vector<uint8_t>(40, 1), false, 0},
      {"subtracts into every cell over chunks, widening to 64 bits",
       [] { return NarrowOf(40, [](int64_t k) { return -k; }); }, UpdateOp::kSubtract,
       Series(34, [](int64_t k) { return k == 30 ? INT64_MIN : k % 3; }), std::vector<uint8_t>(34, 1), false, 3},
      {"sets into every cell of 16 bits over chunks", [] { return NarrowOf(70, [](int64_t k) { return k * 400; }); },
       UpdateOp::kSet, Series(64, [](int64_t k) { return k * -400; }), std::vector<uint8_t>(64, 1), false, 2},
      // The same over runs of several chunks of 64 cells, the result that does not fit in a chunk
      // past the first.
      {"adds into every cell over long chunks, widening midway",
       [] { return NarrowOf(200, [](int64_t k) { return k % 50; }); }, UpdateOp::kAdd,
       Series(200, [](int64_t k) { return k == 150 ? int64_t{200} : -(k % 30); }), std::vector<uint8_t>(200, 1)},
      {"adds into every cell over long chunks, overflowing 64 bits",
       [] { return NarrowOf(160, [](int64_t k) { return k % 5; }); }, UpdateOp::kAdd,
       Series(160, [](int64_t k) { return k == 101 ? INT64_MAX : int64_t{1}; }), std::vector<uint8_t>(160, 1), false,
       0},
      {"subtracts into every cell over long chunks, widening to 64 bits",
       [] { return NarrowOf(160, [](int64_t k) { return -(k % 60); }); }, UpdateOp::kSubtract,
       Series(150, [](int64_t k) { return k == 140 ? INT64_MIN : k % 3; }), std::vector<uint8_t>(150, 1), false, 5},
      {"sets of bits into every cell over whole storage words, widening midway",
       [] { return Materialise(Const({.I = 1}), 200); }, UpdateOp::kSet,
       Series(200, [](int64_t k) { return k == 150 ? int64_t{3} : k % 3 % 2; }), std::vector<uint8_t>(200, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto n = static_cast<int64_t>(c.values.size());
    // The reference result, made by single writes in ascending cell order. The order matters for
    // the kind, as each write may widen the storage that the next one finds.
    Cells one = c.make();
    std::vector<uint8_t> want(c.values.size(), 7);  // 7: not written to
    for (size_t k = 0; k < c.values.size(); ++k) {
      if (c.write[k] != 0) want[k] = Write(one, c.first + static_cast<int64_t>(k), c.op, c.values[k]) ? 1 : 0;
    }
    Cells run = c.make();
    std::vector<uint64_t> words;
    // A run takes its operands as raw 64-bit words. Doubles keep their bit pattern, and a negative
    // integer becomes its two's complement, -1 being all ones.
    for (const PayloadValue& v : c.values) words.push_back(c.floats ? std::bit_cast<uint64_t>(v.F) : uint64_t(v.I));
    std::vector<uint8_t> got(c.values.size(), 7);
    // The flags also start at 7 here, so equality with the reference shows that skipped cells have
    // their flag left alone, not set to 0 or 1.
    const size_t refused = WriteRun(run, c.first, words, c.floats, c.write, c.op, got);
    EXPECT_EQ(got, want);
    // The returned count covers refusals alone: the zeros in the reference, not the sevens of
    // skipped cells.
    EXPECT_EQ(refused, static_cast<size_t>(std::count(want.begin(), want.end(), uint8_t{0})));
    EXPECT_EQ(Kind(run), Kind(one));
    // Reads from cell 0, not from the first cell of the run, so cells ahead of an offset run must
    // be unchanged too.
    EXPECT_EQ(Values(run, c.first + n), Values(one, c.first + n));
  }
}

// Random runs of float writes into float storage, as one Write per cell in cell order: each
// operator, runs from empty to several blocks long at any offset, some cells skipped, and
// operands and cells among which sums and differences overflow to infinities, NaN, infinities
// and signed zeros, each refused or written as a single write decides it.
TEST(WriteRun, FloatRunsAsOneWritePerCell) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  // Chosen so that pairs of them meet the edges: 1e308 + 1e308 overflows, infinity minus infinity
  // is NaN, 0.0 and -0.0 differ only in their sign bit, and 4e-320 is subnormal.
  const std::vector<double> kValues = {0.0, -0.0, 1.5, -2.25, 1e308, -1e308, kInf, -kInf, kNaN, 4e-320};
  constexpr UpdateOp kOps[] = {UpdateOp::kSet, UpdateOp::kAdd, UpdateOp::kSubtract};
  // The seed is fixed and draws are reduced with %, not with a standard distribution, whose
  // algorithm differs between libraries. A failing run number therefore means the same run
  // everywhere.
  std::mt19937_64 rng(1230);
  const auto drawn = [&] {
    // Half of the draws come from the list above and half are multiples of 1/8 from -125 to 125.
    // The remainder is made signed before 1000 is taken off, since an unsigned difference would
    // wrap.
    const uint64_t pick = rng() % (2 * kValues.size());
    if (pick < kValues.size()) return kValues[pick];
    const double spread = static_cast<double>(static_cast<int64_t>(rng() % 2001) - 1000);
    return spread / 8;
  };
  size_t refusals = 0;
  for (int r = 0; r < 400; ++r) {
    // There are size + first cells and n is at most size, so a run always ends within the storage.
    // Both size and n can be 0, which gives empty runs.
    const auto size = static_cast<size_t>(rng() % 300);
    const auto first = static_cast<int64_t>(rng() % 20);
    const auto n = static_cast<size_t>(rng() % (size + 1));
    const UpdateOp op = kOps[rng() % 3];
    std::vector<double> cells(size + static_cast<size_t>(first));
    for (double& v : cells) v = drawn();
    std::vector<uint64_t> words(n);
    std::vector<uint8_t> write(n);
    for (size_t k = 0; k < n; ++k) {
      words[k] = std::bit_cast<uint64_t>(drawn());
      write[k] = rng() % 5 == 0 ? 0 : 1;
    }
    // Floats takes its vector by value, so the two writers start from equal but separate copies.
    Cells one = Floats(cells);
    std::vector<uint8_t> want(n, 7);  // 7: not written to
    for (size_t k = 0; k < n; ++k) {
      if (write[k] == 0) continue;
      want[k] = Write(one, first + static_cast<int64_t>(k), op, {.F = std::bit_cast<double>(words[k])}) ? 1 : 0;
    }
    Cells run = Floats(cells);
    std::vector<uint8_t> got(n, 7);
    const size_t refused = WriteRun(run, first, words, /*as_float=*/true, write, op, got);
    SCOPED_TRACE("run " + std::to_string(r));
    EXPECT_EQ(got, want);
    EXPECT_EQ(refused, static_cast<size_t>(std::count(want.begin(), want.end(), uint8_t{0})));
    refusals += refused;
    // Takes the doubles out of the storage, since comparing them as numbers would fail on equal
    // NaNs and miss a 0.0 that became -0.0. std::get throws if either storage is no longer of the
    // float kind.
    const auto& a = std::get<std::shared_ptr<spatial::FloatCells>>(one)->Values;
    const auto& b = std::get<std::shared_ptr<spatial::FloatCells>>(run)->Values;
    ASSERT_EQ(a.size(), b.size());
    size_t differing = 0;  // bit for bit: a NaN kept is the same NaN
    for (size_t i = 0; i < a.size(); ++i) differing += std::bit_cast<uint64_t>(a[i]) != std::bit_cast<uint64_t>(b[i]);
    EXPECT_EQ(differing, 0u);
  }
  // Guards the test itself: if the draws never led to a refusal, the comparisons above would say
  // nothing about refusals.
  EXPECT_GT(refusals, 0u);
}

// A narrow run is written whole, as one Write per cell in cell order would, when every result
// fits the storage as it is; otherwise (a result that would widen it, an operand that wraps 32
// bits, storage of another kind, an add into bits) nothing is written.
TEST(WriteNarrowRun, WholeWhenEveryResultFitsElseNothing) {
  struct Case {
    const char* name;
    Cells (*make)();
    UpdateOp op;
    int64_t first;
    int64_t n;
    int64_t (*at)(int64_t);  // the operand of the run's cell k
    // False does not mean that single writes would be refused: adding 0 to bits leaves 1, which
    // fits, yet a narrow run declines every add into bits.
    bool fits;
  };
  const auto bits = [] { return Materialise(Const({.I = 1}), 300); };
  // The values run from -25 to 24, so they are int8; those of the next line run from -15000 to
  // 14900 and need int16.
  const auto int8 = [] { return NarrowOf(300, [](int64_t k) { return k % 50 - 25; }); };
  const auto int16 = [] { return NarrowOf(300, [](int64_t k) { return k * 100 - 15000; }); };
  // Several operands are built from the cell they meet, to land exactly on a limit. In the case
  // with extremes the run starts at cell 5: k = 20 meets cell 25, which holds 0, and adds 127; k =
  // 21 meets cell 26, which holds 1, and adds -129 to reach -128. In the case one past 8 bits,
  // cell 170 holds -5 and gets 133, giving 128.
  const std::vector<Case> cases = {
      {"sets of bits over whole and partial storage words", bits, UpdateOp::kSet, 10, 250,
       [](int64_t k) { return k % 3 % 2; }, true},
      {"sets of bits over whole storage words", bits, UpdateOp::kSet, 64, 128, [](int64_t k) { return k % 5 % 2; },
       true},
      {"a set of 2 into bits", bits, UpdateOp::kSet, 0, 200, [](int64_t k) { return k == 150 ? int64_t{2} : 0; },
       false},
      {"a set of -1 into bits", bits, UpdateOp::kSet, 3, 100, [](int64_t k) { return k == 70 ? int64_t{-1} : 1; },
       false},
      {"adds into bits", bits, UpdateOp::kAdd, 0, 10, [](int64_t) { return int64_t{0}; }, false},
      {"adds into 8 bits up to its extremes", int8, UpdateOp::kAdd, 5, 280,
       [](int64_t k) { return k % 50 == 20   ? 127 - (k + 5) % 50 + 25
                              : k % 50 == 21 ? -128 - (k + 5) % 50 + 25
                                             : 1; },
       true},
      {"an add one past 8 bits in a later chunk", int8, UpdateOp::kAdd, 0, 200,
       [](int64_t k) { return k == 170 ? 128 - (k % 50 - 25) : int64_t{0}; }, false},
      {"subtracts into 8 bits", int8, UpdateOp::kSubtract, 0, 300, [](int64_t k) { return k % 7 - 3; }, true},
      {"a subtract one below 8 bits", int8, UpdateOp::kSubtract, 0, 300,
       [](int64_t k) { return k == 260 ? 129 + (k % 50 - 25) : int64_t{0}; }, false},
      {"an operand that wraps 32 bits", int8, UpdateOp::kAdd, 0, 64,
       [](int64_t k) { return k == 30 ? int64_t{INT32_MAX} : 0; }, false},
      {"a subtract of 32 bits' lowest", int8, UpdateOp::kSubtract, 0, 64,
       [](int64_t k) { return k == 25 ? int64_t{INT32_MIN} : 0; }, false},
      {"sets into 16 bits at its extremes", int16, UpdateOp::kSet, 1, 299,
       [](int64_t k) { return k % 3 == 0   ? int64_t{-32768}
                              : k % 3 == 1 ? 32767
                                           : -k; }, true},
      {"a set one past 16 bits", int16, UpdateOp::kSet, 1, 299, [](int64_t k) { return k == 290 ? int64_t{32768} : k; },
       false},
      {"32-bit storage", [] { return NarrowOf(10, [](int64_t k) { return k * 100000; }); }, UpdateOp::kSet, 0, 10,
       [](int64_t) { return int64_t{1}; }, false},
      {"float storage",
       [] {
         return Floats({1, 2, 3});
       },
       UpdateOp::kSet, 0, 3, [](int64_t) { return int64_t{1}; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Kept apart from both writers, as the expected state when the run does not fit.
    const Cells before = c.make();
    Cells one = c.make();
    // The results of these writes are not looked at: in a case that does not fit they may widen
    // this storage, which is then left out of the comparison.
    for (int64_t k = 0; k < c.n; ++k) Write(one, c.first + k, c.op, {.I = c.at(k)});
    Cells run = c.make();
    std::vector<int32_t> values;
    // The operands stay within int32, INT32_MAX and INT32_MIN included, so the cast loses nothing.
    // What can wrap is the sum or difference: 0 - INT32_MIN is 2^31.
    for (int64_t k = 0; k < c.n; ++k) values.push_back(static_cast<int32_t>(c.at(k)));
    ASSERT_EQ(WriteNarrowRun(run, c.first, values, c.op), c.fits);
    const int64_t cells = c.first + c.n;
    // When the run does not fit, the kind must be the old one as well: a refused run may not leave
    // widened storage with unchanged values.
    EXPECT_EQ(Kind(run), Kind(c.fits ? one : before));
    EXPECT_EQ(Values(run, cells), Values(c.fits ? one : before, cells));
  }
}

TEST(IntegerBounds, LowestAndHighest) {
  EXPECT_EQ(IntegerBounds(Ints64({3, -7, 12, 0}), 4), (std::pair<int64_t, int64_t>{-7, 12}));
  // The count limits the scan: with n = 1 just the 3 is seen, which is then both lowest and
  // highest. The expected pairs are in parentheses because the macro would otherwise split them at
  // their commas.
  EXPECT_EQ(IntegerBounds(Ints64({3, -7, 12, 0}), 1), (std::pair<int64_t, int64_t>{3, 3}));
}

}  // namespace
}  // namespace ot::spatialalgo
