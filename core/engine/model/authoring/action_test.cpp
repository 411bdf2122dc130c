/*
 * Checks ReadAction from YAML text onwards: which fields are filled, which problem lines come back
 * and in what order. ReadText parses the text and turns the outcome into a list of lines, so an
 * empty list means success and one comparison covers good and bad input alike. The action's raw
 * values point to nodes of the parsed document, so the Document has to live as long as the action
 * is looked at.
 */
#include "core/engine/model/authoring/action.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"
#include "core/engine/model/authoring/condition.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

using Lines = std::vector<std::string>;

// Reads the action written as `text`; `doc` keeps its nodes.
Lines ReadText(const std::string& text, yaml::Document& doc, RawAction& action) {
  Result<yaml::Document> parsed = yaml::Parse(text);
  if (!parsed) return {"parse: " + parsed.error().message()};
  // Handed to the caller before the read, because nodes such as action.value.node are looked at
  // after this function returns.
  doc = std::move(*parsed);
  Status r = ReadAction(*doc.root().content[0], action);
  if (r.ok()) return {};
  const yaml::TypeErrors* errors = yaml::AsTypeErrors(r.error());
  // An error of another kind becomes a line too, so it shows up as a mismatch and cannot pass for
  // success.
  return errors != nullptr ? errors->lines : Lines{"not a type error: " + r.error().message()};
}

// The spec that the text shorthand gives: `mother: self` equals {source: self}, with the other
// fields empty.
RawReferenceSpec Source(std::string source) {
  RawReferenceSpec spec;
  spec.source = std::move(source);
  return spec;
}

TEST(ReadAction, MisspeltKeyKeepsTheOtherKeys) {
  yaml::Document doc;
  RawAction action;
  EXPECT_EQ(ReadText("type: update\nfield: energy\noperator: add\nvaule: 1\ndelay: 2\nleave: yes\n", doc, action),
            (Lines{"line 4: action: unknown field \"vaule\""}));
  EXPECT_EQ(action.type, "update");
  EXPECT_EQ(action.field, "energy");
  EXPECT_EQ(action.operator_, "add");
  EXPECT_EQ(action.delay, 2);
  EXPECT_TRUE(action.leave);
  // `vaule: 1` must not land in value, so its node stays null.
  EXPECT_EQ(action.value.node, nullptr);
}

// The text keys get distinct values, so two fields swapped in the record's list would show as a
// mismatch. A key added to RawAction needs a line in this text and an expectation below.
TEST(ReadAction, EveryKeyDecodes) {
  yaml::Document doc;
  RawAction action;
  ASSERT_EQ(ReadText(R"(type: t
state: s
field: f
operator: o
value: {distribution: normal, mean: 1, std: 0.5}
expr: e
entity: E
reference: r
match_field: mf
match_state: ms
source: sender
target: tg
message: m
payload: {b: 1, a: self.x}
value_from_payload: vp
value_from_sender: vs
delay: 3
apply: all
visibility: instant
bind: bd
collection: c
child_field: cf
over: [o1, o2]
where: [{field: state, operator: is, value: W}]
fields: {age: {from: age}, size: {expr: "1 + 1"}}
dwell: {dist: fixed, value: 2}
references: {mother: self}
frame: live
at: here
to: there
direction: dir_north
leave: true
)",
                     doc, action),
            Lines{});
  EXPECT_EQ(action.type, "t");
  EXPECT_EQ(action.state, "s");
  EXPECT_EQ(action.field, "f");
  EXPECT_EQ(action.operator_, "o");
  ASSERT_NE(action.value.node, nullptr);
  EXPECT_EQ(action.value.node->kind, yaml::Kind::kMapping);
  EXPECT_EQ(action.expr, "e");
  EXPECT_EQ(action.entity, "E");
  EXPECT_EQ(action.reference, "r");
  EXPECT_EQ(action.match_field, "mf");
  EXPECT_EQ(action.match_state, "ms");
  EXPECT_EQ(action.source, "sender");
  EXPECT_EQ(action.target, "tg");
  EXPECT_EQ(action.message, "m");
  ASSERT_EQ(action.payload.size(), 2u);
  EXPECT_EQ(action.payload.at("a").node->value, "self.x");
  EXPECT_EQ(action.value_from_payload, "vp");
  EXPECT_EQ(action.value_from_sender, "vs");
  EXPECT_EQ(action.delay, 3);
  EXPECT_EQ(action.apply, "all");
  EXPECT_EQ(action.visibility, "instant");
  EXPECT_EQ(action.bind, "bd");
  EXPECT_EQ(action.collection, "c");
  EXPECT_EQ(action.child_field, "cf");
  EXPECT_EQ(action.over, (std::vector<std::string>{"o1", "o2"}));
  ASSERT_EQ(action.where.size(), 1u);
  EXPECT_EQ(action.where[0].field, "state");
  EXPECT_EQ(action.where[0].operator_, "is");
  EXPECT_EQ(action.where[0].value.node->value, "W");
  EXPECT_EQ(action.fields.at("age").from, "age");
  EXPECT_EQ(action.fields.at("size").expr, "1 + 1");
  ASSERT_TRUE(action.dwell.has_value());
  EXPECT_EQ(action.dwell->value, 2);
  EXPECT_EQ(action.references, (std::map<std::string, RawReferenceSpec>{{"mother", Source("self")}}));
  EXPECT_EQ(action.frame, "live");
  EXPECT_EQ(action.at, "here");
  EXPECT_EQ(action.to, "there");
  EXPECT_EQ(action.direction, "dir_north");
  EXPECT_TRUE(action.leave);
  // The payload map sorts its keys to a, b; PayloadOrder still has the written order b, a.
  EXPECT_EQ(action.PayloadOrder, (std::vector<std::string>{"b", "a"}));
}

