// The generated files checked by an independent validator: a JSON Schema of the file layout,
// run by the npm package ajv on the files as the npm package yaml reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/testing/scratch_dir.h"
#include "core/osi/generate.h"
#include "core/osi/osi_testing.h"

namespace ot::osi {
namespace {

namespace fs = std::filesystem;

TEST(OSISchema, GoldenFilesAndAModelWithoutDatasetsValidate) {
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  const fs::path checkers = fs::path(OT_DEPS_DIR) / "npm" / "schema-checks" / "node_modules";
  ASSERT_TRUE(fs::exists(checkers / "ajv") && fs::exists(checkers / "yaml"))
      << "ajv and yaml are not installed under " << checkers << "; run scripts/setup";

  ot::testing::ScratchDir dir{"ot-osi-schema"};
  model::Config empty;
  empty.Name = "Empty";
  dir.Write("empty.osi.yaml", testing::Must(GenerateModel(empty, NoOverlay{}, Tables{})));
  std::string files;
  for (const char* golden : {"grid", "grid_snapshots", "topology", "topology_snapshots", "no_environment_system"}) {
    files += " '" + std::string(OT_TESTDATA_DIR) + "/golden/" + golden + ".osi.yaml'";
  }
  files += " '" + (dir.path() / "empty.osi.yaml").string() + "'";
  const std::string command =
      std::string(OT_NODE) + " '" + OT_TESTDATA_DIR + "/validate_osi.cjs' '" + OT_DEPS_DIR + "'" + files;
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

}  // namespace
}  // namespace ot::osi
