#include "core/engine/runtime/delivery/message_blocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace ot::runtime {
namespace {

TEST(MessageBlocks, KeepsCreationOrderAcrossBlocks) {
  MessageBlocks list;
  EXPECT_TRUE(list.empty());
  const int64_t n = static_cast<int64_t>(MessageBlocks::kBlock) * 2 + 3;
  for (int64_t i = 1; i <= n; ++i) {
    EXPECT_EQ(list.Add(model::Message{.ID = i, .Sender = {.MachineIdx = 0, .Row = i}})->ID, i);
  }
  ASSERT_EQ(list.size(), static_cast<size_t>(n));
  std::vector<int64_t> ids;
  for (const std::shared_ptr<const model::Message> m : list) ids.push_back(m->ID);
  ASSERT_EQ(ids.size(), static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i) {
    EXPECT_EQ(ids[static_cast<size_t>(i)], i + 1);
    EXPECT_EQ(list[static_cast<size_t>(i)]->Sender.Row, i + 1);
  }
  // A gathered copy, as the run makes of every partition's list.
  std::vector<std::shared_ptr<const model::Message>> gathered;
  gathered.insert(gathered.end(), list.begin(), list.end());
  EXPECT_EQ(gathered.back()->ID, n);
}

TEST(MessageBlocks, AMessageOutlivesTheList) {
  std::shared_ptr<const model::Message> kept;
  {
    auto list = std::make_unique<MessageBlocks>();
    list->Add(model::Message{.ID = 1});
    kept = list->Add(
        model::Message{.ID = 2, .Payload = {model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = 5}}});
    list.reset();
  }
  EXPECT_EQ(kept->ID, 2);
  ASSERT_EQ(kept->Payload.size(), 1u);
  EXPECT_EQ(kept->Payload[0].I, 5);
}

