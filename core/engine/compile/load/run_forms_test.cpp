// A loaded scenario's programs carry their run forms, each lowered from the program itself.
#include "core/engine/compile/load/run_forms.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/calc/run_program.h"
#include "core/engine/compile/load/compile_test_util.h"
#include "core/engine/model/walk.h"

namespace ot::load {
namespace {

// Holds three expressions to find: the initialiser of energy, the condition of eat and the
// expression of its update action. The initialiser 10.5 of weight is a plain number and is not
// counted among them.
constexpr const char* kHerd = R"(type: ostrel_scenario
name: Herd
state_machines:
  Cow:
    init_state: Grazing
    spawn: {seed: 3}
    fields:
      counters: [{name: energy, init: {expr: "random_int(5) + 1"}}]
      measures: [{name: weight, init: 10.5}]
    states:
      Grazing:
        events:
          - name: eat
            conditions: [{expr: "energy * 2", operator: atLeast, value: 3}]
            actions: [{type: update, field: weight, operator: set, expr: "weight * 1.5 + energy"}]
)";

TEST(KeepRunForms, EveryProgramOfALoadedScenarioRunsItsOwnRunForm) {
  const LoadResult r = testing::Compile(kHerd);
  ASSERT_NE(r.Config, nullptr);
  ASSERT_EQ(testing::FindingsOf(r), std::vector<testing::Finding>{});
  std::vector<std::string> seen;
  // Returns true so that it can also serve as the visitor of model::Programs.
  const auto check = [&](const model::ExprProgram& p) {
    seen.push_back(p.Raw);
    const calc::RunProgram* run = p.Run.Get();
    EXPECT_NE(run, nullptr) << p.Raw;
    // A missing run form is recorded as a failure without ending the test, so the remaining
    // programs are still checked.
    if (run != nullptr) {
      // Compares addresses: the run form must point back to this very program object, not to an
      // equal one elsewhere.
      EXPECT_EQ(run->Source, &p) << p.Raw;
    }
    return true;
  };
  const model::StateMachine& cow = r.Config->StateMachines.at(0);
  for (const model::Field& f : cow.Fields) {
    if (f.InitExpr != nullptr) check(*f.InitExpr);
  }
  for (const model::State& s : cow.States) {
    for (const model::Event& e : s.Events) {
      for (const model::Condition& c : e.Conditions) model::Programs(c, check);
      for (const model::Action& a : e.Actions) model::Programs(a, check);
    }
  }
  // Without this count the test would also pass if the loops above had visited nothing.
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace ot::load
