// The scenario schema checked by ajv and the npm yaml reader (testdata/check_scenarios.cjs):
// every scenario of the repository that compiles without errors must match it, and documents
// with shape faults the loader refuses must not.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/testing/scratch_dir.h"
#include "core/engine/compile/compile.h"
#include "core/engine/compile/load/parameters.h"
#include "core/engine/schema/schema.h"

namespace ot::schema {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Compiles(const fs::path& path) {
  compile::CompileResult r = compile::Compile(compile::FileSource{.Path = path.string()});
  return r.Config != nullptr && !r.HasError;
}

compile::CompileResult CompileText(const std::string& text) {
  return compile::Compile(compile::BytesSource{.Buf = compile::NewSourceBuffer(text, ".")});
}

bool CompilesText(const std::string& text) {
  compile::CompileResult r = CompileText(text);
  return r.Config != nullptr && !r.HasError;
}

std::string Issues(const std::string& text) {
  std::string out;
  for (const auto& i : CompileText(text).Issues) out += i.String() + "\n";
  return out;
}

// The scenario files of the repository's example and test folders: YAML files whose text says
// they are scenarios.
std::vector<fs::path> ScenarioFiles() {
  std::vector<fs::path> files;
  const fs::path root = OT_SOURCE_DIR;
  for (const char* top : {"runtime", "manage", "core", "features", "bench", "fuzz/corpus/load"}) {
    for (auto it = fs::recursive_directory_iterator(root / top); it != fs::recursive_directory_iterator(); ++it) {
      if (!it->is_regular_file()) continue;
      const fs::path& p = it->path();
      if (p.extension() != ".yaml" && p.extension() != ".yml") continue;
      if (ReadFile(p).find("state_machines") == std::string::npos) continue;
      files.push_back(p);
    }
  }
  std::sort(files.begin(), files.end());
  return files;
}

struct Case {
  std::string name;
  std::string yaml;
  bool valid;
};

// A one-machine scenario: `scheduling` and `machine` lines spliced in, and `state` lines in its
// first state, which fires one event towards the terminal state.
std::string Scenario(const std::string& state, const std::string& scheduling = "", const std::string& machine = "") {
  return "type: ostrel_scenario\nname: T\n" + scheduling +
         "state_machines:\n  A:\n    spawn: {seed: 1}\n    init_state: S\n"
         "    fields: {counters: [{name: x, init: 0}], measures: [{name: m, init: 0.5}]}\n" +
         machine + "    states:\n      S:\n" + state + "      End:\n        terminal: true\n";
}

std::vector<Case> ShapeCases() {
  auto event = [](const std::string& conditions, const std::string& action) {
    return "        events:\n          - name: go\n" + conditions + "            actions:\n" + action +
           "              - {type: transition, state: End}\n        probabilities: [[0.5, 0.5]]\n";
  };
  const std::string plain = event("", "");
  auto condition = [&](const std::string& cond) { return Scenario(event("            conditions: [" + cond + "]\n", "")); };
  auto action = [&](const std::string& act) { return Scenario(event("", "              - " + act + "\n")); };
  auto dwell = [&](const std::string& d) {
    return Scenario(plain + "        dwell: " + d + "\n", "scheduling: {clock: event, work: event}\n");
  };
  return {
      // refused for their shape
      {"unknown_key_in_machine", Scenario(plain, "", "    colour: red\n"), false},
      {"clock_ticks", Scenario(plain, "scheduling: {clock: ticks}\n"), false},
      {"fixed_dwell_of_zero", dwell("{dist: fixed, value: 0}"), false},
      {"exponential_mean_zero", dwell("{dist: exponential, mean: 0}"), false},
      {"condition_operator_equals", condition("{field: x, operator: equals, value: 1}"), false},
      {"type_other", "type: other\nname: T\nstate_machines:\n  A:\n    init_state: S\n    states:\n      S: {terminal: true}\n", false},
      {"no_machines_no_environment", "type: ostrel_scenario\nname: T\n", false},
      {"normal_value_without_std", action("{type: update, field: m, operator: set, value: {distribution: normal, mean: 1}}"), false},
      // accepted edge cases
      {"plain", Scenario(plain), true},
      {"dwell_forever_text", dwell("forever"), true},
      {"dwell_forever_object", dwell("{dist: forever}"), true},
      {"dwell_normal", dwell("{dist: normal, mean: 3, stddev: 0, min: 1}"), true},
      {"condition_value_null", condition("{field: x, operator: is, value: null}"), true},
      {"normal_value_std_zero", action("{type: update, field: m, operator: set, value: {distribution: normal, mean: 1, std: 0}}"), true},
  };
}

TEST(ScenarioSchemaAjvTest, RepositoryScenariosAndShapeFaults) {
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  const Result<std::string>& bytes = ConfigJSONSchemaBytes();
  ASSERT_TRUE(bytes.ok()) << bytes.error().message();

  nlohmann::json cases = nlohmann::json::array();
  size_t valid = 0;
  for (const fs::path& file : ScenarioFiles()) {
    if (!Compiles(file)) continue;  // a scenario the compiler refuses says nothing of the schema
    // The strict decoder reads the text with its parameter references (param.<name> wherever a
    // value goes) already spliced; the schema describes that text.
    const std::string spliced = load::ResolveParameters(ReadFile(file), {}).text;
    cases.push_back({{"name", fs::relative(file, OT_SOURCE_DIR).string()}, {"yaml", spliced}, {"valid", true}});
    ++valid;
  }
  EXPECT_GE(valid, 10u) << "too few scenarios found to say anything";
  for (const Case& c : ShapeCases()) {
    // The loader agrees with the schema on every case, so the table tests the schema's shape.
    EXPECT_EQ(CompilesText(c.yaml), c.valid) << c.name << "\n" << c.yaml << Issues(c.yaml);
    cases.push_back({{"name", c.name}, {"yaml", c.yaml}, {"valid", c.valid}});
  }

  testing::ScratchDir dir;
  const fs::path schema_path = dir.path() / "schema.json";
  const fs::path cases_path = dir.path() / "cases.json";
  std::ofstream(schema_path) << *bytes;
  std::ofstream(cases_path) << cases.dump();
  const std::string command = std::string(OT_NODE) + " '" + OT_TESTDATA_DIR + "/check_scenarios.cjs' '" +
                              OT_DEPS_DIR + "' '" + schema_path.string() + "' '" + cases_path.string() + "'";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(ScenarioSchemaExamplesTest, TheExamplesCompile) {
  Result<nlohmann::ordered_json> root = ConfigJSONSchema();
  ASSERT_TRUE(root.ok());
  EXPECT_TRUE(CompilesText((*root)["x-yaml-example"].get<std::string>()));
  EXPECT_TRUE(CompilesText((*root)["examples"][0].dump()));
}

}  // namespace
}  // namespace ot::schema
