// Test data shared by the package's tests: a schema with every supported type and two
// batches of it that hold nulls at every level, extreme values and a dictionary that grows
// from the first batch to the second. testdata/all_types_expected.json is what an
// independent reader must read back from a file of these batches.
#pragma once

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "base/arrow/record_batch.h"

namespace ot::arrow::testing {

// The order of these fields matters: AllTypesBatches fetches their builders by position 0, 1 and 2
// and casts them without a check.
inline TypePtr ConditionType() {
  return DataType::Struct({Field("event_name", DataType::Utf8()), Field("passed", DataType::Bool()),
                           Field("failed_field", DataType::Utf8())});
}

// AllTypesBatches addresses these fields by index 0 to 14, so a field added or moved here must be
// matched there. "turn" is the one top-level field that refuses nulls, and it also carries field
// metadata, apart from the schema's own metadata at the end.
inline SchemaPtr AllTypesSchema() {
  return Schema::Make(
      {
          Field("turn", DataType::Int64(), /*nullable=*/false, {{"unit", "turn"}}),
          Field("flag", DataType::Bool()),
          Field("i8", DataType::Int8()),
          Field("i16", DataType::Int16()),
          Field("i32", DataType::Int32()),
          Field("u64", DataType::UInt64()),
          Field("f64", DataType::Float64()),
          Field("text", DataType::Utf8()),
          Field("at", DataType::Timestamp()),
          Field("at_utc", DataType::Timestamp("UTC")),
          Field("action", DataType::Dictionary()),
          Field("ints", DataType::List(Field("item", DataType::Int64()))),
          Field("conditions", DataType::List(Field("item", ConditionType()))),
          Field("pair", DataType::Struct({Field("a", DataType::Int32(), false), Field("b", DataType::Utf8())})),
          Field("refs", DataType::Map()),
      },
      {{"writer", "ot"}, {"shape", "all types"}});
}

// Batch 0: rows 0..2; batch 1: rows 3..4. Row 2 is null wherever a column allows it.
inline std::vector<RecordBatchPtr> AllTypesBatches() {
  RecordBatchBuilder b(AllTypesSchema());
  std::vector<RecordBatchPtr> out;
  // These references are used for both batches. That works because Flush calls Finish on the
  // builders but leaves the builder objects in place.
  auto& turn = b.field_as<Int64Builder>(0);
  auto& flag = b.field_as<BoolBuilder>(1);
  auto& i8 = b.field_as<Int8Builder>(2);
  auto& i16 = b.field_as<Int16Builder>(3);
  auto& i32 = b.field_as<Int32Builder>(4);
  auto& u64 = b.field_as<UInt64Builder>(5);
  auto& f64 = b.field_as<Float64Builder>(6);
  auto& text = b.field_as<StringBuilder>(7);
  auto& at = b.field_as<TimestampBuilder>(8);
  auto& at_utc = b.field_as<TimestampBuilder>(9);
  auto& action = b.field_as<DictionaryBuilder>(10);
  auto& ints = b.field_as<ListBuilder>(11);
  // Child builders come back as the base type, and static_cast does not verify the target as the
  // assertion in field_as does. The cast must therefore agree with the item type in
  // AllTypesSchema.
  auto& ints_item = static_cast<Int64Builder&>(ints.values());
  auto& conditions = b.field_as<ListBuilder>(12);
  auto& condition = static_cast<StructBuilder&>(conditions.values());
  auto& condition_name = static_cast<StringBuilder&>(condition.field(0));
  auto& condition_passed = static_cast<BoolBuilder&>(condition.field(1));
  auto& condition_field = static_cast<StringBuilder&>(condition.field(2));
  auto& pair = b.field_as<StructBuilder>(13);
  auto& pair_a = static_cast<Int32Builder&>(pair.field(0));
  auto& pair_b = static_cast<StringBuilder&>(pair.field(1));
  auto& refs = b.field_as<MapBuilder>(14);

  // Row 0: smallest values.
  turn.Append(std::numeric_limits<int64_t>::min());
  flag.Append(true);
  i8.Append(-128);
  i16.Append(-32768);
  i32.Append(std::numeric_limits<int32_t>::min());
  u64.Append(0);
  f64.Append(-0.25);
  text.Append("");
  at.Append(1704164645123456);  // 2024-01-02T03:04:05.123456
  // One microsecond before the epoch, so that negative timestamps are covered.
  at_utc.Append(-1);
  action.Append("fired");
  // The parent's Append opens the row, and the values appended to the child after it are that
  // row's elements. This row is [1, null, 3].
  ints.Append();
  ints_item.Append(1);
  ints_item.AppendNull();
  ints_item.Append(3);
  conditions.Append();
  // Each struct row needs one value in every child builder, so three child appends follow. Leaving
  // one out would shift that child's later values against the other two.
  condition.Append();
  condition_name.Append("hungry");
  condition_passed.Append(true);
  condition_field.AppendNull();
  condition.Append();
  condition_name.Append("tired");
  condition_passed.Append(false);
  condition_field.Append("energy");
  pair.Append();
  pair_a.Append(1);
  pair_b.Append("x");
  refs.Append();
  refs.AppendEntry("home", "h-1");
  // The null value needs separate appends to keys and items, which must stay equally long. The row
  // reads {"home": "h-1", "work": null}.
  refs.keys().Append("work");
  refs.items().AppendNull();

  // Row 1: largest values, empty lists and maps, a null element.
  turn.Append(std::numeric_limits<int64_t>::max());
  flag.Append(false);
  i8.Append(127);
  i16.Append(32767);
  i32.Append(std::numeric_limits<int32_t>::max());
  u64.Append(std::numeric_limits<uint64_t>::max());
  f64.Append(1e300);
  // The bytes C3 A9 are a two-byte UTF-8 character; the comma, quotes and newline exercise readers
  // and writers that must escape or delimit text.
  text.Append("h\xC3\xA9llo, \"w\"\n");
  // A valid zero, which a reader must keep apart from the null in the next row.
  at.Append(0);
  at_utc.Append(1);
  action.Append("moved");
  ints.Append();
  conditions.Append();
  // The list holds one element that is itself null, so it shows as [null], unlike an empty list or
  // a null list.
  condition.AppendNull();
  pair.Append();
  pair_a.Append(2);
  pair_b.AppendNull();
  refs.Append();

  // Row 2: null wherever allowed.
  turn.Append(0);
  // The loop starts at 1 because field 0 is not nullable: a null there would make Flush fail. The
  // bound 14 is the index of the last field.
  for (int i = 1; i <= 14; ++i) b.field(i).AppendNull();
  out.push_back(*b.Flush());

  // Rows 3 and 4: a second batch whose dictionary adds a value.
  for (int row = 3; row <= 4; ++row) {
    turn.Append(row);
    flag.Append(row == 3);
    i8.Append(static_cast<int8_t>(row));
    i16.Append(static_cast<int16_t>(row));
    i32.Append(row);
    u64.Append(static_cast<uint64_t>(row));
    f64.Append(row + 0.5);
    text.Append("row " + std::to_string(row));
    at.Append(row * 1000000);
    at_utc.Append(row);
    // Row 3 brings a text the first batch did not have, while row 4 repeats one from the first
    // batch, so the second batch needs both old and new dictionary values.
    action.Append(row == 3 ? "died" : "fired");
    ints.Append();
    ints_item.Append(row);
    // Both rows of this batch leave the list empty, so its struct child has no elements at all.
    conditions.Append();
    pair.Append();
    pair_a.Append(row);
    pair_b.Append("p");
    refs.Append();
    refs.AppendEntry("k", std::to_string(row));
  }
  out.push_back(*b.Flush());
  return out;
}

}  // namespace ot::arrow::testing

