/*
 * Checks that the list keeps creation order over several blocks, whether read by index, by
 * iteration or by a range insert, and that a message handed out by Add survives the list's
 * destruction.
 */
#include "core/engine/runtime/message_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace ot::runtime {
namespace {

TEST(MessageBlocks, KeepsCreationOrderAcrossBlocks) {
  MessageBlocks list;
  EXPECT_TRUE(list.empty());
  // 2 * 1024 + 3 = 2051 messages: two full blocks and a third holding 3, so both block boundaries
  // are crossed.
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
    // The second message shares its block with the first, whose own pointer was dropped at once;
    // kept alone must hold the block.
    kept = list->Add(
        model::Message{.ID = 2, .Payload = {model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = 5}}});
    list.reset();
  }
  EXPECT_EQ(kept->ID, 2);
  // The payload is a container owned by the message, so reading it shows that the message itself
  // was not destroyed, beyond its plain ID cell.
  ASSERT_EQ(kept->Payload.size(), 1u);
  EXPECT_EQ(kept->Payload[0].I, 5);
}

}  // namespace
}  // namespace ot::runtime