// Records and whole messages, mixed, read back as the messages they were, in creation order,
// whatever their ids, payloads and indexes: a record of a message that does not fit one is
// kept whole.
TEST(MessageBlocks, RecordsReadBackAsTheMessagesTheyKeep) {
  const model::PayloadValue five{.Kind = model::ValueTypeEnum::kInt, .I = 5};
  struct Case {
    const char* name;
    model::Message message;
    bool recorded;  // Record, else Append
  };
  const std::vector<Case> cases = {
      {"first record", {.ID = 7, .NameIdx = 2, .Sender = {.MachineIdx = 1, .Row = 40}}, true},
      {"next id", {.ID = 8, .NameIdx = 0, .Sender = {.MachineIdx = 0, .Row = int64_t{1} << 40}}, true},
      {"whole between records", {.ID = 9, .NameIdx = 1, .Sender = {.MachineIdx = 3, .Row = 2}}, false},
      {"id after a whole one", {.ID = 10, .NameIdx = 1, .Sender = {.MachineIdx = 3, .Row = 3}}, true},
      {"id out of sequence", {.ID = 500, .NameIdx = 1, .Sender = {.MachineIdx = 2, .Row = 9}}, true},
      {"id below the last", {.ID = 3, .NameIdx = 4, .Sender = {.MachineIdx = 2, .Row = 1}}, true},
      {"empty sender", {.ID = 4, .NameIdx = -1, .Sender = {}}, true},
      {"recorded with a payload",
       {.ID = 5, .NameIdx = 1, .Sender = {.MachineIdx = 0, .Row = 1}, .Payload = {five}},
       true},
      {"name past a record's", {.ID = 6, .NameIdx = int64_t{1} << 33, .Sender = {.MachineIdx = 0, .Row = 1}}, true},
      {"name at a record's lowest", {.ID = 7, .NameIdx = INT32_MIN, .Sender = {.MachineIdx = 0, .Row = 1}}, true},
      {"machine past a record's", {.ID = 8, .NameIdx = 0, .Sender = {.MachineIdx = int64_t{1} << 32, .Row = 1}}, true},
      {"name at a record's highest", {.ID = 9, .NameIdx = INT32_MAX, .Sender = {.MachineIdx = 0, .Row = 1}}, true},
      {"name just past a record's highest",
       {.ID = 10, .NameIdx = int64_t{INT32_MAX} + 1, .Sender = {.MachineIdx = 0, .Row = 1}},
       true},
      {"name just above a record's lowest", {.ID = 11, .NameIdx = INT32_MIN + 1, .Sender = {.MachineIdx = 0}}, true},
      {"name below a record's lowest", {.ID = 12, .NameIdx = int64_t{INT32_MIN} - 1, .Sender = {}}, true},
      {"machine at a record's lowest", {.ID = 13, .NameIdx = 0, .Sender = {.MachineIdx = INT32_MIN, .Row = 2}}, true},
      {"machine below a record's lowest",
       {.ID = 14, .NameIdx = 0, .Sender = {.MachineIdx = int64_t{INT32_MIN} - 1, .Row = 2}},
       true},
      {"machine at a record's highest", {.ID = 15, .NameIdx = 0, .Sender = {.MachineIdx = INT32_MAX, .Row = 3}}, true},
      {"machine just past a record's highest",
       {.ID = 16, .NameIdx = 0, .Sender = {.MachineIdx = int64_t{INT32_MAX} + 1, .Row = 3}},
       true},
      {"name at a word's highest", {.ID = 17, .NameIdx = 4094, .Sender = {.MachineIdx = 4095, .Row = 1}}, true},
      {"name at a word's whole mark", {.ID = 18, .NameIdx = 4095, .Sender = {.MachineIdx = 0, .Row = 1}}, true},
      {"machine just past a word's", {.ID = 19, .NameIdx = 1, .Sender = {.MachineIdx = 4096, .Row = 1}}, true},
      {"row at a word's highest",
       {.ID = 20, .NameIdx = 1, .Sender = {.MachineIdx = 2, .Row = (int64_t{1} << 40) - 1}},
       true},
      {"negative row", {.ID = 21, .NameIdx = 1, .Sender = {.MachineIdx = 2, .Row = -1}}, true},
      {"largest id", {.ID = INT64_MAX, .NameIdx = 0, .Sender = {.MachineIdx = 0, .Row = 0}}, true},
      {"id after the largest", {.ID = INT64_MIN, .NameIdx = 0, .Sender = {.MachineIdx = 0, .Row = 0}}, true},
  };
  MessageBlocks list;
  for (const Case& c : cases) {
    if (c.recorded) {
      list.Record(c.message);
    } else {
      list.Append(model::Message(c.message));
    }
  }
  ASSERT_EQ(list.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const model::Message& want = cases[i].message;
    const std::shared_ptr<const model::Message> got = list[i];
    EXPECT_EQ(got->ID, want.ID) << cases[i].name;
    EXPECT_EQ(got->NameIdx, want.NameIdx) << cases[i].name;
    EXPECT_EQ(got->Sender, want.Sender) << cases[i].name;
    ASSERT_EQ(got->Payload.size(), want.Payload.size()) << cases[i].name;
    for (size_t k = 0; k < want.Payload.size(); ++k) EXPECT_EQ(got->Payload[k].I, want.Payload[k].I) << cases[i].name;
  }
}

