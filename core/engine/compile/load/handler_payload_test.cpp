/*
 * Checks which payload kinds may be written to which destinations, then compiles small YAML
 * configs to see handlers linked to the payload they receive. Ping builds a config where machine S
 * sends a message and machine R handles it, so a case supplies just the payload and the handler
 * body. Handler then picks the linked result out of R. Findings are compared as whole lists, so an
 * extra error fails a case just as a missing one does.
 */
#include "core/engine/compile/load/handler_payload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/compile/load/value_kind.h"
#include "core/engine/model/config.h"

namespace ot::load {
namespace {

using testing::Finding;
using testing::FindingsOf;

TEST(CanWritePayload, WritesAPayloadKeyWhereItsKindFits) {
  const ValueKind kInt{ValueKindBase::kInt, {}};
  const ValueKind kFloat{ValueKindBase::kFloat, {}};
  const ValueKind kColour{ValueKindBase::kTaxonomy, "colour"};
  const ValueKind kSize{ValueKindBase::kTaxonomy, "size"};
  const ValueKind kGoods{ValueKindBase::kCatalog, "goods"};
  const ValueKind kTools{ValueKindBase::kCatalog, "tools"};
  const ValueKind kDim{ValueKindBase::kDimension, {}};
  const ValueKind kLoc{ValueKindBase::kLocation, {}};
  // This order gives each letter in the rows its meaning: int, float, colour, size, goods,
  // dimension, location.
  const std::vector<ValueKind> to = {kInt, kFloat, kColour, kSize, kGoods, kDim, kLoc};
  struct Row {
    ValueKind from;
    std::string want;  // one letter per destination of `to`: y allowed, n refused
  };
  // For example, "ynynynn" for colour allows int, colour itself and goods, and refuses float,
  // size, dimension and location. An int fits all but the last two, and a float fits only a float.
  const Row rows[] = {
      {kInt, "yyyyynn"},
      {kFloat, "nynnnnn"},
      {kColour, "ynynynn"},
      {kDim, "nnnnnyn"},
      // A catalog reference goes into an int or another catalog's field, never a float.
      {kGoods, "ynyyynn"},
  };
  for (const Row& row : rows) {
    // The answers are joined into one string first, so a failure shows the whole row and not a
    // single letter.
    std::string got;
    for (const ValueKind& dest : to) got += CanWritePayload(row.from, dest) ? 'y' : 'n';
    EXPECT_EQ(got, row.want) << String(row.from);
  }
  // `to` holds just one catalog, so writing between two different catalogs is checked apart from
  // the rows.
  EXPECT_TRUE(CanWritePayload(kGoods, kTools));
  EXPECT_EQ(String(kColour), "taxonomy \"colour\"");
  EXPECT_EQ(String(ValueKind{}), "unknown");
}

// Machine S sends ping with `payload`; machine R handles it with `handler` (a flow mapping of
// conditions and actions).
std::string Ping(const std::string& payload, const std::string& handler) {
  // Both arguments are pasted into flow mappings, so they must be flow-style YAML: `payload` a
  // braced mapping, `handler` bare `key: value` pairs without outer braces. S has fields so that a
  // payload can send values such as self.colour; R's fields are the destinations, and its family
  // stock is what a bracket indexes.
  return R"(taxonomy:
  colour: {options: [red, blue]}
  size: {options: [small, large]}
catalog:
  goods: [{sku: apple}, {sku: pear}]
state_machines:
  S:
    init_state: Idle
    reference: [{name: to, entity: R}]
    fields: {counters: [{name: c}], measures: [{name: f}], taxonomy: [{name: colour}]}
    states: {Idle: {events: [{name: e, actions: [{type: emit_message, target: to, message: ping, payload: )" +
         payload + R"(}]}]}}
  R:
    init_state: Idle
    fields:
      counters: [{name: count}]
      measures: [{name: level}]
      taxonomy: [{name: colour}, {name: size}]
      families: [{name: stock, family: goods, init: 0}]
    states: {Idle: {}}
    messages_accepted:
      - {message: ping, handlers: [{name: h, )" +
         handler + R"(}]}
)";
}

// R accepts one message with one handler, so index 0 at both levels is the handler under test. The
// reference points into the config held by `r`, which must stay alive while it is used.
const model::Handler& Handler(const LoadResult& r) {
  return r.Config->GetStateMachine("R")->MessagesAccepted.at(0).Handlers.at(0);
}

TEST(LinkHandlerPayloadReads, ValueFromPayloadChecksTheDestination) {
  struct Case {
    std::string name;
    std::string payload;
    std::string action;
    std::string error;  // the E0507 text after the context; empty when accepted
  };
  const Case cases[] = {
      {"int_into_float", "{qty: 2}", "{type: update, field: level, value_from_payload: qty}", ""},
      {"float_into_int", "{qty: 2.5}", "{type: update, field: count, value_from_payload: qty}",
       "value_from_payload key \"qty\" (float) of message \"ping\" cannot be written to field \"count\" (int) on "
       "\"R\""},
      {"taxonomy_into_its_own", "{hue: self.colour}", "{type: update, field: colour, value_from_payload: hue}", ""},
      {"taxonomy_into_another", "{hue: self.colour}", "{type: update, field: size, value_from_payload: hue}",
       "value_from_payload key \"hue\" (taxonomy \"colour\") of message \"ping\" cannot be written to field \"size\" "
       "(taxonomy \"size\") on \"R\""},
      {"taxonomy_into_int", "{hue: self.colour}", "{type: update, field: count, value_from_payload: hue}", ""},
      {"float_into_the_wake_delay", "{qty: 2.5}", "{type: set_next_wake, value_from_payload: qty}",
       "value_from_payload key \"qty\" (float) of message \"ping\" cannot be written to the set_next_wake delay (int) "
       "on \"R\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadResult r = testing::Compile(Ping(c.payload, "actions: [" + c.action + "]"));
    // Refused cases are inspected too, so this relies on the load giving a config beside its
    // findings.
    const model::Action& action = Handler(r).Actions.at(0);
    if (c.error.empty()) {
      EXPECT_EQ(FindingsOf(r), std::vector<Finding>{});
      // Each payload here has a single key, so a linked action must read slot 0.
      EXPECT_EQ(std::get<model::PayloadRead>(action.Value).Slot, 0);
    } else {
      EXPECT_EQ(
          FindingsOf(r),
          (std::vector<Finding>{{"E0507", "machine \"R\".ping.h.action[0]",
                                 "linking handlers: machine \"R\", message \"ping\", handler \"h\": " + c.error}}));
      // The link is refused before the value is assigned, so no payload read may be found in the
      // action.
      EXPECT_FALSE(std::holds_alternative<model::PayloadRead>(action.Value));
    }
  }
}

TEST(LinkHandlerPayloadReads, PayloadConditionsAndBracketsReadTheSchema) {
  // The expected slots follow the order in which the payload lists its keys: qty is 0 and sku is
  // 2.
  const LoadResult r = testing::Compile(Ping(
      "{qty: 2, hue: {taxonomy: colour, value: blue}, sku: self.c}",
      "conditions: [{value_from_payload: qty, operator: atLeast, value: 2}, {value_from_payload: hue, operator: is, "
      "value: blue}, {expr: \"payload.qty\", operator: atLeast, value: 1}], "
      "actions: [{type: update, field: \"stock[payload.sku]\", value: 1}]"));
  // Stops the test on any finding, because the lines below take a fully linked handler for granted
  // and std::get throws when the variant holds another type.
  ASSERT_EQ(FindingsOf(r), std::vector<Finding>{});
  const model::Handler& h = Handler(r);
  // The -1 is a negative Dim, which marks qty as a plain number and not a taxonomy key.
  EXPECT_EQ(std::get<model::PayloadRead>(h.Conditions.at(0).Operand),
            (model::PayloadRead{0, model::ValueTypeEnum::kInt, -1}));
  EXPECT_EQ(h.Conditions.at(0).Threshold, (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .I = 2}));
  EXPECT_EQ(h.Conditions.at(1).Threshold,
            (model::PayloadValue{.Kind = model::ValueTypeEnum::kInt, .Taxonomy = 0, .I = 1}));
  // An expression condition reads the payload through its program.
  EXPECT_TRUE(std::holds_alternative<model::Expr>(h.Conditions.at(2).Operand));
  EXPECT_EQ(h.Actions.at(0).Bracket->Payload.Slot, 2);

  struct Case {
    std::string name;
    std::string handler;
    std::string code, path, text;
  };
  const std::string ctx = "linking handlers: machine \"R\", message \"ping\", handler \"h\": ";
  // Each case breaks a different check: a bracket key the payload lacks, a fractional threshold on
  // an int key, and an ordering operator on a taxonomy key.
  const Case refused[] = {
      {"unregistered_bracket_key", "actions: [{type: update, field: \"stock[payload.product]\", value: 1}]", "F0606",
       "machine \"R\".ping.h.action[0]",
       "bracket index payload.product references unregistered payload key \"product\" for message \"ping\""},
      {"float_threshold_on_an_int_key", "conditions: [{value_from_payload: qty, operator: atLeast, value: 2.5}]",
       "D0412", "machine \"R\".ping.h.condition[0]",
       "value_from_payload condition on payload.qty: float threshold 2.5 compared against an int operand would "
       "truncate; use an int threshold, or compare a float operand"},
      {"order_on_a_taxonomy_key", "conditions: [{value_from_payload: hue, operator: atLeast, value: blue}]", "D0400",
       "machine \"R\".ping.h.condition[0]",
       "unsupported operator \"atLeast\" for value_from_payload categorical key \"hue\" (dimension \"colour\"; only "
       "is/is_not)"},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    // One payload serves all the cases; it has no product key, which is what leaves the first case
    // without a slot.
    const LoadResult bad = testing::Compile(Ping("{qty: 2, hue: {taxonomy: colour, value: blue}}", c.handler));
    EXPECT_EQ(FindingsOf(bad), (std::vector<Finding>{{c.code, c.path, ctx + c.text}}));
  }
}

}  // namespace
}  // namespace ot::load
