/*
 * Checks the index against map behaviour: lookups after growth, first-wins insertion, overwriting
 * through operator[], and equality that ignores storage order. The tests use only public methods,
 * so probing and rehashing are exercised through the number of ids rather than inspected.
 */
#include "core/engine/model/spatial/id_index.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace ot::spatial {
namespace {

TEST(IdIndex, FindsEveryIdAcrossRehashes) {
  IdIndex index;
  constexpr int32_t kIds = 100000;  // many rehashes from the first 16 slots
  // The table doubles from 16 to 262144 slots on the way, as 2 * 100000 exceeds 131072.
  for (int32_t i = 0; i < kIds; ++i) ASSERT_TRUE(index.emplace("n" + std::to_string(i), i).second);
  EXPECT_EQ(index.size(), static_cast<size_t>(kIds));
  for (int32_t i = 0; i < kIds; ++i) {
    const std::string id = "n" + std::to_string(i);
    const IdIndex::Found found = index.find(id);
    ASSERT_NE(found, index.end()) << id;
    EXPECT_EQ(found->first, id);
    EXPECT_EQ(found->second, i);
  }
  // Near misses of stored ids, such as a bare prefix, one past the last number, another case and a
  // leading zero.
  for (const char* absent : {"", "n", "n100000", "n-1", "N0", "n01"}) {
    EXPECT_EQ(index.find(absent), index.end()) << absent;
    EXPECT_FALSE(index.contains(absent)) << absent;
  }
}

TEST(IdIndex, InsertsAsAMapDoes) {
  IdIndex index = {{"a", 0}, {"b", 1}, {"a", 7}};
  EXPECT_EQ(index.size(), 2u);
  EXPECT_EQ(index.at("a"), 0) << "the first of a repeated id holds";
  EXPECT_FALSE(index.emplace("b", 9).second);
  EXPECT_EQ(index.at("b"), 1);
  index["c"] = 2;
  index["a"] = 5;
  EXPECT_EQ(index.at("c"), 2);
  EXPECT_EQ(index.at("a"), 5);
  // Stored is the length plus one, so a zero-length id still marks its slot as used.
  EXPECT_EQ(index[""], 0) << "an empty id is an id like any other";
  EXPECT_TRUE(index.contains(""));
  EXPECT_THROW((void)index.at("z"), std::out_of_range);
  EXPECT_EQ(IdIndex().find("a"), IdIndex().end()) << "no slots yet";
}

TEST(IdIndex, EqualIgnoresInsertionOrder) {
  IdIndex forward;
  IdIndex backward;
  for (int32_t i = 0; i < 1000; ++i) forward[std::to_string(i)] = i;
  for (int32_t i = 999; i >= 0; --i) backward[std::to_string(i)] = i;
  EXPECT_EQ(forward, backward);
  IdIndex copy = forward;
  EXPECT_EQ(copy, forward);
  copy["5"] = 6;
  EXPECT_FALSE(copy == forward) << "one node index differs";
  // The sizes now differ, 1001 against 1000, which decides the result before any slot is compared.
  backward["x"] = 1000;
  EXPECT_FALSE(backward == forward) << "one id more";
}

}  // namespace
}  // namespace ot::spatial
