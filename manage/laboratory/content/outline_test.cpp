#include "manage/laboratory/content/outline.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/testing/scratch_dir.h"
#include "core/engine/compile/compile.h"

namespace ot::content {
namespace {

using ::testing::HasSubstr;

std::shared_ptr<const model::Config> Compile(const std::string& text) {
  compile::CompileResult r = compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(text, "")});
  EXPECT_FALSE(r.HasError) << compile::Join(r.Issues);
  return r.Config;
}

constexpr std::string_view kShop = R"(type: ostrel_scenario
name: Shop
catalog:
  zmenu:
    - {sku: tea, price: 2}
  amenu:
    - {sku: cake, price: 3}
taxonomy:
  tier: {options: [gold, silver]}
state_machines:
  Customer:
    init_state: Browsing
    spawn: {seed: 2}
    fields:
      taxonomy: [{name: tier}]
      catalog:
        - {name: item, func: random, source: zmenu}
      counters: [{name: visits, init: 0}]
      dimensions: [{name: mood, init: calm}]
      measures: [{name: spend, init: 1.5}]
      timestamp: [{name: arrived, on: create}]
    states:
      Browsing:
        events:
          - name: buy
            actions:
              - {type: new_entity, entity: Order, references: {customer: self}}
              - {type: transition, state: Done}
          - name: leave
            actions: [{type: transition, state: Done}]
        probabilities: [[0.5, 0.25, 0.25]]
      Done: {terminal: true}
  Order:
    init_state: Open
    reference: [{name: customer, entity: Customer}]
    states:
      Open:
        events:
          - name: ask
            actions: [{type: emit_message, target: customer, message: Ping}, {type: transition, state: Closed}]
        probabilities: [[0.5, 0.5]]
      Closed: {terminal: true}
)";

TEST(Outline, OfACompiledConfig) {
  auto cfg = Compile(std::string(kShop));
  ASSERT_NE(cfg, nullptr);
  // Fields in declaration order by group (taxonomy, catalog, counters, dimensions, measures,
  // timestamps), catalogs in byte order, transitions from the view.
  EXPECT_EQ(ToJSON(ProjectScenario(cfg.get())),
            R"({"name":"Shop","machines":[{"name":"Customer","fields":[{"name":"tier","kind":"taxonomy"},)"
            R"({"name":"item","kind":"catalog"},{"name":"visits","kind":"int"},{"name":"mood","kind":"dimension"},)"
            R"({"name":"spend","kind":"float"},{"name":"arrived","kind":"timestamp"}],"states":[{"name":"Browsing",)"
            R"("transitions":[{"event":"buy","to":"Done"},{"event":"leave","to":"Done"}]},{"name":"Done"}]},)"
            R"({"name":"Order","references":["customer"],"states":[{"name":"Open","transitions":[{"event":"ask",)"
            R"("to":"Closed"}]},{"name":"Closed"}]}],"catalogs":["amenu","zmenu"]})");
  EXPECT_EQ(ToJSON(ProjectScenario(nullptr)), "{}");
  EXPECT_EQ(ProjectValidated(cfg.get(), false, "name: Other\n").Name, "Shop");
  EXPECT_EQ(ProjectValidated(cfg.get(), true, "name: Other\n").Name, "Other");
  EXPECT_EQ(ProjectValidated(nullptr, false, "name: Other\n").Name, "Other");
  EXPECT_EQ(ToJSON(ProjectValidated(nullptr, true, "{{{")), "{}");
}

TEST(Outline, OfATextReadsStatesEventsAndTargets) {
  const std::string text = R"(
name: Draft
state_machines:
  Zed:
    states:
      B:
        events:
          - name: go
            actions: [{type: update, state: X}, {type: transition}, {type: transition, state: A}]
          - name: "  "
          - name: " spaced "
            actions: [{type: Transition, state: Q}]
      A: {}
  Abe: {}
)";
  EXPECT_EQ(ToJSON(ProjectScenarioSource(text)),
            R"({"name":"Draft","machines":[{"name":"Abe"},{"name":"Zed","states":[{"name":"A"},{"name":"B",)"
            R"("transitions":[{"event":"go","to":"A"},{"event":" spaced ","to":""}]}]}]})");
}

// The machine block of a text, with `states` states of one event each.
std::string Machines(int states) {
  std::string text = "name: Broken\nstate_machines:\n  M:\n    states:\n";
  for (int i = 0; i < states; ++i) {
    text += "      S" + std::to_string(i) + ":\n        events: [{name: e, actions: [{type: transition, state: T}]}]\n";
  }
  return text;
}

TEST(Outline, BrokenTextOutlinesWhatItsReadablePrefixHolds) {
  // 4 + 2*17 + 1 = 39 lines that read, then a syntax error on line 40.
  std::string prefix = Machines(17) + "      X: {}\n";
  ASSERT_EQ(std::count(prefix.begin(), prefix.end(), '\n'), 39);
  const std::string broken = prefix + "\tY: {}\n      Z: {}\n";  // a tab cannot start a token
  EXPECT_EQ(ProjectScenarioSource(broken), ProjectScenarioSource(prefix));
  EXPECT_EQ(ProjectScenarioSource(broken).Machines.at(0).States.size(), 18u);

  // An error on the first line leaves the first attempt's record: nothing.
  EXPECT_EQ(ToJSON(ProjectScenarioSource("name: [\n" + prefix)), "{}");
  // A type error keeps what decoded around it.
  EXPECT_EQ(ProjectScenarioSource("name: Typed\nstate_machines: 5\n").Name, "Typed");
  // An error without a line number: the first attempt's partial record.
  EXPECT_EQ(ProjectScenarioSource("name: Merged\nstate_machines:\n  M: {<<: 5}\n").Name, "Merged");
}

TEST(Outline, StopsWhenTheErrorLineIsOutsideTheText) {
  // A text that ends inside an open flow reports the line after its last: the first attempt's
  // record stands (nothing decodes from a syntax error).
  EXPECT_EQ(ToJSON(ProjectScenarioSource("name: Cut\nx: [\n  0,\n  1,")), "{}");
  // The text is trimmed first, so a final line break changes nothing.
  EXPECT_EQ(ToJSON(ProjectScenarioSource("name: Cut\nx: [\n  0,\n\n")), "{}");
}

TEST(Outline, HostileTextsStayWithinTheReadersBounds) {
  std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
  for (char c = 'b'; c <= 'j'; ++c) {
    bomb += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) bomb += std::string(i ? ", *" : "*") + static_cast<char>(c - 1);
    bomb += "]\n";
  }
  bomb += "name: Bomb\n";
  ScenarioModelUnsafe o = ProjectScenarioSource(bomb);
  EXPECT_THAT(ToJSON(o), ::testing::Not(HasSubstr("machines")));
  EXPECT_EQ(ToJSON(ProjectScenarioSource("name: \"\xff\"\n")).find('\xff'), std::string::npos);
}

}  // namespace
}  // namespace ot::content