namespace ot::arrow::testing {

// Row `row` of an array as text: null, numbers, "quoted" texts, [lists], {a: 1} structs,
// {"k": "v"} maps, and dictionary values as their texts.
inline std::string Show(const ArrayPtr& a, int64_t row) {
  // Validity is tested before the value is read, since the slot under a null carries no meaning.
  // Nested elements get the same test through the recursive calls.
  if (!a->IsValid(row)) return "null";
  switch (a->type->id()) {
    case TypeId::kBool:
      return BoolArray(a).Value(row) ? "true" : "false";
    case TypeId::kInt8:
      return std::to_string(Int8Array(a).Value(row));
    case TypeId::kInt16:
      return std::to_string(Int16Array(a).Value(row));
    case TypeId::kInt32:
      return std::to_string(Int32Array(a).Value(row));
    case TypeId::kInt64:
      return std::to_string(Int64Array(a).Value(row));
    case TypeId::kUInt64:
      return std::to_string(UInt64Array(a).Value(row));
    case TypeId::kFloat64: {
      char buf[32];
      // %g keeps six significant digits, which is enough for the values here: -0.25 prints as
      // -0.25 and 1e300 as 1e+300. The longest %g output fits well within 32 bytes.
      std::snprintf(buf, sizeof buf, "%g", Float64Array(a).Value(row));
      return buf;
    }
    case TypeId::kTimestamp:
      // The prefix tells timestamps from plain integers: -1 shows as t-1.
      return "t" + std::to_string(TimestampArray(a).Value(row));
    case TypeId::kUtf8:
      // The text is not escaped, so quotes and newlines inside it appear as they are.
      return "\"" + std::string(StringArray(a).Value(row)) + "\"";
    case TypeId::kDictionary:
      return "\"" + std::string(DictionaryArray(a).Value(row)) + "\"";
    case TypeId::kList: {
      ListArray list(a);
      std::string out = "[";
      for (int32_t i = 0; i < list.value_length(row); ++i) {
        if (i > 0) out += ", ";
        // Elements of all rows lie end to end in one child array, so the row's offset must be
        // added. In batch 0, "ints" row 0 covers child positions 0 to 2, and row 1 has length 0
        // and shows as [].
        out += Show(list.values(), list.value_offset(row) + i);
      }
      return out + "]";
    }
    case TypeId::kStruct: {
      std::string out = "{";
      for (size_t i = 0; i < a->children.size(); ++i) {
        if (i > 0) out += ", ";
        // A struct has no offsets: its children are read at the struct's own row number. Names
        // come from the type, values from the child arrays.
        out += a->type->children()[i].name() + ": " + Show(a->children[i], row);
      }
      return out + "}";
    }
    case TypeId::kMap: {
      MapArray map(a);
      std::string out = "{";
      for (int32_t i = 0; i < map.value_length(row); ++i) {
        if (i > 0) out += ", ";
        int64_t at = map.value_offset(row) + i;
        // A key and its value sit at the same position in two parallel arrays, so one index serves
        // both.
        out += Show(map.keys().data(), at) + ": " + Show(map.items().data(), at);
      }
      return out + "}";
    }
  }
  // Every TypeId returns above; this covers a value outside the enumeration and gives the function
  // a return on every path.
  return "?";
}

// Every row of every column, one line per row: "col=value col=value ...".
inline std::vector<std::string> ShowRows(const RecordBatch& batch) {
  std::vector<std::string> rows;
  // A batch with no rows gives an empty vector, whatever its columns.
  for (int64_t r = 0; r < batch.num_rows(); ++r) {
    std::string line;
    for (size_t c = 0; c < batch.num_columns(); ++c) {
      if (c > 0) line += " ";
      line += batch.schema()->field(c).name() + "=" + Show(batch.column(c), r);
    }
    rows.push_back(line);
  }
  return rows;
}

}  // namespace ot::arrow::testing
