/*
 * Exports the test batches and their schema into C data interface structs and checks them as a
 * consumer would, through raw format strings, child pointers and buffers. The tests cover a
 * schema, an array whose source batch is already gone, and a stream. Each exported struct is given
 * back through its own release callback, which leaves release null as the mark that nothing is
 * held any more.
 */
#include "base/arrow/c_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/arrow/test_batches.h"

namespace ot::arrow {
namespace {

// Flattens a schema tree into one string so that a single comparison covers all nesting. A
// dictionary field prints its index format with the value format in braces: i{u} is int32 indices
// over utf8.
std::string Formats(const ArrowSchema& s) {
  std::string out = s.format;
  if (s.dictionary != nullptr) out += "{" + Formats(*s.dictionary) + "}";
  if (s.n_children > 0) {
    out += "(";
    for (int64_t i = 0; i < s.n_children; ++i)
      out += (i ? "," : "") + std::string(s.children[i]->name) + ":" + Formats(*s.children[i]);
    out += ")";
  }
  return out;
}

TEST(CData, SchemaCarriesFormatsNamesFlagsAndMetadata) {
  ArrowSchema schema;
  ExportSchema(*testing::AllTypesSchema(), &schema);
  EXPECT_EQ(Formats(schema),
            "+s(turn:l,flag:b,i8:c,i16:s,i32:i,u64:L,f64:g,text:u,at:tsu:,at_utc:tsu:UTC,action:i{u},ints:+l(item:l),"
            "conditions:+l(item:+s(event_name:u,passed:b,failed_field:u)),pair:+s(a:i,b:u),"
            "refs:+m(entries:+s(key:u,value:u)))");
  EXPECT_EQ(schema.children[0]->flags, 0);  // "turn" is not nullable
  EXPECT_EQ(schema.children[1]->flags, ARROW_FLAG_NULLABLE);
  // Metadata: a count, then each key and value with its int32 length.
  const char* m = schema.children[0]->metadata;
  ASSERT_NE(m, nullptr);
  int32_t count, key_length;
  // A char pointer promises no int32 alignment, so the numbers are copied out.
  std::memcpy(&count, m, 4);
  std::memcpy(&key_length, m + 4, 4);
  EXPECT_EQ(count, 1);
  // The key starts at byte 8, after the 4-byte count and its own 4-byte length.
  EXPECT_EQ(std::string(m + 8, static_cast<size_t>(key_length)), "unit");
  schema.release(&schema);
  EXPECT_EQ(schema.release, nullptr);
}

TEST(CData, ArrayOutlivesTheBatchAndAMovedChildOutlivesItsParent) {
  ArrowArray array;
  {
    auto batch = testing::AllTypesBatches()[0];
    ExportRecordBatch(batch, &array);
  }  // the exported struct holds the only references now
  ASSERT_EQ(array.length, 3);
  ASSERT_EQ(array.n_children, 15);
  ArrowArray* text = array.children[7];
  ASSERT_EQ(text->n_buffers, 3);
  EXPECT_EQ(text->null_count, 1);
  auto offsets = static_cast<const int32_t*>(text->buffers[1]);
  // Row 1 spans offsets[1] to offsets[2] of the data in buffer 2; buffer 0 is the validity bitmap.
  EXPECT_EQ(std::string(static_cast<const char*>(text->buffers[2]) + offsets[1],
                        static_cast<size_t>(offsets[2] - offsets[1])),
            "h\xC3\xA9llo, \"w\"\n");
  ArrowArray* action = array.children[10];
  ASSERT_NE(action->dictionary, nullptr);
  EXPECT_EQ(action->dictionary->length, 2);

  // Move the dictionary column out, as a consumer may, then release the parent first.
  ArrowArray moved = *action;
  // A null release marks the child as moved, so the parent's release skips it. Without this the
  // column would be released twice.
  action->release = nullptr;
  array.release(&array);
  EXPECT_EQ(array.release, nullptr);
  EXPECT_EQ(static_cast<const int32_t*>(moved.buffers[1])[1], 1);
  auto dict_offsets = static_cast<const int32_t*>(moved.dictionary->buffers[1]);
  EXPECT_EQ(std::string(static_cast<const char*>(moved.dictionary->buffers[2]) + dict_offsets[1], 5), "moved");
  moved.release(&moved);
}

TEST(CData, StreamYieldsItsBatchesThenTheEnd) {
  auto batches = testing::AllTypesBatches();
  ArrowArrayStream stream;
  ExportRecordBatchStream(batches[0]->schema(), batches, &stream);
  ArrowSchema schema;
  ASSERT_EQ(stream.get_schema(&stream, &schema), 0);
  EXPECT_EQ(schema.n_children, 15);
  schema.release(&schema);
  std::vector<int64_t> lengths;
  for (;;) {
    ArrowArray array;
    ASSERT_EQ(stream.get_next(&stream, &array), 0);
    // The end of the stream is a successful call that yields an already released array, not an
    // error code.
    if (array.release == nullptr) break;
    lengths.push_back(array.length);
    array.release(&array);
  }
  EXPECT_EQ(lengths, (std::vector<int64_t>{3, 2}));
  stream.release(&stream);
  EXPECT_EQ(stream.release, nullptr);
}

}  // namespace
}  // namespace ot::arrow
