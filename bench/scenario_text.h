// The generated scenario document the scenario benchmarks read: many machines, each with
// fields, states, events, actions and rows, grown to a target size.
#pragma once

#include <cstddef>
#include <string>

namespace ot::bench {

// A valid scenario of many machines, each with fields, states, events, actions and rows.
inline std::string MakeScenario(size_t target_bytes) {
  std::string text = "type: ostrel_scenario\nname: \"Bench city\"\nstate_machines:\n";
  for (int m = 0; text.size() < target_bytes; ++m) {
    const std::string name = "Machine" + std::to_string(m);
    text += "  " + name + ":\n    init_state: S0\n    fields:\n      counters:\n";
    for (int f = 0; f < 6; ++f)
      text += "        - {name: c" + std::to_string(f) + ", init: " + std::to_string(f) + "}\n";
    text += "    states:\n";
    for (int s = 0; s < 6; ++s) {
      const std::string next = "S" + std::to_string((s + 1) % 6);
      text +=
          "      S" + std::to_string(s) + ":\n        description: 'state " + std::to_string(s) + " of " + name + "'\n";
      text += "        events:\n";
      text += "          - name: go\n            conditions: [{field: c1, operator: \">\", value: 2}]\n";
      text += "            actions:\n              - {type: update, field: c0, operator: add, value: 1}\n";
      text += "              - {type: transition, state: " + next + "}\n";
      text += "        probabilities: [[0.7, 0.3]]\n";
    }
  }
  return text;
}

}  // namespace ot::bench
