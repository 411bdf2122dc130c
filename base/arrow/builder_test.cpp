/*
 * Builds arrays with the typed builders and reads them back through the array views, then feeds
 * deliberately malformed arrays and columns to the validating functions. The builder tests reuse
 * one builder over several Finish calls, because state carried from one batch to the next is where
 * a row, a null bit or an index could go astray. The refusal tests are tables: a row holds a
 * broken input and a fragment of the error it must give, so rewording a message means editing the
 * table too. Int32s and Strings supply the well-formed arrays that those tables start from.
 */
#include "base/arrow/builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/arrow/record_batch.h"
#include "base/arrow/test_batches.h"
#include "base/testing/status_matchers.h"

namespace ot::arrow {
namespace {

using ::ot::testing::IsOk;

using ::testing::HasSubstr;

// Nine rows spill the bitmap into a second byte. In the second batch the null arrives at row 9, so
// the first null must create a bitmap that also marks rows 0 to 8 valid after the fact.
TEST(Builder, ValidityBitmapAppearsWithTheFirstNull) {
  Int64Builder b;
  for (int i = 0; i < 9; ++i) b.Append(i);
  ArrayPtr dense = b.Finish();
  EXPECT_EQ(dense->buffers[0], nullptr);
  EXPECT_EQ(dense->null_count, 0);

  for (int i = 0; i < 9; ++i) b.Append(i);
  b.AppendNull();
  // With a bitmap present, AppendValues can no longer just add to the length; it must set one bit
  // per row, here for rows 10 and 11.
  b.AppendValues(std::vector<int64_t>{10, 11});
  ArrayPtr sparse = b.Finish();
  ASSERT_NE(sparse->buffers[0], nullptr);
  EXPECT_EQ(sparse->length, 12);
  EXPECT_EQ(sparse->null_count, 1);
  Int64Array values(sparse);
  for (int i = 0; i < 12; ++i) EXPECT_EQ(values.IsNull(i), i == 9) << i;
  EXPECT_EQ(values.Value(11), 11);
  EXPECT_THAT(Validate(*sparse), IsOk());
  EXPECT_EQ(b.length(), 0);  // Finish empties the builder
}

// A log's builder is refilled batch after batch, reserved from the batch before: every batch
// must hold exactly its own rows, whatever the nulls' positions and the texts' lengths.
TEST(Builder, TextBuilderRefilledAfterReserveKeepsEachBatchsRowsAndNulls) {
  struct Batch {
    int rows;
    int nullEvery;  // 0: no null
    int firstNull;  // the first null's row
    size_t textLength;
  };
  StringBuilder b;
  for (const Batch& batch : {
           // Reserve sizes the text from the batch before: 20 rows of 3 bytes give a mean of 3, so
           // the next 37 rows get room for about 111 bytes but append 27 texts of 40, or 1080
           // bytes, and must grow past the reservation. The third batch's only null is row 8, the
           // first bit of the second byte. The last mixes nulls with valid empty texts, which only
           // the bitmap tells apart.
           Batch{.rows = 20, .nullEvery = 0, .firstNull = 0, .textLength = 3},
           Batch{.rows = 37, .nullEvery = 3, .firstNull = 7, .textLength = 40},  // longer than reserved
           Batch{.rows = 9, .nullEvery = 1, .firstNull = 8, .textLength = 1},    // first null on a byte's edge
           Batch{.rows = 64, .nullEvery = 5, .firstNull = 0, .textLength = 0},
       }) {
    const auto isNull = [&](int i) {
      // The test of nullEvery comes first, so a batch without nulls never divides by zero. With
      // firstNull 7 and nullEvery 3 the null rows are 7, 10, 13 and so on up to 34.
      return batch.nullEvery > 0 && i >= batch.firstNull && (i - batch.firstNull) % batch.nullEvery == 0;
    };
    // The letter follows the row number, so a text that lands one row off shows up as a mismatch
    // instead of comparing equal.
    const auto text = [&](int i) { return std::string(batch.textLength, static_cast<char>('a' + i % 26)); };
    b.Reserve(batch.rows);
    for (int i = 0; i < batch.rows; ++i) {
      if (isNull(i)) {
        b.AppendNull();
      } else {
        b.Append(text(i));
      }
    }
    ArrayPtr out = b.Finish();
    // Fatal on purpose: the loop below reads batch.rows rows from the array.
    ASSERT_EQ(out->length, batch.rows);
    EXPECT_THAT(Validate(*out), IsOk());
    StringArray values(out);
    int nulls = 0;
    for (int i = 0; i < batch.rows; ++i) {
      EXPECT_EQ(values.IsNull(i), isNull(i)) << batch.rows << " row " << i;
      if (isNull(i)) {
        ++nulls;
        // A null row repeats the previous offset, so its text has length zero.
        EXPECT_EQ(values.Value(i), "") << batch.rows << " row " << i;
      } else {
        EXPECT_EQ(values.Value(i), text(i)) << batch.rows << " row " << i;
      }
    }
    EXPECT_EQ(out->null_count, nulls) << batch.rows;
  }
}

// The texts get indices by first appearance: fired 0, moved 1, died 2. The second batch holds only
// "moved" yet still stores index 1, which works only if Finish leaves the dictionary in place.
TEST(Builder, DictionaryKeepsIndicesAcrossBatchesAndSharesAnUnchangedDictionary) {
  DictionaryBuilder b;
  b.Append("fired");
  b.Append("moved");
  b.Append("fired");
  ArrayPtr first = b.Finish();
  b.Append("moved");
  ArrayPtr second = b.Finish();
  b.Append("died");
  b.AppendNull();
  ArrayPtr third = b.Finish();

  EXPECT_EQ(DictionaryArray(first).Index(2), 0);
  EXPECT_EQ(DictionaryArray(second).Index(0), 1);
  // This compares the pointers, not the contents: an equal copy of the dictionary would fail.
  EXPECT_EQ(first->dictionary, second->dictionary);  // no new value: the same dictionary
  DictionaryArray grown(third);
  // The third batch appends one new text, but its dictionary carries all three seen so far.
  EXPECT_EQ(grown.dictionary().length(), 3);
  EXPECT_EQ(grown.Value(0), "died");
  EXPECT_TRUE(grown.IsNull(1));
  EXPECT_THAT(Validate(*third), IsOk());
}

// Row 0 holds extreme integers, an empty text and a null inside a list, a struct and a map. Row 1
// covers the other nested shapes: an empty list, a null struct as a list item and an empty map.
TEST(Builder, NestedBuildersShapeListsStructsAndMaps) {
  auto batch = testing::AllTypesBatches()[0];
  for (const ArrayPtr& column : batch->columns()) EXPECT_THAT(Validate(*column), IsOk()) << column->type->ToString();
  EXPECT_EQ(testing::ShowRows(*batch)[0],
            "turn=-9223372036854775808 flag=true i8=-128 i16=-32768 i32=-2147483648 u64=0 f64=-0.25 text=\"\" "
            "at=t1704164645123456 at_utc=t-1 action=\"fired\" ints=[1, null, 3] "
            "conditions=[{event_name: \"hungry\", passed: true, failed_field: null}, "
            "{event_name: \"tired\", passed: false, failed_field: \"energy\"}] pair={a: 1, b: \"x\"} "
            "refs={\"home\": \"h-1\", \"work\": null}");
  EXPECT_EQ(testing::ShowRows(*batch)[1].substr(testing::ShowRows(*batch)[1].find("ints=")),
            "ints=[] conditions=[null] pair={a: 2, b: null} refs={}");
}

// An int32 array of the given values with no nulls.
ArrayPtr Int32s(std::vector<int32_t> values) {
  Int32Builder b;
  b.AppendValues(values);
  return b.Finish();
}

ArrayPtr Strings(std::vector<std::string> values) {
  StringBuilder b;
  for (const auto& v : values) b.Append(v);
  return b.Finish();
}

// Most cases copy a good array's ArrayData and spoil one property. Buffers are swapped for new
// ones, not written to, so the array copied from stays as it was.
TEST(Validate, RefusesArraysThatBreakTheLayout) {
  struct Case {
    const char* name;
    std::function<ArrayPtr()> make;
    const char* error;
  };
  const Case cases[] = {
      {"null_count_without_bitmap",
       [] {
         auto a = std::make_shared<ArrayData>(*Int32s({1, 2}));
         a->null_count = 1;
         return a;
       },
       "has 0 validity bytes"},
      {"null_count_differs_from_bits",
       [] {
         auto a = std::make_shared<ArrayData>(*Int32s({1, 2}));
         a->null_count = 1;
         // Both bits are set, so the bitmap says no row is null while the count says one is.
         a->buffers[0] = Buffer::FromVector(std::vector<uint8_t>{0b11});
         return a;
       },
       "declares 1 nulls, its validity bits hold 0"},
      {"values_too_short",
       [] {
         auto a = std::make_shared<ArrayData>(*Int32s({1, 2}));
         // Three int32 rows need 12 bytes; the buffer still holds two, 8 bytes.
         a->length = 3;
         return a;
       },
       "has 8 value bytes, need 12"},
      {"text_offsets_falling",
       [] {
         auto a = std::make_shared<ArrayData>(*Strings({"ab", "c"}));
         // Row 1 would run from offset 2 back to 1, a text of length -1.
         a->buffers[1] = Buffer::FromVector(std::vector<int32_t>{0, 2, 1});
         return a;
       },
       "offsets fall at row 1"},
      {"text_offsets_negative",
       [] {
         auto a = std::make_shared<ArrayData>(*Strings({"ab"}));
         a->buffers[1] = Buffer::FromVector(std::vector<int32_t>{-1, 1});
         return a;
       },
       "negative offset -1"},
      {"struct_child_short",
       [] {
         auto a = std::make_shared<ArrayData>();
         a->type = DataType::Struct({Field("x", DataType::Int32())});
         a->length = 3;
         a->buffers = {nullptr};
         a->children = {Int32s({1, 2})};
         return a;
       },
       "has a child of length 2"},
      {"map_null_key",
       [] {
         MapBuilder b;
         b.Append();
         // AppendEntry takes only texts, so a null key has to go through the child builder. The
         // item is appended as well to keep both children at one entry, leaving the null key as
         // the sole defect.
         b.keys().AppendNull();
         b.items().Append("v");
         return b.Finish();
       },
       "null key"},
      {"wrong_child_type",
       [] {
         // Counting from 0 in the row text printed by the nested test, column 11 is ints.
         auto a = std::make_shared<ArrayData>(*testing::AllTypesBatches()[0]->column(11));
         a->children = {Strings({"a", "b", "c"})};
         return a;
       },
       "child 0 has the wrong type"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto valid = Validate(*c.make());
    // A case that is wrongly accepted ends the whole test here, since the next line needs an error
    // to read.
    ASSERT_FALSE(valid.ok());
    EXPECT_THAT(valid.error().message(), HasSubstr(c.error));
  }
}

// Two entries allow indices 0 and 1, so 2 is the smallest index that must be refused.
TEST(Validate, DictionaryArraysKeepIndicesInsideTheDictionary) {
  EXPECT_TRUE(MakeDictionaryArray(Int32s({0, 1, 1}), Strings({"a", "b"})));
  auto outside = MakeDictionaryArray(Int32s({0, 2}), Strings({"a", "b"}));
  ASSERT_FALSE(outside);
  EXPECT_THAT(outside.error().message(), HasSubstr("dictionary index 2 at row 1 is outside the dictionary of 2"));
  // A null row's stored index is not read.
  Int32Builder with_null;
  // AppendNull stores a 0 in the null row, which would be out of range for the empty dictionary if
  // it were checked.
  with_null.AppendNull();
  auto null_row = MakeDictionaryArray(with_null.Finish(), Strings({}));
  EXPECT_TRUE(null_row);
}

TEST(RecordBatch, MakeRefusesColumnsThatDoNotFitTheSchema) {
  auto schema = Schema::Make({Field("n", DataType::Int32(), /*nullable=*/false)});
  Int32Builder nulls;
  nulls.AppendNull();
  // Each case is made against a one-row batch with a single non-nullable int32 field, and breaks
  // one rule: column count, type, row count or nullability.
  const std::pair<std::vector<ArrayPtr>, const char*> cases[] = {
      {{}, "0 columns for 1 fields"},
      {{Strings({"a"})}, "column \"n\" is string, want int32"},
      {{Int32s({1, 2})}, "column \"n\" has 2 rows, want 1"},
      {{nulls.Finish()}, "column \"n\" is not nullable but holds 1 nulls"},
  };
  for (const auto& [columns, error] : cases) {
    auto made = RecordBatch::Make(schema, 1, columns);
    ASSERT_FALSE(made) << error;
    EXPECT_THAT(made.error().message(), HasSubstr(error));
  }
}

TEST(DataType, TextFormAndEquality) {
  auto conditions = DataType::List(Field("item", testing::ConditionType()));
  EXPECT_EQ(conditions->ToString(), "list<item: struct<event_name: string, passed: bool, failed_field: string>>");
  EXPECT_EQ(DataType::Timestamp("UTC")->ToString(), "timestamp[us, tz=UTC]");
  EXPECT_TRUE(conditions->Equals(*DataType::List(Field("item", testing::ConditionType()))));
  // The types differ only in whether the list's item may be null, so equality has to look into the
  // item field.
  EXPECT_FALSE(conditions->Equals(*DataType::List(Field("item", testing::ConditionType(), false))));
  EXPECT_FALSE(DataType::Timestamp()->Equals(*DataType::Timestamp("UTC")));
  EXPECT_FALSE(DataType::Int64()->Equals(*DataType::UInt64()));
}

}  // namespace
}  // namespace ot::arrow
