/*
 * Converts authored action lists through the shared fixture and checks two results together: the
 * cells stored on the returned actions, and the message schemas that the conversion leaves in
 * `cfg`. Those schemas persist from one conversion to the next within a test, which is how the
 * tests imitate later emit sites of the same message. Where a test needs a clean start it empties
 * the three message tables in one go. Inputs that are edited after parsing are made by converting
 * once, changing the raw actions from `LastRaw` and converting those again. The last two tests
 * compare error lines, cut into code, site and message.
 */
#include "core/engine/compile/load/payload.h"

#include <gtest/gtest.h>

#include "core/engine/compile/load/action_test_util.h"
#include "core/engine/model/authoring/rewrite_marker.h"

namespace ot::load {
namespace {

using action_testing::ActionFixture;
using action_testing::Described;
using action_testing::Lines;
using model::PayloadValue;
using model::ValueTypeEnum;

class PayloadTest : public ActionFixture {
 protected:
  // A failed conversion is recorded as a test failure and yields an empty list. The streamed
  // `error()` is evaluated only when the expectation fails, so a good result is never asked for
  // its error.
  std::vector<model::Action> Ok(std::string_view list, bool handler = false, std::string_view machine = "Cow") {
    Result<std::vector<model::Action>> actions = Convert(list, handler, machine);
    EXPECT_TRUE(actions.ok()) << actions.error().message();
    return actions.ok() ? *actions : std::vector<model::Action>{};
  }
  // The message must already have been met by a conversion, because the name is looked up in the
  // index that conversions fill.
  const model::MessageSchema& Schema(std::string_view message) {
    return cfg.MessageSchemas[static_cast<size_t>(cfg.MessageNameIndex.at(std::string(message)))];
  }
  // Names come back in slot order, so a name's position here is also the position of its cell in
  // `Cells`.
  std::vector<std::string> KeyNames(std::string_view message) {
    std::vector<std::string> names;
    for (const model::PayloadKey& key : Schema(message).Keys) names.push_back(key.Name);
    return names;
  }
};

// Indexes belong to the config and not to a machine: Cow meets alarm (0) and then ping (1), and
// Bull's later ping gets 1 again.
TEST_F(PayloadTest, MessageIndexesAreHandedOutAsNamesAreFirstMet) {
  AddMachine("Cow", action_testing::kCow);
  AddMachine("Bull", "reference: [mate]\n");
  // The for_each action names a message too and takes an index like an emit; the last action names
  // none and keeps -1.
  std::vector<model::Action> cow = Ok(R"(
- {type: emit_message, target: herd, message: alarm}
- {type: for_each, collection: kids, message: ping, delay: -2}
- {type: emit_message, target: sender}
)");
  std::vector<model::Action> bull = Ok("- {type: emit_message, target: mate, message: ping}", false, "Bull");
  EXPECT_EQ(cfg.MessageNames, (std::vector<std::string>{"alarm", "ping"}));
  EXPECT_EQ(cow[0].MessageIdx, 0);
  EXPECT_EQ(cow[0].TargetRefIdx, 0);
  EXPECT_EQ(cow[1].MessageIdx, 1);
  EXPECT_EQ(cow[1].Delay, -2);  // for_each takes its delay unchecked
  EXPECT_EQ(cow[2].MessageIdx, -1);
  EXPECT_TRUE(cow[2].TargetIsSender);
  EXPECT_EQ(bull[0].MessageIdx, 1);
  // One site is Cow's for_each and the other Bull's emit, so both action types are recorded as
  // senders, in conversion order.
  ASSERT_EQ(Schema("ping").Sites.size(), 2u);
  EXPECT_EQ(Schema("ping").Sites[0].Machine, "Cow");
  EXPECT_EQ(Schema("ping").Sites[0].Path.String(), "machine \"Cow\".Idle.tick.action[1]");
  EXPECT_EQ(Schema("ping").Sites[1].Machine, "Bull");
  EXPECT_EQ(Schema("ping").Message, 1);

  // A target that names no slot fails before its message is met; what converted before a failure
  // stays registered.
  EXPECT_FALSE(Convert("- {type: emit_message, target: herd, message: heard}\n"
                       "- {type: emit_message, target: nobody, message: unheard}")
                   .ok());
  EXPECT_TRUE(cfg.MessageNameIndex.contains("heard"));
  EXPECT_FALSE(cfg.MessageNameIndex.contains("unheard"));
}

TEST_F(PayloadTest, SlotsFollowTheAuthoredOrderAndLaterSitesAppend) {
  // This conversion serves to fill `LastRaw`; what it registers is wiped below.
  ASSERT_TRUE(Convert("- {type: emit_message, target: herd, message: m, payload: {b: 1, a: 2, c: 3}}").ok());
  // A generated action may list only some of its keys; the others follow, sorted.
  std::vector<authoring::RawAction> raw = LastRaw();
  // c is left out on purpose: b and a take slots 0 and 1 from this list, then c follows in slot 2.
  raw[0].PayloadOrder = {"b", "a"};
  // Without the reset, m would already hold b, a, c from the authored order above, and the check
  // of `PayloadOrder` would prove nothing.
  cfg.MessageNames.clear();
  cfg.MessageNameIndex.clear();
  cfg.MessageSchemas.clear();
  Result<std::vector<model::Action>> first = ConvertActions(raw, Machine("Cow"), cfg, false, Owner("Cow"), warnings);
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(KeyNames("m"), (std::vector<std::string>{"b", "a", "c"}));
  // This site lists d before c, yet c keeps slot 2 from the first site and the new key d is
  // appended as slot 3.
  std::vector<model::Action> second = Ok("- {type: emit_message, target: herd, message: m, payload: {d: 4, c: 5}}");

  EXPECT_EQ(KeyNames("m"), (std::vector<std::string>{"b", "a", "c", "d"}));
  // Still three cells after the second site added d: a site's cells are sized when it is converted
  // and are not extended here.
  ASSERT_EQ((*first)[0].Cells.size(), 3u);
  EXPECT_EQ(std::get<model::Literal>((*first)[0].Cells[0]).V.I, 1);  // b
  EXPECT_EQ(std::get<model::Literal>((*first)[0].Cells[2]).V.I, 3);  // c
  ASSERT_EQ(second[0].Cells.size(), 4u);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(second[0].Cells[0]));
  EXPECT_TRUE(std::holds_alternative<std::monostate>(second[0].Cells[1]));
  EXPECT_EQ(std::get<model::Literal>(second[0].Cells[2]).V.I, 5);
  EXPECT_EQ(std::get<model::Literal>(second[0].Cells[3]).V.I, 4);
  // With literals alone the values are known at load time. The two keys this site does not send
  // appear as default values, so positions still match the slots.
  EXPECT_EQ(second[0].StaticPayload,
            (std::vector<PayloadValue>{
                {}, {}, {.Kind = ValueTypeEnum::kInt, .I = 5}, {.Kind = ValueTypeEnum::kInt, .I = 4}}));
  EXPECT_EQ(Schema("m").Keys[2].Sites.size(), 2u);  // c is given at both sites
  EXPECT_EQ(Schema("m").Keys[0].Sites.size(), 1u);
}

TEST_F(PayloadTest, TheCellForms) {
  std::vector<model::Action> a = Ok(R"(
- type: emit_message
  target: herd
  message: m
  payload:
    count: 3
    share: 0.5
    kind: {taxonomy: colour, value: 3, note: ignored}
    who: self.breed
    mood: self.mood
    left: self.energy
    total: {expr: "energy * 2"}
    safe: {expr: "energy / 2", fallback: 0}
)");
  const model::MessageSchema& schema = Schema("m");
  ASSERT_EQ(a[0].Cells.size(), 8u);
  // Cells are found by key name, so the checks below do not depend on the slot order.
  auto cell = [&](std::string_view key) -> const model::PayloadCell& {
    return a[0].Cells[static_cast<size_t>(schema.KeyIndex(key))];
  };
  auto dim = [&](std::string_view key) { return schema.Keys[static_cast<size_t>(schema.KeyIndex(key))].Dim; };
  EXPECT_EQ(std::get<model::Literal>(cell("count")).V, (PayloadValue{.Kind = ValueTypeEnum::kInt, .I = 3}));
  EXPECT_EQ(std::get<model::Literal>(cell("share")).V, (PayloadValue{.Kind = ValueTypeEnum::kFloat, .F = 0.5}));
  EXPECT_EQ(std::get<model::Literal>(cell("share")).Boxed(), model::PlainValue(0.5));
  // The value 3 is looked up by its text among colour's values, where it is the second.
  EXPECT_EQ(std::get<model::Literal>(cell("kind")).V,
            (PayloadValue{.Kind = ValueTypeEnum::kInt, .Taxonomy = 1, .I = 1}));
  // A taxonomy's domain is its own index: colour is 1 here, and breed, read through self.breed
  // below, is 0.
  EXPECT_EQ(dim("kind"), 1);
  const model::StateMachine& cow = Machine("Cow");
  EXPECT_EQ(std::get<model::FieldRead>(cell("who")).Field, cow.FieldIndex.at("breed"));
  EXPECT_EQ(dim("who"), 0);
  EXPECT_EQ(dim("mood"), kDimMarker);
  EXPECT_EQ(dim("left"), kNoTaxonomy);
  EXPECT_EQ(std::get<model::Expr>(cell("total")).Program, nullptr);  // compiled later, in the site's scope
  // An int fallback beside a division is accepted at this stage; `InferPayloadKinds` compares the
  // two kinds later.
  const auto& safe = std::get<model::ExprOrElse>(cell("safe"));
  EXPECT_EQ(safe.Fallback, (PayloadValue{.Kind = ValueTypeEnum::kInt, .I = 0}));
  EXPECT_EQ(dim("total"), kNoTaxonomy);
  // Field reads and expressions have no value at load time, so this site gets no static payload.
  EXPECT_TRUE(a[0].StaticPayload.empty());
  // Even share, sent as 0.5, still reads int, because kinds are decided later over all emit sites.
  for (const model::PayloadKey& key : schema.Keys) EXPECT_EQ(key.Kind, ValueTypeEnum::kInt);
}

TEST_F(PayloadTest, ADimensionLiteralOfTheUpdateReferenceRewriting) {
  ASSERT_TRUE(Convert("- {type: emit_message, target: herd, message: m, payload: {v: 1.5}}").ok());
  std::vector<authoring::RawAction> raw = LastRaw();
  // The plain 1.5 is wrapped by hand in the marker that the update_reference rewriting produces.
  raw[0].payload.at("v") = authoring::Marked(authoring::DimensionLiteral{raw[0].payload.at("v")});
  // A new message is needed: v of m was already recorded as a plain number, so a dimension there
  // would be refused with F0603.
  raw[0].message = "n";
  Result<std::vector<model::Action>> a = ConvertActions(raw, Machine("Cow"), cfg, false, Owner("Cow"), warnings);
  ASSERT_TRUE(a.ok());
  const auto& literal = std::get<model::Literal>((*a)[0].Cells[0]);
  EXPECT_EQ(literal.V.Kind, ValueTypeEnum::kDimension);
  EXPECT_EQ(literal.V.Taxonomy, kDimMarker);
  // The number is interned as text with six decimals, and the cell carries the handle `D` to it.
  EXPECT_EQ(*cfg.Dimensions->Resolve(literal.V.D), "1.500000");
  EXPECT_EQ(Schema("n").Keys[0].Dim, kDimMarker);
  EXPECT_EQ((*a)[0].StaticPayload, std::vector<PayloadValue>{literal.V});
}

TEST_F(PayloadTest, CellsThatDoNotConvert) {
  // The extra location field exists for the self.spot case.
  AddMachine("Cow", std::string(action_testing::kCow) + "  locations: [{name: spot}]\n");
  // The keys of a mapping choose its reader: {fallback: 1} is judged as an expression cell
  // (Q1720), but {fallback: 1, value: 2} as a taxonomy mapping (F0616). Likewise "self." is a
  // field read with an empty name, while "self" without the dot is just an unsupported string.
  const std::pair<std::string, std::string> cases[] = {
      {"self.", "F0614 | payload self.: field \"\" not found on machine \"Cow\""},
      {"self.nope", "F0614 | payload self.nope: field \"nope\" not found on machine \"Cow\""},
      {"self", "F0620 | unsupported payload value type string \"self\""},
      {"selfish", "F0620 | unsupported payload value type string \"selfish\""},
      {"true", "F0620 | unsupported payload value type bool"},
      {"[1]", "F0620 | unsupported payload value type []interface {}"},
      {"self.spot",
       "R1809 | payload cell self.spot: the field of machine \"Cow\" is a location, which a payload cannot carry: "
       "its handler would read a plain number"},
      {"{taxonomy: colour}", "F0616 | map payload value must have both 'taxonomy' and 'value' keys"},
      {"{fallback: 1, value: 2}", "F0616 | map payload value must have both 'taxonomy' and 'value' keys"},
      {"{taxonomy: 4, value: red}", "F0617 | payload taxonomy must be a non-empty dimension name, got 4"},
      {"{taxonomy: hue, value: red}", "F0618 | payload references unknown taxonomy \"hue\""},
      {"{taxonomy: colour, value: 2.25}", "F0619 | payload taxonomy \"colour\" has no value \"2.250000\""},
      {"{fallback: 1}",
       "Q1720 | payload cell {expr, fallback}: \"expr\" is missing, unknown or not of the right form (expr is a "
       "non-empty string, fallback a number)"},
      {"{expr: \"1\", value: 2}",
       "Q1720 | payload cell {expr, fallback}: \"value\" is missing, unknown or not of the right form (expr is a "
       "non-empty string, fallback a number)"},
      {"{expr: \"\"}",
       "Q1720 | payload cell {expr, fallback}: \"expr\" is missing, unknown or not of the right form (expr is a "
       "non-empty string, fallback a number)"},
      {"{expr: \"1\", fallback: none}",
       "Q1720 | payload cell {expr, fallback}: \"fallback\" is missing, unknown or not of the right form (expr is a "
       "non-empty string, fallback a number)"},
  };
  for (const auto& [value, want] : cases) {
    SCOPED_TRACE(value);
    Lines got =
        Described(Convert("- {type: emit_message, target: herd, message: m, payload: {a: 1, k: " + value + ", z: 2}}"));
    ASSERT_EQ(got.size(), 1u);
    const size_t bar = got[0].find(" | ");
    // `want` starts with a five-character code and " | ", so its message begins at 8. The expected
    // text puts the machine and the failing key in front of it.
    EXPECT_EQ(got[0].substr(bar + 3), "machine \"Cow\": payload key \"k\": " + want.substr(8));
    EXPECT_EQ(got[0].substr(0, 5), want.substr(0, 5));
    EXPECT_EQ(got[0].substr(6, bar - 6), "machine \"Cow\".Idle.tick.action[0]");
  }
  // The failing key ends the payload: the keys after it stay registered, unrecorded and unsent.
  const model::PayloadKey& z = Schema("m").Keys[static_cast<size_t>(Schema("m").KeyIndex("z"))];
  // This holds after the whole loop, since each case fails at k before z's cell is built.
  EXPECT_EQ(z.Dim, kDimUnset);
  EXPECT_TRUE(z.Sites.empty());
}

TEST_F(PayloadTest, AKeyKeepsOneDomainAcrossSites) {
  struct Case {
    std::string first;
    std::string second;
    std::string want;
  };
  // An empty `want` means the pair is accepted. F0604 names the taxonomy whichever site comes
  // first, and the last two rows pair different cell forms that imply the same domain.
  const Case cases[] = {
      {"7", "self.mood",
       "F0603 | payload key \"k\" for message \"m\" is a dimension at one emit site but a different type at another"},
      {"self.mood", "{taxonomy: breed, value: angus}",
       "F0603 | payload key \"k\" for message \"m\" is a dimension at one emit site but a different type at another"},
      {"7", "self.breed",
       "F0604 | payload key \"k\" for message \"m\" is categorical (dimension \"breed\") at one emit site but "
       "numeric/non-categorical at another"},
      {"{taxonomy: colour, value: red}", "2.5",
       "F0604 | payload key \"k\" for message \"m\" is categorical (dimension \"colour\") at one emit site but "
       "numeric/non-categorical at another"},
      {"{taxonomy: colour, value: red}", "self.breed",
       "F0605 | payload key \"k\" for message \"m\" has conflicting dimensions across emit sites: \"colour\" vs "
       "\"breed\""},
      {"self.energy", "{expr: \"1\"}", ""},
      {"self.breed", "{taxonomy: breed, value: holstein}", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first + " then " + c.second);
    // The domain recorded by the previous case would otherwise remain, and the first site of this
    // one could be refused.
    cfg.MessageNames.clear();
    cfg.MessageNameIndex.clear();
    cfg.MessageSchemas.clear();
    Lines got =
        Described(Convert("- {type: emit_message, target: herd, message: m, payload: {k: " + c.first +
                          "}}\n- {type: emit_message, target: owner, message: m, payload: {k: " + c.second + "}}"));
    const model::TaxonomyIdx recorded = Schema("m").Keys[0].Dim;
    if (c.want.empty()) {
      EXPECT_EQ(got, Lines{});
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    const size_t bar = got[0].find(" | ");
    // No "payload key" prefix is expected here, unlike in the test above: a domain conflict is
    // returned unwrapped, and its own text names the key.
    EXPECT_EQ(got[0].substr(0, 5) + " | " + got[0].substr(bar + 3),
              c.want.substr(0, 8) + "machine \"Cow\": " + c.want.substr(8));
    EXPECT_EQ(got[0].substr(6, bar - 6), "machine \"Cow\".Idle.tick.action[1]");
    // The domain of the first site stays; the second site is not recorded as giving the key.
    EXPECT_NE(recorded, kDimUnset);
    EXPECT_EQ(Schema("m").Keys[0].Sites.size(), 1u);
  }
}

}  // namespace
}  // namespace ot::load
