/*
 * Checks which bytes make up a scenario's fingerprint: the authored text, then a "\0parameters"
 * section for overridden values, then a "\0files" section for seed files and graph topology, a
 * section appearing only when it has something to list. The first tests call SeedFileHash,
 * FingerprintInput and InputFingerprint on hand-built configs; the LoadConfig tests compare the
 * fingerprint stored in a loaded config with one composed by hand. Expected hashes come from
 * model::ConfigFingerprint itself, so what is pinned is the layout of the input and not particular
 * digests.
 */
#include "core/engine/compile/load/fingerprint_input.h"

#include <filesystem>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/testing/scratch_dir.h"
#include "core/engine/compile/load/load_config.h"
#include "core/engine/model/fingerprints.h"

namespace ot::load {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;  // "\0..."s keeps the NUL byte

// A scratch folder with the scenario's folder inside it, removed with everything in it.
class TempFolder {
 public:
  // root_ is constructed by its member initializer before this body runs, so the scenario's folder
  // can be created under it.
  TempFolder() { fs::create_directories(root_ / "scenario"); }

  // The scenario's folder; the root above it holds files a scenario must not reach.
  std::string Scenario() const { return (root_ / "scenario").string(); }
  // Paths are relative to the root and not to the scenario's folder, which lets a test put a file
  // outside the scenario, as "secret.csv" below.
  void Write(const fs::path& relative, std::string_view bytes) const { root_.Write(relative.string(), bytes); }

 private:
  ot::testing::ScratchDir root_{"ot_fingerprint_input"};
};

model::StateMachine Machine(std::string name, std::string load_file) {
  return {.Name = std::move(name), .LoadFile = std::move(load_file)};
}

TEST(SeedFileHash, HashesOnlyANonEmptyFileInsideTheFolder) {
  TempFolder dir;
  dir.Write("scenario/herd.csv", "state\nA\n");
  dir.Write("scenario/data/flock.csv", "state\nB\n");
  dir.Write("scenario/empty.csv", "");
  dir.Write("secret.csv", "state\nC\n");
  // A relative link target is resolved from the link's own folder, so scenario/linked.csv leads to
  // the secret.csv in the root.
  std::filesystem::create_symlink("../secret.csv", std::filesystem::path(dir.Scenario()) / "linked.csv");
  const std::string herd = model::ConfigFingerprint("state\nA\n");
  const std::string flock = model::ConfigFingerprint("state\nB\n");

  // The paths are std::string and not C strings because the last one contains a NUL: cut off there
  // it would read "herd.csv", which exists and would hash.
  const std::pair<std::string, std::string> cases[] = {
      {"herd.csv", herd},
      {"data/flock.csv", flock},
      {"data/../herd.csv", herd},
      {"/herd.csv", herd},  // a leading separator stays inside the folder
      {"//data/flock.csv", flock},
      {"absent.csv", "missing"},
      {"empty.csv", "missing"},
      {"data", "missing"},  // a folder
      {"", "missing"},
      {"../secret.csv", "missing"},  // above the folder: never read
      {"linked.csv", "missing"},     // a link leading above it: never read either
      {"data/../../secret.csv", "missing"},
      {"herd.csv\0x"s, "missing"},
  };
  for (const auto& [load_file, want] : cases) {
    SCOPED_TRACE(load_file);
    EXPECT_EQ(SeedFileHash(load_file, dir.Scenario()), want);
  }
  // A buffer without a folder has no seed files.
  EXPECT_EQ(SeedFileHash("herd.csv", ""), "missing");
}

TEST(FingerprintInput, AppendsOverriddenParametersAndFilesAfterTheText) {
  TempFolder dir;
  dir.Write("scenario/herd.csv", "state\nA\n");
  const std::string text = "name: x\n";

  model::Config cfg;
  cfg.Parameters = {
      {.Name = "a", .Type = "int", .Default = 1, .Value = 3},
      {.Name = "b", .Type = "float", .Default = 0.5, .Value = 0.5},
      {.Name = "c", .Type = "float", .Default = 1, .Value = 2},
  };
  // a differs from its default (3 against 1) and is listed, b equals its default and is left out.
  // c holds the integer 2 but is declared float, so it is written as 2.0: the declared type
  // decides the text.
  EXPECT_EQ(FingerprintInput(text, cfg, dir.Scenario()), text + "\0parameters\na=3\nc=2.0\n"s);
  EXPECT_EQ(InputFingerprint(text, cfg, dir.Scenario()),
            model::ConfigFingerprint(FingerprintInput(text, cfg, dir.Scenario())));

  cfg.Parameters.clear();
  cfg.StateMachines.push_back(Machine("Herd", "herd.csv"));
  cfg.StateMachines.push_back(Machine("Dog", ""));
  cfg.StateMachines.push_back(Machine("Flock", "flock.csv"));
  auto env = std::make_shared<spatial::Environment>();
  auto graph = std::make_shared<spatial::Graph>();
  graph->Files = "0123456789abcdef";
  env->Graph = graph;
  cfg.Environment = env;
  // Flock follows Herd, so lines keep the order of StateMachines and are not sorted by name. Dog
  // has no load_file and gets no line, while Flock's absent file still gets one. The graph's Files
  // string is copied unchanged into the topology line.
  EXPECT_EQ(FingerprintInput(text, cfg, dir.Scenario()),
            text + "\0files\nload_file Herd herd.csv "s + model::ConfigFingerprint("state\nA\n") +
                "\nload_file Flock flock.csv missing\ntopology 0123456789abcdef\n");
  EXPECT_EQ(InputFingerprint(text, cfg, dir.Scenario()),
            model::ConfigFingerprint(FingerprintInput(text, cfg, dir.Scenario())));

  // Nothing but the text when no value differs from its default and no file was read.
  model::Config plain;
  plain.Parameters = {{.Name = "b", .Type = "float", .Default = 0.5, .Value = 0.5}};
  plain.StateMachines.push_back(Machine("Dog", ""));
  // An environment without a graph adds no topology line, so the files section is left out
  // altogether.
  plain.Environment = std::make_shared<spatial::Environment>();  // a grid
  EXPECT_EQ(FingerprintInput(text, plain, dir.Scenario()), text);
  EXPECT_EQ(InputFingerprint(text, plain, dir.Scenario()), model::ConfigFingerprint(text));
}

constexpr const char* kHerd = R"(type: ostrel_scenario
parameters:
  herd: {type: int, default: 4}
state_machines:
  Cow:
    load_file: cows.csv
    spawn: {seed: param.herd}
    init_state: Grazing
    states:
      Grazing: {}
)";

