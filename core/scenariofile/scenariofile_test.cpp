// Which YAML files of a folder count as its scenario file, and the failures of discovery.
#include "core/scenariofile/scenariofile.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace ot::scenariofile {
namespace {

// Gives each test a fresh temporary folder and removes it afterwards, so files of one test cannot
// count as a second scenario in another.
class ScenarioFolder : public ::testing::Test {
 protected:
  ScenarioFolder() {
    // A named, writable string, because mkdtemp replaces the six X characters in place.
    std::string pattern = (std::filesystem::temp_directory_path() / "ot-scenariofile-test-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
  }
  ~ScenarioFolder() override {
    std::error_code ec;
    // The error_code form does not throw on a failed removal, which inside a destructor would end
    // the program.
    std::filesystem::remove_all(dir_, ec);
  }
  std::string Write(const std::string& name, const std::string& text) {
    std::string path = dir_ + "/" + name;
    // Lets a name such as "nested/inner.yaml" bring its own subfolder.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before a
    // test reads it.
    std::ofstream(path) << text;
    return path;
  }

  std::string dir_;
};

// Each extra entry is turned down for a different reason: another type, a wrong suffix despite the
// right tag, a place in a subfolder, and a folder whose own name ends in ".yaml".
TEST_F(ScenarioFolder, FindsTheOneScenarioAmongOtherFiles) {
  std::string scenario = Write("scenario.yaml", "type: ostrel_scenario\nname: herd\n");
  Write("notes.yml", "type: notes\n");
  Write("data.csv", "type: ostrel_scenario\n");
  Write("nested/inner.yaml", "type: ostrel_scenario\n");
  std::filesystem::create_directories(dir_ + "/folder.yaml");
  auto found = FindConfig(dir_);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, scenario);
}

// The cases cover both routes of DeclaresScenario. The unclosed "[" makes decoding fail, which
// brings in the line scan, where indentation and trailing characters matter.
TEST_F(ScenarioFolder, WhatCountsAsAScenarioFile) {
  struct Case {
    const char* what;
    std::string text;
    bool declares;
  };
  const Case cases[] = {
      {"plain", "type: ostrel_scenario\n", true},
      {"quoted with blanks", "type: '  ostrel_scenario '\nname: x\n", true},
      {"another type", "type: ostrel_catalog\n", false},
      {"no type", "name: x\n", false},
      {"nested type only", "meta:\n  type: ostrel_scenario\n", false},
      {"empty", "", false},
      {"broken with a tagged line and a comment", "type: \t ostrel_scenario \t # the kind\nname: [unclosed\n", true},
      {"broken with the tag on an indented line", "name: [unclosed\n  type: ostrel_scenario\n", false},
      {"broken with something after the tag", "name: [unclosed\ntype: ostrel_scenario2\n", false},
      {"broken without the tag", "name: [unclosed\ntype: x\n", false},
      {"broken with the tag after the error", "name: [unclosed\ntype: ostrel_scenario # yes\n", true},
      {"a list, not a mapping", "- type: x\n", false},
  };
  for (const Case& c : cases) {
    // Rewrites the same file for each case; opening the stream truncates it, so nothing of the
    // case before is left.
    auto declares = DeclaresScenario(Write("case.yaml", c.text));
    ASSERT_TRUE(declares.has_value()) << c.what << ": " << declares.error().message();
    EXPECT_EQ(*declares, c.declares) << c.what;
  }
  // A file that cannot be read is a failure, not a plain "false".
  EXPECT_FALSE(DeclaresScenario(dir_ + "/missing.yaml").has_value());
}

TEST_F(ScenarioFolder, TheSuffixTestIgnoresCase) {
  for (const char* name : {"a.yaml", "a.yml", "MODEL.YML", "b.Yaml"}) EXPECT_TRUE(IsYAMLName(name)) << name;
  for (const char* name : {"a.json", "yaml", "a.yaml.bak", "a.ym"}) EXPECT_FALSE(IsYAMLName(name)) << name;
  // Discovery must use the same case-blind test and return the name as it is spelled on disk.
  std::string model = Write("MODEL.YML", "type: ostrel_scenario\n");
  auto found = FindConfig(dir_);
  ASSERT_TRUE(found.has_value()) << found.error().message();
  EXPECT_EQ(*found, model);
}

TEST_F(ScenarioFolder, LinksAreNeverScenarioFiles) {
  // A link to a scenario file elsewhere (here: in a subfolder standing for "outside") is no
  // config of this folder, so nothing would rewrite the file it points at.
  std::string outside = dir_ + "/sub";
  std::filesystem::create_directories(outside);
  std::ofstream(outside + "/real.yaml") << "type: ostrel_scenario\n";
  std::filesystem::create_symlink(outside + "/real.yaml", dir_ + "/alias.yaml");
  // The link's name and content would both qualify, and the real file is one level down, so the
  // folder counts as having none.
  auto none = FindConfig(dir_);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(Is(none.error(), ErrNotExist));
  // A real file beside the link is found without the link counting as a second scenario.
  std::string model = Write("model.yaml", "type: ostrel_scenario\n");
  EXPECT_EQ(FindConfig(dir_).value(), model);
}

TEST_F(ScenarioFolder, TwoScenariosOrNoneFail) {
  auto none = FindConfig(dir_);
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(Is(none.error(), ErrNotExist));
  // Pins the whole text, including the quoted folder and the wrapped cause after the colon.
  EXPECT_EQ(none.error().message(), "no scenario config in \"" + dir_ + "\": file does not exist");

  // Written in reverse name order, so the expected "a.yml and b.yaml" shows that names are sorted
  // and that both suffixes count.
  Write("b.yaml", "type: ostrel_scenario\n");
  Write("a.yml", "type: ostrel_scenario\n");
  auto two = FindConfig(dir_);
  ASSERT_FALSE(two.has_value());
  EXPECT_EQ(two.error().message(),
            "scenario directory \"" + dir_ + "\" declares more than one scenario config (a.yml and b.yaml)");

  // A folder that cannot be listed fails as well.
  EXPECT_FALSE(FindConfig(dir_ + "/missing").has_value());
}

}  // namespace
}  // namespace ot::scenariofile
