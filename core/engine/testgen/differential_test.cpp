// Generated scenarios run through the reference interpreter and the engine must leave the same
// logs and entities behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "base/log/log.h"
#include "core/engine/testgen/differential.h"
#include "core/engine/testgen/generator.h"

namespace ot::testgen {
namespace {

// Runs the generated scenarios of seeds `first` to `last` whose YAML holds `block` (every one
// when it is empty) through the reference and the engine, stopping at the first difference.
void RunSeeds(uint64_t first, uint64_t last, const std::string& block) {
  // Runs log their start and end, and warn of the messages they drop.
  log::Default().SetMinLevel(log::Level::kError);
  for (uint64_t seed = first; seed <= last; ++seed) {
    const Scenario s = Generate(seed);
    if (!block.empty() && s.YAML.find(block) == std::string::npos) continue;
    const Result<std::string> diff = Differ(s.YAML, s.Turns, seed * 7919, s.Files);
    ASSERT_TRUE(diff.ok()) << "scenario " << seed << ": " << diff.error().message() << "\n" << s.YAML;
    EXPECT_TRUE(diff->empty()) << "scenario " << seed << " over " << s.Turns << " turns: " << *diff << s.YAML;
    if (!diff->empty()) break;
  }
  log::Default().SetMinLevel(log::Level::kInfo);
}

TEST(Differential, GeneratedScenariosRunAlikeInTheEngineAndTheReference) { RunSeeds(1, 300, ""); }

// Environments come in a share of the scenarios; these seeds go on further through the
// scenarios that have one.
TEST(Differential, GeneratedEnvironmentsRunAlikeInTheEngineAndTheReference) { RunSeeds(301, 4000, "\nenvironment:"); }

// Catalogs, their fields and field families come in a share of the scenarios; these seeds go on
// through the scenarios that have one.
TEST(Differential, GeneratedCatalogsAndFamiliesRunAlikeInTheEngineAndTheReference) {
  RunSeeds(4001, 6000, "\ncatalog:");
}

// Under synchronous update a step reads by its frames either the turn's snapshot or the values
// as they stand, and its messages reach their recipients at the turn's close: scenarios whose
// outcome depends on which frame each read takes.
TEST(Differential, SynchronousTurnsReadEachFrameAlikeInTheEngineAndTheReference) {
  struct Case {
    const char* name;
    const char* actions;  // of the first state's one event; the payloads show in the event log
  };
  const Case cases[] = {
      {"an update reading an own field in the snapshot after writing it",
       "- {type: update, field: c0, operator: set, value: 5}\n"
       "- {type: update, field: c1, operator: set, expr: \"c0 * 10\", frame: snapshot}\n"
       "- {type: update, field: c2, operator: set, expr: \"c0 * 10\"}"},
      {"a send to a slot set in the same step, read in the snapshot and live",
       "- {type: set_reference, reference: peer, entity: M0}\n"
       "- {type: emit_message, target: peer, message: m0, payload: {k0: self.c0}}\n"
       "- {type: emit_message, target: peer, message: m0, payload: {k0: 7}, frame: live}"},
      {"a payload of an own field written before the send",
       "- {type: set_reference, reference: peer, entity: M0}\n"
       "- {type: update, field: c0, operator: add, value: 3}\n"
       "- {type: emit_message, target: peer, message: m0, payload: {k0: self.c0}}\n"
       "- {type: emit_message, target: peer, message: m0, payload: {k0: {expr: \"c0 + 1\"}}}"},
      {"a recipient that moved on in its own step earlier in the turn",
       "- {type: set_reference, reference: peer, entity: M0}\n"
       "- {type: emit_message, target: peer, message: m0, payload: {k0: 1}}\n"
       "- {type: transition, state: S1}"},
  };
  for (const Case& c : cases) {
    std::string actions;
    for (size_t at = 0; at < std::string(c.actions).size();) {
      const std::string all = c.actions;
      const size_t eol = std::min(all.find('\n', at), all.size());
      actions += "              " + all.substr(at, eol - at) + "\n";
      at = eol + 1;
    }
    const std::string yaml = R"(type: ostrel_scenario
name: Frames
scheduling: {clock: tick, order: fixed, work: turn, update: sync}
state_machines:
  M0:
    init_state: S0
    spawn: {seed: 3}
    reference: [{name: peer, entity: M0}]
    fields:
      counters:
        - {name: c0, init: 1}
        - {name: c1, init: 0}
        - {name: c2, init: 0}
    states:
      S0:
        decision: first_valid_wins
        events:
          - name: e0
            actions:
)" + actions + R"(        messages_accepted:
          - message: m0
            handlers:
              - name: h0
                actions:
                  - {type: update, field: c2, operator: add, value: 1}
      S1:
        decision: first_valid_wins
        events:
          - name: e1
            actions:
              - {type: transition, state: S0}
        messages_accepted:
          - message: m0
            handlers:
              - name: h1
                actions:
                  - {type: update, field: c1, operator: subtract, value: 1}
)";
    const Result<std::string> diff = Differ(yaml, 3, 11);
    ASSERT_TRUE(diff.ok()) << c.name << ": " << diff.error().message();
    EXPECT_EQ(*diff, "") << c.name;
  }
}

}  // namespace
}  // namespace ot::testgen
