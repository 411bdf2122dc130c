// The scenario most assistance tests put their caret in: a grid with the Moore neighbourhood,
// two machines (Bull has its own field "turn"), messages, parameters and albums.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/engine/compile/compile.h"
#include "core/lsp/assist/caret_test_util.h"

namespace ot::assist {

inline constexpr std::string_view kFarm = R"(type: ostrel_scenario
name: farm
metadata:
  display_name: Farm
  description: Cows on a field
  domain: ecology
parameters:
  rate: {type: float, default: 0.5, min: 0, max: 1, description: growth}
  herd: {type: int, default: 3}
assets:
  zebras: {format: png, width: 8, height: 8, count: 3}
  ants: {format: png, width: 8, height: 8, count: 3}
environment:
  type: grid2d
  neighbourhood: moore
  layers:
    food: {type: float, init: 1.5}
    wall: {type: int, init: 0}
  blocked_by: wall
  map:
    legend:
      "#": {wall: 1, food: 0}
      ".": {}
      "N": {marker: nest}
    grid: |
      ####
      #.N#
      ####
  markers:
    gate: [2, 0]
  rules:
    - {layer: food, add: "0.5", where: "cell_value(wall, cell) == 0"}
    - {layer: food, decay: 0.1, every: 5}
state_machines:
  Cow:
    init_state: idle
    reference: [{name: owner, entity: Bull}]
    fields:
      measures: [{name: speed, init: 1}, {name: spare, init: 0}]
      locations: [{name: pos, tracked: true}]
    states:
      idle:
        description: chewing
        events:
          - name: tick
            actions:
              - {type: update, field: speed, operator: add, value: 1}
              - {type: move, direction: dir_north}
              - {type: update, field: speed, expr: "@EXPR@"}
              - {type: emit_message, target: owner, message: "@MSG@"}
          - name: rest
            conditions: [{field: speed, operator: atLeast, value: 2}]
        probabilities: [[0.5, 0.25, 0.125, 0.125]]
      walk:
        events:
          - name: a
            actions: [{type: transition, state: idle}]
          - name: b
            actions: [{type: transition, state: idle}]
      gone:
        terminal: true
  Bull:
    init_state: wait
    fields:
      counters: [{name: turn, init: 0}]
      locations: [{name: at, tracked: true}]
    states:
      wait:
        messages_accepted:
          - message: paid
            handlers: [{name: thank, actions: [{type: transition, state: wait}]}]
  Calf:
    init_state: wait
    states:
      wait:
        messages_accepted:
          - message: paid
            handlers: [{name: thank, actions: [{type: transition, state: wait}]}]
)";

// The farm with its expression and message placeholders filled; a caret mark may stand in
// either or anywhere else.
inline std::string Farm(std::string_view expr = "speed + 1", std::string_view message = "paid") {
  std::string text(kFarm);
  text.replace(text.find("@EXPR@"), 6, expr);
  text.replace(text.find("@MSG@"), 5, message);
  return text;
}

// The farm with a caret mark at the "|" of `anchor`, looked for first in and after the
// expression placeholder, then from the start.
inline std::string FarmAt(std::string_view anchor, std::string_view expr = "speed + 1",
                          std::string_view message = "paid") {
  std::string text = Farm(expr, message);
  const std::string plain = [&] {
    std::string a(anchor);
    a.erase(a.find('|'), 1);
    return a;
  }();
  size_t at = text.find(plain, text.find("expr: \""));
  if (at == std::string::npos) at = text.find(plain);
  EXPECT_NE(at, std::string::npos) << anchor;
  if (at == std::string::npos) return text;
  text.insert(at + anchor.find('|'), kCaret);
  return text;
}

// The partial config and authored view of a text, as the editor feature service makes them.
struct Compiled {
  std::shared_ptr<const model::Config> Config;
  projection::ScenarioModel View;
};

inline Compiled CompileView(const load::SourceBuffer& buffer) {
  const Result<compile::ModelResult> model = compile::Model(buffer, projection::ModelFormAuthored);
  EXPECT_TRUE(model.has_value()) << model.error().message();
  if (!model) return {};
  return {model->Config, model->View};
}

}  // namespace ot::assist
