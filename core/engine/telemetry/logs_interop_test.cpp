// The logs of a hand-built run, written to Arrow IPC files, read back by two independent
// readers: the npm package apache-arrow (from the file) and DuckDB (our reader's batches handed
// over through the C data interface). Both must print the rows of the committed golden CSV.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/testing/golden.h"
#include "core/engine/telemetry/arrow_interop_testing.h"
#include "core/engine/telemetry/log_samples_testing.h"

namespace ot::telemetry {
namespace {

// Rows of each batch in the golden files.
constexpr int kGoldenRows = 20;
// Enough sample rows after the hand-built ones that partition 0's logs fill a second batch.
constexpr int64_t kFiller = 8'200;

std::string ReadWithApacheArrow(const std::string& path) {
  return testing::ReadWithApacheArrow(OT_NODE, OT_DEPS_DIR, std::string(OT_TESTDATA_DIR) + "/read_logs.cjs", path,
                                      kGoldenRows);
}

TEST(LogsInterop, ApacheArrowAndDuckDBReadTheSameRows) {
  const testing::WrittenLogs logs = testing::WriteLogs(testing::SampleRun(kFiller));
  // Partition 0 fills one batch and sends the rest at close, then partition 1 sends its one.
  ASSERT_EQ(logs.events.size(), 3u);
  ASSERT_EQ(logs.decisions.size(), 3u);
  const struct {
    std::string name;
    const std::vector<arrow::RecordBatchPtr>& batches;
  } files[] = {{"event_log", logs.events}, {"decision_log", logs.decisions}};
  for (const auto& f : files) {
    const std::string path = testing::WriteArrowFile(f.name + ".arrow", f.batches);
    const std::string golden = std::string(OT_TESTDATA_DIR) + "/" + f.name + ".golden.csv";
    SCOPED_TRACE(f.name);
    ot::testing::ExpectGolden(golden, testing::ReadWithDuckDB(path, kGoldenRows));
    ot::testing::ExpectGolden(golden, ReadWithApacheArrow(path));
  }
}

}  // namespace
}  // namespace ot::telemetry
