/*
 * Pins the exact error lines that decoding a bad `state_machines` text gives. A table pairs each
 * fragment with its expected lines, and one helper parses the fragment, decodes it and hands back
 * the list, so the strict record decoder and the blocks with their own readers are tested through
 * the same entry point. A failure outside that list comes back as a single prefixed line, which no
 * expected list holds, so it shows up as a mismatch. A last test pins how the list is joined into
 * one message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/yaml/parse.h"
#include "base/yaml/type_errors.h"
#include "core/engine/model/authoring/machine.h"

namespace ot::authoring {
namespace {

using Lines = std::vector<std::string>;

// The lines of the TypeErrors list that decoding the `state_machines` text gives.
Lines ErrorLines(const std::string& text) {
  // `doc` is declared before `machines` and so outlives them, which matters because decoded
  // machines hold nodes of the document.
  Result<yaml::Document> doc = yaml::Parse(text);
  // Text that does not parse becomes a line of its own, so a mistyped fragment fails its case with
  // the parser's message, and an empty `doc` is never dereferenced below.
  if (!doc) return {"parse: " + doc.error().message()};
  RawStateMachines machines;
  // The root stands for the document; its first child is the top value, here the map of machines.
  Status r = DecodeStateMachines(*doc->root().content[0], machines);
  // No entry of the table expects an empty list, so a fragment that decodes without complaint
  // fails its case.
  if (r.ok()) return {};
  const yaml::TypeErrors* errors = yaml::AsTypeErrors(r.error());
  // An error that aborts the decode, such as excessive aliasing, carries no list of lines. It gets
  // its own prefix, which keeps it apart from an ordinary decoding problem.
  if (errors == nullptr) return {"not a type error: " + r.error().message()};
  // Returned by copy: `errors` only points at the list, while `r` and `doc` end with this call.
  return errors->lines;
}

// Each fragment is a whole `state_machines` block.
TEST(DecodeStateMachinesErrors, Messages) {
  struct Case {
    // The escaped newlines and leading spaces are the YAML layout, so adding a line or changing
    // the indentation can move the numbers expected in `lines`.
    const char* fragment;
    // Line numbers in these texts count from 1 at the start of the fragment. Whole vectors are
    // compared, so a missing, extra or reordered line fails the case.
    Lines lines;
  };
  const Case cases[] = {
      // Records read by the strict decoder.
      {"M:\n  states:\n    A:\n      colour: red\n", {"line 4: field colour not found in type authoring.RawState"}},
      {"M:\n  colour: red\n", {"line 2: field colour not found in type authoring.RawStateMachine"}},
      {"M:\n  spawn: {seed: 1, every: 2}\n", {"line 2: field every not found in type authoring.RawSpawnPolicy"}},
      {"M:\n  collections: [{name: c, machine: C}]\n",
       {"line 2: field machine not found in type authoring.RawCollectionSlot"}},
      {"M:\n  fields: {flags: []}\n", {"line 2: field flags not found in type authoring.RawFields"}},
      {"M:\n  fields:\n    counters: [{name: a, int: 0}]\n",
       {"line 3: field int not found in type authoring.RawField"}},
      {"M:\n  fields:\n    timestamp: [{name: t, when: create}]\n",
       {"line 3: field when not found in type authoring.RawTimestampField"}},
      {"M:\n  fields:\n    locations: [{name: p, tracked: maybe}]\n",
       {"line 3: cannot unmarshal !!str `maybe` into bool"}},
      {"M:\n  states:\n    A:\n      events: [{name: e, when: now}]\n",
       {"line 4: field when not found in type authoring.RawEvent"}},
      {"M:\n  states:\n    A:\n      events:\n        - conditions: [{field: a, operater: is}]\n",
       {"line 5: field operater not found in type authoring.RawCondition"}},
      {"M:\n  messages_accepted:\n    - {message: m, handler: []}\n",
       {"line 3: field handler not found in type authoring.RawMessagesAccepted"}},
      {"M:\n  messages_accepted:\n    - {message: m, handlers: [{name: h, action: []}]}\n",
       {"line 3: field action not found in type authoring.RawHandler"}},
      {"M:\n  states: [A]\n", {"line 2: cannot unmarshal !!seq into map[string]authoring.RawState"}},
      {"- M\n", {"line 1: cannot unmarshal !!seq into map[string]authoring.RawStateMachine"}},

      // reference
      {"M:\n  reference: {a: b}\n", {"line 2: reference: expected a sequence, got a mapping node"}},
      {"M:\n  reference:\n    - [a]\n", {"line 3: reference: expected a string or a mapping, got a sequence node"}},
      {"M:\n  load_file: &f x\n  reference:\n    - *f\n",
       {"line 4: reference: expected a string or a mapping, got a alias node"}},
      {"M:\n  reference:\n    - {name: a, colour: red}\n", {"line 3: reference: unknown field \"colour\""}},
      {"M:\n  reference:\n    - {entity: Depot}\n", {"line 3: reference: map entry missing 'name' field"}},
      {"M:\n  reference:\n    - {name: '', entity: Depot}\n", {"line 3: reference: map entry missing 'name' field"}},
      {"M:\n  reference:\n    - {name: [x]}\n", {"line 3: reference: cannot unmarshal !!seq into string"}},
      {"M:\n  reference:\n    - {nam: a}\n    - [b]\n",
       {"line 3: reference: unknown field \"nam\"", "line 3: reference: map entry missing 'name' field",
        "line 4: reference: expected a string or a mapping, got a sequence node"}},

      // dwell, on a state and in an action
      {"M:\n  states:\n    A: {dwell: 5}\n",
       {"line 3: dwell: scalar form must be 'forever', got \"5\" (use a mapping for distributions)"}},
      {"M:\n  states:\n    A:\n      dwell: {dist: fixed, vlaue: 3, value: x}\n",
       {"line 4: dwell: unknown field \"vlaue\"", "line 4: cannot unmarshal !!str `x` into int"}},
      {"M:\n  states:\n    A: {dwell: [1]}\n", {"line 3: cannot unmarshal !!seq into authoring.RawDwell"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - {type: set_next_wake, dwell: never}\n",
       {"line 6: dwell: scalar form must be 'forever', got \"never\" (use a mapping for distributions)"}},

      // probabilities, on a state and on an accepted message
      {"M:\n  states:\n    A:\n      probabilities:\n        x: [1]\n",
       {"line 5: probabilities: age key \"x\" is not an integer"}},
      {"M:\n  states:\n    A:\n      probabilities:\n        3: [a, 1]\n",
       {"line 5: probabilities: row for age key 3: cannot unmarshal !!str `a` into float64"}},
      {"M:\n  states:\n    A:\n      probabilities:\n        0: [1]\n        1.5: [1]\n        2: 0.5\n",
       {"line 6: probabilities: age key \"1.5\" is not an integer",
        "line 7: probabilities: row for age key 2: cannot unmarshal !!float `0.5` into []float64"}},
      {"M:\n  states:\n    A: {probabilities: 5}\n",
       {"line 3: probabilities: expected a sequence of rows or a mapping of {age: row}, got a scalar node"}},
      {"M:\n  states:\n    A: {probabilities: [[a]]}\n", {"line 3: cannot unmarshal !!str `a` into float64"}},
      {"M:\n  messages_accepted:\n    - {message: m, probabilities: {y: [1]}}\n",
       {"line 3: probabilities: age key \"y\" is not an integer"}},

      // actions
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - {type: update, vaule: 1}\n",
       {"line 6: action: unknown field \"vaule\""}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - {type: update, vaule: 1, delay: x}\n",
       {"line 6: action: unknown field \"vaule\"", "line 6: cannot unmarshal !!str `x` into int"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions: [{type: emit_message, payload: 5}]\n",
       {"line 5: cannot unmarshal !!int `5` into map[string]interface {}"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions: [{type: new_entity, references: [a]}]\n",
       {"line 5: references: expected a mapping, got a sequence node"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - type: new_entity\n"
       "              references:\n                mother: [a]\n                herd: self\n",
       {"line 8: references[mother]: expected a string or a mapping, got a sequence node"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - type: new_entity\n"
       "              references:\n                pen: {entity: Pen, colour: red}\n",
       {"line 8: references[pen]: reference spec: unknown field \"colour\""}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - type: new_entity\n"
       "              references:\n                pen: {entity: [Pen]}\n",
       {"line 8: references[pen]: cannot unmarshal !!seq into string"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - {type: new_entity, colour: red, "
       "references: {a: [b]}}\n",
       {"line 6: action: unknown field \"colour\"",
        "line 6: references[a]: expected a string or a mapping, got a sequence node"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - {type: new_entity, fields: {age: "
       "{from: age, colour: x}}}\n",
       {"line 6: fields: unknown field \"colour\""}},
      {"M:\n  states:\n    A:\n      events:\n        - actions:\n            - {type: new_entity, fields: {age: 3}}\n",
       {"line 6: cannot unmarshal !!int `3` into authoring.RawSpawnField"}},
      {"M:\n  states:\n    A:\n      events:\n        - actions: [{type: for_each, where: [{field: a, colour: x}]}]\n",
       {"line 5: where: unknown field \"colour\""}},
      {"M:\n  states:\n    A:\n      events:\n        - actions: [update]\n",
       {"line 5: cannot unmarshal !!str `update` into authoring.RawAction"}},

      // where items under a condition
      {"M:\n  states:\n    A:\n      events:\n        - conditions:\n            - aggregate: count\n"
       "              where:\n                - {field: state, op: is}\n",
       {"line 8: where: unknown field \"op\""}},

      // Several blocks: every line, in document order.
      {"M:\n  colour: red\n  reference: {a: b}\n  states:\n    A:\n      bogus: 1\n      events:\n"
       "        - actions: [{type: update, vaule: 1}]\n      dwell: 5\n",
       {"line 2: field colour not found in type authoring.RawStateMachine",
        "line 3: reference: expected a sequence, got a mapping node",
        "line 6: field bogus not found in type authoring.RawState", "line 8: action: unknown field \"vaule\"",
        "line 9: dwell: scalar form must be 'forever', got \"5\" (use a mapping for distributions)"}},
  };
  // EXPECT lets the loop go on after a mismatch, so one run shows all differing cases, and the
  // streamed fragment tells which entry each belongs to.
  for (const Case& c : cases) EXPECT_EQ(ErrorLines(c.fragment), c.lines) << c.fragment;
}

// The table compares the list entry by entry; this test pins the joined text that `message()`
// returns: a heading, then the entry on a new line behind two spaces, with no newline at the end.
TEST(DecodeStateMachinesErrors, MessageTextOfTheList) {
  Result<yaml::Document> doc = yaml::Parse("M:\n  states:\n    A: {colour: red}\n");
  // Stops the test before `*doc` is read if the text did not parse.
  ASSERT_TRUE(doc);
  RawStateMachines machines;
  Status r = DecodeStateMachines(*doc->root().content[0], machines);
  // `error()` is meaningful only on a failed status, so a decode that succeeds must end the test
  // here.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(),
            "yaml: unmarshal errors:\n  line 3: field colour not found in type authoring.RawState");
}

}  // namespace
}  // namespace ot::authoring
