/*
 * Validates one scenario that breaks the rules of several early steps at once and checks the
 * sequence of finding codes. Paths and texts are not compared, so a failure here points to a
 * changed order, or to a finding gained or lost.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"

namespace ot::validate {
namespace {

// Findings of the structure, passivation, loop-back, liveness, messaging, repeated-message and
// for_each steps, listed step by step although the scenario writes them in another order.
TEST(EarlySteps, ComeInTheDriversOrder) {
  // Shop lists ping twice, and it sends bye and poke to Clerk, which declares no accepted
  // messages. Open has a transition back to itself, and no event leads to Ghost.
  const std::string text =
      "type: ostrel_scenario\n"
      "name: order\n"
      "state_machines:\n"
      "  Shop:\n"
      "    spawn: {seed: 1}\n"
      "    init_state: Open\n"
      "    collections: [{name: staff, entity: Clerk}]\n"
      "    reference: [{name: boss, entity: Clerk}]\n"
      "    messages_accepted:\n"
      "      - {message: ping, handlers: [{name: a}]}\n"
      "      - {message: ping, handlers: [{name: b}]}\n"
      "    states:\n"
      "      Open:\n"
      "        decision: stayless_probabilistic\n"
      "        events:\n"
      "          - name: go\n"
      "            actions:\n"
      "              - {type: for_each, collection: staff, message: bye}\n"
      "              - {type: emit_message, target: boss, message: poke}\n"
      "              - {type: transition, state: Open}\n"
      "        probabilities: [[0.5, 0.5]]\n"
      "      Ghost: {terminal: true}\n"
      "  Clerk:\n"
      "    spawn: {seed: 1}\n"
      "    init_state: Idle\n"
      "    states:\n"
      "      Idle:\n"
      "        passive_on_entry: true\n"
      "        events: [{name: leave, actions: [{type: transition, state: Gone}]}]\n"
      "        probabilities: [[0.5, 0.5]]\n"
      "      Gone: {terminal: true}\n";
  std::string loader_errors;
  std::vector<std::string> codes;
  // The code prefixes keep findings of other steps out of the list. A new code under one of these
  // prefixes that this scenario triggers has to be added to the expected sequence.
  for (const testing::Located& found :
       testing::Only(testing::ValidatedAt(text, loader_errors), {"S19", "B02", "F06"})) {
    // Repeats are kept, so B0200 must turn up exactly twice.
    codes.push_back(found.Code);
  }
  EXPECT_EQ(loader_errors, "");
  // Shop's Ghost and Clerk's Gone are unreachable: a passive clerk never leaves.
  EXPECT_EQ(codes, (std::vector<std::string>{"S1914", "S1936", "B0201", "B0200", "B0200", "F0601", "F0602", "F0608",
                                             "F0622", "F0612"}));
}

}  // namespace
}  // namespace ot::validate
