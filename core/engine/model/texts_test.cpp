// Text forms and readers of selector kinds, action types, condition operators and frames.
#include <gtest/gtest.h>

#include <string>

#include "base/testing/status_matchers.h"
#include "core/engine/model/action_type.h"
#include "core/engine/model/operator.h"
#include "core/engine/model/reads.h"
#include "core/engine/model/selector.h"
#include "core/engine/model/vocabulary.h"

namespace ot::model {
namespace {

using ::ot::testing::IsOk;

TEST(SelectorKindTest, NamesRoundTrip) {
  struct Case {
    SelectorKind kind;
    std::string_view text;
  };
  for (const Case& c : {Case{SelectorKind::kFirstValidWins, "first_valid_wins"},
                        Case{SelectorKind::kProbabilisticWithStay, "probabilistic_with_stay"},
                        Case{SelectorKind::kStaylessProbabilistic, "stayless_probabilistic"}}) {
    EXPECT_EQ(String(c.kind), c.text);
    // The 3 is a line number that matters only to the error message, so any number would do for a
    // word that parses.
    auto parsed = ParseSelectorKind(c.text, 3);
    ASSERT_TRUE(parsed.has_value()) << c.text;
    EXPECT_EQ(*parsed, c.kind);
  }
  // A value-initialised kind is not one of the three named kinds, so a kind that was not set
  // prints the same as one out of range.
  EXPECT_EQ(String(SelectorKind{}), "unknown");
  EXPECT_EQ(String(static_cast<SelectorKind>(4)), "unknown");
}

// The match is exact: case counts, and an empty word is an error and not a default. The message
// quotes the word with escapes, so a quote inside it appears with a backslash.
TEST(SelectorKindTest, WordsOutsideTheTableFailWithTheirLine) {
  struct Case {
    std::string_view word;
    int line;
    std::string want;
  };
  for (const Case& c : {
           Case{"stochastic", 14, R"(line 14: invalid selector_kind "stochastic")"},
           Case{"first_wins", 2, R"(line 2: invalid selector_kind "first_wins")"},
           Case{"", 7, R"(line 7: invalid selector_kind "")"},
           Case{"First_Valid_Wins", 1, R"(line 1: invalid selector_kind "First_Valid_Wins")"},
           Case{"a\"b", 9, R"(line 9: invalid selector_kind "a\"b")"},
       }) {
    auto parsed = ParseSelectorKind(c.word, c.line);
    ASSERT_FALSE(parsed.has_value()) << c.word;
    EXPECT_EQ(parsed.error().message(), c.want);
    // The lookup without a line number must refuse the same words as the parser.
    EXPECT_FALSE(LookupSelectorKind(c.word).has_value());
  }
}

TEST(ActionTypeTest, TextsOfEveryValue) {
  for (size_t i = 0; i < kActionTypes.size(); ++i) {
    // The text table has no entry for the zero value, so entry i belongs to enum value i + 1.
    // Reordering the table or the enum alone breaks this pairing.
    const auto type = static_cast<ActionType>(i + 1);
    EXPECT_EQ(String(type), kActionTypes[i]);
    auto text = MarshalText(type);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, kActionTypes[i]);
    EXPECT_EQ(ParseActionType(kActionTypes[i]), type);
    ActionType read{};
    ASSERT_THAT(UnmarshalText(kActionTypes[i], read), IsOk());
    EXPECT_EQ(read, type);
  }
  EXPECT_EQ(String(ActionType{}), "");
  EXPECT_EQ(MarshalText(ActionType{}).value(), "");
  // String gives the empty text both for the zero value and for 11, so it cannot tell them apart.
  // MarshalText can: it accepts zero as empty and fails on 11.
  EXPECT_EQ(String(static_cast<ActionType>(11)), "");
  ASSERT_FALSE(MarshalText(static_cast<ActionType>(11)).has_value());
}

// The two readers part ways on the empty text: ParseActionType finds no type, while UnmarshalText
// succeeds and sets the zero value.
TEST(ActionTypeTest, Readers) {
  struct Case {
    std::string_view text;
    std::optional<ActionType> parsed;  // ParseActionType
    std::string error;                 // UnmarshalText; empty when it reads
    // What the target holds after UnmarshalText, whether it succeeded or not.
    ActionType read;
  };
  for (const Case& c : {
           Case{"", std::nullopt, "", ActionType{}},
           Case{"update_within_state", ActionType::kUpdate, "", ActionType::kUpdate},
           Case{"move", ActionType::kMove, "", ActionType::kMove},
           Case{"Move", std::nullopt, R"(unknown action type "Move")", ActionType::kPassivate},
           Case{"emit", std::nullopt, R"(unknown action type "emit")", ActionType::kPassivate},
           Case{"new\tentity", std::nullopt, R"(unknown action type "new\tentity")", ActionType::kPassivate},
       }) {
    EXPECT_EQ(ParseActionType(c.text), c.parsed) << c.text;
    // The target starts at a value that no successful row expects. A row that still finds
    // kPassivate therefore shows that a failed read leaves the target alone, and the empty text
    // shows that a successful one overwrites it.
    ActionType read = ActionType::kPassivate;
    auto ok = UnmarshalText(c.text, read);
    if (c.error.empty()) {
      EXPECT_TRUE(ok.ok()) << c.text;
    } else {
      ASSERT_FALSE(ok.ok()) << c.text;
      EXPECT_EQ(ok.error().message(), c.error);
    }
    EXPECT_EQ(read, c.read) << c.text;
  }
}

TEST(ActionTypeTest, DefaultReadsAndStore) {
  const Reads snap{Frame::kSnapshot, Frame::kSnapshot};
  // Only the first frame is live here, so this pair also catches the two members being swapped.
  const Reads ownLive{Frame::kLive, Frame::kSnapshot};
  const Reads live{Frame::kLive, Frame::kLive};
  struct Case {
    // Raw numbers let the table cover 0 and 11, which have no named type, and pin the numbering of
    // the types as well.
    uint8_t type;
    Reads reads;
    bool known;
    bool store;
  };
  for (const Case& c : {
           Case{1, snap, true, false},
           Case{2, ownLive, true, true},
           Case{3, ownLive, true, true},
           Case{4, snap, true, true},
           Case{5, snap, true, true},
           Case{6, live, true, true},
           Case{7, snap, true, true},
           Case{8, ownLive, true, true},
           Case{9, snap, true, false},
           Case{10, ownLive, true, true},
           Case{11, snap, false, true},
           Case{0, snap, true, true},
       }) {
    // Zero and 11 both get snapshot reads, but zero counts as known and 11 does not. ReadsStore is
    // false just for 1 and 9, so an unknown type is treated as reading the store.
    auto [reads, known] = DefaultReads(static_cast<ActionType>(c.type));
    EXPECT_EQ(reads, c.reads) << int(c.type);
    EXPECT_EQ(known, c.known) << int(c.type);
    EXPECT_EQ(ReadsStore(static_cast<ActionType>(c.type)), c.store) << int(c.type);
  }
  EXPECT_EQ(kDwellDefaultReads, live);
  EXPECT_EQ(kConditionDefaultReads, snap);
}

TEST(OperatorTest, TextsAndReaders) {
  for (size_t i = 0; i < kConditionOperators.size(); ++i) {
    // Same offset as for action types: zero is left out of the table, so the first text belongs to
    // value 1.
    const auto op = static_cast<Operator>(i + 1);
    EXPECT_EQ(String(op), kConditionOperators[i]);
    EXPECT_EQ(MarshalText(op).value(), kConditionOperators[i]);
    EXPECT_EQ(ParseOperator(kConditionOperators[i]), op);
  }
  EXPECT_EQ(String(Operator{}), "");
  EXPECT_EQ(String(static_cast<Operator>(5)), "");
  // The empty string alone does not show an operator out of range; the failure of MarshalText
  // does.
  EXPECT_FALSE(MarshalText(static_cast<Operator>(5)).has_value());

  struct Case {
    std::string_view text;
    std::string error;
    Operator read;
  };
  for (const Case& c : {
           Case{"is_not", "", Operator::kIsNot},
           Case{"", "", Operator{}},
           Case{"isNot", R"(unknown condition operator "isNot")", Operator::kAtMost},
           Case{"atleast", R"(unknown condition operator "atleast")", Operator::kAtMost},
       }) {
    // Starting from kAtMost, which no row reads, separates a target left alone on failure from one
    // that was written. The empty text must replace it with the zero operator.
    Operator read = Operator::kAtMost;
    auto ok = UnmarshalText(c.text, read);
    EXPECT_EQ(ok.ok(), c.error.empty()) << c.text;
    if (!ok.ok()) {
      EXPECT_EQ(ok.error().message(), c.error);
    }
    EXPECT_EQ(read, c.read) << c.text;
  }
  // The empty text is accepted by UnmarshalText only; ParseOperator has no operator to return for
  // it.
  EXPECT_FALSE(ParseOperator("").has_value());
}

TEST(OperatorTest, DimensionOperators) {
  EXPECT_TRUE(IsDimensionOperator(Operator::kIs));
  EXPECT_TRUE(IsDimensionOperator(Operator::kIsNot));
  EXPECT_FALSE(IsDimensionOperator(Operator::kAtLeast));
  EXPECT_FALSE(IsDimensionOperator(Operator::kAtMost));
  // An operator that was not set must not pass as a dimension operator.
  EXPECT_FALSE(IsDimensionOperator(Operator{}));
}

TEST(FrameTest, TextsAndReaders) {
  struct Case {
    uint8_t frame;
    std::string text;
  };
  // Frames differ from the enums above: zero is a real value, snapshot, and a number outside the
  // table prints as Frame(n) instead of an empty text.
  for (const Case& c : {Case{0, "snapshot"}, Case{1, "live"}, Case{2, "Frame(2)"}, Case{255, "Frame(255)"}}) {
    EXPECT_EQ(String(static_cast<Frame>(c.frame)), c.text);
    EXPECT_EQ(MarshalText(static_cast<Frame>(c.frame)), c.text);
  }
  for (size_t i = 0; i < kFrames.size(); ++i) {
    // Starting from kLive makes the snapshot entry prove that the target is written. Entry i is
    // value i here, with no offset.
    Frame read = Frame::kLive;
    ASSERT_THAT(UnmarshalText(kFrames[i], read), IsOk());
    EXPECT_EQ(read, static_cast<Frame>(i));
  }
  // The empty text is refused here, unlike for action types and operators. The printed form
  // Frame(2) does not read back, and a trailing space is not trimmed.
  for (std::string_view bad : {"", "Live", "Frame(2)", "snapshot "}) {
    Frame read = Frame::kLive;
    auto ok = UnmarshalText(bad, read);
    ASSERT_FALSE(ok.ok()) << bad;
    EXPECT_EQ(ok.error().message(), "unknown frame \"" + std::string(bad) + "\"");
    EXPECT_EQ(read, Frame::kLive);
    EXPECT_FALSE(ParseFrame(bad).has_value());
  }
  EXPECT_EQ(Both(Frame::kLive), (Reads{Frame::kLive, Frame::kLive}));
  EXPECT_EQ(Both(Frame::kSnapshot), (Reads{Frame::kSnapshot, Frame::kSnapshot}));
}

}  // namespace
}  // namespace ot::model
