// Helpers for this package's tests: an environment block decoded from YAML and converted, with
// its findings as "<code> <path> | <message>" lines.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "base/yaml/parse.h"
#include "core/engine/compile/load/environment/environment.h"
#include "core/engine/compile/load/findings_test_util.h"
#include "core/engine/model/authoring/environment.h"
#include "core/engine/model/spatial/cells.h"

namespace ot::environment::testing {

using Lines = std::vector<std::string>;

struct Compiled {
  yaml::Document doc;  // owns the nodes the block's values point into
  authoring::RawEnvironment block;
  std::shared_ptr<const spatial::Environment> env;
  Lines findings;
};

// The block decoded as the scenario reader decodes it (a reader error fails the test).
inline void DecodeInto(const std::string& text, Compiled& out) {
  Result<yaml::Document> parsed = yaml::Parse(text);
  ASSERT_TRUE(parsed) << parsed.error().message();
  out.doc = std::move(*parsed);
  Status decoded = authoring::DecodeEnvironment(out.doc.root(), out.block);
  ASSERT_THAT(decoded, ::ot::testing::IsOk());
}

// Decodes and converts the block, its layers in authored order, as the pipeline would, with
// `folder` as the scenario's folder.
inline Compiled Compile(const std::string& text, const std::string& folder = "") {
  Compiled out;
  DecodeInto(text, out);
  auto [env, err] = Convert(out.block, out.block.LayerOrder(), folder);
  out.env = std::move(env);
  out.findings = load::testing::FindingLines(err);
  return out;
}

// A scenario folder of its own per test, removed afterwards, for blocks that read files.
class ScenarioFolderTest : public ::testing::Test {
 protected:
  void Write(const std::string& name, const std::string& bytes) { scratch_.Write(name, bytes); }

  // The block converted with this test's folder as the scenario's folder.
  Compiled Compile(const std::string& text) { return testing::Compile(text, folder_.string()); }

  ot::testing::ScratchDir scratch_{"ot_environment_test"};
  const std::filesystem::path& folder_ = scratch_.path();
};

// The value of cell i of the named layer.
inline spatial::Number Cell(const spatial::Environment& env, const std::string& layer, int64_t i) {
  return spatial::Read(env.Layers.at(static_cast<size_t>(env.LayerIndex.at(layer))).Cells, i);
}

inline spatial::Number Int(int64_t n) { return {.I = n, .F = static_cast<double>(n)}; }
inline spatial::Number Float(double f) { return {.F = f, .Float = true}; }

}  // namespace ot::environment::testing
