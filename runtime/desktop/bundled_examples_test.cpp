/*
 * Checks ReadBundledExamples against real scratch folders: no folder gives an empty success, a
 * good tree installs to a copy with an equal fingerprint, and a missing or linked tree is an
 * error.
 */
#include "runtime/desktop/bundled_examples.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/testing/scratch_dir.h"
#include "base/testing/status_matchers.h"
#include "runtime/desktop/tree_fingerprint.h"

namespace ot::desktop {
namespace {

namespace fs = std::filesystem;
using ::ot::testing::IsOk;
using ::ot::testing::ScratchDir;
using ::ot::testing::StatusIs;
using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(ReadBundledExamples, NoFolderNoExamples) {
  Result<BundledExamples> none = ReadBundledExamples("");
  ASSERT_THAT(none, IsOk());
  EXPECT_EQ(none->Fingerprint, "");
  EXPECT_FALSE(none->Install);
}

TEST(ReadBundledExamples, TheInstalledCopyHasTheSameFingerprint) {
  ScratchDir examples("ot-examples");
  examples.Write("farm/scenario.yaml", "name: farm\n");
  examples.Write("farm/data/herd.csv", "id\n1\n");
  // A folder with no files in it: a copy that only walked regular files would lose it, which the
  // last check below would catch.
  fs::create_directories(examples / "empty");
  Result<BundledExamples> bundled = ReadBundledExamples(examples.path().string());
  ASSERT_THAT(bundled, IsOk());
  ScratchDir data("ot-data");
  // Neither "local" nor "published" exists yet, so the install has to create the parents as well.
  const std::string published = (data / "local/published").string();
  ASSERT_THAT(bundled->Install(published), IsOk());
  EXPECT_EQ(TreeFingerprint(published).value(), bundled->Fingerprint);
  EXPECT_TRUE(fs::is_directory(data / "local/published/empty"));
}

TEST(ReadBundledExamples, AMissingOrLinkedTreeIsNoExamples) {
  ScratchDir dir("ot-examples");
  EXPECT_THAT(ReadBundledExamples((dir / "missing").string()),
              StatusIs(StartsWith("fingerprinting the bundled examples: lstat ")));
  dir.Write("farm/scenario.yaml", "name: farm\n");
  // The link's target exists beside it, so the refusal is about the link itself and not about a
  // dangling path.
  fs::create_symlink("scenario.yaml", dir / "farm/alias.yaml");
  EXPECT_THAT(
      ReadBundledExamples(dir.path().string()),
      StatusIs("fingerprinting the bundled examples: " + (dir / "farm/alias.yaml").string() + " is a symbolic link"));
}

}  // namespace
}  // namespace ot::desktop