TEST(ReadAction, References) {
  RawReferenceSpec pen;
  pen.entity = "Pen";
  pen.match_field = "zone";
  pen.match_state = "Open";
  RawReferenceSpec twin;
  twin.bound = "first";
  struct Case {
    const char* text;
    Lines lines;
    std::map<std::string, RawReferenceSpec> want;
  };
  // Covers good entries, bad entries beside good ones, and a `references` node of the wrong kind.
  // When mother is bad, herd is still kept; when pen and a are both mistyped, both lines are
  // reported and the table ends empty.
  const Case cases[] = {
      {"references: {mother: self}\n", {}, {{"mother", Source("self")}}},
      {"references:\n  pen: {entity: Pen, match_field: zone, match_state: Open}\n  twin: {bound: first}\n"
       "  herd: {source: herd}\n",
       {},
       {{"pen", pen}, {"twin", twin}, {"herd", Source("herd")}}},
      {"references:\n  mother: [a]\n  herd: sender\n",
       {"line 3: references[mother]: expected a string or a mapping, got a sequence node"},
       {{"herd", Source("sender")}}},
      {"references:\n  pen: {entity: Pen, colour: red}\n  herd: sender\n",
       {"line 3: references[pen]: reference spec: unknown field \"colour\""},
       {{"herd", Source("sender")}}},
      {"references:\n  pen: {bound: [x]}\n  a: {source: [y]}\n",
       {"line 3: references[pen]: cannot unmarshal !!seq into string",
        "line 4: references[a]: cannot unmarshal !!seq into string"},
       {}},
      {"references: [a]\n", {"line 2: references: expected a mapping, got a sequence node"}, {}},
      {"colour: 1\nreferences: 5\n",
       {"line 2: action: unknown field \"colour\"", "line 3: references: expected a mapping, got a scalar node"},
       {}},
  };
  for (const Case& c : cases) {
    yaml::Document doc;
    RawAction action;
    EXPECT_EQ(ReadText(std::string("type: new_entity\n") + c.text, doc, action), c.lines) << c.text;
    EXPECT_EQ(action.references, c.want) << c.text;
  }
}

// `references: [a]` is wrong too, but the mistyped delay ends the read first, so no line names it.
// The unknown key is still reported, as the key check runs before the decode.
TEST(ReadAction, MistypedValueStopsBeforeReferences) {
  yaml::Document doc;
  RawAction action;
  EXPECT_EQ(ReadText("type: new_entity\ncolour: 1\ndelay: [1]\nreferences: [a]\n", doc, action),
            (Lines{"line 2: action: unknown field \"colour\"", "line 3: cannot unmarshal !!seq into int"}));
  EXPECT_TRUE(action.references.empty());
}

TEST(RawPredicate, ConditionHoldsTheFourKeysOnly) {
  Result<yaml::Document> doc = yaml::Parse("{field: f, expr: e, operator: is, value: 3}\n");
  ASSERT_TRUE(doc);
  RawPredicate predicate;
  ASSERT_THAT(ReadPredicate(*doc->root().content[0], predicate), IsOk());
  RawCondition want;
  want.field = "f";
  want.expr = "e";
  want.operator_ = "is";
  // Taken from the predicate, so the first comparison shows that Condition() carries the value
  // over, and the second that it is the 3 written above.
  want.value = predicate.value;
  EXPECT_EQ(predicate.Condition(), want);
  EXPECT_EQ(predicate.Condition().value.node->value, "3");
}

}  // namespace
}  // namespace ot::authoring