// A record from a key found once for its name and machine reads back as the message it keeps,
// around a first record and before a last one, whether the key and the row fit a four-byte
// record or not.
TEST(MessageBlocks, KeyedRecordsReadBackAsTheMessagesTheyKeep) {
  struct Case {
    const char* name;
    model::MessageIdx nameIdx;
    model::EntityHandle sender;
  };
  const std::vector<Case> cases = {
      {"first row", 3, {.MachineIdx = 2, .Row = 0}},
      {"highest name, machine and row", 14, {.MachineIdx = 15, .Row = (int64_t{1} << 24) - 1}},
      {"row past a record's", 3, {.MachineIdx = 2, .Row = int64_t{1} << 24}},
      {"negative row", 3, {.MachineIdx = 2, .Row = -1}},
      {"machine past a record's", 3, {.MachineIdx = 16, .Row = 4}},
      {"name at a record's whole mark", 15, {.MachineIdx = 2, .Row = 4}},
      {"negative name", -1, {.MachineIdx = 2, .Row = 4}},
  };
  for (const Case& c : cases) {
    const std::vector<model::Message> want = {
        {.ID = 1, .NameIdx = 1, .Sender = {.MachineIdx = 1, .Row = 5}},
        {.ID = 2, .NameIdx = c.nameIdx, .Sender = c.sender},
        {.ID = 3, .NameIdx = 2, .Sender = {.MachineIdx = 3, .Row = 7}},
    };
    MessageBlocks list;
    for (const model::Message& m : want) {
      list.Record(MessageBlocks::KeyOf(m.NameIdx, m.Sender.MachineIdx), m.ID, m.NameIdx, m.Sender);
    }
    ASSERT_EQ(list.size(), want.size()) << c.name;
    for (size_t i = 0; i < want.size(); ++i) {
      EXPECT_EQ(list[i]->ID, want[i].ID) << c.name;
      EXPECT_EQ(list[i]->NameIdx, want[i].NameIdx) << c.name;
      EXPECT_EQ(list[i]->Sender, want[i].Sender) << c.name;
    }
  }
}

// A message and its reply recorded as a pair read back as the two messages, with ids id and
// id + 1, whether each part fits a four-byte record or not, when the pair meets a block's end,
// and when its id does not follow the last message's.
TEST(MessageBlocks, PairedRecordsReadBackAsTheMessagesTheyKeep) {
  struct Part {
    model::MessageIdx nameIdx;
    model::EntityHandle sender;
  };
  struct Case {
    const char* name;
    Part first;
    Part second;
    int64_t before;  // messages recorded one by one before the pair
    model::MessageID pairID;
  };
  const Part ping{.nameIdx = 1, .sender = {.MachineIdx = 1, .Row = 9}};
  const Part pong{.nameIdx = 2, .sender = {.MachineIdx = 0, .Row = 4}};
  const int64_t blockEnd = RecordBlocks<uint32_t>::kBlock - 1;  // leaves room for one record
  const std::vector<Case> cases = {
      {"both small", ping, pong, 2, 3},
      {"first's row past a record's", {.nameIdx = 1, .sender = {.MachineIdx = 1, .Row = int64_t{1} << 24}}, pong, 2, 3},
      {"second's machine past a record's", ping, {.nameIdx = 2, .sender = {.MachineIdx = 16, .Row = 4}}, 2, 3},
      {"second's negative row", ping, {.nameIdx = 2, .sender = {.MachineIdx = 0, .Row = -1}}, 2, 3},
      {"at a block's end", ping, pong, blockEnd, blockEnd + 1},
      {"ids of a new run", ping, pong, 2, 100},
  };
  for (const Case& c : cases) {
    std::vector<model::Message> want;
    MessageBlocks list;
    const auto record = [&](model::MessageID id, const Part& p) {
      want.push_back({.ID = id, .NameIdx = p.nameIdx, .Sender = p.sender});
      return MessageBlocks::Keyed{
          .key = MessageBlocks::KeyOf(p.nameIdx, p.sender.MachineIdx), .nameIdx = p.nameIdx, .sender = p.sender};
    };
    for (int64_t id = 1; id <= c.before; ++id) {
      const MessageBlocks::Keyed k = record(id, {.nameIdx = 3, .sender = {.MachineIdx = 2, .Row = id}});
      list.Record(k.key, id, k.nameIdx, k.sender);
    }
    const MessageBlocks::Keyed first = record(c.pairID, c.first);
    const MessageBlocks::Keyed second = record(c.pairID + 1, c.second);
    list.RecordPair(c.pairID, first, second);
    const MessageBlocks::Keyed last = record(c.pairID + 2, ping);
    list.Record(last.key, c.pairID + 2, last.nameIdx, last.sender);
    ASSERT_EQ(list.size(), want.size()) << c.name;
    for (size_t i = 0; i < want.size(); ++i) {
      ASSERT_EQ(list[i]->ID, want[i].ID) << c.name << " " << i;
      ASSERT_EQ(list[i]->NameIdx, want[i].NameIdx) << c.name << " " << i;
      ASSERT_EQ(list[i]->Sender, want[i].Sender) << c.name << " " << i;
    }
  }
}

