/*
 * Checks the three helpers for workflows of one model call: decoding the input, building the
 * prompt and reading one member of the reply. The record types below exist only for these tests.
 * Their Record specialisations tell jsonrecord which JSON members map to which fields, and both
 * the decoding and the reply tests rely on them.
 */
#include "agentics/graphs/single_call.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace ot::graphs {
namespace {

// Count is there to be given a wrong type, which makes the reading itself fail rather than the
// blank check.
struct TypesInput {
  std::string Entity{};
  int64_t Count = 0;
};
struct Suggestion {
  std::string Name{};
  std::string Format{};
};

}  // namespace
}  // namespace ot::graphs

// A specialisation has to be declared in a namespace that encloses its template, so the test
// namespaces close above and reopen below. It also has to come before the first use that would
// instantiate it.
template <>
struct ot::jsonrecord::Record<ot::graphs::TypesInput> {
  static constexpr std::string_view kName = "graphs.TypesInput";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("entity", &ot::graphs::TypesInput::Entity),
                                             jsonrecord::Field("count", &ot::graphs::TypesInput::Count)};
};
template <>
struct ot::jsonrecord::Record<ot::graphs::Suggestion> {
  static constexpr std::string_view kName = "graphs.Suggestion";
  static constexpr auto kFields = std::tuple{jsonrecord::Field("name", &ot::graphs::Suggestion::Name),
                                             jsonrecord::Field("format", &ot::graphs::Suggestion::Format)};
};

namespace ot::graphs {
namespace {

Result<TypesInput> Decode(std::string_view raw) {
  return DecodeSingleCall<TypesInput>("document-types", raw, "an entity",
                                      [](const TypesInput& s) { return s.Entity; });
}

TEST(DecodeSingleCallTest, RefusesBlankRequiredTextAndBadInput) {
  // The entity is trimmed only for the check: "  Order \n" comes back with its spaces. `{}` is
  // read without error and is refused because Entity stays empty.
  struct Case {
    const char* raw;
    std::string error;  // empty: decodes
    std::string entity;
  } cases[] = {
      {R"({"entity":"  Order \n"})", "", "  Order \n"},
      {R"({"entity":"Order","extra":[1,2]})", "", "Order"},
      {R"({"entity":" \n\t "})", "decoding document-types input: an entity is required", ""},
      {R"({})", "decoding document-types input: an entity is required", ""},
      {R"({"entity":"Order","count":"x"})", "decoding document-types input: count: ", ""},
      {"not json", "decoding document-types input: ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    Result<TypesInput> state = Decode(c.raw);
    if (c.error.empty()) {
      ASSERT_TRUE(state.ok()) << state.error().message();
      EXPECT_EQ(state->Entity, c.entity);
    } else {
      ASSERT_FALSE(state.ok());
      // A prefix is enough: the reader's own wording may follow.
      EXPECT_THAT(state.error().message(), ::testing::StartsWith(c.error));
    }
  }
}

TEST(ReplyFieldTest, ReadsOneMemberOrSaysItCannot) {
  using List = std::vector<Suggestion>;
  // The refused cases fail at parsing, the object test, the member lookup and the conversion in
  // turn. An empty array counts as a successful reading, so `ok` and the size are checked apart.
  struct Case {
    const char* json;
    bool ok;
    size_t size;
  } cases[] = {
      {"", false, 0},
      {"[1,2]", false, 0},
      {R"({"other":[]})", false, 0},
      {R"({"suggestions":"text"})", false, 0},
      {R"({"suggestions":[]})", true, 0},
      {R"({"suggestions":[{"name":"Invoice","format":"md"}]})", true, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    auto [list, ok] = ReplyField<List>(provider::Result{.JSON = c.json}, "suggestions");
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(list.size(), c.size);
  }
}

TEST(InstructedTurnTest, InstructionIsOneCachedSystemBlock) {
  const prompts::Set set = {{"ot-document-types", prompts::Embedded({.Name = "ot-document-types", .Fallback = "Suggest."})}};
  const provider::Segment turn{.Kind = provider::KindRequest, .Label = "Entity", .Body = "Order"};
  provider::Prompt prompt = InstructedTurn(set, "ot-document-types", turn);
  ASSERT_FALSE(prompt.System().empty());
  EXPECT_EQ(prompt.System()[0], (provider::Block{.Text = "Suggest.", .Cache = true}));
  EXPECT_EQ(prompt.Messages().size(), 1u);
  // A name the set lacks still gives a system block, with empty text.
  provider::Prompt missing = InstructedTurn(set, "ot-absent", turn);
  ASSERT_FALSE(missing.System().empty());
  EXPECT_EQ(missing.System()[0].Text, "");
}

}  // namespace
}  // namespace ot::graphs
