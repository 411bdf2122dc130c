// Files written here are read back by the npm package apache-arrow, an independent
// implementation of the format, through a committed Node script.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/arrow/ipc.h"
#include "base/arrow/test_batches.h"
#include "base/testing/status_matchers.h"

namespace ot::arrow {
namespace {

using ::ot::testing::IsOk;

namespace fs = std::filesystem;

// Runs a command, returning its exit status and what it printed (stdout and stderr).
int RunCommand(const std::string& command, std::string& output) {
  std::FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return -1;
  char chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
  int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The package must be present: a missing reader fails the test rather than skipping it.
void RequireNodeArrow() {
  ASSERT_TRUE(fs::exists(OT_NODE)) << "node is not installed (" << OT_NODE << "); run scripts/setup";
  fs::path package = fs::path(OT_DEPS_DIR) / "npm" / "apache-arrow" / "node_modules" / "apache-arrow";
  ASSERT_TRUE(fs::exists(package)) << "apache-arrow is not installed at " << package << "; run scripts/setup";
}

TEST(Interop, ApacheArrowReadsEveryTypeWeWrite) {
  RequireNodeArrow();
  fs::path file = fs::path(::testing::TempDir()) / "all_types.arrow";
  auto batches = testing::AllTypesBatches();
  auto writer = FileWriter::Open(file.string(), batches[0]->schema());
  ASSERT_TRUE(writer) << writer.error().message();
  for (const auto& batch : batches) ASSERT_THAT((*writer)->Write(*batch), IsOk());
  ASSERT_THAT((*writer)->Close(), IsOk());

  std::string output;
  std::string command = std::string(OT_NODE) + " testdata/read_arrow.cjs '" + OT_DEPS_DIR + "' '" + file.string() +
                        "' testdata/all_types_expected.json";
  EXPECT_EQ(RunCommand(command, output), 0) << output;
}

}  // namespace
}  // namespace ot::arrow
