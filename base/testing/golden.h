// Golden files: text a test compares its output with, rewritten by one command.
//
//   ot::testing::ExpectGolden(std::string(OT_TESTDATA_DIR) + "/renders.golden", RenderAll());
//
// `scripts/test --update-golden` runs the suite with OT_UPDATE_GOLDEN set; then each golden
// file is written from `got` and the test is marked skipped, so an updating run never counts
// as a pass.
#pragma once

#include <string>
#include <string_view>

namespace ot::testing {

// Whether this run rewrites golden files.
bool UpdatingGolden();

// Expects `got` to equal the file at `path`, or rewrites the file and skips the test when
// updating. Call it from the test body (it records the failure or skip on the current test).
void ExpectGolden(const std::string& path, std::string_view got);

}  // namespace ot::testing
