/*
 * Checks the regime's default members, the printed words and the parsers. The two table tests call
 * String and the parsers while the table is being built, so each row holds finished results and
 * the loop below only compares them.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/engine/model/regime.h"

namespace ot::model {
namespace {

// The casts to int pin the number 0 and not just the enumerator, so reordering an enum fails here
// as surely as changing a member's initializer.
TEST(Regime, DefaultsAreTheZeroValues) {
  const Regime r;
  EXPECT_EQ(static_cast<int>(r.Clock), 0);
  EXPECT_EQ(static_cast<int>(r.Work), 0);
  EXPECT_EQ(static_cast<int>(r.Update), 0);
  EXPECT_EQ(static_cast<int>(r.Order), 0);
  EXPECT_EQ(static_cast<int>(r.WakeQueue), 0);
}

TEST(Regime, WordsPrintAndParseBack) {
  struct Case {
    std::string printed;
    std::string want;
    // Rows for values outside the set put a plain true here: "ClockMode(5)" is no word to read
    // back, so only its printing is checked.
    bool parses;  // the word reads back to the same value
  };
  // These enums have a fixed underlying type, so casting 5 or -1 to them is well defined even
  // without such an enumerator.
  const Case cases[] = {
      {String(ClockMode::kTick), "tick", ParseClockMode("tick") == ClockMode::kTick},
      {String(ClockMode::kEvent), "event", ParseClockMode("event") == ClockMode::kEvent},
      {String(static_cast<ClockMode>(5)), "ClockMode(5)", true},
      {String(WorkMode::kTurn), "turn", ParseWorkMode("turn") == WorkMode::kTurn},
      {String(WorkMode::kFrame), "frame", ParseWorkMode("frame") == WorkMode::kFrame},
      {String(WorkMode::kEvent), "event", ParseWorkMode("event") == WorkMode::kEvent},
      {String(static_cast<WorkMode>(-1)), "WorkMode(-1)", true},
      {String(UpdateMode::kAsync), "async", ParseUpdateMode("async") == UpdateMode::kAsync},
      {String(UpdateMode::kSync), "sync", ParseUpdateMode("sync") == UpdateMode::kSync},
      {String(static_cast<UpdateMode>(2)), "UpdateMode(2)", true},
      {String(OrderMode::kRandom), "random", ParseOrderMode("random") == OrderMode::kRandom},
      {String(OrderMode::kFixed), "fixed", ParseOrderMode("fixed") == OrderMode::kFixed},
      {String(static_cast<OrderMode>(9)), "OrderMode(9)", true},
      {String(WakeQueueKind::kHeap), "heap", ParseWakeQueueKind("heap") == WakeQueueKind::kHeap},
      {String(static_cast<WakeQueueKind>(1)), "unknown", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.printed, c.want);
    EXPECT_TRUE(c.parses) << c.want;
  }
}

TEST(Regime, WordsOutsideTheSetDoNotParse) {
  struct Case {
    const char* word;
    bool parsed;
  };
  // Near misses: wrong case, a leading space, an extra letter, the empty text, and "tick", which
  // is a ClockMode word but not a WorkMode one.
  const Case cases[] = {
      {"Event", ParseClockMode("Event").has_value()},     {"", ParseClockMode("").has_value()},
      {"turns", ParseWorkMode("turns").has_value()},      {"tick", ParseWorkMode("tick").has_value()},
      {" sync", ParseUpdateMode(" sync").has_value()},    {"shuffled", ParseOrderMode("shuffled").has_value()},
      {"wheel", ParseWakeQueueKind("wheel").has_value()}, {"HEAP", ParseWakeQueueKind("HEAP").has_value()},
  };
  for (const Case& c : cases) EXPECT_FALSE(c.parsed) << c.word;
}

}  // namespace
}  // namespace ot::model
