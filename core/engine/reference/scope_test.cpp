// The reference refuses, by name, the features it does not carry out, so that a differential run
// never passes over them in silence.
#include <gtest/gtest.h>

#include <string>

#include "core/engine/compile/compile.h"
#include "core/engine/reference/reference.h"

namespace ot::reference {
namespace {

struct Case {
  std::string name;
  std::string machine;  // the body of one machine "M"
  std::string refused;  // a part of the refusal; empty when the config is interpreted
};

class Scope : public ::testing::TestWithParam<Case> {};

TEST_P(Scope, NamesWhatItDoesNotInterpret) {
  const std::string yaml = "type: ostrel_scenario\nname: Scope\nstate_machines:\n  M:\n" + GetParam().machine;
  const compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(yaml, "")});
  ASSERT_NE(r.Config, nullptr) << compile::Join(r.Issues);
  ASSERT_EQ(compile::Join(compile::ErrorIssues(r.Issues)), "");
  const Status s = Supports(*r.Config);
  if (GetParam().refused.empty()) {
    EXPECT_TRUE(s.ok()) << s.error().message();
  } else {
    ASSERT_FALSE(s.ok());
    EXPECT_NE(s.error().message().find(GetParam().refused), std::string::npos) << s.error().message();
  }
}

INSTANTIATE_TEST_SUITE_P(Features, Scope,
                         ::testing::Values(Case{"counts_and_transitions", R"(    init_state: A
    fields: {counters: [{name: n, init: 0}]}
    states:
      A:
        events: [{name: go, actions: [{type: update, field: n, operator: add, value: 1}, {type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)",
                                                ""},
                                           Case{"a_computed_field", R"(    init_state: A
    fields: {counters: [{name: n, init: {expr: "1 + 2"}}]}
    states:
      A:
        events: [{name: go, actions: [{type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)",
                                                "computed fields"},
                                           Case{"a_dimension_history", R"(    init_state: A
    fields: {dimensions: [{name: d, init: red, history: 2}]}
    states:
      A:
        events: [{name: go, actions: [{type: transition, state: A}]}]
        probabilities: [[0.5, 0.5]]
)",
                                                "history of a dimension"},
                                           Case{"a_dimension_set_by_a_literal", R"(    init_state: A
    fields: {dimensions: [{name: d, init: red}]}
    states:
      A:
        events: [{name: go, actions: [{type: update, field: d, operator: set, value: blue}]}]
        probabilities: [[0.5, 0.5]]
)",
                                                ""}),
                         [](const ::testing::TestParamInfo<Case>& c) { return c.param.name; });

}  // namespace
}  // namespace ot::reference