// Records past the first few blocks, whose storage comes in growing chunks, read back in
// order with the whole messages between them: small records, and rows that only the wide
// record holds.
TEST(MessageBlocks, RecordsReadBackAcrossChunks) {
  for (const int64_t rowStep : {int64_t{5}, int64_t{5} << 24}) {
    MessageBlocks list;
    const int64_t n = 600'000;
    for (int64_t i = 1; i <= n; ++i) {
      const model::Message m{.ID = i, .NameIdx = i % 7, .Sender = {.MachineIdx = i % 3, .Row = i * rowStep}};
      if (i % 100'000 == 0) {
        list.Append(model::Message(m));
      } else {
        list.Record(m);
      }
    }
    ASSERT_EQ(list.size(), static_cast<size_t>(n));
    int64_t i = 0;
    for (const std::shared_ptr<const model::Message> got : list) {
      ++i;
      ASSERT_EQ(got->ID, i);
      ASSERT_EQ(got->NameIdx, i % 7) << i;
      ASSERT_EQ(got->Sender, (model::EntityHandle{.MachineIdx = i % 3, .Row = i * rowStep})) << i;
    }
    EXPECT_EQ(i, n);
  }
}

// The list keeps small records until a message does not fit one, and wide ones after it: each
// message before and after such a switch, records and whole messages alike, reads back as it
// was, at the limits of the small record's fields.
TEST(MessageBlocks, MessagesReadBackAroundTheFirstThatNeedsAWideRecord) {
  const std::vector<std::pair<const char*, model::Message>> middles = {
      {"name at the small highest", {.ID = 3, .NameIdx = 14, .Sender = {.MachineIdx = 15, .Row = (1 << 24) - 1}}},
      {"name at the small whole mark", {.ID = 3, .NameIdx = 15, .Sender = {.MachineIdx = 1, .Row = 1}}},
      {"machine past the small", {.ID = 3, .NameIdx = 1, .Sender = {.MachineIdx = 16, .Row = 1}}},
      {"row past the small", {.ID = 3, .NameIdx = 1, .Sender = {.MachineIdx = 1, .Row = 1 << 24}}},
      {"negative row", {.ID = 3, .NameIdx = 1, .Sender = {.MachineIdx = 1, .Row = -1}}},
      {"kept whole", {.ID = 3, .NameIdx = -1, .Sender = {.MachineIdx = 1, .Row = 1}}},
  };
  for (const auto& [name, middle] : middles) {
    const std::vector<model::Message> sent = {
        {.ID = 1, .NameIdx = 2, .Sender = {.MachineIdx = 3, .Row = 4}},
        {.ID = 2, .NameIdx = 0, .Sender = {.MachineIdx = 0, .Row = 0}},
        middle,
        {.ID = 4, .NameIdx = 14, .Sender = {.MachineIdx = 15, .Row = 7}},
        {.ID = 5, .NameIdx = 1, .Sender = {.MachineIdx = 2, .Row = 3}},  // appended whole
        {.ID = 6, .NameIdx = 3, .Sender = {.MachineIdx = 1, .Row = 9}},
    };
    MessageBlocks list;
    for (const model::Message& m : sent) {
      if (m.ID == 5) {
        list.Append(model::Message(m));
      } else {
        list.Record(m);
      }
    }
    ASSERT_EQ(list.size(), sent.size()) << name;
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(list[i]->ID, sent[i].ID) << name << " " << i;
      EXPECT_EQ(list[i]->NameIdx, sent[i].NameIdx) << name << " " << i;
      EXPECT_EQ(list[i]->Sender, sent[i].Sender) << name << " " << i;
    }
  }
}

