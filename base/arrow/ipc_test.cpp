/*
 * Checks the arrow file reader and writer against each other, against a stored file from Apache
 * Arrow, and against files damaged on purpose. Batches are written to a byte vector and read back
 * as one line of text per row, which makes whole files easy to compare. For the damage cases one
 * small valid file is built, and helper functions find the footer, blocks, messages and buffers
 * inside its bytes so that a case can overwrite a single value in place. Those helpers follow the
 * offsets stored in the file, so they need a footer that is still intact.
 */
#include "base/arrow/ipc.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "File_generated.h"
#include "Message_generated.h"
#include "base/arrow/ipc_internal.h"
#include "base/arrow/test_batches.h"
#include "base/testing/status_matchers.h"

namespace ot::arrow {
namespace {

using ::ot::testing::IsOk;

namespace fb = org::apache::arrow::flatbuf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// With no schema given, the first batch supplies it, so the list must not be empty then: at(0)
// would throw. The checks are EXPECT and not ASSERT because gtest's fatal assertions only work in
// functions that return void.
std::vector<uint8_t> WriteToMemory(const std::vector<RecordBatchPtr>& batches, SchemaPtr schema = nullptr) {
  std::vector<uint8_t> bytes;
  BufferOutputStream out(bytes);
  auto writer = FileWriter::Open(out, schema ? schema : batches.at(0)->schema());
  EXPECT_TRUE(writer);
  for (const auto& b : batches) EXPECT_THAT((*writer)->Write(*b), IsOk());
  // Close appends the footer, so the bytes are not a readable file before this call.
  EXPECT_THAT((*writer)->Close(), IsOk());
  return bytes;
}

// Opens the bytes and reads every batch; the rows of all batches as text.
Result<std::vector<std::string>> ReadAll(const std::vector<uint8_t>& bytes) {
  // A failure to open and a failure in a later batch both leave through the same Result, so a
  // damage case need not know at which stage its fault is noticed.
  OT_ASSIGN_OR_RETURN(FileReader reader,
                      FileReader::Open(Buffer::Copy(bytes.data(), static_cast<int64_t>(bytes.size()))));
  std::vector<std::string> rows;
  for (int i = 0; i < reader.num_record_batches(); ++i) {
    OT_ASSIGN_OR_RETURN(RecordBatchPtr batch, reader.ReadRecordBatch(i));
    for (std::string& row : testing::ShowRows(*batch)) rows.push_back(std::move(row));
  }
  return rows;
}

TEST(Ipc, RoundTripKeepsSchemaRowsNullsAndDictionaries) {
  auto batches = testing::AllTypesBatches();
  std::vector<uint8_t> bytes = WriteToMemory(batches);

  auto reader = FileReader::Open(Buffer::Copy(bytes.data(), static_cast<int64_t>(bytes.size())));
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_TRUE(reader->schema()->Equals(*testing::AllTypesSchema())) << reader->schema()->ToString();
  ASSERT_EQ(reader->num_record_batches(), 2);
  for (int i = 0; i < 2; ++i) {
    auto batch = reader->ReadRecordBatch(i);
    ASSERT_TRUE(batch) << batch.error().message();
    // Comparing the text of the rows covers values, nulls and nested columns at once, and a
    // mismatch prints readably.
    EXPECT_EQ(testing::ShowRows(**batch), testing::ShowRows(*batches[static_cast<size_t>(i)]));
  }
  // The second batch's dictionary was written as a delta; both batches see the whole dictionary.
  auto second = reader->ReadRecordBatch(1);
  DictionaryArray action((*second)->column(10));
  // Index 2 is the last of the 3 values, so it resolves only if the delta was joined to the values
  // written before it.
  EXPECT_EQ(action.dictionary().length(), 3);
  EXPECT_EQ(action.Index(0), 2);
}

TEST(Ipc, ReadsAFileWrittenByApacheArrow) {
  auto reader = FileReader::OpenPath("testdata/from_apache_arrow.arrow");
  ASSERT_TRUE(reader) << reader.error().message();
  EXPECT_EQ(reader->schema()->field(9).type()->id(), TypeId::kDictionary);
  EXPECT_EQ(reader->schema()->field(13).type()->ToString(), "map<string, string>");
  ASSERT_EQ(reader->num_record_batches(), 1);
  auto batch = reader->ReadRecordBatch(0);
  ASSERT_TRUE(batch) << batch.error().message();
  // Several values sit on limits: 18446744073709551615 is the largest uint64 and would turn
  // negative if read as signed, and 9007199254740993 is 2^53 + 1, which a double cannot hold. The
  // rows also keep an empty list or map apart from a null one.
  EXPECT_THAT(testing::ShowRows(**batch),
              ElementsAre("id=1 small=-1 medium=-300 count=7 big=18446744073709551615 ratio=0.5 ok=true "
                          "name=\"alpha\" at=t1700000000000000 kind=\"x\" values=[1, 2] "
                          "checks=[{event_name: \"e\", passed: true}] pair={event_name: \"p\", passed: false} "
                          "tags={\"a\": \"1\", \"b\": null}",
                          "id=-2 small=2 medium=300 count=-7 big=0 ratio=-1.25 ok=false name=\"b\xC3\xA9ta\" at=t0 "
                          "kind=\"y\" values=[] checks=[null] pair={event_name: null, passed: true} tags={}",
                          "id=9007199254740993 small=null medium=null count=null big=null ratio=null ok=null "
                          "name=null at=null kind=null values=null checks=null pair=null tags=null"));
}

// Three batches go to one dictionary column: {a, b}, then {a, b, c}, which only adds a value, then
// {b}, which does not start with the values already written and must fail. A batch of another
// schema must fail too, and the file must still close and read back with the five accepted rows.
TEST(Ipc, WriterRefusesADictionaryThatChangesOtherThanByAdditions) {
  auto schema = Schema::Make({Field("d", DataType::Dictionary())});
  auto batch_of = [&](std::vector<std::string> values) {
    DictionaryBuilder b;
    for (const auto& v : values) b.Append(v);
    return *RecordBatch::Make(schema, static_cast<int64_t>(values.size()), {b.Finish()});
  };
  std::vector<uint8_t> bytes;
  BufferOutputStream out(bytes);
  auto writer = FileWriter::Open(out, schema);
  ASSERT_THAT((*writer)->Write(*batch_of({"a", "b"})), IsOk());
  ASSERT_THAT((*writer)->Write(*batch_of({"a", "b", "c"})), IsOk());  // an extension: written as a delta
  auto changed = (*writer)->Write(*batch_of({"b"}));
  ASSERT_FALSE(changed.ok());
  EXPECT_THAT(changed.error().message(), HasSubstr("dictionary 0 changed between batches"));

  auto other = (*writer)->Write(*testing::AllTypesBatches()[0]);
  ASSERT_FALSE(other.ok());
  EXPECT_THAT(other.error().message(), HasSubstr("record batch schema differs"));

  // The refused batches left the file as it was.
  ASSERT_THAT((*writer)->Close(), IsOk());
  auto rows = ReadAll(bytes);
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_THAT(*rows, ElementsAre("d=\"a\"", "d=\"b\"", "d=\"a\"", "d=\"b\"", "d=\"c\""));
}

// A small file to damage: an int64, a text, a dictionary, a list and a second dictionary
// column, two rows.
SchemaPtr SmallFileSchema() {
  // The damage cases address parts by number, so the field order matters. Depth first, the field
  // nodes are n 0, s 1, d 2, l 3, l's items 4 and e 5; the dictionary of d has id 0 and that of e
  // id 1.
  return Schema::Make({Field("n", DataType::Int64()), Field("s", DataType::Utf8()), Field("d", DataType::Dictionary()),
                       Field("l", DataType::List(Field("item", DataType::Int32()))),
                       Field("e", DataType::Dictionary())});
}

// Row 0 is n=0, d="x", l=[0] and row 1 is n=1, d="y", l=[1], with s="text" and e="z" in both. The
// offsets of s are therefore 0, 4, 8 and those of l are 0, 1, 2, numbers that the expected errors
// below depend on.
std::vector<uint8_t> SmallFile() {
  RecordBatchBuilder b(SmallFileSchema());
  for (int i = 0; i < 2; ++i) {
    b.field_as<Int64Builder>(0).Append(i);
    b.field_as<StringBuilder>(1).Append("text");
    b.field_as<DictionaryBuilder>(2).Append(i == 0 ? "x" : "y");
    auto& l = b.field_as<ListBuilder>(3);
    l.Append();
    static_cast<Int32Builder&>(l.values()).Append(i);
    b.field_as<DictionaryBuilder>(4).Append("z");
  }
  return WriteToMemory({*b.Flush()});
}

// A file ends with the footer, its length in 4 bytes and 6 bytes of magic, so the length sits 10
// bytes before the end and the footer right before it. The pointer leads into the vector and dies
// when the vector is resized.
fb::Footer* FooterOf(std::vector<uint8_t>& bytes) {
  int32_t length;
  std::memcpy(&length, bytes.data() + bytes.size() - 10, 4);
  return fb::GetMutableFooter(bytes.data() + bytes.size() - 10 - length);
}
// The message of the file's first record batch, or of its dictionary batch `dictionary`.
fb::Message* MessageOf(std::vector<uint8_t>& bytes, int dictionary = -1) {
  const fb::Block* block = dictionary >= 0
                               ? FooterOf(bytes)->dictionaries()->Get(static_cast<flatbuffers::uoffset_t>(dictionary))
                               : FooterOf(bytes)->recordBatches()->Get(0);
  // The 8 bytes skipped are the continuation marker and the metadata length in front of each
  // message.
  return fb::GetMutableMessage(bytes.data() + block->offset() + 8);
}
fb::RecordBatch* BatchOf(std::vector<uint8_t>& bytes) {
  // The header is a union, so this cast holds only while the first block still leads to a record
  // batch message.
  return static_cast<fb::RecordBatch*>(MessageOf(bytes)->mutable_header());
}
fb::Block* BlockOf(std::vector<uint8_t>& bytes) {
  // Blocks, buffers and field nodes are fixed-size structs stored inline. Get hands them out as
  // const, and casting that away lets the mutate calls change the file's bytes directly.
  return const_cast<fb::Block*>(FooterOf(bytes)->recordBatches()->Get(0));
}
// Buffer i of the first record batch: n's validity and values are 0 and 1, s's are 2 to 4,
// d's 5 and 6, l's 7 and 8, l's items 9 and 10.
fb::Buffer* BufferOf(std::vector<uint8_t>& bytes, int i) {
  return const_cast<fb::Buffer*>(BatchOf(bytes)->buffers()->Get(static_cast<flatbuffers::uoffset_t>(i)));
}
uint8_t* BodyOf(std::vector<uint8_t>& bytes) {
  const fb::Block* block = FooterOf(bytes)->recordBatches()->Get(0);
  // The block's metadata length already counts the 8 bytes of prefix, so nothing more is added to
  // reach the body. Buffer offsets count from here.
  return bytes.data() + block->offset() + block->metaDataLength();
}

// The name goes into the failure trace, and the error is a part of the expected message, so that a
// case passes only when the intended check refuses the file.
struct Damage {
  const char* name;
  std::function<void(std::vector<uint8_t>&)> apply;
  const char* error;
};

TEST(Ipc, ReaderRefusesMalformedFiles) {
  // Edits keep the rest of the file valid, so that no earlier check fires first. Flatbuffers does
  // not store a table field that equals its default, and such a field cannot be mutated in place;
  // the unknown id case works on the second dictionary batch, whose id 1 is stored, while an id of
  // 0 would not be.
  const Damage cases[] = {
      {"empty", [](auto& b) { b.clear(); }, "truncated"},
      {"cut_in_half", [](auto& b) { b.resize(b.size() / 2); }, "bad magic at the end"},
      {"cut_before_end_magic", [](auto& b) { b.resize(b.size() - 1); }, "bad magic at the end"},
      {"bad_start_magic", [](auto& b) { b[0] = 'X'; }, "bad magic at the start"},
      {"footer_length_negative",
       [](auto& b) {
         int32_t n = -5;
         std::memcpy(b.data() + b.size() - 10, &n, 4);
       },
       "footer length -5"},
      {"footer_length_past_file",
       [](auto& b) {
         int32_t n = 1 << 30;
         std::memcpy(b.data() + b.size() - 10, &n, 4);
       },
       "does not fit"},
      {"footer_garbage",
       [](auto& b) {
         int32_t n;
         std::memcpy(&n, b.data() + b.size() - 10, 4);
         // The length and the end magic stay as they were, so the reader gets as far as verifying
         // the footer itself.
         std::memset(b.data() + b.size() - 10 - n, 0xEE, static_cast<size_t>(n));
       },
       "not a valid flatbuffers footer"},
      {"block_past_file", [](auto& b) { BlockOf(b)->mutate_offset(1 << 20); }, "lies outside the file"},
      {"block_negative_body", [](auto& b) { BlockOf(b)->mutate_bodyLength(-8); }, "lies outside the file"},
      {"message_root_outside", [](auto& b) { std::memset(b.data() + BlockOf(b)->offset() + 8, 0xEE, 4); },
       "not a valid flatbuffers message"},
      {"message_length_past_block",
       [](auto& b) {
         // Only the length in the message prefix grows; the block in the footer keeps its size,
         // and the two then disagree.
         int32_t n = 1 << 20;
         std::memcpy(b.data() + BlockOf(b)->offset() + 4, &n, 4);
       },
       "declares 1048576 metadata bytes"},
      {"node_negative_length",
       [](auto& b) { const_cast<fb::FieldNode*>(BatchOf(b)->nodes()->Get(0))->mutate_length(-1); },
       "field node 0 has length -1"},
      {"node_null_count_past_length",
       [](auto& b) { const_cast<fb::FieldNode*>(BatchOf(b)->nodes()->Get(0))->mutate_null_count(3); },
       "null count 3 for length 2"},
      {"node_longer_than_values",
       [](auto& b) {
         // Node and batch must both say 100, or the row count check could refuse the file instead.
         // The buffer still holds 2 * 8 = 16 bytes, where 100 * 8 = 800 are needed.
         const_cast<fb::FieldNode*>(BatchOf(b)->nodes()->Get(0))->mutate_length(100);
         BatchOf(b)->mutate_length(100);
       },
       "int64 array of length 100 has 16 value bytes, need 800"},
      {"buffer_past_body", [](auto& b) { BufferOf(b, 1)->mutate_offset(1 << 20); }, "outside the message body"},
      {"buffer_negative_length", [](auto& b) { BufferOf(b, 1)->mutate_length(-1); }, "outside the message body"},
      {"text_offsets_past_bytes", [](auto& b) { BufferOf(b, 4)->mutate_length(3); }, "past the 3 text bytes"},
      {"text_offsets_falling",
       [](auto& b) {
         // This replaces the middle offset, giving 0, 9, 8: row 0 rises to 9 and row 1 falls back
         // to 8.
         int32_t bad = 9;
         std::memcpy(BodyOf(b) + BufferOf(b, 3)->offset() + 4, &bad, 4);
       },
       "offsets fall at row 1"},
      {"dictionary_index_outside",
       [](auto& b) {
         // The dictionary of d holds "x" and "y", so the valid indexes are 0 and 1.
         int32_t bad = 9;
         std::memcpy(BodyOf(b) + BufferOf(b, 6)->offset(), &bad, 4);
       },
       "dictionary index 9 at row 0 is outside the dictionary of 2 values"},
      {"list_offsets_past_child",
       [](auto& b) { const_cast<fb::FieldNode*>(BatchOf(b)->nodes()->Get(4))->mutate_length(1); },
       "offsets end at 2, past the 1 child values"},
      {"dictionary_id_unknown",
       [](auto& b) { static_cast<fb::DictionaryBatch*>(MessageOf(b, 1)->mutable_header())->mutate_id(7); },
       "dictionary batch has id 7, which no field of the schema uses"},
      {"dictionary_blocks_overlap",
       [](auto& b) {
         auto* blocks = FooterOf(b)->mutable_dictionaries();
         // The second dictionary block now starts where the first does.
         const_cast<fb::Block*>(blocks->Get(1))->mutate_offset(blocks->Get(0)->offset());
       },
       "overlaps the one before it"},
      {"buffer_off_alignment", [](auto& b) { BufferOf(b, 1)->mutate_offset(BufferOf(b, 1)->offset() + 4); },
       "not a multiple of 8"},
      {"batch_block_holds_dictionary",
       [](auto& b) {
         // All three numbers of the block are taken over, so it describes a complete, well-formed
         // message and only the kind of message is wrong.
         const fb::Block* dict = FooterOf(b)->dictionaries()->Get(0);
         BlockOf(b)->mutate_offset(dict->offset());
         BlockOf(b)->mutate_metaDataLength(dict->metaDataLength());
         BlockOf(b)->mutate_bodyLength(dict->bodyLength());
       },
       "want a record batch"},
      {"batch_too_long", [](auto& b) { BatchOf(b)->mutate_length(int64_t{1} << 40); }, "outside [0, 2147483647]"},
      {"batch_rows_differ_from_columns", [](auto& b) { BatchOf(b)->mutate_length(1); }, "has 2 rows, want 1"},
  };
  std::vector<uint8_t> good = SmallFile();
  // The undamaged file must read first, otherwise a refusal below would prove nothing about the
  // damage.
  ASSERT_TRUE(ReadAll(good));
  for (const Damage& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a fresh copy, so damage does not add up.
    std::vector<uint8_t> bytes = good;
    c.apply(bytes);
    auto read = ReadAll(bytes);
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().message(), HasSubstr(c.error));
  }
}

// A file whose footer lists the record batches but no dictionary batch.
TEST(Ipc, ReaderRefusesABatchWhoseDictionaryIsMissing) {
  std::vector<uint8_t> bytes = SmallFile();
  const fb::Footer* old = FooterOf(bytes);
  std::vector<fb::Block> batches;
  // The blocks are copied out because the old footer is cut off below. Their offsets stay right,
  // as the bytes before the footer do not move.
  for (const fb::Block* b : *old->recordBatches()) batches.push_back(*b);
  flatbuffers::FlatBufferBuilder fbb;
  auto schema = ipc::WriteSchema(fbb, *SmallFileSchema());
  // The dictionary messages remain in the file, but with an empty list in the footer the reader
  // has no way to find them.
  fbb.Finish(fb::CreateFooter(fbb, fb::MetadataVersion::V5, schema, fbb.CreateVectorOfStructs<fb::Block>({}),
                              fbb.CreateVectorOfStructs(batches)));
  int32_t old_length;
  std::memcpy(&old_length, bytes.data() + bytes.size() - 10, 4);
  // This removes the old footer, its length and the magic; the new ones are then appended in the
  // same order.
  bytes.resize(bytes.size() - 10 - static_cast<size_t>(old_length));
  bytes.insert(bytes.end(), fbb.GetBufferPointer(), fbb.GetBufferPointer() + fbb.GetSize());
  int32_t length = static_cast<int32_t>(fbb.GetSize());
  bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&length), reinterpret_cast<uint8_t*>(&length) + 4);
  bytes.insert(bytes.end(), ipc::kMagic, ipc::kMagic + 6);

  auto read = ReadAll(bytes);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().message(), HasSubstr("record batch 0: dictionary id 0 has no dictionary batch in the file"));
}

// Covers a directory, a size limit given as the second argument, and a path that does not exist,
// each with its own message.
TEST(Ipc, OpenPathRefusesWhatIsNotARegularFileOrTooLarge) {
  auto folder = FileReader::OpenPath("testdata");
  ASSERT_FALSE(folder);
  EXPECT_THAT(folder.error().message(), HasSubstr("not a regular file"));
  auto big = FileReader::OpenPath("testdata/from_apache_arrow.arrow", 100);
  ASSERT_FALSE(big);
  EXPECT_THAT(big.error().message(), HasSubstr("more than the 100 allowed"));
  auto missing = FileReader::OpenPath("testdata/none.arrow");
  ASSERT_FALSE(missing);
  EXPECT_THAT(missing.error().message(), HasSubstr("opening \"testdata/none.arrow\""));
}

}  // namespace
}  // namespace ot::arrow