// Loads kHerd with the given folder and overrides. With kIgnoreSeedFiles an absent cows.csv raises
// no error, yet the file still counts towards the fingerprint.
std::string FingerprintOf(std::string_view folder, model::ParameterOverrides overrides) {
  LoadResult r = LoadConfig(BytesSource{.Buf = NewSourceBuffer(kHerd, std::string(folder)),
                                        .SeedFiles = seedfile::SeedFiles::kIgnoreSeedFiles,
                                        .Parameters = std::move(overrides)});
  EXPECT_TRUE(issue::ErrorIssues(r.Issues).empty()) << issue::Join(r.Issues);
  // A failed load gives an empty string, so the caller's comparison fails with a message where a
  // null dereference would end the run.
  return r.Config != nullptr ? r.Config->ConfigFingerprint : "";
}

TEST(LoadConfig, FingerprintsTheSourceTextOverridesAndSeedFiles) {
  TempFolder dir;
  const std::string files = "\0files\nload_file Cow cows.csv "s;

  // The seed file is missing: the machine still compiles and its hash reads "missing".
  const std::string base = FingerprintOf(dir.Scenario(), {});
  EXPECT_EQ(base, model::ConfigFingerprint(kHerd + files + "missing\n"));
  // The override is compared as a converted value and not as text: "4.0" for an int parameter
  // equals the default 4, so no parameters section is added.
  EXPECT_EQ(FingerprintOf(dir.Scenario(), {{"herd", "4.0"}}), base) << "overriding back to the default";
  EXPECT_EQ(FingerprintOf(dir.Scenario(), {{"herd", "9"}}),
            model::ConfigFingerprint(kHerd + "\0parameters\nherd=9\n"s + files + "missing\n"));

  // Text and overrides stay the same from here on; only the content of the seed file moves the
  // fingerprint away from base.
  dir.Write("scenario/cows.csv", "state\nGrazing\n");
  EXPECT_EQ(FingerprintOf(dir.Scenario(), {}),
            model::ConfigFingerprint(kHerd + files + model::ConfigFingerprint("state\nGrazing\n") + "\n"));
}

TEST(LoadConfig, AScenarioWithoutOverridesOrFilesIsFingerprintedByItsText) {
  const std::string text = "type: ostrel_scenario\nstate_machines:\n  Cow:\n    init_state: A\n    states: {A: {}}\n";
  LoadResult r = LoadConfig(BytesSource{.Buf = NewSourceBuffer(text, "")});
  ASSERT_NE(r.Config, nullptr);
  EXPECT_TRUE(r.Issues.empty()) << issue::Join(r.Issues);
  EXPECT_EQ(r.Config->ConfigFingerprint, model::ConfigFingerprint(text));
}

}  // namespace
}  // namespace ot::load