// A position reads as the same message every time, by index or by iterating, before and after
// more messages come; the message outlives the list.
TEST(MessageBlocks, APositionReadsAsTheSameMessageEveryTime) {
  std::shared_ptr<const model::Message> kept;
  {
    MessageBlocks list;
    const int64_t n = static_cast<int64_t>(MessageBlocks::kBlock) + 5;
    for (int64_t i = 1; i <= n; ++i) list.Record(model::Message{.ID = i, .Sender = {.MachineIdx = 0, .Row = i}});
    kept = list[3];
    std::vector<std::shared_ptr<const model::Message>> first(list.begin(), list.end());
    for (int64_t i = 1; i <= n; ++i) list.Record(model::Message{.ID = n + i});
    std::vector<std::shared_ptr<const model::Message>> both(list.begin(), list.end());
    ASSERT_EQ(both.size(), 2 * first.size());
    EXPECT_EQ(first[3], kept);
    for (size_t i = 0; i < first.size(); ++i) EXPECT_EQ(both[i], first[i]) << i;
    EXPECT_EQ(both.back()->ID, 2 * n);
  }
  EXPECT_EQ(kept->ID, 4);
  EXPECT_EQ(kept->Sender.Row, 4);
}

// An arena's messages stay where they are while more come, across blocks; after a Clear the
// next ones take the blocks again from the start.
TEST(MessageArena, KeepsItsMessagesInPlaceUntilCleared) {
  MessageArena arena;
  const size_t n = MessageArena::kBlock + 3;
  std::vector<const model::Message*> at;
  for (size_t i = 0; i < n; ++i) at.push_back(&arena.Append(model::Message{.ID = static_cast<int64_t>(i)}));
  ASSERT_EQ(arena.size(), n);
  for (size_t i = 0; i < n; ++i) {
    EXPECT_EQ(at[i]->ID, static_cast<int64_t>(i));
    EXPECT_EQ(arena.Shared(i).get(), at[i]);
  }
  arena.Clear();
  EXPECT_EQ(arena.size(), 0u);
  const model::PayloadValue five{.Kind = model::ValueTypeEnum::kInt, .I = 5};
  const model::Message& again = arena.Append(model::Message{.ID = 99, .Payload = {five}});
  EXPECT_EQ(&again, at[0]);
  EXPECT_EQ(again.ID, 99);
  EXPECT_EQ(arena.size(), 1u);
}

// In-flight messages stay where they are while more come, across blocks, each with its own id,
// name and sender and no payload; after a Clear the next ones take the slots again from the
// start, and a block already made is reused rather than made again.
TEST(InFlightMessages, KeepsItsMessagesInPlaceUntilCleared) {
  InFlightMessages inFlight;
  const size_t n = InFlightMessages::kBlock + 3;
  auto fill = [&](int64_t base) {
    std::vector<const model::Message*> at;
    for (size_t i = 0; i < n; ++i) {
      const int64_t k = base + static_cast<int64_t>(i);
      at.push_back(&inFlight.Append(k, k % 5, {.MachineIdx = k % 3, .Row = -k}));
    }
    for (size_t i = 0; i < n; ++i) {
      const int64_t k = base + static_cast<int64_t>(i);
      EXPECT_EQ(at[i]->ID, k);
      EXPECT_EQ(at[i]->NameIdx, k % 5);
      EXPECT_EQ(at[i]->Sender, (model::EntityHandle{.MachineIdx = k % 3, .Row = -k}));
      EXPECT_TRUE(at[i]->Payload.empty());
    }
    return at;
  };
  const std::vector<const model::Message*> first = fill(0);
  inFlight.Clear();
  EXPECT_EQ(fill(100'000), first);
}

}  // namespace
}  // namespace ot::runtime
