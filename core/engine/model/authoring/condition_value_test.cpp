/*
 * Checks how long decoded values stay readable when ValueCopies redirects them into another
 * document. One test decodes a scenario, overwrites its text and frees its tree, then compares the
 * machine values with a plain decode. The other calls ValueCopies::Keep directly and compares node
 * addresses across nested and paused scopes.
 */
#include "core/engine/model/authoring/condition_value.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "core/engine/model/authoring/decode_config.h"

namespace ot::authoring {
namespace {

using ::ot::testing::IsOk;

constexpr const char* kScenario = R"(type: ostrel_scenario
catalog:
  menu: [{sku: tea, price: 2}]
state_machines:
  Cow:
    init_state: A
    fields:
      counters: [{name: energy, init: &start 3}]
      measures: [{name: weight, init: {expr: "energy * 2"}}]
    states:
      A:
        events:
          - name: eat
            conditions: [{field: energy, operator: atMost, value: *start}]
            actions:
              - {type: update, field: weight, value: {distribution: normal, mean: 1, std: 0.5}}
              - {type: emit_message, target: self, message: fed, payload: {by: "A", n: [1, 2]}}
)";

// Decodes the text, viewed where it lies, under value copies into `values`, then overwrites the
// text; `while_tree_lives` sees the result before the tree is freed on return.
RawConfig DecodeUnderCopies(yaml::Document& values, const std::function<void(const RawConfig&)>& while_tree_lives) {
  RawConfig raw;
  auto text = std::make_unique<std::string>(kScenario);
  Result<yaml::Document> tree = yaml::ParseBorrowed(*text);
  EXPECT_TRUE(tree) << tree.error().message();
  {
    ValueCopies copies(values);
    EXPECT_THAT(DecodeConfigDocument(*tree, raw), IsOk());
  }
  // The length is unchanged, so the string keeps its buffer and views into it stay valid but now
  // read `#`: `tea` becomes `###` and `2` becomes `#`.
  text->assign(text->size(), '#');
  while_tree_lives(raw);
  return raw;
}

TEST(ValueCopies, MachineValuesOutliveTheTreeAndCatalogEntriesKeepIt) {
  // Must outlive `plain`, whose values point at its nodes.
  yaml::Document plain_tree;
  RawConfig plain;
  ASSERT_THAT(DecodeConfig(kScenario, plain_tree, plain), IsOk());

  yaml::Document values;
  RawConfig copied = DecodeUnderCopies(values, [](const RawConfig& raw) {
    // A catalog's entries view the tree: its text is gone, so their values read as overwritten.
    std::vector<std::string> texts;
    raw.catalog.at("menu").Entries.at(0).ForEachAttr(
        [&](std::string_view, const RawValue& value) { texts.emplace_back(value.node->value); });
    std::sort(texts.begin(), texts.end());
    EXPECT_EQ(texts, (std::vector<std::string>{"#", "###"}));
  });
  // Every value of the machines reads as decoded with no copies, tree and text gone.
  EXPECT_EQ(copied.state_machines, plain.state_machines);
  const RawStateMachine& cow = copied.state_machines.at("Cow");
  EXPECT_EQ(cow.fields.counters.at(0).init.node->value, "3");
  EXPECT_EQ(cow.fields.counters.at(0).init.node->line, 8);
}

TEST(ValueCopies, OutsideCopiesAValueKeepsItsNodeAndCopiesNest) {
  Result<yaml::Document> tree = yaml::Parse("[1, 2]");
  ASSERT_TRUE(tree);
  const yaml::Node& one = *tree->root().content[0]->content[0];
  EXPECT_EQ(&ValueCopies::Keep(one), &one);
  yaml::Document outer_values;
  yaml::Document inner_values;
  ValueCopies outer(outer_values);
  const yaml::Node* inner_copy = nullptr;
  {
    ValueCopies inner(inner_values);
    inner_copy = &ValueCopies::Keep(one);
    {
      const ValueCopiesPaused paused;
      EXPECT_EQ(&ValueCopies::Keep(one), &one);
    }
    // Once the pause ends the inner scope is back, and the same node gives the copy already made,
    // not a second one.
    EXPECT_EQ(&ValueCopies::Keep(one), inner_copy);
  }
  // With the inner scope closed the outer one takes over and makes its own copy. `inner_values` is
  // still alive, so `inner_copy` can be compared.
  const yaml::Node& outer_copy = ValueCopies::Keep(one);
  EXPECT_NE(&outer_copy, &one);
  EXPECT_NE(&outer_copy, inner_copy);
  EXPECT_EQ(outer_copy.value, "1");
}

}  // namespace
}  // namespace ot::authoring
