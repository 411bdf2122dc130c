#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/engine/compile/validate/located_test_util.h"

namespace ot::validate {
namespace {

// One finding of each of the policy, scheduling, frame, spawn, inheritance, lookup, faker and
// album steps, listed step by step although the scenario writes them in another order.
TEST(LaterSteps, ComeInTheDriversOrder) {
  // Calf has no reference slot, so its inherited breed has no source, and the measure climate
  // meets the text warm among its lookups. The field nick has a template and an album but no
  // function, so it gives both the faker and the album finding.
  const std::string text =
      "type: ostrel_scenario\n"
      "name: order\n"
      "taxonomy:\n"
      "  breed: {options: [angus, jersey]}\n"
      "  region: {options: [south, north]}\n"
      "  climate: {dependency: region, lookups: {south: warm, north: 2}}\n"
      "policy_tables:\n"
      "  unused: {policies: {angus: [[1]]}}\n"
      "state_machines:\n"
      "  Calf:\n"
      "    init_state: Small\n"
      "    spawn: {min_active: 2}\n"
      "    fields:\n"
      "      taxonomy: [{name: breed, func: inherit}]\n"
      "      measures: [{name: climate}]\n"
      "      dimensions: [{name: nick, template: \"{firstname}\", album: posters}]\n"
      "    states:\n"
      "      Small:\n"
      "        passive_on_entry: true\n"
      "        events:\n"
      "          - name: grow\n"
      "            conditions: [{field: climate, operator: atLeast, value: 1, frame: live}]\n"
      "            actions: [{type: set_next_wake, value: 2}]\n";
  std::string loader_errors;
  std::vector<std::string> codes;
  for (const testing::Located& found :
       testing::Only(testing::ValidatedAt(text, loader_errors), {"H08", "I09", "W23", "G07", "K11", "A010", "A011"})) {
    codes.push_back(found.Code);
  }
  // Confirms that the scenario loaded without complaint, so the codes below come from validating
  // it as written.
  EXPECT_EQ(loader_errors, "");
  EXPECT_EQ(codes, (std::vector<std::string>{"H0800", "I0906", "I0913", "G0716", "K1100", "K1108", "A0108", "A0112"}));
}

}  // namespace
}  // namespace ot::validate
