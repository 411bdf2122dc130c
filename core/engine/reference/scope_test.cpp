// The reference refuses, by name, the features it does not carry out, so that a differential run
// never passes over them in silence.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/compile/compile.h"
#include "core/engine/reference/reference.h"

namespace ot::reference {
namespace {

// One config to compile and the answer expected of Supports. The test pastes the fragments into a
// scenario unchanged, so their indentation counts.
struct Case {
  // Also ends the generated test name, so it must be unique in the suite and use only letters,
  // digits and underscores.
  std::string name;
  // Follows the line for M directly, so its keys start at four spaces; shallower ones would fall
  // outside the machine.
  std::string machine;        // the body of one machine "M"
  std::string refused;        // a part of the refusal; empty when the config is interpreted
  // Must start at column zero and end with a newline, since the state_machines key is appended
  // straight after it. The default lets a case stop after three values.
  std::string environment{};  // root blocks before the machines (an environment, catalogs); empty for none
};

class Scope : public ::testing::TestWithParam<Case> {};

TEST_P(Scope, NamesWhatItDoesNotInterpret) {
  const std::string yaml =
      "type: ostrel_scenario\nname: Scope\n" + GetParam().environment + "state_machines:\n  M:\n" + GetParam().machine;
  const compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml, "")});
  // Ends the test on failure because the config is dereferenced below.
  ASSERT_NE(r.Config, nullptr) << compile::Join(r.Issues);
  // Comparing the joined text with an empty string puts the messages themselves in the failure
  // output. An invalid config stops here, so it cannot be mistaken for a refusal by Supports.
  ASSERT_EQ(compile::Join(compile::ErrorIssues(r.Issues)), "");
  const Status s = Supports(*r.Config);
  if (GetParam().refused.empty()) {
    // The streamed message is evaluated only when the expectation fails, so error() is not called
    // on an ok status.
    EXPECT_TRUE(s.ok()) << s.error().message();
  } else {
    // An ASSERT, because the next line reads error() and needs a failed status.
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find(GetParam().refused), std::string::npos) << s.error().message();
  }
}

// The y in the raw string delimiter is needed because the YAML itself contains a closing
// parenthesis followed by a quote, as after located_at(random_int(3), 1), which would end a plain
// raw string. The map case passes its environment as an ordinary literal: the doubled backslash
// reaches YAML as a newline escape and gives two grid rows, ".." and ".H", so the marker home lies
// in the second row, second column.
INSTANTIATE_TEST_SUITE_P(
    Features, Scope,
    ::testing::Values(Case{"counts_and_transitions", R"y(    init_state: A
    fields: {counters: [{name: n, init: 0}]}
    states:
      A:
        events: [{name: go, actions: [{type: update, field: n, operator: add, value: 1}, {type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)y",
                           ""},
                      Case{"a_computed_field", R"y(    init_state: A
    fields: {counters: [{name: n, init: {expr: "1 + 2"}}]}
    states:
      A:
        events: [{name: go, actions: [{type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)y",
                           ""},
                      Case{"moves_layers_and_rules", R"y(    init_state: A
    fields:
      counters: [{name: n, init: 0}]
      locations: [{name: pos, tracked: true, init: {expr: "located_at(random_int(3), 1)"}}]
    states:
      A:
        events:
          - name: go
            conditions: [{expr: "num_occupants(M, neighbour(pos, 1)) + cell_value(food, pos)", operator: atLeast, value: 1}]
            actions:
              - {type: move, direction: "1 + random_int(4)"}
              - {type: update, field: env.food, at: pos, operator: add, value: 1}
        probabilities: [[0.5, 0.5]]
)y",
                           "",
                           R"y(environment:
  type: grid2d
  size: [3, 3]
  layers: {food: {type: int, init: {expr: "row_of(cell)"}}}
  rules: [{layer: food, set: "count_neighbours(food, cell)", where: "cell_value(food, cell) > 0"}]
)y"},
                      Case{"a_map_and_its_marker", R"y(    init_state: A
    fields: {locations: [{name: pos, tracked: true}]}
    states:
      A:
        events:
          - name: go
            conditions: [{expr: "path_distance(pos, marker(home))", operator: atLeast, value: 1}]
            actions: [{type: transition, state: A}]
        probabilities: [[0.5, 0.5]]
)y",
                           "",
                           "environment: {type: grid2d, map: {legend: {'.': {}, 'H': {marker: home}}, grid: "
                           "\"..\\n.H\"}}\n"},
                      Case{"a_dimension_history", R"y(    init_state: A
    fields: {dimensions: [{name: d, init: red, history: 2}]}
    states:
      A:
        events: [{name: go, actions: [{type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)y",
                           ""},
                      Case{"a_dimension_set_by_a_literal", R"y(    init_state: A
    fields: {dimensions: [{name: d, init: red}]}
    states:
      A:
        events: [{name: go, actions: [{type: update, field: d, operator: set, value: blue}]}]
        probabilities: [[0.5, 0.5]]
)y",
                           ""},
                      Case{"catalog_fields_and_a_family", R"y(    init_state: A
    fields:
      catalog:
        - {name: item, func: random, source: menu}
        - {name: size, func: from_catalog, source: menu, field: size}
      families: [{name: stock, family: menu, init: 2}]
    states:
      A:
        events:
          - name: go
            conditions: [{field: "stock[self.item]", operator: atLeast, value: 1}]
            actions:
              - {type: update, field: "stock[self.item]", operator: subtract, value: 1}
              - {type: update, field: stock, apply: all, operator: add, value: 1}
        probabilities: [[0.5, 0.5]]
)y",
                           "", "catalog:\n  menu:\n    - {sku: a, size: 2}\n    - {sku: b, size: 3.5}\n"},
                      Case{"a_text_catalog_attribute", R"y(    init_state: A
    fields:
      catalog:
        - {name: item, func: random, source: menu}
        - {name: label, func: from_catalog, source: menu, field: sku}
    states:
      A:
        events: [{name: go, actions: [{type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)y",
                           "", "catalog:\n  menu:\n    - {sku: a}\n"}),
    [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

}  // namespace
}  // namespace ot::reference
