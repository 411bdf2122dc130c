/*
 * Runs keysInOrder through its map overload with float and integer weights, checking both the
 * positions returned and the exact error text.
 */
#include "core/engine/model/key_order.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ot::model {
namespace {

TEST(KeysInOrderTest, FloatWeights) {
  struct Case {
    std::vector<std::string> order;
    std::map<std::string, double> table;
    std::vector<size_t> want;
    std::string error;
  };
  // Names outside the table are skipped but still count as positions, so "a" and "b" in {"x", "a",
  // "y", "b"} give 1 and 3. An empty table succeeds with no positions. Missing keys are listed
  // byte-wise, which puts "A" before "z".
  const Case cases[] = {
      {{"b", "a", "b"}, {{"a", 1}, {"b", 1}}, {0, 1}, ""},
      {{"x", "a", "y", "b"}, {{"b", 1}, {"a", 1}}, {1, 3}, ""},
      {{"a"}, {}, {}, ""},
      {{}, {}, {}, ""},
      {{"b", "a", "b"}, {{"a", 1}, {"c", 1}, {"d", 1}}, {}, R"(keys ["c" "d"] are missing from the value order)"},
      {{}, {{"z", 1}, {"A", 1}}, {}, R"(keys ["A" "z"] are missing from the value order)"},
      {{"a"}, {{"a\"q", 1}}, {}, R"(keys ["a\"q"] are missing from the value order)"},
  };
  for (const Case& c : cases) {
    auto got = keysInOrder(c.order, c.table);
    if (c.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(KeysInOrderTest, IntegerWeights) {
  const std::vector<std::string> order = {"low", "mid", "high"};
  // A weight of 0 still makes "low" a key, as weights are never looked at; "mid" is not in the
  // table, leaving positions 0 and 2.
  EXPECT_EQ(keysInOrder(order, std::map<std::string, int64_t>{{"high", 3}, {"low", 0}}).value(),
            (std::vector<size_t>{0, 2}));
  // Finding "mid" does not help: one missing key fails the whole call.
  auto missing = keysInOrder(order, std::map<std::string, int64_t>{{"top", 1}, {"mid", 2}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), R"(keys ["top"] are missing from the value order)");
}

}  // namespace
}  // namespace ot::model
